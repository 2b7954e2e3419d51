// The list of documents on both tabs: one row per file with its name, folder, size, date, pages, page
// range and warnings. Files come by dialog, drop or paste; rows are removed, moved and sorted; the page
// range is edited in place. Every file is probed on the thread pool: PDF files by the PDF probe, Office
// files by their properties, other files offered to the owner (images).
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/joiner/Documents/PdfDocInfo.h"
#include "apps/joiner/Engines/JoinEngine.h"

enum class TMergeFileType : uint8_t { mfOther, mfPDF, mfImage };

struct TMergeNodeData {
  uint64_t Id = 0;  // identifies the row for results that arrive later
  std::string FileName;
  int64_t FileSize = 0;
  QDateTime FileDate;
  TMergeFileType FileType = TMergeFileType::mfOther;
  int32_t PageCount = -1;  // -1 before a count is found, -2 damaged
  std::string PageRange;   // '' all pages, "even", "odd" or a range text
  std::string Warnings;    // lines separated by CR LF
  int32_t VersionMajor = 0, VersionMinor = 0, ExtensionLevel = 0;
  bool Encrypted = false, Signed = false, Repaired = false;
  QIcon Icon;
};

// The columns of the list.
enum TMergeColumn : int {
  mcFileName,
  mcFolder,
  mcSize,
  mcDate,
  mcPages,
  mcPageRange,
  mcWarnings,
  mcColumnCount
};

// The page count and kind of a file that is neither PDF nor an Office document; false when unknown.
// Asked on a thread of the pool.
using TGetMergeFileInfoEvent =
    std::function<bool(const std::string& fileName, int& pageCount, TMergeFileType& type)>;

// What the probe of a file that is no PDF found: its kind, its pages (-1 unknown), its warnings and
// whether it is protected by a password.
struct TOtherFileInfo {
  TMergeFileType FileType = TMergeFileType::mfOther;
  int32_t PageCount = -1;
  std::string Warnings;
  bool Encrypted = false;
};
// Reads it: an Office document's properties, else what getFileInfo says; a file the printer does not
// convert (hasPrintCommand) is warned of.
TOtherFileInfo ReadOtherFileInfo(const std::string& fileName,
                                 const std::function<bool(const std::string&)>& hasPrintCommand,
                                 const TGetMergeFileInfoEvent& getFileInfo);

class TProbeSink;

class TMergeListModel : public QAbstractItemModel {
 public:
  explicit TMergeListModel(QObject* parent = nullptr);
  ~TMergeListModel() override;

  bool AcceptPDFOnly = false;
  bool ShowPageRange = true;
  TGetMergeFileInfoEvent OnGetFileInfo;
  // Whether the printer converts the file; a file it does not gets a warning, since it cannot be
  // joined. Asked on a thread of the pool.
  std::function<bool(const std::string& fileName)> HasPrintCommand;

  // Appends the file; its row, or -1 when the list does not take it.
  int AddFile(const std::string& fileName);
  // Each row whose file changed on disk since it was read (its size or time of change) is read again:
  // its size, date, kind and pages as of now. Called when a run is about to read the files.
  void RefreshChanged();
  // Every file below the folder (files ending in ".old" excepted); the first row added, or -1.
  int AddDirectory(const std::string& folder);
  // Folders and files as AddDirectory and AddFile, then sorted as the list is; the row the last entry
  // added (-1 when it added none).
  int AddPaths(const std::vector<std::string>& paths);
  // The documents of the rows for the clipboard: the program's own format (file and page range of
  // each, which another list takes as they are) and the files for other programs.
  QMimeData* CopyData(const std::vector<int>& rows) const;
  // Adds the documents of the program's own clipboard format in front of the row before, each with its
  // page range, then sorts as the list is; the row of the last one added, -1 when none was.
  int AddDocuments(const QMimeData* data, int before);
  // Moves the rows a step; the sort order is given up. Returns where the rows are now.
  std::vector<int> MoveRows(const std::vector<int>& rows, bool down);
  // Moves the rows, in their order, in front of the row before (rowCount() for the end); their new rows.
  std::vector<int> MoveRowsTo(std::vector<int> rows, int before);
  void RemoveRowList(std::vector<int> rows);

  int FileCount() const { return int(nodes_.size()); }
  int PageCount() const;
  const TMergeNodeData& Node(int row) const { return nodes_[size_t(row)]; }
  int RowOf(uint64_t id) const;
  // The rows in display order with their ranges and page counts; the list has no check boxes, so no
  // document is checked.
  TInputDocuments GetFiles() const;
  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }
  // Sorts again by the current column and direction (nothing without one).
  void Resort();
  // Waits until no probe of this list runs and what they found is in the rows (for tests and shutdown).
  void WaitForProbes();
  // The column titles, range words and warnings in the language now bound.
  void RetranslateHeaders();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
  void sort(int column, Qt::SortOrder order) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;

 private:
  friend class TProbeSink;
  // Every file is read on the thread pool, never on the window's thread: a PDF by TPdfDocumentInfo, any
  // other file by ReadOtherFileInfo.
  void StartProbe(const TMergeNodeData& node);
  void ApplyProbe(uint64_t id, const TPdfDocumentInfo& info);
  void ApplyOtherProbe(uint64_t id, const TOtherFileInfo& found);

 public:
  // Every row of the file (its path compared ignoring case) shows it as damaged while its probe
  // repairs it: the warnings, and -2 pages.
  void ApplyRepair(const std::string& fileName, const std::string& warnings);

 private:
  // New order: row k becomes the old row order[k]; persistent indexes follow their rows.
  void Reorder(const std::vector<int>& order);
  void EmitRowChanged(int row);

  std::vector<TMergeNodeData> nodes_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  std::shared_ptr<TProbeSink> sink_;
};

// The texts of the cells.
std::string FileSizeText(const std::string& fileName);
std::string PageRangeText(const std::string& range);
// The range to store for what was typed into the range cell.
std::string PageRangeFromText(const std::string& text);
// A warning line appended to the warnings.
void AppendWarning(std::string& warnings, const std::string& line);
// The file paths of dropped or pasted data: local files only.
std::vector<std::string> LocalPathsOf(const QMimeData* data);

// How a column of the list takes its share of the width.
struct TColumnFit {
  int Width = 0;      // designed width
  int MinWidth = 0;   // it never gets less, unless the user makes it so
  int UserWidth = 0;  // the width the user gave it; 0 when none
  bool Stretch = false;
  bool Hidden = false;
};
// The widths of the columns in a list of the given width: a column keeps the width the user gave it;
// the others share what remains, the stretching ones taking the room to spare, and all of them giving up
// the same share (down to their minimum) when the room is short. Hidden columns get 0.
std::vector<int> FittedColumnWidths(const std::vector<TColumnFit>& columns, int available);

class TMergeTreeView : public QTreeView {
 public:
  explicit TMergeTreeView(QWidget* parent = nullptr);

  TMergeListModel& List() const { return *list_; }
  void SetShowPageRange(bool show);
  void SetShowWarnings(bool show);
  // The selected rows, in list order.
  std::vector<int> SelectedRows() const;
  // The paths of the selected rows, in list order.
  std::vector<std::string> GetSelectedFiles() const;
  void SelectRows(const std::vector<int>& rows);
  void MoveSelected(bool down);
  void RemoveSelected();
  // Documents copied from a list of this program (in front of the current row, with their page
  // ranges), else files on the clipboard; true when the last one added a row.
  bool PasteFromClipboard();
  // The selected rows to the clipboard.
  void CopyToClipboard();
  // Ends an edit of the range cell, keeping what was typed.
  void EndEditing();
  // The columns fill the list's width (FittedColumnWidths); again whenever the list changes its width.
  // The file's name, size and date are never cut: their columns are at least as wide as ContentWidth.
  void FixColumns();
  // The width the widest text of the column needs (of the rows the view measures: those shown, and so
  // many more); 0 without rows.
  int ContentWidth(int column) const { return std::max(sizeHintForColumn(column), 0); }
  // Typing selects the row whose file name, without folder, is what was typed (ignoring case); keys
  // typed within the keyboard interval add to the text.
  void keyboardSearch(const QString& search) override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void FitColumns();
  // FitColumns once the event loop turns, for every change that came before.
  void FitColumnsLater();

  TMergeListModel* list_;
  std::array<int, mcColumnCount> userWidths_{};
  bool fitting_ = false;
  bool fitPending_ = false;
  QString search_;
  QElapsedTimer searchTimer_;
};
