#include "Export/OCR/ImageOcrTesseract3.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Common/TextFormat.h"
#include "Common/Threads.h"
#include "Export/OCR/ImageOcrPrepare.h"
#include "Libraries/Tesseract/TesseractOcrIntf.h"

namespace {

class THocrError : public Exception {
 public:
  using Exception::Exception;
};

bool IsClass(const pugi::xml_node& node, std::initializer_list<std::string_view> classes) {
  const std::string_view cls = node.attribute("class").value();
  for (const auto c : classes)
    if (cls == c) return true;
  return false;
}

int ParseBoxValue(std::string_view& rest, bool last) {
  size_t end = last ? rest.find(';') : rest.find(' ');
  if (!last && end == std::string_view::npos) end = rest.find(';');
  const std::string_view token = rest.substr(0, end);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || ptr != token.data() + token.size()) throw THocrError("bbox");
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return value;
}

// The numbers after a keyword of an hOCR title ("bbox 1 2 3 4; baseline 0.01 -5; x_size 30"); empty
// when the keyword is missing or a value is no number.
std::vector<double> TitleValues(std::string_view title, std::string_view keyword) {
  while (!title.empty()) {
    const size_t end = title.find(';');
    std::string_view part = title.substr(0, end);
    title = end == std::string_view::npos ? std::string_view() : title.substr(end + 1);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    if (!part.starts_with(keyword) || part.size() <= keyword.size() || part[keyword.size()] != ' ') continue;
    part.remove_prefix(keyword.size());
    std::vector<double> values;
    while (!part.empty()) {
      while (!part.empty() && part.front() == ' ')
        part.remove_prefix(1);
      if (part.empty()) break;
      double value = 0;
      const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (ec != std::errc() || !std::isfinite(value)) return {};
      values.push_back(value);
      part.remove_prefix(size_t(ptr - part.data()));
    }
    return values;
  }
  return {};
}

TTesseract3LineData ReadLine(const pugi::xml_node& line) {
  const std::string_view title = line.attribute("title").value();
  TTesseract3LineData data;
  const auto inPicture = [](double v) { return std::abs(v) <= 1e7; };
  if (const auto box = TitleValues(title, "bbox");
      box.size() == 4 && std::all_of(box.begin(), box.end(), inPicture))
    data.BBox = {int(box[0]), int(box[1]), int(box[2]), int(box[3])};
  if (const auto base = TitleValues(title, "baseline"); base.size() == 2) {
    data.HasBaseline = true;
    data.BaselineSlope = base[0];
    data.BaselineOffset = base[1];
  }
  if (const auto size = TitleValues(title, "x_size"); size.size() == 1 && size[0] > 0) data.Size = size[0];
  return data;
}

void ReadWordContent(const pugi::xml_node& node, const TRect& box, std::vector<TTesseract3WordData>& words) {
  const std::string_view name = node.name();
  const auto childCount = std::distance(node.begin(), node.end());
  if (node.type() == pugi::node_element && name == "span") {
    if (childCount == 0) return;
    if (childCount > 1) throw THocrError("span");
    ReadWordContent(node.first_child(), box, words);
  } else if (node.type() == pugi::node_element && (name == "strong" || name == "em")) {
    if (childCount == 0) return;
    ReadWordContent(node.first_child(), box, words);
  } else {
    if (childCount != 0) throw THocrError("text");
    words.push_back({node.value(), box});
  }
}

void ReadWord(const pugi::xml_node& word, std::vector<TTesseract3WordData>& words) {
  if (!word.first_child()) return;
  if (!IsClass(word, {"ocr_word", "ocrx_word"})) throw THocrError("word");
  std::string_view title = word.attribute("title").value();
  if (!title.starts_with("bbox ")) throw THocrError("title");
  title.remove_prefix(5);
  TRect box;
  box.Left = ParseBoxValue(title, false);
  box.Top = ParseBoxValue(title, false);
  box.Right = ParseBoxValue(title, false);
  box.Bottom = ParseBoxValue(title, true);
  if (std::distance(word.begin(), word.end()) != 1) throw THocrError("word content");
  ReadWordContent(word.first_child(), box, words);
}

// Children named `childName` must carry one of `classes`; those whose class is in `skipped` are passed
// over; other children are passed over.
template <class Visit>
void ForEachChild(const pugi::xml_node& parent, const char* childName,
                  std::initializer_list<std::string_view> classes,
                  std::initializer_list<std::string_view> skipped, Visit visit) {
  for (const pugi::xml_node& child : parent.children(childName)) {
    if (IsClass(child, skipped)) continue;
    if (!IsClass(child, classes)) throw THocrError(childName);
    visit(child);
  }
}

}  // namespace

// What the engine's thread shares with the caller; owned by both, so that either may leave first. The
// thread recognises the pieces of the picture one after the other (OcrPiecesOf), each's hOCR in Hocrs.
struct TRecognitionJob {
  std::unique_ptr<TOcr> Ocr;
  TBilevelPicture Picture;
  std::vector<TOcrPiece> Pieces;
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Failed{false};
  std::atomic<int> Progress{0};
  std::mutex Lock;
  std::condition_variable Ended;
  bool Done = false;
  std::vector<std::string> Hocrs;
  int ConfidenceSum = 0;
};

namespace {

// Engine threads that were still finishing a cancelled picture when their caller left; joined once they
// are done, and all of them when the program ends.
class TAbandonedRecognitions {
 public:
  ~TAbandonedRecognitions() {
    for (auto& [thread, job] : threads_)
      thread.join();
  }
  void Add(std::thread thread, std::shared_ptr<TRecognitionJob> job) {
    std::lock_guard guard(lock_);
    std::erase_if(threads_, [](auto& entry) {
      std::lock_guard jobGuard(entry.second->Lock);
      if (!entry.second->Done) return false;
      entry.first.join();
      return true;
    });
    threads_.emplace_back(std::move(thread), std::move(job));
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::thread, std::shared_ptr<TRecognitionJob>>> threads_;
};

void AbandonRecognition(std::thread thread, std::shared_ptr<TRecognitionJob> job) {
  static TAbandonedRecognitions abandoned;
  abandoned.Add(std::move(thread), std::move(job));
}

// Engines that finished a picture, ready for the next one with the same data and language: starting an
// engine reads its language data, which costs more than a small page's recognition. At most one per
// processor is kept; they end with the program.
class TIdleEngines {
 public:
  std::unique_ptr<TOcr> Take(const std::string& dataPath, const std::string& languageCode) {
    std::lock_guard guard(lock_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if ((*it)->DataPath() != dataPath || (*it)->LanguageCode() != languageCode) continue;
      std::unique_ptr<TOcr> ocr = std::move(*it);
      idle_.erase(it);
      return ocr;
    }
    return nullptr;
  }
  void Give(std::unique_ptr<TOcr> ocr) {
    ocr->OnProgress = nullptr;
    ocr->SetImage(TBitmap32());  // drops the picture and the results
    std::lock_guard guard(lock_);
    if (idle_.size() >= std::max(1u, std::thread::hardware_concurrency())) idle_.erase(idle_.begin());
    idle_.push_back(std::move(ocr));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TOcr>> idle_;
};

// The store is made when the first engine is handed back, after the library made the caches its engines
// share: so the engines end before those caches do.
std::atomic<bool> idleEnginesMade{false};

TIdleEngines& IdleEngines() {
  static TIdleEngines engines;
  idleEnginesMade = true;
  return engines;
}

std::unique_ptr<TOcr> TakeIdleEngine(const std::string& dataPath, const std::string& languageCode) {
  return idleEnginesMade ? IdleEngines().Take(dataPath, languageCode) : nullptr;
}

// Recognitions under way in the program; pictures recognised side by side share the processors.
std::atomic<int> runningRecognitions{0};

// Language packs are checked, asked for and fetched one picture at a time: pictures recognised side by
// side would otherwise ask the same question together.
std::mutex languageCheckLock;

}  // namespace

double TTesseract3LineData::BaselineAt(double x) const {
  return HasBaseline ? BBox.Bottom + BaselineOffset + BaselineSlope * (x - BBox.Left) : BBox.Bottom;
}

bool ParseHocr(const std::string& hocr, std::vector<TTesseract3WordData>& words, std::string& error) {
  std::vector<TTesseract3LineData> lines;
  return ParseHocr(hocr, words, lines, error);
}

bool ParseHocr(const std::string& hocr, std::vector<TTesseract3WordData>& words,
               std::vector<TTesseract3LineData>& lines, std::string& error) {
  words.clear();
  lines.clear();
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  text.reserve(text.size() + hocr.size());
  for (const char c : hocr)
    if (uint8_t(c) >= 32) text += c;
  try {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) throw THocrError(parsed.description());
    for (const pugi::xml_node& top : document.children()) {
      if (top.type() != pugi::node_element) continue;
      if (std::string_view(top.name()) != "div" || !IsClass(top, {"ocr_page"})) throw THocrError("page");
      ForEachChild(top, "div", {"ocr_carea"}, {"ocr_photo", "ocr_separator"},
                   [&](const pugi::xml_node& area) {
                     ForEachChild(area, "p", {"ocr_par"}, {}, [&](const pugi::xml_node& par) {
                       ForEachChild(par, "span", {"ocr_line", "ocr_header", "ocr_caption", "ocr_textfloat"},
                                    {}, [&](const pugi::xml_node& line) {
                                      const size_t first = words.size();
                                      for (const pugi::xml_node& word : line.children("span"))
                                        ReadWord(word, words);
                                      if (words.size() == first) return;
                                      lines.push_back(ReadLine(line));
                                      for (size_t i = first; i < words.size(); ++i)
                                        words[i].Line = int32_t(lines.size() - 1);
                                    });
                     });
                   });
    }
    return true;
  } catch (const std::exception& e) {
    words.clear();
    lines.clear();
    error = e.what();
    return false;
  }
}

namespace {

// Spans along a side of so many pixels, each at most most long and starting at a multiple of align,
// neighbours sharing kOcrPieceOverlap pixels (fewer where a span is short), with the part each keeps
// the words of: from the middle of its overlap with the span before to the middle of that with the
// span after.
struct TOcrSpan {
  int Start = 0, Length = 0, KeepFrom = 0, KeepTo = 0;
};
std::vector<TOcrSpan> OcrSpansOf(int length, int most, int align) {
  if (length <= most) return {{0, length, 0, length}};
  const int overlap = std::min(kOcrPieceOverlap, most / 4);
  const int step = std::max(align, (most - overlap) / align * align);
  const int count = (length - overlap + step - 1) / step;
  std::vector<TOcrSpan> spans;
  for (int i = 0; i < count; ++i) {
    const int start = i * step, end = i + 1 == count ? length : std::min(length, start + step + overlap);
    spans.push_back({start, end - start, i == 0 ? 0 : start + overlap / 2,
                     i + 1 == count ? length : start + step + overlap / 2});
  }
  return spans;
}

// The piece of a black-and-white picture, its left a multiple of 8.
TBilevelPicture PieceOf(const TBilevelPicture& picture, const TOcrPiece& piece) {
  TBilevelPicture out;
  out.Width = piece.Width;
  out.Height = piece.Height;
  const size_t rowBytes = out.RowBytes(), from = picture.RowBytes(), left = size_t(piece.Left) / 8;
  out.Rows.resize(rowBytes * size_t(out.Height));
  const uint8_t lastMask = uint8_t(0xFF << (rowBytes * 8 - size_t(out.Width)));
  for (int y = 0; y < out.Height; ++y) {
    uint8_t* row = out.Rows.data() + size_t(y) * rowBytes;
    std::copy_n(picture.Rows.data() + size_t(piece.Top + y) * from + left, rowBytes, row);
    row[rowBytes - 1] &= lastMask;
  }
  return out;
}

// The words of a piece's hOCR, on the whole picture, that the piece keeps, appended with their lines.
bool TakePieceWords(const std::string& hocr, const TOcrPiece& piece, std::vector<TTesseract3WordData>& words,
                    std::vector<TTesseract3LineData>& lines, std::string& error) {
  std::vector<TTesseract3WordData> pieceWords;
  std::vector<TTesseract3LineData> pieceLines;
  if (!ParseHocr(hocr, pieceWords, pieceLines, error)) return false;
  auto shift = [&](TRect& box) {
    box.Left += piece.Left, box.Right += piece.Left, box.Top += piece.Top, box.Bottom += piece.Top;
  };
  const int32_t firstLine = int32_t(lines.size());
  for (TTesseract3LineData& line : pieceLines) {
    shift(line.BBox);
    lines.push_back(line);
  }
  for (TTesseract3WordData& word : pieceWords) {
    shift(word.BBox);
    const int x = (word.BBox.Left + word.BBox.Right) / 2, y = (word.BBox.Top + word.BBox.Bottom) / 2;
    if (x < piece.KeepLeft || x >= piece.KeepRight || y < piece.KeepTop || y >= piece.KeepBottom) continue;
    if (word.Line >= 0) word.Line += firstLine;
    words.push_back(std::move(word));
  }
  return true;
}

TOcrWordBaseline LineBaseline(const TTesseract3WordData& word, const std::vector<TTesseract3LineData>& lines,
                              const TBitmap32ImageOcrPrepare& prepare) {
  if (word.Line < 0 || size_t(word.Line) >= lines.size()) return {};
  const TTesseract3LineData& line = lines[size_t(word.Line)];
  if (line.BBox.Right <= line.BBox.Left) return {};
  // The line keeps the one baseline the engine measured on the straightened picture; only its middle
  // goes back through the turn. Laid along the scan's slope, a line's baseline would drift by more
  // than readers allow within one line (half a point within a word already splits it), and the line
  // would fall apart into islands of words.
  const double scale = prepare.UpsamplingScale();
  const double middle = (line.BBox.Left + line.BBox.Right) / 2.0;
  const double along = std::sqrt(1 + line.BaselineSlope * line.BaselineSlope) / scale;
  double x = 0, y = 0;
  prepare.MapToSource(middle, line.BaselineAt(middle), x, y);
  TOcrWordBaseline base;
  base.X = x + (word.BBox.Left - middle) * along;
  base.Y = y;
  base.Length = (word.BBox.Right - word.BBox.Left) * along;
  base.Line = word.Line;
  base.LineFontSize = line.Size / scale;
  return base;
}

}  // namespace

bool TImageOcrTesseract3::CheckOcrLanguage(bool& ocrLangFail) {
  const std::lock_guard guard(languageCheckLock);
  languageFailure_.clear();
  const int32_t language = LanguageOrDefault();
  if (IsOcrLanguageInstalled(language)) return true;
  if (!IsKnownOcrLanguage(language)) {
    // No package holds a language the table does not know: name the identifier, not a package.
    ocrLangFail = true;
    languageFailure_ = FormatMessageText(kOcrLanguageUnknown, {std::to_string(language)});
    if (OnInstallOcrLanguageRequest)
      OnInstallOcrLanguageRequest(nullptr, languageFailure_, "", TMsgDlgType::mtInformation,
                                  MsgDlgButtons({TMsgDlgBtn::mbOK}));
    else
      DoStatus(languageFailure_);
    return false;
  }
  const std::string name = GetOcrLanguageName(language);
  languageFailure_ = FormatMessageText(kOcrLanguageNotInstalled, {name, GetOcrLanguagePackage(language)});
  // Nothing is fetched without a question the user answered: no handler (batch runs) means no.
  if (!OnInstallOcrLanguageRequest) {
    ocrLangFail = true;
    DoStatus(FormatMessageText(kOcrLanguageMissingPackage, {name, GetOcrLanguagePackage(language)}));
    return false;
  }
  if (LanguageServer.empty() || !OnOcrLanguageDownload) {
    OnInstallOcrLanguageRequest(
        nullptr, FormatMessageText(kOcrLanguageMissingPackage, {name, GetOcrLanguagePackage(language)}), "",
        TMsgDlgType::mtInformation, MsgDlgButtons({TMsgDlgBtn::mbOK}));
    ocrLangFail = true;
    return false;
  }
  if (OnInstallOcrLanguageRequest(nullptr, FormatMessageText(kOcrLanguageQuestion, {name}), "",
                                  TMsgDlgType::mtConfirmation,
                                  MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo})) != mrYes) {
    ocrLangFail = true;
    return false;
  }
  DoStatus(FormatMessageText(kOcrLanguageLoading, {name}));
  if (DownloadOcrLanguage(language, OnOcrLanguageDownload, LanguageServer)) {
    languageFailure_.clear();
    DoStatus("");
    return DoOcrProgress();
  }
  ocrLangFail = true;
  languageFailure_ = FormatMessageText(kOcrLanguageLoadFailed, {name});
  DoStatus(FormatMessageText(kOcrLanguageLoadFailed, {name}) + " (" + GetOcrLanguagePackage(language) + ")");
  return false;
}

bool TImageOcrTesseract3::DoExecute(const TBitmap32& bitmap, bool&, bool& ocrLangFail) {
  if (!CheckOcrLanguage(ocrLangFail)) return false;
  const int ppiX = PictureDpiX() > 0 ? PictureDpiX() : PictureDpi(bitmap.Width(), bitmap.Width() * RatioX());
  const int ppiY =
      PictureDpiY() > 0 ? PictureDpiY() : PictureDpi(bitmap.Height(), bitmap.Height() * RatioY());
  TBitmap32ImageOcrPrepare prepare;
  prepare.UpsamplingDPI = UpsamplingDPI;
  prepare.AutoRotate = AutoRotate();
  prepare.OnStatus = [this](const std::string& text) { DoStatus(text); };
  prepare.OnCheckAbort = [this] { return Abort(); };
  auto job = std::make_shared<TRecognitionJob>();
  prepare.PrepareBilevel(bitmap, job->Picture, ppiX, ppiY);
  SetSideRotation(int32_t(std::nearbyint(prepare.RotationAngle())));
  job->Pieces = OcrPiecesOf(job->Picture.Width, job->Picture.Height);

  if (!DoOcrProgress()) return false;
  const int32_t language = Language();
  const std::string name = GetOcrLanguageName(language);
  DoStatus(FormatMessageText(kOcrRunning, {name}));
  const std::string dataPath = GetTesseractDataPath(language), code = GetOcrLanguageCode(language);
  job->Ocr = TakeIdleEngine(dataPath, code);
  if (!job->Ocr) {
    job->Ocr = std::make_unique<TOcr>();
    job->Ocr->SetDataPath(dataPath);
    job->Ocr->SetLanguageCode(code);
    job->Ocr->SetActive(true);
  }
  TOcr& ocr = *job->Ocr;
  ocr.SetUseMonochromeData(true);
  ocr.SetSourceResolution(int(std::nearbyint(std::min(ppiX, ppiY) * prepare.UpsamplingScale())));
  DoStatus(FormatMessageText(kOcrRunning, {"Tesseract Version " + TOcr::Version() + ", " + name}));

  // The engine runs on a thread of its own; this thread polls it and passes a cancel on. Where the
  // system starts no thread, the picture is not recognised and the cause is said.
  job_ = job;
  std::thread worker = StartThread([job] {
    // The library's parallel sections spin while they wait for each other, which on a busy machine
    // costs far more than it gains: their teams follow the machine's load instead of the CPU count,
    // and pictures recognised side by side share the processors.
    TOcr::ShareLibraryThreads(++runningRecognitions);
    try {
      // The pieces one after the other (a picture of one piece is handed whole, not copied).
      const size_t count = job->Pieces.size();
      for (size_t i = 0; i < count && !job->Cancel; ++i) {
        job->Ocr->OnProgress = [raw = job.get(), i, count](TObject*, bool& stop, int progress, int) {
          raw->Progress = int((int64_t(i) * 100 + progress) / int64_t(count));
          stop = raw->Cancel;
        };
        job->Ocr->SetImage(count == 1 ? std::move(job->Picture) : PieceOf(job->Picture, job->Pieces[i]));
        job->Hocrs.push_back(job->Ocr->GetHtmlText(1));
        job->ConfidenceSum += job->Ocr->Recognized() ? job->Ocr->Confidence() : 0;
      }
    } catch (...) {
      job->Failed = true;
    }
    --runningRecognitions;
    if (!job->Cancel) job->Progress = 100;
    std::lock_guard guard(job->Lock);
    job->Done = true;
    job->Ended.notify_all();
  });
  bool ended = false;
  {
    std::unique_lock guard(job->Lock);
    const auto poll = std::chrono::milliseconds(PollMilliseconds);
    while (!(ended = job->Ended.wait_for(guard, poll, [&] { return job->Done; }))) {
      if (job->Cancel) break;  // one poll has passed since the cancel
      guard.unlock();
      if (!DoOcrProgress()) {
        DoStatus(kOcrWaitingForCancel);
        job->Cancel = true;
      }
      guard.lock();
    }
  }
  job_.reset();
  if (!ended) {
    // The engine notices the cancel only between words: it finishes on its own, and is waited for at
    // the latest when the program ends.
    AbandonRecognition(std::move(worker), job);
    SetOCRConfidence(0);
    return false;
  }
  worker.join();
  if (job->Failed || job->Cancel) {
    SetOCRConfidence(0);
    return false;
  }
  DoOcrProgress();
  SetOCRConfidence(job->ConfidenceSum / int(std::max<size_t>(1, job->Hocrs.size())));
  IdleEngines().Give(std::move(job->Ocr));
  if (std::all_of(job->Hocrs.begin(), job->Hocrs.end(),
                  [](const std::string& hocr) { return TrimBlanks(hocr).empty(); })) {
    DoStatus(kOcrNoText);
    return false;
  }
  DoStatus(kOcrProcessing);
  std::vector<TTesseract3WordData> words;
  std::vector<TTesseract3LineData> lines;
  for (size_t i = 0; i < job->Hocrs.size(); ++i) {
    std::string error;
    if (TrimBlanks(job->Hocrs[i]).empty()) continue;
    if (!TakePieceWords(job->Hocrs[i], job->Pieces[i], words, lines, error)) {
      DoStatus(std::string(kOcrParseFailed) + " (" + error + ")");
      throw Exception(kOcrParseFailed);
    }
  }
  if (words.empty()) {
    DoStatus(kOcrNoText);
    return false;
  }
  const double scale = prepare.UpsamplingScale();
  for (const auto& word : words) {
    // The box centre goes back through the turn and the upsampling; the box keeps its size, which is
    // the word's size along its own line.
    const double w = (word.BBox.Right - word.BBox.Left) / scale,
                 h = (word.BBox.Bottom - word.BBox.Top) / scale;
    double cx = 0, cy = 0;
    prepare.MapToSource((word.BBox.Left + word.BBox.Right) / 2.0, (word.BBox.Top + word.BBox.Bottom) / 2.0,
                        cx, cy);
    AddTextInfo(word.OcrWord, {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}, {}, 0, "Arial",
                LineBaseline(word, lines, prepare));
  }
  DoStatus(kOcrDone);
  DoOcrProgress();
  return true;
}

std::vector<TOcrPiece> OcrPiecesOf(int width, int height) {
  std::vector<TOcrPiece> pieces;
  if (width <= 0 || height <= 0) return pieces;
  const std::vector<TOcrSpan> columns = OcrSpansOf(width, kMostEngineSide, 8);
  int widest = 0;
  for (const TOcrSpan& column : columns)
    widest = std::max(widest, column.Length);
  // Whole pictures up to kMostRecognitionPixels, else bands of about as many pixels.
  const bool whole = uint64_t(width) * uint64_t(height) <= kMostRecognitionPixels;
  const int mostRows = whole ? kMostEngineSide
                             : std::clamp(int(kMostRecognitionPixels / uint64_t(widest)),
                                          4 * kOcrPieceOverlap, kMostEngineSide);
  for (const TOcrSpan& row : OcrSpansOf(height, mostRows, 1))
    for (const TOcrSpan& column : columns)
      pieces.push_back({column.Start, row.Start, column.Length, row.Length, column.KeepFrom, row.KeepFrom,
                        column.KeepTo, row.KeepTo});
  return pieces;
}

uint64_t RecognitionWorkingBytes(int width, int height, int ppiX, int ppiY, int upsamplingDpi) {
  // The enlarged copy, 4 bytes a pixel (only when the picture is enlarged: else the picture is read as it
  // stands); the black-and-white picture, its turned copy and the piece the engine reads, a bit a pixel
  // each; and the engine, with its language data and working tables (measured: some 30 MB with the
  // English data) and its own images and text of the piece it reads (measured: 2.3 bytes a pixel on a
  // page of small print).
  constexpr uint64_t kEngineBytes = uint64_t(64) << 20;
  constexpr uint64_t kEngineBytesPerPixel = 3;
  TBitmap32ImageOcrPrepare prepare;
  prepare.UpsamplingDPI = upsamplingDpi;
  const double scale = prepare.ScaleFor(width, height, ppiX, ppiY);
  const int enlargedWidth = int(std::nearbyint(std::max(0.0, double(width) * scale)));
  const int enlargedHeight = int(std::nearbyint(std::max(0.0, double(height) * scale)));
  const uint64_t pixels = uint64_t(enlargedWidth) * uint64_t(enlargedHeight);
  uint64_t piece = 0;
  for (const TOcrPiece& p : OcrPiecesOf(enlargedWidth, enlargedHeight))
    piece = std::max(piece, uint64_t(p.Width) * uint64_t(p.Height));
  return (scale > 1 ? 4 * pixels : 0) + 3 * (pixels / 8 + 1) + kEngineBytes + kEngineBytesPerPixel * piece;
}

int TImageOcrTesseract3::EngineProgress() const {
  const auto job = job_;
  return job ? job->Progress.load() : 0;
}
