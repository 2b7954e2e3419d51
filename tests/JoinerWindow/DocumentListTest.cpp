// The document list: cell texts, adding by path, drop and paste, removing, moving and sorting with the
// frames' enable rules, range editing, and the model checked by Qt's tester throughout; under Xvfb, rows
// dragged with the X server's pointer.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QComboBox>
#include <QDataStream>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "ScreenshotSupport.h"
#include "Shared/Window/RealPointer.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "apps/shared/Window/Translation.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class DocumentList : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    fs::copy_file(ExamplesDir() / "first.pdf", dir_ / "a.pdf");
    fs::copy_file(ExamplesDir() / "second.pdf", dir_ / "b.pdf");
    WriteBytes(dir_ / "c.txt", std::string(1536, 'x'));
    WriteBytes(dir_ / "d.txt", std::string(512, 'y'));
  }
  // A list that asks no desktop for print commands; its model under Qt's tester.
  TMergeListModel& Checked(TMergeTreeView& view) {
    view.List().HasPrintCommand = [](const std::string&) { return true; };
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &view.List(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return view.List();
  }
  std::vector<std::string> Names(const TMergeListModel& list) {
    std::vector<std::string> names;
    for (int row = 0; row < list.FileCount(); ++row)
      names.push_back(fs::path(list.Node(row).FileName).filename().string());
    return names;
  }
  std::string Cell(const TMergeListModel& list, int row, int column) {
    return list.data(list.index(row, column), Qt::DisplayRole).toString().toStdString();
  }

  TScratchDir dir_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(DocumentList, CellTextsAndProbedPages) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = Checked(frame.MergeTreeView());
  list.HasPrintCommand = [](const std::string& file) { return fs::path(file).extension() != ".txt"; };
  for (const char* name : {"a.pdf", "c.txt", "d.txt"})
    EXPECT_GE(list.AddFile((dir_ / name).string()), 0);
  ASSERT_TRUE(WaitFor([&] { return list.Node(0).PageCount > 0; }));
  list.WaitForProbes();
  EXPECT_EQ(Cell(list, 0, mcFileName), "a.pdf");
  EXPECT_EQ(Cell(list, 0, mcFolder), dir_.Path().string());
  EXPECT_EQ(Cell(list, 0, mcPages), "1");
  EXPECT_EQ(list.Node(0).FileType, TMergeFileType::mfPDF);
  EXPECT_EQ(Cell(list, 0, mcPageRange), "<Alle Seiten>");
  EXPECT_EQ(Cell(list, 1, mcSize), "1.50 KB");
  EXPECT_EQ(Cell(list, 2, mcSize), "512 Byte");
  EXPECT_EQ(Cell(list, 1, mcWarnings), "Keine zur Dateiendung verknüpfte Anwendung gefunden");
  EXPECT_EQ(Cell(list, 1, mcPages), "");
  EXPECT_FALSE(Cell(list, 2, mcDate).empty());
  fs::remove(dir_ / "d.txt");
  EXPECT_EQ(Cell(list, 2, mcSize), "??");
  EXPECT_EQ(Cell(list, 2, mcDate), "");
  // The hint names the file and its warnings.
  EXPECT_EQ(
      list.data(list.index(1, 0), Qt::ToolTipRole).toString().toStdString(),
      (dir_ / "c.txt").string() + "\nWarnungen/Fehler\nKeine zur Dateiendung verknüpfte Anwendung gefunden");
  const TInputDocuments files = list.GetFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].FileName, (dir_ / "a.pdf").string());
  EXPECT_EQ(files[0].PageCount, 1);
  EXPECT_EQ(files[1].PageCount, -1);  // no count found for a text file
  for (const TInputDocument& file : files)
    EXPECT_FALSE(file.Checked);
}

// The list's dates and sizes are in the run's language, whatever language the environment has: German
// forms in a German run, English ones in an English run.
TEST_F(DocumentList, DatesAndSizesAreInTheRunsLanguage) {
  QFile file(QString::fromStdString((dir_ / "c.txt").string()));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(
      file.setFileTime(QDateTime(QDate(2026, 12, 17), QTime(15, 4)), QFileDevice::FileModificationTime));
  file.close();
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = Checked(frame.MergeTreeView());
  ASSERT_GE(list.AddFile((dir_ / "c.txt").string()), 0);
  SwitchQtCatalogue("de");
  EXPECT_EQ(Cell(list, 0, mcDate), "17.12.26 15:04");
  EXPECT_EQ(Cell(list, 0, mcSize), "1,50 KB");
  SwitchQtCatalogue("en");
  const std::string english = Cell(list, 0, mcDate);  // the country's order: the environment's
  EXPECT_TRUE(english.find("17") != std::string::npos && english.find('/') != std::string::npos) << english;
  EXPECT_EQ(Cell(list, 0, mcSize), "1.50 KB");
  QLocale::setDefault(QLocale::system());
}

// Files the printer converts get no warning, whatever the desktop would print them with; a kind it
// does not convert does.
TEST_F(DocumentList, OnlyKindsThePrinterDoesNotConvertAreWarnedAbout) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = frame.MergeTreeView().List();
  std::string compound(512, '\0');
  compound.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  const std::vector<std::pair<std::string, std::string>> files{
      {"letter.odt", "x"},          {"Sheet.XLSX", "x"},  {"notes.txt", "x"},
      {"page.html", "x"},           {"mail.msg", "x"},    {"slides.ppt", "x"},
      {"old-report.dat", compound}, {"archive.xyz", "x"}, {"program.exe", "x"}};
  for (const auto& [name, bytes] : files) {
    WriteBytes(dir_ / name, bytes);
    ASSERT_GE(list.AddFile((dir_ / name).string()), 0) << name;
  }
  list.WaitForProbes();
  for (int row = 0; row < list.FileCount(); ++row) {
    const std::string name = fs::path(list.Node(row).FileName).filename().string();
    const bool warned = name == "archive.xyz" || name == "program.exe";
    EXPECT_EQ(Cell(list, row, mcWarnings),
              warned ? "Keine zur Dateiendung verknüpfte Anwendung gefunden" : "")
        << name;
  }
}

TEST_F(DocumentList, RangeCellTakesTypedRanges) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = Checked(frame.MergeTreeView());
  fs::copy_file(CorpusDir() / "pdf" / "lin1.pdf", dir_ / "lin1.pdf");
  list.AddFile((dir_ / "lin1.pdf").string());
  list.AddFile((dir_ / "c.txt").string());
  ASSERT_TRUE(WaitFor([&] { return list.Node(0).PageCount > 1; }));
  const QModelIndex range = list.index(0, mcPageRange);
  EXPECT_TRUE(list.flags(range) & Qt::ItemIsEditable);
  EXPECT_FALSE(list.flags(list.index(1, mcPageRange)) & Qt::ItemIsEditable);  // no pages, no range
  struct TCase {
    const char* typed;
    const char* stored;
    const char* shown;
  };
  for (const TCase& c :
       {TCase{"  odd ", "odd", "<ungerade Seiten>"}, TCase{"<gerade seiten>", "even", "<Gerade Seiten>"},
        TCase{"1-3,5", "1-3,5", "1-3,5"}, TCase{"<Alle Seiten>", "", "<Alle Seiten>"}}) {
    EXPECT_TRUE(list.setData(range, QString::fromUtf8(c.typed), Qt::EditRole));
    EXPECT_EQ(list.Node(0).PageRange, c.stored);
    EXPECT_EQ(Cell(list, 0, mcPageRange), c.shown);
  }
  // Enter in the range editor leaves the range as it was; leaving the editor keeps the typed text.
  TMergeTreeView& view = frame.MergeTreeView();
  frame.resize(800, 400);
  frame.show();
  list.setData(range, "odd", Qt::EditRole);
  view.setCurrentIndex(range);
  view.edit(range);
  auto* combo = qobject_cast<QComboBox*>(view.indexWidget(range));
  ASSERT_NE(combo, nullptr);
  combo->setEditText("2-3");
  QTest::keyClick(static_cast<QWidget*>(combo->lineEdit()), Qt::Key_Return);
  EXPECT_EQ(list.Node(0).PageRange, "odd");
  view.edit(range);
  combo = qobject_cast<QComboBox*>(view.indexWidget(range));
  ASSERT_NE(combo, nullptr);
  combo->setEditText("2-3");
  view.EndEditing();
  EXPECT_EQ(list.Node(0).PageRange, "2-3");
  // Up and Down move the caret like Left and Right: a typed range is not replaced by an item.
  view.edit(range);
  combo = qobject_cast<QComboBox*>(view.indexWidget(range));
  ASSERT_NE(combo, nullptr);
  combo->setEditText("1-3");
  combo->lineEdit()->setCursorPosition(3);
  QTest::keyClick(static_cast<QWidget*>(combo->lineEdit()), Qt::Key_Up);
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 2);
  QTest::keyClick(combo, Qt::Key_Up);
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 2);
  EXPECT_EQ(combo->currentText().toStdString(), "1-3");
  view.EndEditing();
  // A range longer than a line edit takes by default goes through the editor whole, both ways.
  std::string longRange;
  for (int page = 1; page <= 9000; ++page)
    longRange += std::to_string(page) + ",";
  ASSERT_GT(longRange.size(), 32767u);
  view.edit(range);
  combo = qobject_cast<QComboBox*>(view.indexWidget(range));
  ASSERT_NE(combo, nullptr);
  combo->setEditText(QString::fromStdString(longRange));
  view.EndEditing();
  EXPECT_EQ(list.Node(0).PageRange, longRange);
  view.edit(range);
  view.EndEditing();
  EXPECT_EQ(list.Node(0).PageRange, longRange);
  list.WaitForProbes();
}

TEST_F(DocumentList, MoveRemoveAndEnableRules) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeTreeView& view = frame.MergeTreeView();
  TMergeListModel& list = Checked(view);
  for (const char* name : {"a.pdf", "b.pdf", "c.txt", "d.txt"})
    list.AddFile((dir_ / name).string());
  const auto enabled = [&] {
    return std::array<bool, 3>{frame.ActionRemove->isEnabled(), frame.ActionMoveUp->isEnabled(),
                               frame.ActionMoveDown->isEnabled()};
  };
  EXPECT_EQ(enabled(), (std::array<bool, 3>{false, false, false}));  // nothing selected
  view.SelectRows({0});
  EXPECT_EQ(enabled(), (std::array<bool, 3>{true, false, true}));
  view.SelectRows({2, 3});
  EXPECT_EQ(enabled(), (std::array<bool, 3>{true, true, false}));
  // A selection at the end stays where it is when moved down.
  view.MoveSelected(true);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.pdf", "b.pdf", "c.txt", "d.txt"}));
  view.SelectRows({1, 3});
  view.MoveSelected(false);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.pdf", "a.pdf", "d.txt", "c.txt"}));
  EXPECT_EQ(view.SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(view.GetSelectedFiles(),
            (std::vector<std::string>{(dir_ / "b.pdf").string(), (dir_ / "d.txt").string()}));
  view.MoveSelected(true);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.pdf", "b.pdf", "c.txt", "d.txt"}));
  EXPECT_EQ(view.SelectedRows(), (std::vector<int>{1, 3}));
  frame.ActionRemove->trigger();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.pdf", "c.txt"}));
  EXPECT_EQ(enabled(), (std::array<bool, 3>{false, false, false}));
  // Dragging rows inside the list puts them before the target row.
  list.AddFile((dir_ / "b.pdf").string());
  const std::unique_ptr<QMimeData> dragged(list.mimeData({list.index(2, 0)}));
  EXPECT_TRUE(list.dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.pdf", "a.pdf", "c.txt"}));
  EXPECT_TRUE(dragged->urls().isEmpty());  // nothing another program could take as files to move
  // Dropped on another list, they are added there in front of the target row; this list keeps them.
  TFrameSplit split(prompts);
  TMergeListModel& other = split.SplitTreeView().List();
  for (const char* name : {"a.pdf", "a.pdf", "a.pdf"})
    other.AddFile((dir_ / name).string());
  EXPECT_TRUE(other.dropMimeData(dragged.get(), Qt::CopyAction, 1, 0, {}));
  EXPECT_EQ(Names(other), (std::vector<std::string>{"a.pdf", "b.pdf", "a.pdf", "a.pdf"}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.pdf", "a.pdf", "c.txt"}));
  // The same rows dragged from another instance of the program: its ids name other rows there, so the
  // document is added rather than a row of this list moved.
  const char* rowsFormat = "application/x-tallowin-rows";
  QDataStream read(dragged->data(rowsFormat));
  quint64 process = 0, id = 0;
  read >> process >> id;
  ASSERT_EQ(process, quint64(QCoreApplication::applicationPid()));
  QByteArray foreign;
  QDataStream(&foreign, QIODevice::WriteOnly) << quint64(process + 1) << id;
  dragged->setData(rowsFormat, foreign);
  EXPECT_TRUE(list.dropMimeData(dragged.get(), Qt::CopyAction, 3, 0, {}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.pdf", "a.pdf", "c.txt", "b.pdf"}));
  list.WaitForProbes();
  other.WaitForProbes();
}

TEST_F(DocumentList, SortByColumnsAndDates) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = Checked(frame.MergeTreeView());
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir_ / "a.pdf", now - std::chrono::hours(1));
  fs::last_write_time(dir_ / "c.txt", now - std::chrono::hours(3));
  fs::last_write_time(dir_ / "d.txt", now - std::chrono::hours(2));
  for (const char* name : {"d.txt", "a.pdf", "c.txt"})
    list.AddFile((dir_ / name).string());
  // The dates taken when the files were added count, not the files' dates now.
  fs::last_write_time(dir_ / "c.txt", now);
  list.sort(mcDate, Qt::AscendingOrder);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c.txt", "d.txt", "a.pdf"}));
  list.sort(mcFileName, Qt::DescendingOrder);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"d.txt", "c.txt", "a.pdf"}));
  list.sort(mcSize, Qt::AscendingOrder);
  EXPECT_EQ(Names(list).front(), "d.txt");
  // A header click sorts ascending, a second one on the same column reverses.
  QHeaderView* header = frame.MergeTreeView().header();
  emit header->sectionClicked(mcFileName);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.pdf", "c.txt", "d.txt"}));
  emit header->sectionClicked(mcFileName);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"d.txt", "c.txt", "a.pdf"}));
  EXPECT_EQ(header->sortIndicatorSection(), int(mcFileName));
  // Moving gives the sort up, and its arrow with it; added files are then kept in the list's order.
  frame.MergeTreeView().SelectRows({2});
  frame.MergeTreeView().MoveSelected(false);
  EXPECT_EQ(list.SortColumn(), -1);
  EXPECT_EQ(header->sortIndicatorSection(), -1);
  // So does a drag of rows within the list.
  emit header->sectionClicked(mcDate);
  ASSERT_EQ(header->sortIndicatorSection(), int(mcDate));
  std::unique_ptr<QMimeData> dragged(list.mimeData({list.index(0, 0)}));
  ASSERT_TRUE(list.dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, {}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"d.txt", "a.pdf", "c.txt"}));
  EXPECT_EQ(list.SortColumn(), -1);
  EXPECT_EQ(header->sortIndicatorSection(), -1);
  list.WaitForProbes();
}

TEST_F(DocumentList, DroppedAndPastedFiles) {
  TScriptedPrompts prompts;
  TFrameMerge merge(prompts);
  TMergeListModel& list = Checked(merge.MergeTreeView());
  fs::create_directories(dir_ / "folder/sub");
  WriteBytes(dir_ / "folder/sub/e.txt", "e");
  WriteBytes(dir_ / "folder/f.txt", "f");
  WriteBytes(dir_ / "folder/skip.old", "old");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "a.pdf").string())),
                QUrl("https://example.org/remote.pdf"),
                QUrl::fromLocalFile(QString::fromStdString((dir_ / "folder").string()))});
  EXPECT_TRUE(list.canDropMimeData(&data, Qt::CopyAction, -1, -1, {}));
  EXPECT_TRUE(list.dropMimeData(&data, Qt::CopyAction, -1, -1, {}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.pdf", "f.txt", "e.txt"}));
  QMimeData remoteOnly;
  remoteOnly.setUrls({QUrl("https://example.org/remote.pdf")});
  EXPECT_FALSE(list.canDropMimeData(&remoteOnly, Qt::CopyAction, -1, -1, {}));

  auto* clip = new QMimeData;
  clip->setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "c.txt").string()))});
  QApplication::clipboard()->setMimeData(clip);
  merge.ActionFilesPaste->trigger();
  EXPECT_EQ(Names(list).back(), "c.txt");
  EXPECT_TRUE(merge.MergeTreeView().PasteFromClipboard());
  EXPECT_EQ(list.FileCount(), 5);

  // The split list takes PDF files only, whatever their name says.
  TFrameSplit split(prompts);
  TMergeListModel& pdfs = Checked(split.SplitTreeView());
  WriteBytes(dir_ / "photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, '\0'));
  WriteBytes(dir_ / "fake.pdf", "not a pdf at all");
  QMimeData mixed;
  mixed.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "photo.jpg").string())),
                 QUrl::fromLocalFile(QString::fromStdString((dir_ / "fake.pdf").string())),
                 QUrl::fromLocalFile(QString::fromStdString((dir_ / "b.pdf").string()))});
  pdfs.dropMimeData(&mixed, Qt::CopyAction, -1, -1, {});
  EXPECT_EQ(Names(pdfs), (std::vector<std::string>{"b.pdf"}));
  list.WaitForProbes();
  pdfs.WaitForProbes();
}

TEST_F(DocumentList, DragOverShowsTheDragCursorUntilDropOrLeave) {
  TScriptedPrompts prompts;
  TFrameMerge merge(prompts);
  TMergeTreeView& view = merge.MergeTreeView();
  TMergeListModel& list = Checked(view);
  merge.resize(600, 400);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "c.txt").string()))});
  const QPointF at(20, 20);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::DragCopyCursor);
  QDragLeaveEvent leave;
  QApplication::sendEvent(view.viewport(), &leave);
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);

  QApplication::sendEvent(view.viewport(), &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &drop);
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c.txt"}));
}

TEST_F(DocumentList, AddDialogAndImages) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = Checked(frame.MergeTreeView());
  const fs::path png = dir_ / "pixel.png";
  ASSERT_EQ(RunProgram({"convert", "-size", "3x2", "xc:red", png.string()}), 0);
  // A picture file of several pages: its count is that of the file, and it needs no printer.
  const fs::path tiff = dir_ / "scans.tif";
  ASSERT_EQ(RunProgram({"convert", "-size", "3x2", "xc:red", "xc:blue", tiff.string()}), 0);
  prompts.openAnswers.push_back({(dir_ / "c.txt").string(), png.string(), tiff.string()});
  frame.ActionAdd->trigger();
  list.WaitForProbes();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c.txt", "pixel.png", "scans.tif"}));
  EXPECT_EQ(list.Node(0).FileType, TMergeFileType::mfOther);
  for (const auto& [row, pages] : {std::pair{1, 1}, std::pair{2, 2}}) {
    EXPECT_EQ(list.Node(row).FileType, TMergeFileType::mfImage) << row;
    EXPECT_EQ(list.Node(row).PageCount, pages) << row;
    EXPECT_EQ(list.Node(row).Warnings, "") << row;
  }
  frame.ActionAdd->trigger();  // cancelled: nothing more
  EXPECT_EQ(list.FileCount(), 3);
}

}  // namespace

namespace {

// Typing finds the row whose whole file name was typed, ignoring case; a start of a name finds none.
TEST_F(DocumentList, TypingFindsTheExactFileName) {
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeTreeView& view = frame.MergeTreeView();
  TMergeListModel& list = Checked(view);
  fs::copy_file(ExamplesDir() / "first.pdf", dir_ / "ab.pdf");
  for (const char* name : {"a.pdf", "ab.pdf", "b.pdf"})
    list.AddFile((dir_ / name).string());
  const auto typed = [&view](const QString& text) {
    view.keyboardSearch({});  // nothing typed: nothing happens
    const int interval = QApplication::keyboardInputInterval();
    QTest::qWait(interval + 50);  // a new search
    view.keyboardSearch(text.left(1));
    // The other letters continue it, however slowly a busy machine types them.
    QApplication::setKeyboardInputInterval(kHangGuardMs);
    for (const QChar c : text.mid(1))
      view.keyboardSearch(QString(c));
    QApplication::setKeyboardInputInterval(interval);
    return view.SelectedRows();
  };
  EXPECT_EQ(typed("AB.pdf"), std::vector<int>{1});
  EXPECT_EQ(typed("b.pdf"), std::vector<int>{2});
  EXPECT_EQ(typed("ab"), std::vector<int>{2});  // no name is "ab": the selection stays
  EXPECT_EQ(typed("a.pdf"), std::vector<int>{0});
  list.WaitForProbes();
}

}  // namespace

namespace {

// Rows copied from one list are pasted into another with their page ranges, in front of its current
// row; the split list still takes PDF files only.
TEST_F(DocumentList, CopiedRowsPasteIntoAnotherListWithTheirRanges) {
  TScriptedPrompts prompts;
  TFrameMerge from(prompts), to(prompts);
  TFrameSplit split(prompts);
  TMergeListModel& source = Checked(from.MergeTreeView());
  for (const char* name : {"a.pdf", "c.txt", "b.pdf"})
    source.AddFile((dir_ / name).string());
  source.setData(source.index(0, mcPageRange), "2-3", Qt::EditRole);
  from.MergeTreeView().SelectRows({0, 1});
  QTest::keyClick(&from.MergeTreeView(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->urls().size(), 2);  // other programs get the files

  TMergeListModel& target = to.MergeTreeView().List();
  target.HasPrintCommand = [](const std::string&) { return true; };
  target.AddFile((dir_ / "d.txt").string());
  target.AddFile((dir_ / "b.pdf").string());
  to.MergeTreeView().setCurrentIndex(target.index(1, 0));
  ASSERT_TRUE(to.MergeTreeView().PasteFromClipboard());
  EXPECT_EQ(Names(target), (std::vector<std::string>{"d.txt", "a.pdf", "c.txt", "b.pdf"}));
  EXPECT_EQ(target.Node(1).PageRange, "2-3");

  TMergeListModel& parts = split.SplitTreeView().List();
  QTest::keyClick(&split.SplitTreeView(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Names(parts), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(parts.Node(0).PageRange, "2-3");

  // Damaged clipboard data adds nothing.
  auto* bad = new QMimeData;
  bad->setData("application/x-tallowin-documents", QByteArray("\xff\xff\xff\xff", 4));
  QApplication::clipboard()->setMimeData(bad);
  EXPECT_FALSE(split.SplitTreeView().PasteFromClipboard());
  EXPECT_EQ(parts.FileCount(), 1);
  for (TMergeListModel* list : {&source, &target, &parts})
    list->WaitForProbes();
}

// The columns share the list's width: designed widths, the file name and the warnings taking the room
// to spare, all giving up the same share of a narrow list, and the widths the user set kept.
TEST(ColumnFit, ColumnsShareTheListsWidth) {
  const auto columns = [](std::vector<int> user, std::vector<bool> hidden,
                          std::vector<int> minimums = {70, 100, 50, 70, 50, 50, 50}) {
    const int widths[] = {150, 220, 90, 120, 90, 100, 115};
    std::vector<TColumnFit> made;
    for (size_t i = 0; i < 7; ++i)
      made.push_back({widths[i], minimums[i], user[i], i == mcFileName || i == mcWarnings, bool(hidden[i])});
    return made;
  };
  const std::vector<int> none(7, 0);
  const std::vector<bool> shown(7, false);
  struct TCase {
    const char* Name;
    std::vector<TColumnFit> Columns;
    int Available;
    std::vector<int> Expected;
  };
  for (const TCase& test : std::vector<TCase>{
           {"wide", columns(none, shown), 1000, {215, 220, 90, 120, 90, 100, 165}},
           {"narrow", columns(none, shown), 780, {132, 193, 79, 105, 79, 88, 104}},
           {"user folder", columns({0, 300, 0, 0, 0, 0, 0}, shown), 1000, {169, 300, 90, 120, 90, 100, 131}},
           {"split list",
            columns(none, {false, false, false, false, false, true, true}),
            700,
            {180, 220, 90, 120, 90, 0, 0}},
           {"below the minimums", columns(none, shown), 300, {70, 100, 50, 70, 50, 50, 50}},
           // Columns whose titles need more than their share keep that; the others give it up.
           {"titles",
            columns(none, shown, {70, 100, 50, 70, 85, 50, 110}),
            780,
            {129, 189, 77, 103, 85, 86, 111}},
           {"both stretching set",
            columns({200, 0, 0, 0, 0, 0, 100}, shown),
            1000,
            {200, 220, 90, 120, 90, 180, 100}},
       })
    EXPECT_EQ(FittedColumnWidths(test.Columns, test.Available), test.Expected) << test.Name;
}

// In the smallest window the whole list is in view, and stays so as the window and the columns change.
TEST(ColumnFit, TheListFitsTheWindowAndKeepsTheUsersWidths) {
  TestApplication();
  TShotWindow shot;
  TFormMain& form = shot.form;
  TMergeTreeView& view = form.FrameMerge().MergeTreeView();
  QHeaderView& header = *view.header();
  const auto total = [&] {
    int sum = 0;
    for (int column = 0; column < mcColumnCount; ++column)
      if (!header.isSectionHidden(column)) sum += header.sectionSize(column);
    return sum;
  };
  form.resize(800, 480);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  ASSERT_TRUE(WaitFor([&] { return total() == view.viewport()->width(); }, 60000))
      << total() << " in " << view.viewport()->width();
  EXPECT_LE(header.sectionViewportPosition(mcWarnings) + header.sectionSize(mcWarnings),
            view.viewport()->width());
  const int folder = header.sectionSize(mcFolder), name = header.sectionSize(mcFileName),
            warnings = header.sectionSize(mcWarnings);
  form.resize(1200, 600);
  ASSERT_TRUE(WaitFor([&] { return total() == view.viewport()->width(); }, 60000));
  EXPECT_GT(header.sectionSize(mcFileName), name);
  EXPECT_GT(header.sectionSize(mcWarnings), warnings);
  EXPECT_EQ(header.sectionSize(mcFolder), 220);  // its designed width, now that there is room
  EXPECT_GT(220, folder);
  // The user's width stays through window changes; the others make room for it.
  header.resizeSection(mcFolder, 300);
  EXPECT_EQ(total(), view.viewport()->width());
  form.resize(1100, 480);
  ASSERT_TRUE(WaitFor([&] { return total() == view.viewport()->width(); }, 60000));
  EXPECT_EQ(header.sectionSize(mcFolder), 300);
  view.SetShowPageRange(false);
  EXPECT_EQ(total(), view.viewport()->width());
  form.close();
}

// Run by the test below inside Xvfb: rows dragged with the X server's own pointer, pressed on a row,
// moved and released on another row or below the last, in the merge list and in the split list.
TEST(RealDrag, Inner) {
  if (ShotFolder().empty()) GTEST_SKIP() << "runs inside the Xvfb test";
#ifndef KV_HAVE_XTEST
  KV_SKIP_MISSING() << "built without the X test extension (libxcb-xtest0-dev)";
#else
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TRealPointer pointer;
  ASSERT_TRUE(pointer.Ready());
  TShotWindow shot;
  TFormMain& form = shot.form;
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
    fs::copy_file(ExamplesDir() / "first.pdf", shot.dir / name);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  for (int tab = 0; tab < 2; ++tab) {
    SCOPED_TRACE(tab == 0 ? "merge list" : "split list");
    form.TabControlMode().setCurrentIndex(tab);
    TMergeTreeView& view = tab == 0 ? form.FrameMerge().MergeTreeView() : form.FrameSplit().SplitTreeView();
    TMergeListModel& list = view.List();
    for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
      ASSERT_GE(list.AddFile((shot.dir / name).string()), 0);
    list.WaitForProbes();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.viewport(), kHangGuardMs));
    const auto names = [&list] {
      std::string joined;
      for (const TInputDocument& input : list.GetFiles())
        joined += fs::path(input.FileName).stem().string();
      return joined;
    };
    const auto centre = [&view, &list](int row) {
      return view.visualRect(list.index(row, mcFileName)).center();
    };
    // C onto the middle of A's row: behind A.
    ASSERT_TRUE(RealDragInList(pointer, view, centre(2), centre(0)));
    EXPECT_EQ(names(), "ACB");
    // A below the last row: to the end.
    const QPoint below(centre(2).x(), view.visualRect(list.index(2, 0)).bottom() + 30);
    ASSERT_LT(below.y(), view.viewport()->height());
    ASSERT_TRUE(RealDragInList(pointer, view, centre(0), below));
    EXPECT_EQ(names(), "CBA");
    EXPECT_EQ(view.GetSelectedFiles(), std::vector<std::string>{(shot.dir / "A.pdf").string()});
  }
  form.close();
#endif
}

TEST(RealDrag, RowsMoveInBothListsUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
#ifndef KV_HAVE_XTEST
  KV_SKIP_MISSING() << "built without the X test extension (libxcb-xtest0-dev)";
#endif
  TScratchDir dir;
  EXPECT_EQ(RunShotsUnderXvfb("RealDrag.Inner", dir.Path()), 0);
}

}  // namespace
