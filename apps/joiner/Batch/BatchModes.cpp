#include "apps/joiner/Batch/BatchModes.h"

#include "Platform/GnuGetText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>

#include "Common/Numbers.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/XMLStorage/Storage.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Runs/PdfConversion.h"
#include "apps/shared/Prompts.h"

namespace {

// A text of several lines (a cause that brings lines of its own) as one line, as every message on
// standard error is: its line breaks become blanks. Names have shown their control characters already.
std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n'))
      ++i;
    if (!line.empty() && line.back() != ' ') line += ' ';
  }
  return line;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(char16_t(bigEndian ? (first << 8) | second : (second << 8) | first));
  }
  return Utf16ToUtf8(units);
}

// The lines of the text, each without its end (CR LF, LF or CR), visited until visit returns false.
template <class F>
void VisitTextLines(std::string_view text, const F& visit) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(at, end - at))) return;
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

// Calls visit for each line of the text with its number.
template <class F>
void VisitLines(std::string_view text, bool marked, const F& visit) {
  size_t number = 0;
  VisitTextLines(text, [&](std::string_view line) {
    visit(++number, line, marked);
    return true;
  });
}

// Leaves out the inputs that are the list file itself; true when there was one.
bool DropListFile(TInputDocuments& inputs, const TSameFileAs& isListFile) {
  return std::erase_if(inputs, [&](const TInputDocument& input) { return isListFile(input.FileName); }) > 0;
}

std::string LineNumber(size_t number) {
  return IntToStr(int64_t(number));
}

// Why a listed name is not joined: it leads to no file to read; one that is not there is named as
// written or (for a line that is not UTF-8) read in the code page. Nothing for a file to join.
std::optional<TBatchMessage> ListedFileUnusable(const std::string& name, bool codePage, size_t line,
                                                const std::string& listFile) {
  std::optional<TBatchMessage> why = UnreadableFile(name);
  if (why && codePage && why->Format == kBatchFileNotFound)
    return TBatchMessage{kBatchLineNotUtf8, {LineNumber(line), listFile, name}};
  return why;
}

// The file a name writes, however it is written ("out.pdf", "./out.pdf", a link to it).
std::filesystem::path WrittenFileKey(const std::string& name) {
  std::error_code error;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
}

// The kind of a text filled in elsewhere: the text without the target it is about, without what stands
// between its first and its last double quote (the names it quotes, with whatever quotes they hold),
// and without digits.
std::string FilledMessageKind(std::string_view text, std::string_view target) {
  std::string withoutTarget;
  if (!target.empty()) {
    for (size_t at = 0;;) {
      const size_t found = text.find(target, at);
      withoutTarget.append(text.substr(at, found - at));
      if (found == std::string_view::npos) break;
      at = found + target.size();
    }
    text = withoutTarget;
  }
  const size_t firstQuote = text.find('"');
  const size_t lastQuote = text.rfind('"');
  std::string kind;
  for (size_t i = 0; i < text.size(); ++i) {
    if (firstQuote != std::string_view::npos && i > firstQuote && i < lastQuote) continue;
    if (text[i] < '0' || text[i] > '9') kind += text[i];
  }
  return kind;
}

// The signature of a compound file (".msg", older office documents) and those of a ZIP archive
// (newer office documents, packed pictures): no list begins so.
constexpr std::string_view kDocumentSignatures[] = {
    std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), std::string_view("PK\x03\x04", 4),
    std::string_view("PK\x05\x06", 4), std::string_view("PK\x07\x08", 4)};
// A PDF reader finds the header this far into the file, after a line of junk or a byte-order mark.
constexpr size_t kPdfHeaderSearch = 1024;

// Blanks before a document's first mark, or a line's first word.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view AfterBlanks(std::string_view text) {
  const size_t at = text.find_first_not_of(kBlanks);
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

bool StartsWithAnyCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameTextAscii(text.substr(0, start.size()), start);
}

// A tag, declaration, comment or processing instruction: how markup (a web page, an XML office
// document, a drawing, an XPS page) begins, and how the office tells a web page whatever its name.
bool StartsAsMarkup(std::string_view text) {
  if (text.size() < 2 || text[0] != '<') return false;
  const char next = text[1];
  return (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '!' || next == '?' ||
         next == '/';
}

// A header field of an e-mail message (or of a web archive, which is one): a name of printable
// characters without blanks or a colon, the colon, then a blank or the end of the line (the value folded
// onto the next). "C:\Akten\x.pdf" is none.
bool IsMessageHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (const char c : line.substr(0, colon))
    if (c <= ' ' || c > '~') return false;
  const std::string_view rest = line.substr(colon + 1);
  return rest.empty() || rest[0] == ' ' || rest[0] == '\t';
}

// The first line of a message in a mail folder (mbox): "From " and the sender.
bool IsMailFolderLine(std::string_view line) {
  return line.starts_with("From ");
}

// Whether the text begins as an e-mail message. Strictly (a name that says nothing): a header field or
// a mail folder's "From " line as its first line. Else (a list's name): a whole header, up to its blank
// line or the end, of two fields or more, or a mail folder's line with one field or more after it; a
// note before the jobs ("Subject: monthly jobs") is no message.
bool StartsAsMessage(std::string_view text, bool strict) {
  const size_t firstEnd = text.find_first_of("\r\n");
  const std::string_view first = text.substr(0, firstEnd);
  if (strict) return IsMessageHeaderLine(first) || IsMailFolderLine(first);
  int fields = IsMailFolderLine(first) ? 1 : 0;
  bool whole = true;  // every line up to the blank one belongs to a header
  size_t lines = 0;
  VisitTextLines(text, [&](std::string_view line) {
    if (lines++ == 0 && fields == 1) return true;
    if (line.empty()) return false;
    if ((line[0] == ' ' || line[0] == '\t') && fields > 0) return true;  // a folded value
    if (!IsMessageHeaderLine(line)) {
      whole = false;
      return false;
    }
    ++fields;
    return true;
  });
  return whole && fields >= 2;
}

// The text (UTF-8, after its byte-order mark) is a document of a kind the programs read rather than
// lines of names: rich text, PostScript, an e-mail message, a vCard by its first line, a SYLK or DIF table
// by its first record, or markup. Strictly (a name that says nothing), markup at the start of any line
// decides: a web page may open with a line of text before its first tag. Under a list's name, only a
// first line that is markup whole ("<!DOCTYPE html>", "<html lang=\"de\">"): a job's output may begin
// with "<". A plain text decides nothing: its lines are the list.
bool IsTextDocument(std::string_view text, bool strict) {
  const std::string_view start = AfterBlanks(text);
  if (start.starts_with("{\\rtf") || start.starts_with("%!") || StartsAsMessage(start, strict) ||
      StartsWithAnyCase(start, "BEGIN:VCARD") || start.starts_with("ID;P"))
    return true;
  if (start.starts_with("TABLE") && AfterBlanks(start.substr(5)).starts_with("0,1")) return true;
  if (!strict) {
    const std::string_view first = start.substr(0, start.find_first_of("\r\n"));
    const size_t last = first.find_last_not_of(kBlanks);
    return StartsAsMarkup(first) && last != std::string_view::npos && first[last] == '>';
  }
  bool markup = false;
  VisitTextLines(text, [&markup](std::string_view line) {
    markup = StartsAsMarkup(AfterBlanks(line));
    return !markup;
  });
  return markup;
}

// The kind of a cancelled join, with its output.
constexpr const char* kBatchJoinCancelled = "%s: Zusammenführen wurde abgebrochen";

}  // namespace

TListFileName ListFileNameKind(const std::string& fileName) {
  if (IsDocumentName(fileName)) return TListFileName::Document;
  const std::string extension = std::filesystem::path(fileName).extension().string();
  if (extension.empty() || IsPlainTextName(fileName) || SameTextAscii(extension, ".lst") ||
      SameTextAscii(extension, ".list"))
    return TListFileName::List;
  return TListFileName::Other;
}

bool IsListText(std::string_view bytes, TListFileName name) {
  if (name == TListFileName::Document) return false;
  const bool strict = name == TListFileName::Other;
  // The header in single bytes is a PDF file's whatever mark stands before it: in a UTF-16 list the
  // same letters come with a NUL byte between them.
  if (bytes.substr(0, kPdfHeaderSearch).find("%PDF-") != std::string_view::npos) return false;
  // UTF-16 holds NUL bytes in every line of Latin letters; a NUL character in it is a line's fault.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return !IsTextDocument(Utf16BytesToUtf8(bytes.substr(2), bytes[0] == '\xFE'), strict);
  if (bytes.find('\0') != std::string_view::npos) return false;
  if (IsTextDocument(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes, strict)) return false;
  for (const std::string_view signature : kDocumentSignatures)
    if (bytes.starts_with(signature)) return false;
  const auto* head = reinterpret_cast<const uint8_t*>(bytes.data());
  return !HasRasterSignature(std::span(head, bytes.size()), bytes.size());
}

std::optional<TBatchMessage> UnreadableFile(const std::string& fileName) {
  const std::optional<TFileObstacle> why = ReadableFileObstacle(fileName);
  if (!why) return std::nullopt;
  if (why->Kind == TFileObstacle::okUnreachable)
    return TBatchMessage{kBatchFileUnreachable, {fileName, SystemErrorText(why->Error)}};
  // The batch's own texts, which its messages are compared with.
  switch (why->Kind) {
    case TFileObstacle::okFolder:
      return TBatchMessage{kBatchFileIsFolder, {fileName}};
    case TFileObstacle::okPipe:
      return TBatchMessage{kBatchFileIsPipe, {fileName}};
    case TFileObstacle::okSocket:
      return TBatchMessage{kBatchFileIsSocket, {fileName}};
    case TFileObstacle::okDevice:
      return TBatchMessage{kBatchFileIsDevice, {fileName}};
    default:
      return TBatchMessage{kBatchFileNotFound, {fileName}};
  }
}

std::string ReadBatchFile(const std::string& fileName) {
  if (const std::optional<TBatchMessage> why = UnreadableFile(fileName)) throw EReadError(why->Text());
  // A document by its name is not opened as a list at all, whatever its first lines hold.
  const TListFileName kind = ListFileNameKind(fileName);
  if (kind == TListFileName::Document) throw EReadError(FormatMessageText(kBatchFileIsDocument, {fileName}));
  TFileStream file(fileName, TFileMode::OpenRead);
  const int64_t size = file.GetSize();
  if (size > MaxBatchFileSize) throw EReadError(FormatMessageText(kBatchFileTooLarge, {fileName}));
  std::string bytes(size_t(size), '\0');
  file.ReadBuffer(bytes.data(), bytes.size());
  // A document named where its list was expected: its bytes would be read as names and jobs.
  if (!IsListText(bytes, kind)) throw EReadError(FormatMessageText(kBatchFileIsDocument, {fileName}));
  return bytes;
}

std::string TBatchMessage::Text() const {
  const std::vector<std::string_view> values(Args.begin(), Args.end());
  return FormatMessageText(Format, values);
}

std::string TBatchMessage::Shown() const {
  std::vector<std::string> elided;
  for (const std::string& value : Args)
    elided.push_back(ElideMiddle(VisibleControls(value), kMaxShownValue));
  const std::vector<std::string_view> values(elided.begin(), elided.end());
  return FormatMessageText(TranslateText(Format), values);
}

std::string ElideMiddle(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Cut before a continuation byte of UTF-8 would split a character.
  const auto continuation = [&text](size_t at) { return (uint8_t(text[at]) & 0xC0) == 0x80; };
  size_t head = limit / 2;
  while (head > 0 && continuation(head))
    --head;
  size_t tail = text.size() - limit / 2;
  while (tail < text.size() && continuation(tail))
    ++tail;
  return std::string(text.substr(0, head)) + "\xE2\x80\xA6" + std::string(text.substr(tail));
}

void ForEachListLine(std::string_view bytes,
                     const std::function<void(size_t number, std::string_view line, bool marked)>& visit) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return VisitLines(bytes.substr(3), true, visit);
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const std::string text = Utf16BytesToUtf8(bytes.substr(2), bytes[0] == '\xFE');
    return VisitLines(text, true, visit);
  }
  // Without a mark each line decides for itself: a list put together from several sources may hold
  // names of both kinds, and one line in the code page must not change how the others read.
  VisitLines(bytes, false, visit);
}

std::string ListedFileName(std::string_view name, bool marked, bool& codePage) {
  codePage = false;
  if (marked || IsValidUtf8(name)) return std::string(name);
  // A name given in the bytes the file system holds is the file's own.
  std::string asWritten(name);
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(asWritten, error))) return asWritten;
  codePage = true;
  return CodePageToUtf8(name);
}

std::vector<std::string> LoadTextLines(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!IsExistingFile(fileName)) return lines;
  const std::string bytes = ReadBatchFile(fileName);
  ForEachListLine(bytes, [&lines](size_t, std::string_view line, bool marked) {
    bool codePage = false;
    lines.push_back(ListedFileName(line, marked, codePage));
  });
  return lines;
}

void ParseDocumentList(std::string_view bytes, const std::string& listFile, TInputDocuments& list,
                       const TListReport& report) {
  ForEachListLine(bytes, [&](size_t number, std::string_view line, bool marked) {
    // The system would end the name at the NUL and open another file than the line names.
    if (line.find('\0') != std::string_view::npos) {
      report({kBatchLineHasNul, {LineNumber(number), listFile}}, true);
      return;
    }
    const std::string_view name = TrimStorageText(line);
    if (name.empty()) return;
    bool codePage = false;
    std::string path = ListedFileName(name, marked, codePage);
    if (const std::optional<TBatchMessage> why = ListedFileUnusable(path, codePage, number, listFile))
      report(*why, true);
    else
      list.push_back({std::move(path), ""});
  });
}

std::vector<TBatchJob> ParseBatchJobs(std::string_view bytes, const std::string& linesFile,
                                      const TListReport& report) {
  std::vector<TBatchJob> jobs;
  std::optional<TBatchJob> group;
  // What the groups read so far write, with the line each begins at: there by the time a later group
  // runs.
  std::map<std::filesystem::path, size_t> written;
  const auto closeGroup = [&] {
    if (group && !group->OutputFile.empty()) {
      written.emplace(WrittenFileKey(group->OutputFile), group->Line);
      jobs.push_back(std::move(*group));
    }
    group.reset();
  };
  ForEachListLine(bytes, [&](size_t number, std::string_view line, bool marked) {
    const auto fail = [&](const char* pattern) { report({pattern, {LineNumber(number), linesFile}}, true); };
    if (line.find('\0') != std::string_view::npos) return fail(kBatchLineHasNul);
    const size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos) {
      // The line names something no job can take: the run fails, naming the line.
      if (!TrimStorageText(line).empty()) fail(kBatchLineWithoutSeparator);
      return;
    }
    // Each field is read by itself: an output in the code page leaves a UTF-8 input as it is. Blanks
    // alone name no file.
    bool codePage = false;
    const std::string_view outputField = line.substr(0, semicolon);
    const std::string output =
        TrimStorageText(outputField).empty() ? std::string() : ListedFileName(outputField, marked, codePage);
    if (!group || output != group->OutputFile) {
      closeGroup();
      group = TBatchJob{output, {}, number};
    }
    if (output.empty()) return fail(kBatchLineWithoutOutput);
    const std::string_view inputField = line.substr(semicolon + 1);
    if (TrimStorageText(inputField).empty()) return fail(kBatchLineWithoutInput);
    std::string input = ListedFileName(inputField, marked, codePage);
    const std::optional<TBatchMessage> why = ListedFileUnusable(input, codePage, number, linesFile);
    if (why && why->Format != kBatchFileNotFound && why->Format != kBatchLineNotUtf8)
      return report(*why, true);
    if (why) {
      const auto writer = written.find(WrittenFileKey(input));
      if (writer == written.end()) return report(*why, true);
      group->Awaited.push_back({input, number, writer->second});
    }
    group->Inputs.push_back({std::move(input), ""});
  });
  closeGroup();
  return jobs;
}

// --- TBatchController ----------------------------------------------------------------------------

TBatchController::TBatchController(TJoinRunner& runner, TTallowinConfiguration& config,
                                   const TTallowinCommandLine& commandLine, IRunnerHost& host)
    : runner_(runner),
      config_(config),
      commandLine_(commandLine),
      host_(host),
      lateOpenErrors_(std::make_shared<TCallbackBox>(
          [&host](std::function<void()> call) { host.PostToMainThread(std::move(call)); })) {
  runner_.OnMergeFinished = [this](const TRunResult& result) { JobFinished(result); };
  // An after-run action that fails late fails the run, on standard error, as a result's opener does.
  runner_.OnLateActionError = [this](const std::string& text) { ReportFilled(text, true); };
}

TBatchController::~TBatchController() {
  lateOpenErrors_->Close();
  runner_.OnLateActionError = nullptr;
}

bool TBatchController::Begin() {
  runner_.SetBatchProcessing(true);
  host_.SetTrayIconVisible(!commandLine_.Silent());
  if (commandLine_.Mode() == TMergeSplitMode::msmSplit) Warn(TBatchMessage{kBatchModeSplitJoins, {}});
  // What of the settings was passed over is said once; settings another program keeps locked are not
  // replaced by the defaults: nothing is joined without them. (Output passwords the run cannot have
  // refuse each join, naming the cause.)
  if (config_.LoadLocked()) {
    Abort(FormatMessageText(kBatchSettingsLocked,
                            {config_.FileName().string(), std::to_string(config_.LockSeconds())}));
    return false;
  }
  for (const std::string& text : config_.LoadNotes())
    ReportFilled(text, false);
  return true;
}

void TBatchController::RunListFile() {
  if (!Begin()) return;
  const std::string listFile = commandLine_.SwitchValue("Input");
  TInputDocuments inputs;
  // The files found are joined; each one the list names that cannot be joined is reported, and the run
  // ends as failed, so that a script never takes a join without them for a whole one.
  try {
    ParseDocumentList(ReadBatchFile(listFile), listFile, inputs,
                      [this](const TBatchMessage& message, bool failure) { Report(message, failure); });
  } catch (const std::exception& error) {
    Abort(GetExceptionMessage(&error));
    return;
  }
  const std::string output = commandLine_.SwitchValue("Output");
  // The list is read for the run like its documents: the run neither replaces it nor joins it.
  if (!output.empty() && SameFile(output, listFile)) {
    Fail({kMergeOutputIsInput, {output}});
    Finish();
    return;
  }
  // Named, but never joined: the run joins the others and ends as failed, as for a name not found.
  if (DropListFile(inputs, TSameFileAs(listFile))) Fail({kBatchListNamesItself, {listFile}});
  fontEmbedding_ = commandLine_.FontEmbedding();
  runner_.SetFontEmbedding(fontEmbedding_);
  // In memory only: a batch run saves no settings.
  config_.MergeOptions.Action = commandLine_.Open() ? TMergeAction::maOpenFile : TMergeAction::maNone;
  jobs_ = {TBatchJob{output, std::move(inputs)}};
  next_ = 0;
  StartNextJob();
}

void TBatchController::RunLinesFile() {
  if (!Begin()) return;
  const std::string& batchFile = commandLine_.LinesFile();
  openEachResult_ = commandLine_.Open();
  // The Open switch alone opens each result, once, when its group has been written: the stored action
  // would open it a second time, or unasked (in memory only; a batch run saves no settings).
  if (config_.MergeOptions.Action == TMergeAction::maOpenFile)
    config_.MergeOptions.Action = TMergeAction::maNone;
  try {
    jobs_ = ParseBatchJobs(ReadBatchFile(batchFile), batchFile,
                           [this](const TBatchMessage& message, bool failure) { Report(message, failure); });
  } catch (const std::exception& error) {
    Abort(GetExceptionMessage(&error));
    return;
  }
  // The lines file is read for the run like the documents: no job joins it or replaces it. A group left
  // with nothing to join is not run, and said to be unwritten as a run that wrote nothing is.
  const TSameFileAs isBatchFile(batchFile);
  bool namedItself = false;
  std::erase_if(jobs_, [&](TBatchJob& job) {
    namedItself = DropListFile(job.Inputs, isBatchFile) || namedItself;
    if (isBatchFile(job.OutputFile)) {
      Fail({kMergeOutputIsInput, {job.OutputFile}});
    } else if (job.Inputs.empty()) {
      Fail({kOutputNotWritten, {job.OutputFile}});
    } else {
      return false;
    }
    return true;
  });
  if (namedItself) Fail({kBatchListNamesItself, {batchFile}});
  DropRepeatedOutputs();
  if (jobs_.empty()) Fail({kBatchNothingToJoin, {batchFile}});
  next_ = 0;
  StartNextJob();
}

void TBatchController::DropRepeatedOutputs() {
  // The same file, however it is written ("out.pdf", "./out.pdf", a link to it): the later group would
  // replace the document the earlier one wrote, so it is refused and the run fails, naming both.
  std::map<std::filesystem::path, size_t> written;
  std::erase_if(jobs_, [&](const TBatchJob& job) {
    const auto [earlier, first] = written.emplace(WrittenFileKey(job.OutputFile), job.Line);
    if (first) return false;
    Fail({kBatchOutputRepeated, {LineNumber(job.Line), job.OutputFile, LineNumber(earlier->second)}});
    return true;
  });
}

void TBatchController::StartNextJob() {
  for (; next_ < jobs_.size(); ++next_) {
    TBatchJob& job = jobs_[next_];
    // What an earlier group was to write is there unless that group failed.
    for (const TBatchJob::TAwaitedInput& awaited : job.Awaited) {
      if (!UnreadableFile(awaited.FileName)) continue;
      Fail({kBatchInputNotWritten,
            {LineNumber(awaited.Line), awaited.FileName, LineNumber(awaited.WriterLine)}});
      const auto input = std::find_if(job.Inputs.begin(), job.Inputs.end(), [&](const TInputDocument& each) {
        return each.FileName == awaited.FileName;
      });
      if (input != job.Inputs.end()) job.Inputs.erase(input);
    }
    // Left with nothing to join that way, the group is not run, as a group of missing inputs is not.
    if (job.Inputs.empty() && !job.Awaited.empty()) {
      Fail({kOutputNotWritten, {job.OutputFile}});
      continue;
    }
    // An existing output is left alone until the new file is complete; then it goes to the trash, where
    // it can be restored, and the new file takes its place (the runner asks the engine for that).
    runner_.StartMerge(job.Inputs, job.OutputFile, config_.MergeOptions.OutputOptions.SaveAsPDFA, false);
    return;
  }
  Finish();
}

void TBatchController::JobFinished(const TRunResult& result) {
  // Every line in the run's language, the texts the engine gives in it as well.
  const std::string target =
      result.OutputFile.empty() ? TranslateText("(keine Ausgabedatei)") : result.OutputFile;
  for (const std::string& warning : result.Warnings)
    ReportFilled(warning, false, target);
  if (!result.Succeeded()) {
    failed_ = true;
    if (result.Cancelled) Report({kBatchJoinCancelled, {target}}, true);
    for (const std::string& error : result.Errors)
      ReportFilled(error, true, target);
  }
  // Only the file this job wrote is opened: an older one of that name, left as it was, is none of its.
  if (openEachResult_ && !result.Written && !result.OutputFile.empty())
    ReportFilled(FormatMessageText(kNotOpenedNotWritten, {result.OutputFile}), false, target);
  if (openEachResult_ && result.Written) {
    if (host_.HasDisplay()) {
      // As the list mode's "open" action: a result no program could open is a failure of the run.
      const std::string name = ExtractFileName(result.OutputFile);
      try {
        OpenWithReport(
            result.OutputFile, [name](TOpenURIError error) { return OpenErrorMessage(name, error); },
            LateErrorsThrough(lateOpenErrors_,
                              [this](const std::string& text) { ReportFilled(text, true); }));
      } catch (const std::exception& error) {
        ReportFilled(GetExceptionMessage(&error), true);
      }
    } else
      ReportFilled("keine Anzeige, nicht ausgeführt: öffnen " + result.OutputFile, false);
  }
  ++next_;
  // The next job starts from the event loop, after the ended worker has been released.
  host_.PostToMainThread([this] { StartNextJob(); });
}

void TBatchController::Abort(const std::string& german) {
  ReportFilled(german, true);
  Finish();
}

std::string PasswordGivenUpText(const std::string& fileName) {
  return PasswordPrompt(fileName) + " keine Anzeige, abgebrochen";
}

void TBatchController::PasswordGivenUp(const std::string& fileName) {
  ReportFilled(PasswordGivenUpText(fileName), false);
}

void TBatchController::Report(const TBatchMessage& message, bool failure, const std::string& target) {
  Count(message.Format, failure, target, [&message] { return message.Shown(); });
}

void TBatchController::ReportFilled(const std::string& german, bool failure, const std::string& target) {
  Count(FilledMessageKind(german, target), failure, target,
        [&] { return ElideMiddle(TranslateFilledText(WithVisibleNames(german, target)), kMaxShownText); });
}

std::string TBatchController::WithVisibleNames(std::string text, const std::string& target) const {
  std::vector<std::string> names = {target, commandLine_.SwitchValue("Input"), commandLine_.LinesFile()};
  if (next_ < jobs_.size()) {
    names.push_back(jobs_[next_].OutputFile);
    for (const TInputDocument& input : jobs_[next_].Inputs)
      names.push_back(input.FileName);
  }
  // A message may name a folder of one of them (the output's that does not exist).
  for (size_t i = 0, count = names.size(); i < count; ++i)
    for (std::filesystem::path folder = std::filesystem::path(names[i]).parent_path();
         HoldsControls(folder.native()); folder = folder.parent_path())
      names.push_back(folder.native());
  // The longest first: a name may hold a shorter one.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& name : names) {
    if (!HoldsControls(name)) continue;
    const std::string shown = VisibleControls(name);
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + shown.size()))
      text.replace(at, name.size(), shown);
  }
  return text;
}

void TBatchController::Count(const std::string& kind, bool failure, const std::string& target,
                             const std::function<std::string()>& shown) {
  if (failure) failed_ = true;
  TKindCount& count = kinds_[kind];
  if (count.Shown < kMaxMessagesOfAKind) {
    ++count.Shown;
    std::cerr << "Tallowin: "
              << (target.empty() ? "" : ElideMiddle(VisibleControls(target), kMaxShownValue) + ": ")
              << OneLine(shown()) << "\n";
    return;
  }
  if (count.Left++ == 0) {
    count.FirstLeft =
        (target.empty() ? std::string() : ElideMiddle(VisibleControls(target), kMaxShownValue) + ": ") +
        OneLine(shown());
    kindOrder_.push_back(kind);
  }
}

void TBatchController::Finish() {
  if (finished_) return;
  finished_ = true;
  for (const std::string& kind : kindOrder_) {
    const TKindCount& count = kinds_[kind];
    std::cerr << "Tallowin: "
              << FormatMessageText(TranslateText(kBatchMoreMessages), {IntToStr(count.Left), count.FirstLeft})
              << "\n";
  }
  host_.CloseMainWindow();
}
