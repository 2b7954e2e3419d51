#pragma once

#include "apps/joiner/Settings/TallowinConfig.h"
#include "apps/joiner/Window/MergeFrame.h"

class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSplitter;

class TFrameSplit : public TDocumentFrame {
 public:
  TFrameSplit(IPrompts& prompts, QWidget* parent = nullptr);

  TMergeTreeView& SplitTreeView() const { return *tree_; }
  // The split settings into the controls.
  void Activate(const TSplitOptions& options);
  // The controls into the split settings.
  void Apply(TSplitOptions& options) const;
  // The frame in a window that gives it at most width pixels: the documents box keeps its least width
  // (430) where that leaves the options their room, and gives way to them down to what it holds needs
  // (its move buttons then show their pictures alone), so that the tab is never wider than the window.
  void FitWidth(int width);

  QAction* ActionSelectOutputDir;
  QRadioButton *rbSplitBurst, *rbSplitAtPage, *rbSplitAfterNPages, *rbSplitEvenOdd;
  QRadioButton *rbSaveInSameFolder, *rbSaveFolder;
  QDoubleSpinBox *SpinEditAtPage, *SpinEditAfterNPages;
  QLineEdit* EditOutputDir;
  QGroupBox* GroupBoxSplitTree;

 protected:
  std::string AddFilter() const override { return "PDF-Dokumente (*.PDF)|*.pdf|Alle Dateien (*.*)|*.*"; }

 private:
  void UpdateOutputDir();
  // The folder the edit names, as the bytes of its name: a name that is not UTF-8 shows with
  // replacement characters, and is kept as it was as long as the text is not changed.
  std::string OutputDirBytes() const;
  void ShowOutputDir(const std::string& folder);

  std::string outputDir_;  // the bytes of the folder last put into the edit
  QWidget* options_ = nullptr;
  QSplitter* splitter_ = nullptr;
};
