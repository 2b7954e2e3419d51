#include "apps/joiner/BatchModes.h"

#include "Platform/GnuGetText.h"

#include <filesystem>
#include <iostream>

#include "Common/Numbers.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/XMLStorage/Storage.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemUtils.h"

namespace {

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

// The lines of a text, ending at CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// Leaves out the inputs that are the list file itself; true when there was one.
bool DropListFile(TInputDocuments& inputs, const TSameFileAs& isListFile) {
  return std::erase_if(inputs, [&](const TInputDocument& input) { return isListFile(input.FileName); }) > 0;
}

}  // namespace

std::string MissingInputText(const TMissingInput& missing, const std::string& listFile) {
  if (missing.CodePage)
    return FormatMessageText(kBatchLineNotUtf8, {IntToStr(int64_t(missing.Line)), listFile, missing.Path});
  return "Datei nicht gefunden: \"" + missing.Path + "\"";
}

std::vector<std::string> LoadTextLines(const std::string& fileName, std::set<size_t>* codePageLines) {
  if (!IsExistingFile(fileName)) return {};
  TFileStream file(fileName, TFileMode::OpenRead);
  const int64_t size = file.GetSize();
  if (size > MaxBatchFileSize) throw EReadError("Datei zu groß: \"" + fileName + "\"");
  std::string bytes(size_t(size), '\0');
  file.ReadBuffer(bytes.data(), bytes.size());

  const auto decoded = [](std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(text))
      lines.emplace_back(line);
    return lines;
  };
  const std::string_view text(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) return decoded(text.substr(3));
  if (text.starts_with("\xFF\xFE")) return decoded(Utf16BytesToUtf8(text.substr(2), false));
  if (text.starts_with("\xFE\xFF")) return decoded(Utf16BytesToUtf8(text.substr(2), true));
  // Without a mark each line decides for itself: a list put together from several sources may hold
  // names of both kinds, and one line in the code page must not change how the others read.
  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(text)) {
    if (IsValidUtf8(line)) {
      lines.emplace_back(line);
    } else {
      lines.push_back(CodePageToUtf8(line));
      if (codePageLines) codePageLines->insert(lines.size());
    }
  }
  return lines;
}

void LoadDocumentListFile(const std::string& fileName, TInputDocuments& list,
                          std::vector<TMissingInput>* missing) {
  std::set<size_t> readInCodePage;
  const std::vector<std::string> lines = LoadTextLines(fileName, &readInCodePage);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string path(TrimStorageText(lines[i]));
    if (IsExistingFile(path))
      list.push_back({path, ""});
    else if (missing && !path.empty())
      missing->push_back({path, i + 1, readInCodePage.count(i + 1) > 0});
  }
}

std::vector<TBatchJob> ParseBatchJobLines(const std::vector<std::string>& lines,
                                          std::vector<TMissingInput>* missing,
                                          const std::set<size_t>* codePageLines) {
  std::vector<TBatchJob> jobs;
  std::string previous;
  TInputDocuments group;
  size_t groupLine = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::string output = line.substr(0, semicolon);
    std::string input = line.substr(semicolon + 1);
    if (output != previous && !group.empty()) {
      jobs.push_back({previous, std::move(group), groupLine});
      group.clear();
    }
    if (output != previous) groupLine = i + 1;
    if (IsExistingFile(input))
      group.push_back({std::move(input), ""});
    else if (missing && !input.empty())
      missing->push_back({input, i + 1, codePageLines && codePageLines->count(i + 1) > 0});
    previous = std::move(output);
  }
  if (!previous.empty() && !group.empty()) jobs.push_back({previous, std::move(group), groupLine});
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
}

TBatchController::~TBatchController() {
  lateOpenErrors_->Close();
}

void TBatchController::RunListFile() {
  runner_.SetBatchProcessing(true);
  const std::string listFile = commandLine_.SwitchValue("Input");
  TInputDocuments inputs;
  host_.SetTrayIconVisible(!commandLine_.Silent());
  std::vector<TMissingInput> missing;
  try {
    if (!IsExistingFile(listFile)) throw EReadError("Datei nicht gefunden: \"" + listFile + "\"");
    LoadDocumentListFile(listFile, inputs, &missing);
  } catch (const std::exception& error) {
    Fail(GetExceptionMessage(&error));
    Finish();
    return;
  }
  // The files found are joined; each one the list names and that is not there is reported, and the
  // run ends as failed, so that a script never takes a join without them for a whole one.
  for (const TMissingInput& entry : missing)
    Fail(MissingInputText(entry, listFile));
  const std::string output = commandLine_.SwitchValue("Output");
  // The list is read for the run like its documents: the run neither replaces it nor joins it.
  if (!output.empty() && SameFile(output, listFile)) {
    Fail(FormatMessageText(kMergeOutputIsInput, {output}));
    Finish();
    return;
  }
  if (DropListFile(inputs, TSameFileAs(listFile))) Warn(FormatMessageText(kBatchListNamesItself, {listFile}));
  fontEmbedding_ = ParseFontEmbedding(commandLine_.SwitchValue("FontEmbedding"));
  runner_.SetFontEmbedding(fontEmbedding_);
  // In memory only: a batch run saves no settings.
  config_.MergeOptions.Action = commandLine_.Open() ? TMergeAction::maOpenFile : TMergeAction::maNone;
  jobs_ = {TBatchJob{output, std::move(inputs)}};
  next_ = 0;
  StartNextJob();
}

void TBatchController::RunLinesFile() {
  const std::string batchFile = GetBatchFileName(commandLine_);
  if (!IsExistingFile(batchFile)) return;
  host_.SetTrayIconVisible(!commandLine_.Silent());
  runner_.SetBatchProcessing(true);
  openEachResult_ = commandLine_.Open();
  // The Open switch alone opens each result, once, when its group has been written: the stored action
  // would open it a second time, or unasked (in memory only; a batch run saves no settings).
  if (config_.MergeOptions.Action == TMergeAction::maOpenFile)
    config_.MergeOptions.Action = TMergeAction::maNone;
  std::vector<TMissingInput> missing;
  try {
    std::set<size_t> codePageLines;
    const std::vector<std::string> lines = LoadTextLines(batchFile, &codePageLines);
    jobs_ = ParseBatchJobLines(lines, &missing, &codePageLines);
  } catch (const std::exception& error) {
    Fail(GetExceptionMessage(&error));
    Finish();
    return;
  }
  for (const TMissingInput& entry : missing)
    Fail(MissingInputText(entry, batchFile));
  // The lines file is read for the run like the documents: no job joins it or replaces it.
  const TSameFileAs isBatchFile(batchFile);
  bool namedItself = false;
  std::erase_if(jobs_, [&](TBatchJob& job) {
    namedItself = DropListFile(job.Inputs, isBatchFile) || namedItself;
    if (isBatchFile(job.OutputFile)) {
      Fail(FormatMessageText(kMergeOutputIsInput, {job.OutputFile}));
      return true;
    }
    return job.Inputs.empty();
  });
  if (namedItself) Warn(FormatMessageText(kBatchListNamesItself, {batchFile}));
  DropRepeatedOutputs();
  if (jobs_.empty()) Fail("Keine Dokumente zum Zusammenführen in \"" + batchFile + "\"");
  next_ = 0;
  StartNextJob();
}

void TBatchController::DropRepeatedOutputs() {
  // The same file, however it is written ("out.pdf", "./out.pdf", a link to it): the later group would
  // replace the document the earlier one wrote, so it is refused and the run fails, naming both.
  std::vector<std::pair<std::filesystem::path, size_t>> written;
  std::erase_if(jobs_, [&](const TBatchJob& job) {
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::weakly_canonical(std::filesystem::absolute(job.OutputFile, error), error);
    for (const auto& [earlier, line] : written)
      if (earlier == target) {
        Fail(FormatMessageText(kBatchOutputRepeated,
                               {IntToStr(int64_t(job.Line)), job.OutputFile, IntToStr(int64_t(line))}));
        return true;
      }
    written.emplace_back(target, job.Line);
    return false;
  });
}

void TBatchController::StartNextJob() {
  if (next_ >= jobs_.size()) {
    Finish();
    return;
  }
  const TBatchJob& job = jobs_[next_];
  // An existing output is left alone until the new file is complete; then it goes to the trash, where
  // it can be restored, and the new file takes its place (the runner asks the engine for that).
  runner_.StartMerge(job.Inputs, job.OutputFile, config_.MergeOptions.OutputOptions.SaveAsPDFA, false);
}

void TBatchController::JobFinished(const TRunResult& result) {
  // Every line in the run's language, the texts the engine gives in it as well.
  const std::string target =
      result.OutputFile.empty() ? TranslateText("(keine Ausgabedatei)") : result.OutputFile;
  for (const std::string& warning : result.Warnings)
    std::cerr << "Tallowin: " << target << ": " << TranslateFilledText(warning) << "\n";
  if (!result.Succeeded()) {
    failed_ = true;
    if (result.Cancelled)
      std::cerr << "Tallowin: " << TranslateFilledText(target + ": Zusammenführen wurde abgebrochen") << "\n";
    for (const std::string& error : result.Errors)
      std::cerr << "Tallowin: " << target << ": " << TranslateFilledText(error) << "\n";
  }
  if (openEachResult_ && IsExistingFile(result.OutputFile)) {
    if (host_.HasDisplay()) {
      // As the list mode's "open" action: a result no program could open is a failure of the run.
      const std::string name = ExtractFileName(result.OutputFile);
      try {
        OpenWithReport(
            result.OutputFile, [name](TOpenURIError error) { return OpenErrorMessage(name, error); },
            LateErrorsThrough(lateOpenErrors_, [this](const std::string& text) { Fail(text); }));
      } catch (const std::exception& error) {
        Fail(GetExceptionMessage(&error));
      }
    } else
      std::cerr << "Tallowin: "
                << TranslateFilledText("keine Anzeige, nicht ausgeführt: öffnen " + result.OutputFile)
                << "\n";
  }
  ++next_;
  // The next job starts from the event loop, after the ended worker has been released.
  host_.PostToMainThread([this] { StartNextJob(); });
}

void TBatchController::Abort(const std::string& text) {
  Fail(text);
  Finish();
}

void TBatchController::Fail(const std::string& text) {
  failed_ = true;
  std::cerr << "Tallowin: " << TranslateFilledText(text) << "\n";
}

void TBatchController::Warn(const std::string& text) {
  std::cerr << "Tallowin: " << TranslateFilledText(text) << "\n";
}

void TBatchController::Finish() {
  if (finished_) return;
  finished_ = true;
  host_.CloseMainWindow();
}
