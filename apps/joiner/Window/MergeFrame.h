// The tabs' contents: the merge frame with the list of documents to join, and the split frame with the
// list of PDF files to split and the split settings. Each offers add, remove, move up and down; the
// merge frame also paste and preview.
#pragma once

#include <QAction>
#include <QWidget>
#include <memory>

#include "Platform/SystemPlatform.h"
#include "apps/joiner/Window/MergeTreeView.h"
#include "apps/shared/Prompts.h"

class QPushButton;

// The buttons under a list and the actions both frames share.
class TDocumentFrame : public QWidget {
 public:
  TDocumentFrame(IPrompts& prompts, QWidget* parent);

  TMergeTreeView& TreeView() const { return *tree_; }
  // The add dialog: every chosen file goes to the list in the dialog's order.
  void AddFiles();
  // The enable rules of the actions, after every change of the list or its selection.
  void UpdateActions();
  void FixColumns();
  // The move buttons show their pictures alone (where the frame has little room) or with captions.
  void SetCompactMoveButtons(bool compact);

  QAction* ActionAdd;
  QAction* ActionRemove;
  QAction* ActionMoveUp;
  QAction* ActionMoveDown;

 protected:
  // A language switched: the list's dates and sizes are drawn anew in its forms.
  void changeEvent(QEvent* event) override;
  // The filter of the add dialog.
  virtual std::string AddFilter() const = 0;
  // Where the list and its buttons go.
  void PlaceList(QWidget* host);

  IPrompts& prompts_;
  TMergeTreeView* tree_;
  QWidget* panelDocBottom_;
  QPushButton* buttonMoveUp_;
  QPushButton* buttonMoveDown_;
};

class TFrameMerge : public TDocumentFrame {
 public:
  TFrameMerge(IPrompts& prompts, QWidget* parent = nullptr);
  ~TFrameMerge() override;

  TMergeTreeView& MergeTreeView() const { return *tree_; }
  // The page count and kind of an image file, from the image formats.
  static bool MergeTreeViewGetFileInfo(const std::string& fileName, int& pageCount, TMergeFileType& type);
  // Opens every selected file with the desktop's opener; each failure, at once or later, shows in an
  // error box.
  void PreviewSelected();

  QAction* ActionFilesPaste;
  QAction* ActionFilesPreview;

 protected:
  std::string AddFilter() const override { return "Unterstützte Dateien (*.*)|*.*"; }

 private:
  void ShowOpenError(const std::string& text);

  // An opener's late failure reaches this frame's thread while the frame lives.
  std::shared_ptr<TCallbackBox> lateErrors_;
};
