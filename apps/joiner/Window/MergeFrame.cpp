/*
 * Implements a document list with its button row, and the merge view derived from it, where files
 * are added, pasted, reordered, removed and opened for preview. Buttons, shortcuts and menu
 * entries trigger QActions that work on tree_; changes to its rows or selection come back as
 * signals to UpdateActions, whose enabled states the buttons mirror. The base constructor builds
 * the list and buttons without placing them, so the derived constructor calls PlaceList and then
 * UpdateActions for the first state. Failures to open a file end in ShowOpenError, either at once
 * or later by way of lateErrors_.
 */
#include "apps/joiner/Window/MergeFrame.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <filesystem>

#include "Libraries/Codec/RasterFormats.h"
#include "Platform/ErrorMessages.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Documents/OpenErrors.h"
#include "apps/shared/Window/DesktopPlatform.h"

namespace {

// A button of a move action, which shows its picture alone where room is short (its caption stays, for
// the tip and for those who read the window out).
class TMoveButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // Both size hints depend on compact_, so a change has to tell the layout (updateGeometry) as
  // well as repaint the button.
  void SetCompact(bool compact) {
    if (compact_ == compact) return;
    compact_ = compact;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override { return compact_ ? CompactSize() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override { return compact_ ? CompactSize() : QPushButton::minimumSizeHint(); }
  bool event(QEvent* event) override {
    // The tip says the caption while the button does not.
    if (event->type() == QEvent::ToolTip && compact_ && toolTip().isEmpty()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
      return true;
    }
    return QPushButton::event(event);
  }

 protected:
  // Clears the caption in the style option alone: text() keeps it for the tip, and the style draws
  // the frame, state and icon as usual.
  void paintEvent(QPaintEvent* event) override {
    if (!compact_) return QPushButton::paintEvent(event);
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
  }

 private:
  // Measured with the same captionless option that paintEvent draws. A 16 by 16 icon gives
  // contents of 24 by 20, to which the style adds its own frame.
  QSize CompactSize() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, iconSize() + QSize(8, 4), this);
  }
  bool compact_ = false;
};

// Ties a button to an action both ways: a click triggers the action, and each change of the action
// copies its caption and enabled state back. The icon is not copied, so callers set it themselves.
// The parent counts only when no button is passed in.
QPushButton* ActionButton(QAction* action, QWidget* parent, QPushButton* button = nullptr) {
  if (!button) button = new QPushButton(parent);
  button->setText(action->text());
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, button, [button, action] {
    button->setEnabled(action->isEnabled());
    button->setText(action->text());
  });
  return button;
}

// Hourglass for the lifetime of the object.
class THourGlass {
 public:
  THourGlass() { GetSystemPlatform().SetScreenCursor(crHourGlass); }
  // Sets the default cursor, not the one shown before, so these objects should not be nested: the
  // inner one would end the hourglass early.
  ~THourGlass() { GetSystemPlatform().SetScreenCursor(crDefault); }
};

}  // namespace

TDocumentFrame::TDocumentFrame(IPrompts& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts), tree_(new TMergeTreeView(this)) {
  ActionAdd = new QAction("&Hinzufügen", this);
  ActionRemove = new QAction("&Entfernen", this);
  ActionRemove->setShortcut(QKeySequence::Delete);
  // Delete works only while the focus is in this frame or a child of it, so it stays free for
  // other parts of the window. This needs the action added to the frame, as addActions does below.
  ActionRemove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ActionMoveUp = new QAction("Nach oben", this);
  ActionMoveDown = new QAction("Nach unten", this);
  ActionMoveUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  ActionMoveDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  addActions({ActionAdd, ActionRemove, ActionMoveUp, ActionMoveDown});
  connect(ActionAdd, &QAction::triggered, this, [this] { AddFiles(); });
  connect(ActionRemove, &QAction::triggered, this, [this] { tree_->RemoveSelected(); });
  connect(ActionMoveUp, &QAction::triggered, this, [this] { tree_->MoveSelected(false); });
  connect(ActionMoveDown, &QAction::triggered, this, [this] { tree_->MoveSelected(true); });

  panelDocBottom_ = new QWidget(this);
  panelDocBottom_->setFixedHeight(35);
  auto* buttons = new QHBoxLayout(panelDocBottom_);
  buttons->setContentsMargins(0, 4, 0, 4);
  buttons->addWidget(ActionButton(ActionAdd, panelDocBottom_));
  buttons->addWidget(ActionButton(ActionRemove, panelDocBottom_));
  buttons->addStretch(1);
  // Must be a TMoveButton, because SetCompactMoveButtons casts both move buttons to that type
  // without a check.
  buttonMoveUp_ = ActionButton(ActionMoveUp, panelDocBottom_, new TMoveButton(panelDocBottom_));
  buttonMoveDown_ = ActionButton(ActionMoveDown, panelDocBottom_, new TMoveButton(panelDocBottom_));
  buttonMoveUp_->setIcon(ActionMoveUp->icon());
  buttonMoveDown_->setIcon(ActionMoveDown->icon());
  buttons->addWidget(buttonMoveUp_);
  buttons->addSpacing(8);
  buttons->addWidget(buttonMoveDown_);

  TMergeListModel& list = tree_->List();
  const auto update = [this] { UpdateActions(); };
  connect(&list, &QAbstractItemModel::rowsInserted, this, update);
  connect(&list, &QAbstractItemModel::rowsRemoved, this, update);
  connect(&list, &QAbstractItemModel::layoutChanged, this, update);
  connect(&list, &QAbstractItemModel::dataChanged, this, update);
  // The connection belongs to the current selection model; giving the tree another model would
  // replace that object and silence these updates.
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, update);
}

// Adding the widgets to the layout makes host their parent. The list takes all spare height, since
// the button row is fixed.
void TDocumentFrame::PlaceList(QWidget* host) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(tree_, 1);
  layout->addWidget(panelDocBottom_);
}

void TDocumentFrame::AddFiles() {
  const std::vector<std::string> files = prompts_.OpenFiles("Dateien hinzufügen", AddFilter());
  // Nothing chosen leaves the list as it is.
  if (files.empty()) return;
  THourGlass hourGlass;
  tree_->setUpdatesEnabled(false);
  for (const std::string& file : files)
    tree_->List().AddFile(file);
  tree_->setUpdatesEnabled(true);
}

// Takes rows.front() as the topmost selected row. Down is allowed until the selection fills the
// end of the list: of 5 files, rows 1 and 2 give 1 + 2 = 3 < 5, so both moves are enabled, while
// rows 3 and 4 give 3 + 2 = 5 and disable Down.
void TDocumentFrame::UpdateActions() {
  const std::vector<int> rows = tree_->SelectedRows();
  const int count = tree_->List().FileCount();
  const bool any = !rows.empty();
  ActionRemove->setEnabled(any);
  ActionMoveUp->setEnabled(any && rows.front() != 0);
  ActionMoveDown->setEnabled(any && rows.front() + int(rows.size()) < count);
}

void TDocumentFrame::FixColumns() {
  tree_->FixColumns();
}

void TDocumentFrame::SetCompactMoveButtons(bool compact) {
  for (QPushButton* button : {buttonMoveUp_, buttonMoveDown_})
    static_cast<TMoveButton*>(button)->SetCompact(compact);
  // The row's least width is asked again at once, not at the next layout pass.
  panelDocBottom_->layout()->invalidate();
  panelDocBottom_->updateGeometry();
}

void TDocumentFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // An item view paints its cells on the viewport, so that is the widget to repaint.
  if (event->type() == QEvent::LanguageChange) tree_->viewport()->update();
}

TFrameMerge::TFrameMerge(IPrompts& prompts, QWidget* parent)
    : TDocumentFrame(prompts, parent),
      lateErrors_(std::make_shared<TCallbackBox>([this](std::function<void()> call) {
        // Queued, so the call runs from the event loop in the frame's own thread, whichever thread
        // reported the failure.
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      })) {
  ActionFilesPaste = new QAction("Einfügen", this);
  ActionFilesPaste->setShortcut(QKeySequence::Paste);
  ActionFilesPaste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ActionFilesPreview = new QAction("Vorschau", this);
  addActions({ActionFilesPaste, ActionFilesPreview});
  connect(ActionFilesPaste, &QAction::triggered, this, [this] { tree_->PasteFromClipboard(); });
  connect(ActionFilesPreview, &QAction::triggered, this, [this] { PreviewSelected(); });

  auto* background = new QVBoxLayout(this);
  background->setContentsMargins(4, 6, 6, 4);
  auto* content = new QGroupBox(this);
  background->addWidget(content);
  PlaceList(content);

  tree_->List().OnGetFileInfo = &TFrameMerge::MergeTreeViewGetFileInfo;
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addActions({ActionAdd, ActionRemove, ActionFilesPaste});
    menu.addSeparator();
    menu.addAction(ActionFilesPreview);
    // The position comes in viewport coordinates, hence the viewport's mapping. exec returns once
    // the menu closes, so a local menu will do; it does not own the actions.
    menu.exec(tree_->viewport()->mapToGlobal(at));
  });
  connect(tree_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // PreviewSelected works from the selection, so the clicked row is selected first.
    tree_->SelectRows({index.row()});
    PreviewSelected();
  });
  UpdateActions();
  connect(ActionRemove, &QAction::changed, this,
          [this] { ActionFilesPreview->setEnabled(ActionRemove->isEnabled()); });
  // UpdateActions has already disabled ActionRemove before the connection above existed, so
  // Preview missed that signal and gets its first state here.
  ActionFilesPreview->setEnabled(false);
}

// Uses no member of the frame, as it runs off the window's thread. On false, pageCount and type
// are left untouched.
bool TFrameMerge::MergeTreeViewGetFileInfo(const std::string& fileName, int& pageCount,
                                           TMergeFileType& type) {
  // Asked by the list's probe on the thread pool: it reads the picture, the window goes on meanwhile.
  TRasterFormatClass format = FindRasterFormatByContent(fileName);
  // Content decides before the name, so a PNG named .jpg is read as a PNG; the extension is a
  // fallback for unrecognised content.
  if (!format) format = FindRasterFormatByExtension(fileName);
  if (!format || !format.CanLoad(fileName)) return false;
  TRasterImageProperties props;
  if (!format.GetImageProperties(fileName, 1, props)) return false;
  pageCount = props.Pages;
  type = TMergeFileType::mfImage;
  return true;
}

TFrameMerge::~TFrameMerge() {
  // The box's callbacks capture this frame, and pending opens may still share the box, so it is
  // closed while the frame exists.
  lateErrors_->Close();
}

// Opens each selected file in turn. An exception is reported inside the loop, so one failure does
// not keep the remaining files from opening.
void TFrameMerge::PreviewSelected() {
  const TLateOpenError late =
      LateErrorsThrough(lateErrors_, [this](const std::string& text) { ShowOpenError(text); });
  for (const std::string& file : tree_->GetSelectedFiles()) {
    std::error_code error;
    // The error_code overload does not throw; a file that is gone or cannot be queried is skipped
    // without a message.
    if (!std::filesystem::exists(file, error)) continue;
    // Captured by value below, since the message may be built after this pass of the loop has
    // ended.
    const std::string name = ExtractFileName(file);
    try {
      OpenWithReport(
          file, [name](TOpenURIError cause) { return DocumentOpenErrorMessage(name, cause); }, late);
    } catch (const std::exception& failure) {
      ShowOpenError(GetExceptionMessage(&failure));
    }
  }
}

void TFrameMerge::ShowOpenError(const std::string& text) {
  prompts_.MessageDlg(TranslateFilledText(text), TMsgDlgType::mtError, MsgDlgButtons({TMsgDlgBtn::mbOK}), "");
}
