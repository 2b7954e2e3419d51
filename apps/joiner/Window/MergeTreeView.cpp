#include "apps/joiner/Window/MergeTreeView.h"

#include "apps/joiner/Runs/PdfConversion.h"
#include "apps/shared/Window/DesktopPlatform.h"

#include "Platform/GnuGetText.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Documents/MSDocProperties.h"
#include "apps/shared/Window/MessageBox.h"

namespace fs = std::filesystem;

namespace {

// Rows dragged within the program: the process, then the ids of the rows, which no other list of the
// process shares.
constexpr const char* kRowsMime = "application/x-tallowin-rows";
// Documents copied from a list: a count, then the file name and page range of each.
constexpr const char* kDocumentsMime = "application/x-tallowin-documents";
// Far more than any list holds; a larger count is not ours.
constexpr quint32 kMaxCopiedDocuments = 1000000;
constexpr const char* kAllPages = "<Alle Seiten>";
constexpr const char* kEvenPages = "<Gerade Seiten>";
constexpr const char* kOddPages = "<ungerade Seiten>";
constexpr const char* kNoApplication = "Keine zur Dateiendung verknüpfte Anwendung gefunden";
constexpr const char* kEncrypted = "Dokument ist verschlüsselt";

struct TColumnInfo {
  const char* Title;
  int MinWidth;
  int Width;
};
constexpr TColumnInfo kColumns[mcColumnCount] = {
    {"Dateiname", 70, 150},        {"Verzeichnis", 100, 220}, {"Größe", 50, 90},
    {"Geändert am", 70, 120},      {"Anzahl Seiten", 50, 90}, {"Seitenbereich", 50, 100},
    {"Warnungen/Fehler", 50, 115},
};

// Row ids are unique in the process, so rows dragged from one list are never mistaken for rows of
// another.
uint64_t NextRowId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameText(const std::string& a, const char* b) {
  return QString::compare(QStr(a), QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// The warning lines in the language now bound, joined by the separator.
std::string TranslatedWarnings(const std::string& warnings, const char* separator) {
  std::string text;
  const std::string trimmed = Trim(warnings);
  for (size_t start = 0; start < trimmed.size();) {
    size_t stop = trimmed.find("\r\n", start);
    if (stop == std::string::npos) stop = trimmed.size();
    if (!text.empty()) text += separator;
    text += TranslateFilledText(trimmed.substr(start, stop - start));
    start = stop + 2;
  }
  return text;
}

std::string WarningsText(const std::string& warnings) {
  return Trim(TranslatedWarnings(warnings, "; "));
}

// A range word as typed or chosen: the program's own or the translation now shown.
bool IsRangeWord(const std::string& text, const char* word) {
  return SameText(text, word) || SameText(text, TranslateText(word).c_str());
}

bool Editable(const TMergeNodeData& node) {
  return node.PageCount >= 2 && node.FileType != TMergeFileType::mfOther;
}

// The small pictures beside a row: a padlock for an encrypted document, a cross for a repaired one.
QPixmap StatePixmap(bool encrypted) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (encrypted) {
    painter.setPen(QPen(QColor(90, 90, 90), 2));
    painter.drawArc(QRect(4, 1, 8, 9), 0, 180 * 16);
    painter.drawLine(4, 5, 4, 7);
    painter.drawLine(12, 5, 12, 7);
    painter.fillRect(QRect(2, 7, 12, 8), QColor(218, 165, 32));
  } else {
    painter.setPen(QPen(QColor(200, 40, 40), 3));
    painter.drawLine(3, 3, 13, 13);
    painter.drawLine(13, 3, 3, 13);
  }
  return pixmap;
}

QIcon WithState(const QIcon& icon) {
  QPixmap combined(34, 16);
  combined.fill(Qt::transparent);
  QPainter painter(&combined);
  painter.drawPixmap(0, 0, StatePixmap(true));
  painter.drawPixmap(18, 0, icon.pixmap(16, 16));
  return QIcon(combined);
}

int CompareNodes(const TMergeNodeData& a, const TMergeNodeData& b, int column) {
  const auto text = [](const std::string& x, const std::string& y) {
    return QString::compare(QStr(x), QStr(y), Qt::CaseInsensitive);
  };
  const auto number = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  switch (column) {
    case mcFileName:
      return text(ExtractFileName(a.FileName), ExtractFileName(b.FileName));
    case mcFolder:
      return text(fs::path(a.FileName).parent_path().string(), fs::path(b.FileName).parent_path().string());
    case mcSize:
      return number(a.FileSize, b.FileSize);
    case mcDate:
      return number(a.FileDate.toMSecsSinceEpoch(), b.FileDate.toMSecsSinceEpoch());
    case mcPages:
      return number(a.PageCount, b.PageCount);
    case mcPageRange:
      return text(a.PageRange, b.PageRange);
    case mcWarnings:
      return text(a.Warnings, b.Warnings);
    default:
      return 0;
  }
}

}  // namespace

// The way back from the probes to their list: a probe posts its result through the sink while the
// list lives; the list cuts the sink when it goes, so later results are dropped. Results are applied
// on the list's thread, by the row's id, so a row removed meanwhile is simply not found.
class TProbeSink {
 public:
  explicit TProbeSink(TMergeListModel* list) : list_(list) {}

  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return list_ == nullptr;
  }
  void Post(uint64_t id, const TPdfDocumentInfo& info) {
    Apply([id, info](TMergeListModel& list) { list.ApplyProbe(id, info); });
  }
  void Post(uint64_t id, const TOtherFileInfo& found) {
    Apply([id, found](TMergeListModel& list) { list.ApplyOtherProbe(id, found); });
  }
  // The probe found the file damaged and repairs it: the rows of that file say so at once.
  void PostRepair(const std::string& fileName, const std::string& warnings) {
    std::lock_guard lock(mutex_);
    if (!list_) return;
    TMergeListModel* list = list_;
    QMetaObject::invokeMethod(
        list, [list, fileName, warnings] { list->ApplyRepair(fileName, warnings); }, Qt::QueuedConnection);
  }
  void Cut() {
    std::lock_guard lock(mutex_);
    list_ = nullptr;
  }
  void Begin() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void End() {
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void Apply(std::function<void(TMergeListModel&)> apply) {
    std::lock_guard lock(mutex_);
    if (!list_) return;
    TMergeListModel* list = list_;
    // A queued call dies with its receiver, so nothing is applied to a list that is gone.
    QMetaObject::invokeMethod(
        list, [list, apply = std::move(apply)] { apply(*list); }, Qt::QueuedConnection);
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  TMergeListModel* list_;
};

std::string FileSizeText(const std::string& fileName) {
  std::error_code error;
  const auto status = fs::status(fileName, error);
  if (error || !fs::is_regular_file(status)) return "??";
  double size = double(fs::file_size(fileName, error));
  if (error) return "??";
  static const char* const units[] = {"Byte", "KB", "MB", "GB", "TB"};
  int divisions = 0;
  while (size >= 1024 && divisions < 4) {
    size /= 1024;
    ++divisions;
  }
  const QLocale locale;
  const QString number = divisions == 0  ? QString::number(qint64(size))
                         : divisions < 4 ? locale.toString(size, 'f', 2)
                                         : locale.toString(size, 'f', 3);
  return number.toStdString() + " " + units[divisions];
}

std::string PageRangeText(const std::string& range) {
  if (range.empty()) return kAllPages;
  if (SameText(range, "even")) return kEvenPages;
  if (SameText(range, "odd")) return kOddPages;
  return range;
}

std::string PageRangeFromText(const std::string& typed) {
  const std::string text = Trim(typed);
  if (IsRangeWord(text, kAllPages)) return "";
  if (IsRangeWord(text, kEvenPages)) return "even";
  if (IsRangeWord(text, kOddPages)) return "odd";
  return text;
}

void AppendWarning(std::string& warnings, const std::string& line) {
  const std::string old = Trim(warnings);
  warnings = old.empty() ? line : old + "\r\n" + line;
}

std::vector<std::string> LocalPathsOf(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

TMergeListModel::TMergeListModel(QObject* parent)
    : QAbstractItemModel(parent),
      HasPrintCommand(&PrinterConvertsFile),
      sink_(std::make_shared<TProbeSink>(this)) {}

TMergeListModel::~TMergeListModel() {
  // A PDF probe stops at its next look at the sink; the others are short. None may outlive the list:
  // what they call (the picture formats, the readers) goes with the program once its window is gone.
  sink_->Cut();
  sink_->WaitIdle();
}

void TMergeListModel::WaitForProbes() {
  sink_->WaitIdle();
  // What they found is in the rows once this returns.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

int TMergeListModel::AddFile(const std::string& fileName) {
  if (AcceptPDFOnly && !IsPdfFile(fileName)) return -1;
  TMergeNodeData node;
  node.Id = NextRowId();
  node.FileName = fileName;
  const QFileInfo info(QStr(fileName));
  static QFileIconProvider icons;
  node.Icon = icons.icon(info);
  node.FileSize = info.exists() ? info.size() : 0;
  node.FileDate = info.lastModified();
  const bool pdf = QString::compare(info.suffix(), "pdf", Qt::CaseInsensitive) == 0 && IsPdfFile(fileName);
  if (pdf) node.FileType = TMergeFileType::mfPDF;
  const int row = int(nodes_.size());
  beginInsertRows({}, row, row);
  nodes_.push_back(std::move(node));
  endInsertRows();
  StartProbe(nodes_.back());
  return row;
}

void TMergeListModel::RefreshChanged() {
  for (size_t row = 0; row < nodes_.size(); ++row) {
    TMergeNodeData& node = nodes_[row];
    const QFileInfo info(QStr(node.FileName));
    const int64_t size = info.exists() ? info.size() : 0;
    const QDateTime date = info.lastModified();
    if (size == node.FileSize && date == node.FileDate) continue;
    // What the list knew of the file is of the file it was: it is read again as a file newly added.
    TMergeNodeData fresh;
    fresh.Id = NextRowId();
    fresh.FileName = node.FileName;
    fresh.Icon = node.Icon;
    fresh.PageRange = node.PageRange;
    fresh.FileSize = size;
    fresh.FileDate = date;
    if (QString::compare(info.suffix(), "pdf", Qt::CaseInsensitive) == 0 && IsPdfFile(node.FileName))
      fresh.FileType = TMergeFileType::mfPDF;
    node = std::move(fresh);
    EmitRowChanged(int(row));
    StartProbe(node);
  }
}

TOtherFileInfo ReadOtherFileInfo(const std::string& fileName,
                                 const std::function<bool(const std::string&)>& hasPrintCommand,
                                 const TGetMergeFileInfoEvent& getFileInfo) {
  TOtherFileInfo found;
  if (hasPrintCommand && !hasPrintCommand(fileName)) AppendWarning(found.Warnings, kNoApplication);
  if (IsOleStorageFile(fileName)) return found;
  TOfficeDocumentProperties props;
  const bool xml = IsOfficeXmlFile(fileName);
  const bool openDocument = !xml && IsOpenDocumentFile(fileName);
  if (xml || openDocument || IsOfficeOpenXmlFile(fileName)) {
    if (xml)
      GetXmlDocumentProperties(fileName, props);
    else if (openDocument)
      GetOpenDocumentProperties(fileName, props);
    else
      GetOpenXmlDocumentProperties(fileName, props);
    found.PageCount = props.PageCount;
    found.Encrypted = props.Security == kOfficePasswordProtected;
    if (found.Encrypted) AppendWarning(found.Warnings, kEncrypted);
    return found;
  }
  int pages = found.PageCount;
  TMergeFileType type = TMergeFileType::mfOther;
  if (getFileInfo && getFileInfo(fileName, pages, type)) {
    found.PageCount = pages;
    found.FileType = type;
    found.Warnings.clear();
  }
  return found;
}

int TMergeListModel::AddDirectory(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() == ".old") continue;
    files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  int first = -1;
  for (const std::string& file : files) {
    const int row = AddFile(file);
    if (first < 0) first = row;
  }
  return first;
}

int TMergeListModel::AddPaths(const std::vector<std::string>& paths) {
  std::vector<uint64_t> added;
  uint64_t last = 0;
  for (const std::string& path : paths) {
    std::error_code error;
    const int row = fs::is_directory(path, error) ? AddDirectory(path) : AddFile(path);
    last = row >= 0 ? nodes_[size_t(row)].Id : 0;
  }
  Resort();
  return last ? RowOf(last) : -1;
}

int TMergeListModel::RowOf(uint64_t id) const {
  for (size_t row = 0; row < nodes_.size(); ++row)
    if (nodes_[row].Id == id) return int(row);
  return -1;
}

int TMergeListModel::PageCount() const {
  int sum = 0;
  for (const TMergeNodeData& node : nodes_)
    sum += node.PageCount;
  return sum;
}

TInputDocuments TMergeListModel::GetFiles() const {
  TInputDocuments files;
  for (const TMergeNodeData& node : nodes_)
    files.push_back({node.FileName, node.PageRange, node.PageCount, false});
  return files;
}

void TMergeListModel::StartProbe(const TMergeNodeData& node) {
  std::shared_ptr<TProbeSink> sink = sink_;
  sink->Begin();
  // Every reading of the file runs here, off the window's thread: what it costs grows with the file
  // (a whole XML document parsed, the pages of a TIFF or GIF counted, a PDF's page tree walked).
  QThreadPool::globalInstance()->start([sink, id = node.Id, fileName = node.FileName,
                                        pdf = node.FileType == TMergeFileType::mfPDF,
                                        hasPrintCommand = HasPrintCommand, getFileInfo = OnGetFileInfo] {
    // Something else than a file (a pipe, which a read would wait on for a writer) is read by nobody.
    std::error_code error;
    if (!sink->Cancelled() && fs::exists(fs::symlink_status(fileName, error)) &&
        !fs::is_regular_file(fileName, error)) {
      sink->Post(id, TOtherFileInfo{});
    } else if (!sink->Cancelled() && !pdf) {
      TOtherFileInfo found;
      try {
        found = ReadOtherFileInfo(fileName, hasPrintCommand, getFileInfo);
      } catch (const std::exception&) {
        // A reader that cannot be loaded (the archive library) leaves the file's pages unknown.
      }
      sink->Post(id, found);
    } else if (!sink->Cancelled() && !fileName.empty() && fs::exists(fileName)) {
      TPdfDocumentInfo info;
      info.OnCancel = [&sink] { return sink->Cancelled(); };
      info.OnRepair = [&sink](TPdfDocumentInfo& probe) {
        sink->PostRepair(probe.FileName(), probe.LastError);
      };
      info.Execute(fileName);
      sink->Post(id, info);
    }
    sink->End();
  });
}

void TMergeListModel::ApplyOtherProbe(uint64_t id, const TOtherFileInfo& found) {
  const int row = RowOf(id);
  if (row < 0) return;
  TMergeNodeData& node = nodes_[size_t(row)];
  node.FileType = found.FileType;
  node.PageCount = found.PageCount;
  node.Warnings = found.Warnings;
  node.Encrypted = found.Encrypted;
  EmitRowChanged(row);
}

void TMergeTreeView::keyboardSearch(const QString& search) {
  if (search.isEmpty()) return;
  if (!searchTimer_.isValid() || searchTimer_.elapsed() > QApplication::keyboardInputInterval())
    search_.clear();
  searchTimer_.start();
  search_ += search;
  for (int row = 0; row < list_->FileCount(); ++row) {
    const QString name = QStr(ExtractFileName(list_->Node(row).FileName));
    if (name.compare(search_, Qt::CaseInsensitive) != 0) continue;
    const QModelIndex found = list_->index(row, 0);
    setCurrentIndex(found);
    selectionModel()->select(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(found);
    return;
  }
}

void TMergeListModel::ApplyRepair(const std::string& fileName, const std::string& warnings) {
  const QString name = QStr(fileName);
  for (int row = 0; row < int(nodes_.size()); ++row) {
    TMergeNodeData& node = nodes_[size_t(row)];
    if (QStr(node.FileName).compare(name, Qt::CaseInsensitive) != 0) continue;
    node.Warnings = warnings;
    node.PageCount = -2;
    EmitRowChanged(row);
  }
}

void TMergeListModel::ApplyProbe(uint64_t id, const TPdfDocumentInfo& info) {
  const int row = RowOf(id);
  if (row < 0) return;
  TMergeNodeData& node = nodes_[size_t(row)];
  node.PageCount = info.LastError == kDocInfoDamaged ? -2 : info.PageCount;
  node.Warnings = info.LastError;
  if (info.LastError.empty()) {
    node.VersionMajor = info.VersionMajor;
    node.VersionMinor = info.VersionMinor;
    node.ExtensionLevel = info.ExtensionLevel;
  }
  node.Encrypted = info.IsEncrypted;
  node.Signed = info.IsSigned;
  node.Repaired = info.IsRepaired;
  if (info.LastError.empty()) {
    if (info.IsEncrypted) AppendWarning(node.Warnings, kEncrypted);
    if (info.IsLinearized) AppendWarning(node.Warnings, "Dokument ist optimiert für schnelle Webanzeige");
    if (info.IsTagged) AppendWarning(node.Warnings, "Dokument ist mit Strukturinformationen versehen");
    if (info.IsSigned) AppendWarning(node.Warnings, "Dokument ist signiert");
    const char* lost = nullptr;
    switch (info.ConformanceLevel) {
      case clPDFA1a:
        lost = "PDF/A 1a";
        break;
      case clPDFA1b:
        lost = "PDF/A 1b";
        break;
      case clPDFX1A2001:
        lost = "PDF/X-1a:2001";
        break;
      case clPDFX32002:
        lost = "PDF/X-3:2002";
        break;
      default:
        break;
    }
    if (lost)
      AppendWarning(node.Warnings,
                    std::string("Dokument verliert beim Zusammenführen die ") + lost + " Konformität");
  }
  EmitRowChanged(row);
}

void TMergeListModel::EmitRowChanged(int row) {
  emit dataChanged(index(row, 0), index(row, mcColumnCount - 1));
}

QModelIndex TMergeListModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= int(nodes_.size()) || column < 0 || column >= mcColumnCount)
    return {};
  return createIndex(row, column);
}

QModelIndex TMergeListModel::parent(const QModelIndex&) const {
  return {};
}

int TMergeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(nodes_.size());
}

int TMergeListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : mcColumnCount;
}

QVariant TMergeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(nodes_.size())) return {};
  const TMergeNodeData& node = nodes_[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case mcFileName:
          return QStr(ExtractFileName(node.FileName));
        case mcFolder:
          return QStr(fs::path(node.FileName).parent_path().string());
        case mcSize:
          return QStr(FileSizeText(node.FileName));
        case mcDate:
          return QFileInfo::exists(QStr(node.FileName))
                     ? QLocale().toString(node.FileDate, QLocale::ShortFormat)
                     : QString();
        case mcPages:
          return node.PageCount > 0 ? QString::number(node.PageCount) : QString();
        case mcPageRange:
          return QStr(TranslateText(PageRangeText(node.PageRange)));
        case mcWarnings:
          return QStr(WarningsText(node.Warnings));
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() == mcFileName) return node.Encrypted ? WithState(node.Icon) : node.Icon;
      if (index.column() == mcPageRange && node.Repaired) return QIcon(StatePixmap(false));
      return {};
    case Qt::ForegroundRole:
      if (index.column() == mcPageRange && !Editable(node)) return QColor(Qt::gray);
      return {};
    case Qt::ToolTipRole: {
      QString hint = QStr(Trim(node.FileName));
      if (const std::string warnings = TranslatedWarnings(node.Warnings, "\n"); !warnings.empty())
        hint += "\n" + QStr(TranslateText("Warnungen/Fehler")) + "\n" + QStr(warnings);
      return hint;
    }
    default:
      return {};
  }
}

QVariant TMergeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= mcColumnCount)
    return {};
  return QStr(TranslateText(kColumns[section].Title));
}

void TMergeListModel::RetranslateHeaders() {
  emit headerDataChanged(Qt::Horizontal, 0, mcColumnCount - 1);
  // The range words and the warnings are shown in the language bound too.
  if (!nodes_.empty()) emit dataChanged(index(0, 0), index(int(nodes_.size()) - 1, mcColumnCount - 1));
}

Qt::ItemFlags TMergeListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
  if (index.column() == mcPageRange && ShowPageRange && Editable(nodes_[size_t(index.row())]))
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool TMergeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != mcPageRange) return false;
  nodes_[size_t(index.row())].PageRange = PageRangeFromText(value.toString().toStdString());
  emit dataChanged(index, index);
  return true;
}

bool TMergeListModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || count <= 0 || row + count > int(nodes_.size())) return false;
  beginRemoveRows({}, row, row + count - 1);
  nodes_.erase(nodes_.begin() + row, nodes_.begin() + row + count);
  endRemoveRows();
  return true;
}

void TMergeListModel::RemoveRowList(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    removeRows(*it, 1);
}

void TMergeListModel::Reorder(const std::vector<int>& order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newRowOf(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    newRowOf[size_t(order[k])] = int(k);
  std::vector<TMergeNodeData> moved;
  moved.reserve(nodes_.size());
  for (int old : order)
    moved.push_back(std::move(nodes_[size_t(old)]));
  nodes_ = std::move(moved);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  for (const QModelIndex& index : from)
    to << createIndex(newRowOf[size_t(index.row())], index.column());
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TMergeListModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column;
  sortOrder_ = order;
  if (column < 0 || column >= mcColumnCount || nodes_.empty()) return;
  std::vector<int> rows(nodes_.size());
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = int(i);
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    const int result = CompareNodes(nodes_[size_t(a)], nodes_[size_t(b)], column);
    return order == Qt::AscendingOrder ? result < 0 : result > 0;
  });
  Reorder(rows);
}

void TMergeListModel::Resort() {
  if (sortColumn_ >= 0) sort(sortColumn_, sortOrder_);
}

std::vector<int> TMergeListModel::MoveRows(const std::vector<int>& rows, bool down) {
  sortColumn_ = -1;
  const int count = int(nodes_.size());
  std::vector<char> selected(static_cast<size_t>(count), 0);
  for (int row : rows)
    if (row >= 0 && row < count) selected[size_t(row)] = 1;
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    order[size_t(i)] = i;
  if (down) {
    for (int i = count - 2; i >= 0; --i)
      if (selected[size_t(i)] && !selected[size_t(i + 1)]) {
        std::swap(order[size_t(i)], order[size_t(i + 1)]);
        std::swap(selected[size_t(i)], selected[size_t(i + 1)]);
      }
  } else {
    for (int i = 1; i < count; ++i)
      if (selected[size_t(i)] && !selected[size_t(i - 1)]) {
        std::swap(order[size_t(i)], order[size_t(i - 1)]);
        std::swap(selected[size_t(i)], selected[size_t(i - 1)]);
      }
  }
  Reorder(order);
  std::vector<int> now;
  for (int i = 0; i < count; ++i)
    if (selected[size_t(i)]) now.push_back(i);
  return now;
}

std::vector<int> TMergeListModel::MoveRowsTo(std::vector<int> rows, int before) {
  sortColumn_ = -1;
  const int count = int(nodes_.size());
  std::set<int> moving;
  for (int row : rows)
    if (row >= 0 && row < count) moving.insert(row);
  before = std::clamp(before, 0, count);
  std::vector<int> order;
  std::vector<int> now;
  for (int i = 0; i <= count; ++i) {
    if (i == before)
      for (int row : moving) {
        now.push_back(int(order.size()));
        order.push_back(row);
      }
    if (i < count && !moving.count(i)) order.push_back(i);
  }
  Reorder(order);
  return now;
}

QMimeData* TMergeListModel::CopyData(const std::vector<int>& rows) const {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  QList<QUrl> urls;
  stream << quint32(rows.size());
  for (int row : rows) {
    const TMergeNodeData& node = nodes_.at(size_t(row));
    stream << QStr(node.FileName) << QStr(node.PageRange);
    urls << QUrl::fromLocalFile(QStr(node.FileName));
  }
  auto* data = new QMimeData;
  data->setData(kDocumentsMime, bytes);
  data->setUrls(urls);
  return data;
}

int TMergeListModel::AddDocuments(const QMimeData* data, int before) {
  if (!data || !data->hasFormat(kDocumentsMime)) return -1;
  QDataStream stream(data->data(kDocumentsMime));
  quint32 count = 0;
  stream >> count;
  if (stream.status() != QDataStream::Ok || count > kMaxCopiedDocuments) return -1;
  std::vector<int> added;
  for (quint32 i = 0; i < count; ++i) {
    QString fileName, range;
    stream >> fileName >> range;
    if (stream.status() != QDataStream::Ok) break;
    const int row = AddFile(fileName.toStdString());
    if (row < 0) continue;
    nodes_[size_t(row)].PageRange = range.toStdString();
    added.push_back(row);
  }
  if (added.empty()) return -1;
  const uint64_t last = nodes_[size_t(added.back())].Id;
  if (before >= 0 && before < int(nodes_.size()) - int(added.size())) MoveRowsTo(added, before);
  Resort();
  return RowOf(last);
}

QStringList TMergeListModel::mimeTypes() const {
  return {"text/uri-list", kRowsMime, kDocumentsMime};
}

QMimeData* TMergeListModel::mimeData(const QModelIndexList& indexes) const {
  std::set<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid()) rows.insert(index.row());
  // The documents with their ranges, for another list of the program; the rows' ids, for this one.
  // No file names for other programs: a file manager could take a dragged row as a file to move.
  QMimeData* data = CopyData(std::vector<int>(rows.begin(), rows.end()));
  data->removeFormat("text/uri-list");
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream << quint64(QCoreApplication::applicationPid());
  for (int row : rows)
    stream << quint64(nodes_[size_t(row)].Id);
  data->setData(kRowsMime, bytes);
  return data;
}

bool TMergeListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
  return data &&
         (data->hasFormat(kRowsMime) || data->hasFormat(kDocumentsMime) || !LocalPathsOf(data).empty());
}

bool TMergeListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
  if (!data || action == Qt::IgnoreAction) return false;
  // On a row means behind it.
  const int before = row >= 0 ? row : parent.isValid() ? parent.row() + 1 : int(nodes_.size());
  if (data->hasFormat(kRowsMime)) {
    // Rows of this list dragged elsewhere in it move there.
    QDataStream stream(data->data(kRowsMime));
    quint64 process = 0;
    stream >> process;
    std::vector<int> rows;
    // Ids of another instance of the program name other rows.
    while (process == quint64(QCoreApplication::applicationPid()) && !stream.atEnd()) {
      quint64 id = 0;
      stream >> id;
      if (stream.status() != QDataStream::Ok) break;
      if (const int at = RowOf(id); at >= 0) rows.push_back(at);
    }
    if (!rows.empty()) {
      MoveRowsTo(rows, before);
      return true;
    }
  }
  // Rows of another list come with their ranges; the list they came from keeps them.
  if (data->hasFormat(kDocumentsMime)) return AddDocuments(data, before) >= 0;
  const std::vector<std::string> paths = LocalPathsOf(data);
  if (paths.empty()) return false;
  AddPaths(paths);
  return true;
}

Qt::DropActions TMergeListModel::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions TMergeListModel::supportedDragActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

namespace {

// The range cell's combo box: Up and Down move the caret like Left and Right instead of stepping through
// the items, so that a typed range is not replaced by an item by accident.
class TRangeCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && lineEdit()) {
      QKeyEvent mapped(event->type(), key == Qt::Key_Up ? Qt::Key_Left : Qt::Key_Right, event->modifiers());
      QCoreApplication::sendEvent(lineEdit(), &mapped);
      return;
    }
    QComboBox::keyPressEvent(event);
  }
};

// The range cell's editor: a combo box of the three ranges that also takes a typed range. Enter leaves
// the range as it was; leaving the cell otherwise keeps what was typed.
class TRangeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* combo = new TRangeCombo(parent);
    combo->setEditable(true);
    // A range as long as the user types or pastes it: the line's own limit would cut it in silence.
    combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    for (const char* word : {kAllPages, kEvenPages, kOddPages})
      combo->addItem(QStr(TranslateText(word)));
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* combo = static_cast<QComboBox*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    const int found = combo->findText(text, Qt::MatchFixedString);
    if (found >= 0)
      combo->setCurrentIndex(found);
    else
      combo->setEditText(text);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex&) const override {
    QRect rect = option.rect;
    if (rect.left() < 0) rect.setLeft(0);
    if (rect.width() < 30) rect.setWidth(30);
    editor->setGeometry(rect);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        emit closeEditor(static_cast<QWidget*>(object), QAbstractItemDelegate::RevertModelCache);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }
};

}  // namespace

TMergeTreeView::TMergeTreeView(QWidget* parent) : QTreeView(parent), list_(new TMergeListModel(this)) {
  setModel(list_);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegateForColumn(mcPageRange, new TRangeDelegate(this));
  setSortingEnabled(false);
  setAccessibleName("Dokumentauswahl: Dokumente in einem PDF-Dokument zusammenführen");
  QHeaderView* head = header();
  head->setSectionsMovable(true);
  head->setSectionsClickable(true);
  head->setSortIndicatorShown(true);
  head->setSortIndicator(-1, Qt::AscendingOrder);
  head->setStretchLastSection(false);
  for (int column = 0; column < mcColumnCount; ++column)
    setColumnWidth(column, kColumns[column].Width);
  head->setMinimumSectionSize(kColumns[mcSize].MinWidth);
  // Titles in another language want other widths, and rows other texts: fitted again once the list has
  // changed (a probe's result, files added by the thousand: once for all that came in one turn).
  connect(list_, &QAbstractItemModel::headerDataChanged, this, [this] { FitColumns(); });
  connect(list_, &QAbstractItemModel::rowsInserted, this, [this] { FitColumnsLater(); });
  connect(list_, &QAbstractItemModel::rowsRemoved, this, [this] { FitColumnsLater(); });
  connect(list_, &QAbstractItemModel::modelReset, this, [this] { FitColumnsLater(); });
  connect(list_, &QAbstractItemModel::dataChanged, this, [this] { FitColumnsLater(); });
  // A width the user gives a column stays; the others make room for it.
  connect(head, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (fitting_ || width <= 0 || header()->isSectionHidden(column)) return;
    userWidths_[size_t(column)] = width;
    FitColumns();
  });
  connect(head, &QHeaderView::sectionClicked, this, [this](int column) {
    const Qt::SortOrder order = list_->SortColumn() == column && list_->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    list_->sort(column, order);
    header()->setSortIndicator(column, order);
  });
  // The arrow shows the list's order as it is: a sort sets it, and a move by hand (the buttons, a drag
  // within the list) clears it. The column that shows it needs room for it beside its title.
  connect(list_, &QAbstractItemModel::layoutChanged, this,
          [this] { header()->setSortIndicator(list_->SortColumn(), list_->SortOrder()); });
  connect(head, &QHeaderView::sortIndicatorChanged, this, [this] { FitColumns(); });
  connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == mcPageRange && (index.flags() & Qt::ItemIsEditable)) edit(index);
  });
}

void TMergeTreeView::SetShowPageRange(bool show) {
  list_->ShowPageRange = show;
  fitting_ = true;
  setColumnHidden(mcPageRange, !show);
  fitting_ = false;
  FitColumns();
}

void TMergeTreeView::SetShowWarnings(bool show) {
  fitting_ = true;
  setColumnHidden(mcWarnings, !show);
  fitting_ = false;
  FitColumns();
}

std::vector<std::string> TMergeTreeView::GetSelectedFiles() const {
  std::vector<std::string> files;
  for (int row : SelectedRows())
    files.push_back(list_->Node(row).FileName);
  return files;
}

std::vector<int> TMergeTreeView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMergeTreeView::SelectRows(const std::vector<int>& rows) {
  QItemSelection selection;
  for (int row : rows)
    selection.select(list_->index(row, 0), list_->index(row, mcColumnCount - 1));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!rows.empty()) {
    selectionModel()->setCurrentIndex(list_->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
    scrollTo(list_->index(rows.front(), 0));
  }
}

void TMergeTreeView::MoveSelected(bool down) {
  SelectRows(list_->MoveRows(SelectedRows(), down));
}

void TMergeTreeView::RemoveSelected() {
  list_->RemoveRowList(SelectedRows());
}

bool TMergeTreeView::PasteFromClipboard() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const int row = data && data->hasFormat(kDocumentsMime)
                      ? list_->AddDocuments(data, currentIndex().isValid() ? currentIndex().row() : -1)
                      : list_->AddPaths(LocalPathsOf(data));
  if (row >= 0) scrollTo(list_->index(row, 0));
  return row >= 0;
}

void TMergeTreeView::CopyToClipboard() {
  const std::vector<int> rows = SelectedRows();
  if (!rows.empty()) QApplication::clipboard()->setMimeData(list_->CopyData(rows));
}

void TMergeTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopyToClipboard();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    PasteFromClipboard();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TMergeTreeView::EndEditing() {
  if (state() != QAbstractItemView::EditingState) return;
  if (QWidget* editor = indexWidget(currentIndex())) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

void TMergeTreeView::FixColumns() {
  FitColumns();
}

std::vector<int> FittedColumnWidths(const std::vector<TColumnFit>& columns, int available) {
  std::vector<int> widths(columns.size(), 0);
  std::vector<size_t> free;  // the columns the user left alone
  int room = available, designed = 0, stretch = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Hidden) continue;
    if (columns[i].UserWidth > 0) {
      widths[i] = columns[i].UserWidth;
      room -= columns[i].UserWidth;
    } else {
      free.push_back(i);
      designed += columns[i].Width;
      if (columns[i].Stretch) stretch += columns[i].Width;
    }
  }
  if (free.empty()) return widths;
  int last = -1;  // the column that takes what rounding leaves over
  for (size_t i : free)
    if (stretch == 0 || columns[i].Stretch) last = int(i);
  if (room >= designed) {
    // Room to spare: it goes to the stretching columns (to the last column when none is left to stretch).
    for (size_t i : free)
      widths[i] = columns[i].Width + (stretch > 0 && columns[i].Stretch
                                          ? int(int64_t(room - designed) * columns[i].Width / stretch)
                                          : 0);
  } else {
    // Too little room: the columns give up the same share, but none less than its minimum; what those
    // at their minimum cannot give, the others do.
    std::vector<size_t> shrinking = free;
    for (bool settled = false; !settled;) {
      int share = 0;
      for (size_t i : shrinking)
        share += columns[i].Width;
      const int64_t pool = std::max(room, 0);
      const auto scaled = [&](size_t i) {
        return int(int64_t(columns[i].Width) * pool / std::max(share, 1));
      };
      settled = true;
      for (auto it = shrinking.begin(); it != shrinking.end();)
        if (scaled(*it) < columns[*it].MinWidth) {
          widths[*it] = columns[*it].MinWidth;
          room -= columns[*it].MinWidth;
          it = shrinking.erase(it);
          settled = false;
        } else {
          ++it;
        }
      if (settled)
        for (size_t i : shrinking)
          widths[i] = scaled(i);
    }
  }
  int total = 0;
  for (const int width : widths)
    total += width;
  if (last >= 0 && total < available) widths[size_t(last)] += available - total;
  return widths;
}

void TMergeTreeView::FitColumns() {
  const int available = viewport()->width();
  // A column is not made narrower than its title while the titles fit; in a list too narrow for them
  // (the split tab's, in a small window) the designed minimums do, and then the folder, which the row's
  // tip names whole, gives way down to a few letters.
  // A title's width, with room for the sort arrow only where it shows: the header reserves that room
  // beside every title.
  QHeaderView* head = header();
  const int arrow =
      head->isSortIndicatorShown()
          ? head->sizeHint().height() + style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head)
          : 0;
  const auto titleWidth = [&](int column) {
    return head->sectionSizeHint(column) - (head->sortIndicatorSection() == column ? 0 : arrow);
  };
  // The file's name, size and date show whole, however little room the list has: their columns are as
  // wide as their widest text (of the rows the view measures: those shown, and so many more), and the
  // list scrolls sideways where it is too narrow for them.
  std::array<int, mcColumnCount> content{};
  for (const int column : {int(mcFileName), int(mcSize), int(mcDate)})
    if (!isColumnHidden(column)) content[size_t(column)] = ContentWidth(column);
  enum TGiving { gTitles, gDesigned, gFolder };
  const int folderLeast = fontMetrics().averageCharWidth() * 5;
  const auto columnsWith = [&](TGiving giving) {
    std::vector<TColumnFit> columns;
    for (int column = 0; column < mcColumnCount; ++column) {
      int minimum = giving == gTitles ? std::max(kColumns[column].MinWidth, titleWidth(column))
                                      : kColumns[column].MinWidth;
      if (giving == gFolder && column == mcFolder) minimum = std::min(minimum, folderLeast);
      minimum = std::max(minimum, content[size_t(column)]);
      columns.push_back({std::max(kColumns[column].Width, minimum), minimum, userWidths_[size_t(column)],
                         column == mcFileName || column == mcWarnings, isColumnHidden(column)});
    }
    return columns;
  };
  std::vector<TColumnFit> columns;
  for (const TGiving giving : {gTitles, gDesigned, gFolder}) {
    columns = columnsWith(giving);
    int needed = 0;
    for (const TColumnFit& column : columns)
      if (!column.Hidden) needed += column.UserWidth > 0 ? column.UserWidth : column.MinWidth;
    if (needed <= available) break;
  }
  const std::vector<int> widths = FittedColumnWidths(columns, available);
  fitting_ = true;
  for (int column = 0; column < mcColumnCount; ++column)
    if (!columns[size_t(column)].Hidden && widths[size_t(column)] > 0)
      setColumnWidth(column, widths[size_t(column)]);
  fitting_ = false;
}

void TMergeTreeView::FitColumnsLater() {
  if (fitPending_) return;
  fitPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        fitPending_ = false;
        FitColumns();
      },
      Qt::QueuedConnection);
}

bool TMergeTreeView::viewportEvent(QEvent* event) {
  const bool handled = QTreeView::viewportEvent(event);
  if (event->type() == QEvent::Resize) FitColumns();
  return handled;
}

void TMergeTreeView::dragEnterEvent(QDragEnterEvent* event) {
  setFocus();
  // While something is dragged over the list, the cursor says it will be taken in.
  viewport()->setCursor(ScreenCursorShape(crDragCopy));
  QTreeView::dragEnterEvent(event);
  if (list_->canDropMimeData(event->mimeData(), event->dropAction(), -1, -1, {}))
    event->acceptProposedAction();
}

void TMergeTreeView::dragMoveEvent(QDragMoveEvent* event) {
  QTreeView::dragMoveEvent(event);
  if (list_->canDropMimeData(event->mimeData(), event->dropAction(), -1, -1, {}))
    event->acceptProposedAction();
}

void TMergeTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
  viewport()->unsetCursor();
  QTreeView::dragLeaveEvent(event);
}

void TMergeTreeView::dropEvent(QDropEvent* event) {
  viewport()->unsetCursor();
  const QModelIndex target = indexAt(event->position().toPoint());
  int before = list_->rowCount();
  if (target.isValid()) {
    const QRect rect = visualRect(target);
    before = event->position().toPoint().y() < rect.center().y() - rect.height() / 4 ? target.row()
                                                                                     : target.row() + 1;
  }
  QMimeData* const data = const_cast<QMimeData*>(event->mimeData());
  const bool ours = event->source() == this;
  if (!list_->dropMimeData(data, ours ? Qt::MoveAction : Qt::CopyAction, before, 0, {})) {
    event->ignore();
    return;
  }
  event->setDropAction(ours ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
  if (const auto rows = SelectedRows(); !rows.empty()) scrollTo(list_->index(rows.front(), 0));
}

void TMergeTreeView::startDrag(Qt::DropActions) {
  // The item view's own drag removes the dragged rows when the drop reports a move, and the platform
  // decides what is reported. Here a drop only ever adds or moves: the list's rows leave it by the
  // remove action alone, however the drag ends.
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  QModelIndexList indexes;
  QRect area;
  for (int row : rows) {
    indexes << list_->index(row, 0);
    area |= visualRect(list_->index(row, 0)).united(visualRect(list_->index(row, mcColumnCount - 1)));
  }
  area &= viewport()->rect();
  auto* drag = new QDrag(this);
  drag->setMimeData(list_->mimeData(indexes));
  if (!area.isEmpty()) {
    drag->setPixmap(viewport()->grab(area));
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
  }
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}
