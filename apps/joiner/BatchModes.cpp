#include "apps/joiner/BatchModes.h"

#include "Platform/GnuGetText.h"

#include <iostream>

#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/XMLStorage/Storage.h"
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

std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToUtf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToUtf8(bytes.substr(2), true);
  return IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(bytes);
}

// Leaves out the inputs that are the list file itself; true when there was one.
bool DropListFile(TInputDocuments& inputs, const TSameFileAs& isListFile) {
  return std::erase_if(inputs, [&](const TInputDocument& input) { return isListFile(input.FileName); }) > 0;
}

}  // namespace

std::vector<std::string> LoadTextLines(const std::string& fileName) {
  if (!IsExistingFile(fileName)) return {};
  TFileStream file(fileName, TFileMode::OpenRead);
  const int64_t size = file.GetSize();
  if (size > MaxBatchFileSize) throw EReadError("Datei zu groß: \"" + fileName + "\"");
  std::string bytes(size_t(size), '\0');
  file.ReadBuffer(bytes.data(), bytes.size());
  const std::string text = DecodeText(bytes);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.emplace_back(text, start);
      break;
    }
    lines.emplace_back(text, start, end - start);
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

void LoadDocumentListFile(const std::string& fileName, TInputDocuments& list,
                          std::vector<std::string>* missing) {
  for (const std::string& line : LoadTextLines(fileName)) {
    const std::string path(TrimStorageText(line));
    if (IsExistingFile(path))
      list.push_back({path, ""});
    else if (missing && !path.empty())
      missing->push_back(path);
  }
}

std::vector<TBatchJob> ParseBatchJobLines(const std::vector<std::string>& lines,
                                          std::vector<std::string>* missing) {
  std::vector<TBatchJob> jobs;
  std::string previous;
  TInputDocuments group;
  for (const std::string& line : lines) {
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::string output = line.substr(0, semicolon);
    std::string input = line.substr(semicolon + 1);
    if (output != previous && !group.empty()) {
      jobs.push_back({previous, std::move(group)});
      group.clear();
    }
    if (IsExistingFile(input))
      group.push_back({std::move(input), ""});
    else if (missing && !input.empty())
      missing->push_back(input);
    previous = std::move(output);
  }
  if (!previous.empty() && !group.empty()) jobs.push_back({previous, std::move(group)});
  return jobs;
}

// --- TBatchController ----------------------------------------------------------------------------

TBatchController::TBatchController(TJoinRunner& runner, TTallowinConfiguration& config,
                                   const TTallowinCommandLine& commandLine, IRunnerHost& host)
    : runner_(runner), config_(config), commandLine_(commandLine), host_(host) {
  runner_.OnMergeFinished = [this](const TRunResult& result) { JobFinished(result); };
}

void TBatchController::RunListFile() {
  runner_.SetBatchProcessing(true);
  const std::string listFile = commandLine_.SwitchValue("Input");
  TInputDocuments inputs;
  host_.SetTrayIconVisible(!commandLine_.Silent());
  std::vector<std::string> missing;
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
  for (const std::string& path : missing)
    Fail("Datei nicht gefunden: \"" + path + "\"");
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
  std::vector<std::string> missing;
  try {
    jobs_ = ParseBatchJobLines(LoadTextLines(batchFile), &missing);
  } catch (const std::exception& error) {
    Fail(GetExceptionMessage(&error));
    Finish();
    return;
  }
  for (const std::string& path : missing)
    Fail("Datei nicht gefunden: \"" + path + "\"");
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
  if (jobs_.empty()) Fail("Keine Dokumente zum Zusammenführen in \"" + batchFile + "\"");
  next_ = 0;
  StartNextJob();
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
      if (const TOpenURIError error = GetSystemPlatform().OpenURI(result.OutputFile);
          error != TOpenURIError::oeSuccess)
        Fail(OpenErrorMessage(ExtractFileName(result.OutputFile), error));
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
