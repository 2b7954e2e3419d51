/*
 * Builds the split tab, with the document list and split options side by side above the output
 * folder, and carries a TSplitOptions into the controls and back. Activate fills the controls and
 * Apply reads them, with the folder's original bytes remembered in between in outputDir_. The
 * enabled state of the folder controls follows the rbSaveFolder button through UpdateOutputDir.
 * FitWidth is separate from the settings and only shares the width between the two upper boxes.
 */
#include "apps/joiner/Window/SplitFrame.h"

#include "apps/shared/Window/QtPrompts.h"

#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Page numbers are whole: a typed or set fraction is rounded as it is taken.
QDoubleSpinBox* PageSpin(QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setDecimals(0);
  // The spin box forces a value into this range when it is set: a stored page of 0 shows as 1, and
  // Apply then writes 1 back.
  spin->setRange(1, 1000000);
  spin->setSingleStep(1);
  return spin;
}

// A choice whose caption is never cut: the layout gives it at least its text's width.
QRadioButton* Choice(const char* caption, QWidget* parent) {
  auto* button = new QRadioButton(caption, parent);
  button->setSizePolicy(QSizePolicy::Minimum, button->sizePolicy().verticalPolicy());
  return button;
}

// A box at least as wide as asked, and never narrower than its contents need in the language shown.
class TSplitOptionsBox : public QGroupBox {
 public:
  TSplitOptionsBox(const char* title, int minimumWidth, QWidget* parent)
      : QGroupBox(title, parent), minimumWidth_(minimumWidth) {}
  // The larger width wins: with 272 asked, contents that need 300 give 300, and contents that need
  // 200 give 272. FitWidth reckons with this result.
  QSize minimumSizeHint() const override {
    QSize size = QGroupBox::minimumSizeHint();
    size.setWidth(std::max(size.width(), minimumWidth_));
    return size;
  }

 private:
  int minimumWidth_;
};

// The documents box's least width where the window has room for it.
constexpr int kDocumentsLeastWidth = 430;

// Whole pages: halves go to the even number.
int32_t WholePages(double value) {
  return int32_t(std::nearbyint(value));
}

}  // namespace

TFrameSplit::TFrameSplit(IPrompts& prompts, QWidget* parent) : TDocumentFrame(prompts, parent) {
  tree_->List().AcceptPDFOnly = true;
  tree_->SetShowPageRange(false);
  tree_->SetShowWarnings(false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 6, 6, 4);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter_ = splitter;
  splitter->setHandleWidth(6);
  outer->addWidget(splitter, 1);

  GroupBoxSplitTree = new QGroupBox("Dokumente", splitter);
  GroupBoxSplitTree->setMinimumWidth(kDocumentsLeastWidth);
  PlaceList(GroupBoxSplitTree);

  auto* options = new TSplitOptionsBox("Optionen", 272, splitter);
  options_ = options;
  auto* grid = new QGridLayout(options);
  rbSplitBurst = Choice("In Einzelseiten auftrennen", options);
  rbSplitAtPage = Choice("Auftrennen nach Seite", options);
  SpinEditAtPage = PageSpin(options);
  rbSplitAfterNPages = Choice("Auftrennen nach jeder", options);
  SpinEditAfterNPages = PageSpin(options);
  // A doubled ampersand shows as one; a single one would mark a keyboard shortcut.
  rbSplitEvenOdd = Choice("Auftrennen in gerade && ungerade Seiten", options);
  // Activate reaches this group through the buttons to switch its exclusivity off, so each mode
  // button has to belong to it.
  auto* modes = new QButtonGroup(this);
  for (QRadioButton* button : {rbSplitBurst, rbSplitAtPage, rbSplitAfterNPages, rbSplitEvenOdd})
    modes->addButton(button);
  grid->addWidget(rbSplitBurst, 0, 0, 1, 3);
  grid->addWidget(rbSplitAtPage, 1, 0);
  grid->addWidget(SpinEditAtPage, 1, 1);
  grid->addWidget(rbSplitAfterNPages, 2, 0);
  grid->addWidget(SpinEditAfterNPages, 2, 1);
  grid->addWidget(new QLabel("Seite", options), 2, 2);
  grid->addWidget(rbSplitEvenOdd, 3, 0, 1, 3);
  grid->setRowStretch(4, 1);
  // The order of these two calls fixes the indexes used below: 0 is the documents box, which takes
  // the extra width, and 1 is the options box.
  splitter->addWidget(GroupBoxSplitTree);
  splitter->addWidget(options);
  splitter->setCollapsible(0, false);
  splitter->setCollapsible(1, false);
  splitter->setStretchFactor(0, 1);

  auto* outputDir = new QGroupBox("Ausgabeverzeichnis", this);
  auto* dirGrid = new QGridLayout(outputDir);
  rbSaveInSameFolder = Choice("Im Quellordner speichern", outputDir);
  rbSaveFolder = Choice("Im Ordner:", outputDir);
  EditOutputDir = new QLineEdit(outputDir);
  ActionSelectOutputDir = new QAction("Auswählen", this);
  auto* select = new QPushButton(ActionSelectOutputDir->text(), outputDir);
  connect(select, &QPushButton::clicked, ActionSelectOutputDir, &QAction::trigger);
  // UpdateOutputDir switches only the action, and this connection passes its enabled state on to
  // the push button. It must exist before the first UpdateOutputDir call below, or the button
  // would stay enabled at the start.
  connect(ActionSelectOutputDir, &QAction::changed, select,
          [select, this] { select->setEnabled(ActionSelectOutputDir->isEnabled()); });
  auto* places = new QButtonGroup(this);
  places->addButton(rbSaveInSameFolder);
  places->addButton(rbSaveFolder);
  dirGrid->addWidget(rbSaveInSameFolder, 0, 0, 1, 3);
  dirGrid->addWidget(rbSaveFolder, 1, 0);
  dirGrid->addWidget(EditOutputDir, 1, 1);
  dirGrid->addWidget(select, 1, 2);
  dirGrid->setColumnStretch(1, 1);
  outer->addWidget(outputDir);

  // One connection is enough: the two places exclude each other, so choosing the source folder
  // also toggles this button.
  connect(rbSaveFolder, &QRadioButton::toggled, this, [this] { UpdateOutputDir(); });
  // The string goes in as the current folder and comes back as the chosen one; the edit changes
  // only when the prompt reports success.
  connect(ActionSelectOutputDir, &QAction::triggered, this, [this] {
    std::string folder = OutputDirBytes();
    if (prompts_.SelectFolder("Ausgabeverzeichnis", folder)) ShowOutputDir(folder);
  });
  EditOutputDir->clear();
  UpdateActions();
  UpdateOutputDir();
}

// Stores the bytes and shows their text together, because OutputDirBytes compares the two to tell
// whether the user has typed something else.
void TFrameSplit::ShowOutputDir(const std::string& folder) {
  outputDir_ = folder;
  EditOutputDir->setText(PathText(folder));
}

// A folder name with an invalid byte shows a replacement character, and converting that text back
// would name a different folder. While the text equals what the stored bytes display, those bytes
// are returned; any other text is converted.
std::string TFrameSplit::OutputDirBytes() const {
  const QString text = EditOutputDir->text();
  return text == PathText(outputDir_) ? outputDir_ : ChosenPathBytes(text);
}

void TFrameSplit::UpdateOutputDir() {
  const bool folder = rbSaveFolder->isChecked();
  ActionSelectOutputDir->setEnabled(folder);
  EditOutputDir->setEnabled(folder);
}

// An unknown mode leaves mode null, so no button ends up checked. Apply then finds none of its
// four conditions true and keeps the Mode it was given.
void TFrameSplit::Activate(const TSplitOptions& options) {
  QRadioButton* mode = nullptr;
  switch (options.Mode) {
    case TSplitMode::smBurst:
      mode = rbSplitBurst;
      break;
    case TSplitMode::smAtPage:
      mode = rbSplitAtPage;
      break;
    case TSplitMode::smAfterNPages:
      mode = rbSplitAfterNPages;
      break;
    case TSplitMode::smEvenOdd:
      mode = rbSplitEvenOdd;
      break;
    default:
      break;
  }
  // No mode of the list: no button selected, which needs the group's exclusivity off for a moment.
  for (QRadioButton* button : {rbSplitBurst, rbSplitAtPage, rbSplitAfterNPages, rbSplitEvenOdd}) {
    button->group()->setExclusive(false);
    button->setChecked(button == mode);
    button->group()->setExclusive(true);
  }
  (options.SaveInSameFolder ? rbSaveInSameFolder : rbSaveFolder)->setChecked(true);
  ShowOutputDir(options.OutputDir);
  SpinEditAtPage->setValue(options.AtPage);
  SpinEditAfterNPages->setValue(options.AfterNPages);
  // Called directly as well, because toggled is sent only when the button's state really changes.
  UpdateOutputDir();
}

void TFrameSplit::FitWidth(int width) {
  const QMargins margins = layout()->contentsMargins();
  // The width that is not available to the documents box. With margins of 4 and 6, a handle of 6
  // and an options box of 272 this is 288.
  const int beside =
      margins.left() + margins.right() + splitter_->handleWidth() + options_->minimumSizeHint().width();
  const auto leastWith = [this](bool compact) {
    SetCompactMoveButtons(compact);
    // Drops the layout's cached sizes; otherwise the hint could still be the one from before the
    // buttons changed.
    GroupBoxSplitTree->layout()->invalidate();
    return GroupBoxSplitTree->minimumSizeHint().width();
  };
  // The full captions are tried first on every call, so they return when the window grows again.
  // Needing 350 beside 288 makes 638, which fits a width of 700 but not 600, where the compact
  // buttons are used.
  int least = leastWith(false);
  if (least + beside > width) least = leastWith(true);
  // Width 800 leaves 512 and is held to 430; width 700 leaves 412, which is used if the contents
  // need no more. The upper bound is never below least, as std::clamp requires, even when the
  // contents need over 430.
  GroupBoxSplitTree->setMinimumWidth(
      std::clamp(width - beside, least, std::max(least, kDocumentsLeastWidth)));
}

void TFrameSplit::Apply(TSplitOptions& options) const {
  if (rbSplitBurst->isChecked()) options.Mode = TSplitMode::smBurst;
  if (rbSplitAtPage->isChecked()) options.Mode = TSplitMode::smAtPage;
  if (rbSplitAfterNPages->isChecked()) options.Mode = TSplitMode::smAfterNPages;
  if (rbSplitEvenOdd->isChecked()) options.Mode = TSplitMode::smEvenOdd;
  options.SaveInSameFolder = rbSaveInSameFolder->isChecked();
  options.OutputDir = OutputDirBytes();
  options.AtPage = WholePages(SpinEditAtPage->value());
  options.AfterNPages = WholePages(SpinEditAfterNPages->value());
}
