#include "apps/joiner/Engines/Processor/ProcessorClient.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <new>
#include <utility>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Engine/SourceCheck.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "printer/BriscoMonitor.h"

namespace {

constexpr char kStarting[] = "\"Korvalen PDF-Prozessor\" wird initialisiert..";
constexpr char kNotFound[] = "Datei nicht gefunden: \"%s\"";
constexpr char kJoiningOne[] = "Dokument \"%s\" wird zusammengeführt..";
constexpr char kJoined[] = "%d Dokumente zusammengeführt.";
constexpr const char* kLinearizing = kLinearizingText;
constexpr char kEncrypting[] = "PDF-Dokument wird verschlüsselt..";
constexpr char kDocumentInfo[] = "PDF-Metadaten werden geschrieben..";

struct TLadderStep {
  TPdfProcessorType Type;
  const char* PrinterName;
};
// Newest first; there is no processor 6.1.
constexpr std::array<TLadderStep, 11> kLadder{{
    {TPdfProcessorType::ptProcessor703, "Korvalen Vendrel 7"},
    {TPdfProcessorType::ptProcessor702, "Korvalen Vendrel 7"},
    {TPdfProcessorType::ptProcessor701, "Korvalen Vendrel 7"},
    {TPdfProcessorType::ptProcessor70, "Korvalen Vendrel 7"},
    {TPdfProcessorType::ptProcessor6323, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor6321, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor63, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor6216, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor629, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor62, "Korvalen Vendrel 6"},
    {TPdfProcessorType::ptProcessor60, "Korvalen Vendrel 6"},
}};

bool FileExists(const std::string& fileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(fileName, error);
}

std::string Count(size_t n) {
  return std::to_string(n);
}

}  // namespace

TBriscoProcessor::TBriscoProcessor(std::shared_ptr<IPdfProcessorFactory> factory)
    : factory_(factory ? std::move(factory) : MakeQpdfProcessorFactory()) {}

TBriscoProcessor::~TBriscoProcessor() = default;

bool TBriscoProcessor::IsInstalled(std::shared_ptr<IPdfProcessorFactory> factory) {
  try {
    TBriscoProcessor processor(std::move(factory));
    processor.SetActive(true);
    return processor.Active();
  } catch (...) {
    return false;
  }
}

void TBriscoProcessor::ReportStatus(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

void TBriscoProcessor::ReportError(const std::string& text) {
  lastError_ = text;
  if (OnError) OnError(text);
}

void TBriscoProcessor::ReportWarning(const std::string& text) {
  if (heardWarnings_) heardWarnings_->push_back(text);
  if (OnWarning) OnWarning(text);
}

std::vector<std::string> TBriscoProcessor::LossTexts(const TJoinedFile& joined, const TQpdfMergeLoss& loss) {
  // As the built-in engine says it: each thing once, then the named destinations (nothing of a document
  // the join made, whose parts are the printer's or the engine's), then each signature.
  std::vector<std::string> texts;
  if (!joined.Made) {
    for (const std::string& text : CatalogPartTexts(loss.Parts))
      texts.push_back(FormatMessageText(kMergeNotCarried, {joined.Document, text}));
    if (!loss.Destinations.empty())
      texts.push_back(DestinationsLeftOutText(joined.Document, loss.Destinations));
  }
  for (const auto& [name, newName] : loss.Renamed)
    texts.push_back(FormatMessageText(kMergeFieldRenamed, {name, joined.Document, newName}));
  for (const std::string& field : loss.Signatures)
    texts.push_back(FormatMessageText(kMergeSignatureRemoved, {field, joined.Document}));
  // As the built-in engine: a page that cannot be read stands as an empty page, named.
  for (const int64_t page : loss.EmptiedPages)
    texts.push_back(FormatMessageText(kMergePageUnreadable, {std::to_string(page), joined.Document}));
  return texts;
}

void TBriscoProcessor::ReportFailure(const std::exception& error, const std::string& document) {
  // An output that could not be written names itself and the cause first, as with the built-in engine:
  // the processor's general line before it would leave the cause out of a status line.
  if (dynamic_cast<const EAtomicWriteError*>(&error) || dynamic_cast<const EWriteError*>(&error))
    return ReportError(error.what());
  // Memory that ran out is said in the run's words, with the document that needed it.
  if (dynamic_cast<const std::bad_alloc*>(&error))
    return ReportError(document.empty() ? GetExceptionMessage(&error)
                                        : FormatMessageText(kMergeNoMemory, {document}));
  // The document it is about is named, unless the cause names it.
  const std::string cause = error.what();
  ReportError(
      FormatMessageText(kProcessorErrorText, {document.empty() || cause.find(document) != std::string::npos
                                                  ? cause
                                                  : FormatMessageText(kMergeItemFailed, {document, cause})}));
}

void TBriscoProcessor::SetActive(bool value) {
  if (!value || active_) return;
  ReportStatus(kStarting);
  std::string lastMessage;
  for (const TLadderStep& step : kLadder) {
    try {
      std::unique_ptr<IPdfProcessorServer> server = factory_->Connect(step.Type);
      server->Initialize(step.PrinterName);
      server_ = std::move(server);
      type_ = step.Type;
      active_ = true;
      ReportStatus("");
      return;
    } catch (const Exception& error) {
      lastMessage = error.Message();
    }
  }
  ReportError(FormatMessageText(kProcessorCannotStartText, {lastMessage}));
}

bool TBriscoProcessor::Activate() {
  SetActive(true);
  return active_;
}

std::optional<bool> TBriscoProcessor::LibraryEncryption(const std::string& fileName) {
  if (OnIsFileEncrypted) {
    bool encrypted = false;
    if (OnIsFileEncrypted(fileName, encrypted)) return encrypted;
  }
  if (!Activate()) return false;
  try {
    return server_->IsEncrypted(fileName);
  } catch (const std::bad_alloc&) {
    throw;  // said with the document by the join
  } catch (const std::exception&) {
    // Said by the join when no reader takes the file: our reader may mend what the library cannot read.
    return std::nullopt;
  }
}

std::optional<std::string> TBriscoProcessor::OpeningPassword(const std::string& inputFile,
                                                             TJoinPasswords& passwords) {
  // The empty password first (a file protected by an owner password alone asks nothing), then the known
  // ones, then the owner: as the built-in engine finds the password of its inputs.
  passwords.OnAsk = [this, &inputFile](std::string& password, bool& cancel) {
    if (OnPassword)
      OnPassword(inputFile, password, cancel);
    else
      cancel = true;
  };
  std::optional<std::string> password;
  try {
    password = FindOpeningPassword(inputFile, passwords);
  } catch (const std::bad_alloc&) {
    throw;  // said with the document by the join
  } catch (const std::exception&) {
    // What our reader cannot read the processor may: it tries the file without a password.
    return std::string();
  }
  if (!password) ReportError(FormatMessageText(kMergeEncrypted, {inputFile}));
  return password;
}

bool TBriscoProcessor::DecryptToFile(const std::string& inputFile, const std::string& outputFile,
                                     const std::string& password) {
  // The encryption may have been answered by OnIsFileEncrypted, before anything was bound.
  if (!Activate()) return false;
  try {
    server_->Decrypt(inputFile, outputFile, password);
    if (FileExists(outputFile) && LibraryEncryption(outputFile) == false) return true;
    ReportError(FormatMessageText(kMergeEncrypted, {inputFile}));
    return false;
  } catch (const std::exception& error) {
    ReportFailure(error, inputFile);
    return false;
  }
}

bool TBriscoProcessor::PdfToJoin(const TInputDocument& input, TJoinPasswords& passwords,
                                 const std::function<std::string()>& newTempFile, TJoinedFile& joined,
                                 TKnownPdf& known) {
  const std::string& fileName = input.FileName;
  if (!known.Encryption) known.Encryption = LibraryEncryption(fileName);
  const std::optional<bool> encrypted = *known.Encryption;
  std::string password;
  if (encrypted == true && !known.DecryptedElsewhere && known.Decrypted.empty()) {
    const std::string decrypted = newTempFile();
    bool handled = false;
    if (OnDecryptFile) OnDecryptFile(fileName, decrypted, handled);
    if (handled) known.Decrypted = decrypted;
    known.DecryptedElsewhere = handled;
  }
  // Of a file decrypted elsewhere the password is not known here: what was mended goes unsaid.
  if (known.DecryptedElsewhere) {
    joined.File = known.Decrypted;
    return true;
  }
  // A file the library cannot read may be encrypted for our reader.
  if (encrypted != false) {
    if (!known.Password) known.Password = OpeningPassword(fileName, passwords);
    if (!known.Password) return false;
    password = *known.Password;
  }
  // What our reader met in the file is said as the built-in engine says it. A file it had to mend (or the
  // library cannot read) is joined as the built-in engine's join of it makes it, which says all it met:
  // both engines then keep the same pages of it, and the words said of them hold.
  const bool libraryReads = encrypted.has_value();
  bool damaged = false;
  std::vector<std::string> warnings;
  if (libraryReads) warnings = PdfInputCheckWarnings(fileName, password, input.PageRange, fileName, &damaged);
  if (!libraryReads || damaged) {
    // Its parts are the input's, carried by the rule both engines follow: what the processor's join leaves
    // out of it beyond that (a named destination an earlier input holds) is named as of the input.
    joined.File = newTempFile();
    joined.RangeApplied = true;
    return JoinedByEngine(fileName, input.PageRange, joined.File, outcomes_[joined.Input], {password});
  }
  for (const std::string& text : warnings)
    ReportWarning(text);
  if (*encrypted && known.Decrypted.empty()) {
    const std::string decrypted = newTempFile();
    if (!DecryptToFile(fileName, decrypted, password)) return false;
    known.Decrypted = decrypted;
  }
  joined.File = *encrypted ? known.Decrypted : fileName;
  return true;
}

bool TBriscoProcessor::PreparedPdfToJoin(const TInputDocument& input, TJoinPasswords& passwords,
                                         const std::function<std::string()>& newTempFile, TJoinedFile& joined,
                                         TPreparedPdfs& prepared) {
  const std::optional<TInputIdentity> identity = InputIdentity(input.FileName);
  TKnownPdf once;  // of a file whose identity is not known
  TKnownPdf& known = identity ? prepared.Files[*identity] : once;
  if (identity)
    if (const auto found = prepared.Ranges.find({*identity, input.PageRange});
        found != prepared.Ranges.end()) {
      for (const std::string& text : found->second.Warnings)
        ReportWarning(text);
      joined.File = found->second.File;
      joined.RangeApplied = found->second.RangeApplied;
      if (found->second.Available >= 0) outcomes_[joined.Input].Available = found->second.Available;
      return true;
    }
  TPreparedPdf made;
  struct THear {
    std::vector<std::string>*& Heard;
    ~THear() { Heard = nullptr; }
  } hear{heardWarnings_};
  heardWarnings_ = &made.Warnings;
  if (!PdfToJoin(input, passwords, newTempFile, joined, known)) return false;
  // Kept for the listings to come when it is still the file looked at.
  if (identity && InputIdentity(input.FileName) == identity) {
    made.File = joined.File;
    made.RangeApplied = joined.RangeApplied;
    if (joined.RangeApplied) made.Available = outcomes_[joined.Input].Available;
    prepared.Ranges.emplace(std::pair{*identity, input.PageRange}, std::move(made));
  } else if (identity) {
    prepared.Files.erase(*identity);
  }
  return true;
}

std::string TBriscoProcessor::PdfOfDocument(const std::string& inputFile,
                                            const std::function<std::string()>& newTempFile) {
  if (!OnNeedPDFConversion) {
    const std::string printed = newTempFile();
    return PrintWithPrinter(inputFile, printed) ? printed : std::string();
  }
  std::string pdf;
  try {
    pdf = OnNeedPDFConversion(inputFile);
  } catch (const std::exception& error) {
    ReportError(error.what());
    return {};
  }
  // As the built-in engine: a document nothing made a PDF of is of a kind the join does not take.
  if (pdf.empty() || !FileExists(pdf)) {
    ReportError(FormatMessageText(kMergeUnsupportedType, {ExtractFileExt(inputFile)}));
    return {};
  }
  return pdf;
}

bool TBriscoProcessor::JoinedByEngine(const std::string& inputFile, const std::string& pageRange,
                                      const std::string& pdf, TMergeItemOutcome& outcome,
                                      const std::vector<std::string>& passwords) {
  TSandrel engine;
  engine.OnStatus = [this](TObject*, const std::string& text) { ReportStatus(text); };
  engine.OnWarning = [this](TObject*, const std::string& text) { ReportWarning(text); };
  engine.OnError = [this](TObject*, const std::string& text) { ReportError(text); };
  // A picture file may take long (many pages, recognition): a cancel reaches the engine as it reads.
  engine.OnProgress = [this, &engine](TObject*, TPercent) {
    if (IsCancelled()) engine.Cancel();
  };
  if (OnPictureEngine) OnPictureEngine(engine);
  engine.PasswordList() = passwords;
  TDocumentList list;
  list.Add(inputFile, pageRange, 0, true);
  try {
    // Its errors name the file, as the built-in engine's join names them.
    if (!engine.MergeFiles(list, pdf, true)) return false;
  } catch (const std::bad_alloc&) {
    ReportError(FormatMessageText(kMergeNoMemory, {inputFile}));
    return false;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return false;
  }
  if (!engine.ItemOutcomes().empty()) outcome.Available = engine.ItemOutcomes().front().Available;
  return true;
}

void TBriscoProcessor::ReportProgress(size_t position, size_t total, bool joining) {
  if (OnProgress) OnProgress((joining ? 50 : 0) + PercentOf(int64_t(position), int64_t(total)) / 2);
}

bool TBriscoProcessor::PrintWithPrinter(const std::string& inputFile, const std::string& outputFile) {
  try {
    if (ConvertToPdf) return ConvertToPdf(inputFile, outputFile);
    TBriscoMonitor printer;
    printer.UiFileDialog = false;
    printer.OnStatus = [this](TBriscoMonitor&, const std::string& text) { ReportStatus(text); };
    printer.OnError = [this](TBriscoMonitor&, const std::string& text) { ReportError(text); };
    printer.Configuration().Security.Enabled = false;
    printer.Configuration().Signature.Enabled = false;
    return printer.PrintOut(inputFile, outputFile);
  } catch (const std::exception& error) {
    ReportFailure(error, inputFile);
    return false;
  }
}

bool TBriscoProcessor::MergeFiles(const TInputDocuments& inputs, const std::string& outputFile,
                                  bool abortOnError) {
  // Decrypted copies, printed documents and the pages of pictures; removed on every way out.
  TTempFileManager temporaryFiles;
  std::vector<TJoinedFile> joined;
  size_t failed = 0;
  const std::function<std::string()> newTempFile = [&temporaryFiles] {
    const std::filesystem::path name = temporaryFiles.CreateTempFile();
    if (name.empty()) throw Exception("Temporäre Datei kann nicht erstellt werden.");
    return name.string();
  };
  outcomes_.assign(inputs.size(), TMergeItemOutcome{});
  TPreparedPdfs prepared;
  // The passwords the owner gives are known to the caller afterwards, however the join ends.
  TJoinPasswords passwords;
  passwords.Known() = KnownPasswords;
  struct TLearn {
    TJoinPasswords& Passwords;
    std::vector<std::string>& Known;
    ~TLearn() { Known = Passwords.Known(); }
  } learn{passwords, KnownPasswords};
  try {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (IsCancelled()) return false;
      ReportProgress(i + 1, inputs.size(), false);
      const std::string& fileName = inputs[i].FileName;
      outcomes_[i].PageRange = inputs[i].PageRange;
      // What stands at the name instead of a file (a pipe, a folder) is said as the built-in engine says it.
      if (const std::optional<TFileObstacle> why = ReadableFileObstacle(fileName)) {
        ReportError(why->Text(fileName, kNotFound));
        outcomes_[i].Failed = true;
        ++failed;
        if (abortOnError) return false;
        continue;
      }
      // By the content, as the built-in engine takes its inputs: a PDF without ".pdf" is a PDF, a picture
      // is no document for the printer.
      switch (MergeInputKind(fileName)) {
        case TMergeInputKind::mikPdf: {
          TJoinedFile file{fileName, fileName, false, i};
          try {
            if (PreparedPdfToJoin(inputs[i], passwords, newTempFile, file, prepared)) {
              joined.push_back(file);
              continue;
            }
          } catch (const std::exception& error) {
            // Memory that ran out too: what was read of it is freed by now, and the join goes on.
            ReportFailure(error, fileName);
          }
          break;
        }
        case TMergeInputKind::mikPicture: {
          const std::string pages = newTempFile();
          if (JoinedByEngine(fileName, inputs[i].PageRange, pages, outcomes_[i])) {
            joined.push_back({pages, fileName, true, i, true});
            continue;
          }
          break;
        }
        case TMergeInputKind::mikOther: {
          if (const std::string pdf = PdfOfDocument(fileName, newTempFile); !pdf.empty()) {
            joined.push_back({pdf, fileName, true, i});
            continue;
          }
          break;
        }
      }
      if (IsCancelled()) return false;
      // An encrypted document without its password, a picture that could not be read, a document that
      // could not be printed.
      outcomes_[i].Failed = true;
      ++failed;
      if (abortOnError) return false;
    }
    if (joined.empty()) return false;
    const bool written = MergeBatchFiles(joined, outputFile, abortOnError, failed);
    if (failed == 0) return written;
    ReportError(FormatMessageText(kProcessorItemsFailedText, {Count(failed), Count(inputs.size())}));
    return false;
  } catch (const std::bad_alloc&) {
    ReportError(FormatMessageText(kMergeWriteNoMemory, {outputFile}));
    return false;
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

bool TBriscoProcessor::MergeBatchFiles(const std::vector<TJoinedFile>& joined, const std::string& outputFile,
                                       bool abortOnError, size_t& failed) {
  if (!Activate()) return false;
  try {
    // No folder is made for the output: one that is gone (removed while the join ran) refuses the write,
    // naming the output and the cause, as the built-in engine's write does.
    bool stopped = false;
    std::vector<std::string> files, ranges;
    for (const TJoinedFile& file : joined) {
      files.push_back(file.File);
      ranges.push_back(file.RangeApplied ? std::string() : outcomes_[file.Input].PageRange);
    }
    // The file gets what was asked of it in the one write that makes it.
    TProcessorJoinFile file;
    if (JoinOutput.WriteInfo)
      file.Info = {{"/Title", JoinOutput.Title},
                   {"/Author", JoinOutput.Author},
                   {"/Subject", JoinOutput.Subject},
                   {"/Keywords", JoinOutput.Keywords}};
    if (const std::optional<TOutputSecurity>& security = JoinOutput.Security)
      file.Encryption = EncryptionOf(security->OwnerPassword, security->UserPassword,
                                     ProcessorPermissions(security->Permissions), security->EncryptionMethod);
    // What is said of each document, said once its file is written (before it takes the output's name),
    // or the join has ended without one: a document whose file changed on the way is left out and the join
    // made again, which tells every document anew.
    struct TItemReport {
      std::string Error;
      std::vector<std::string> Warnings;
      bool Joined = false;
      bool Told = false;  // the join has come past the document
    };
    std::vector<TItemReport> reports(joined.size());
    size_t progressed = 0;
    bool said = false;
    const auto sayReports = [&] {
      if (std::exchange(said, true)) return;
      for (const TItemReport& report : reports) {
        for (const std::string& warning : report.Warnings)
          ReportWarning(warning);
        if (!report.Error.empty()) {
          ReportError(report.Error);
          ++failed;
        }
      }
    };
    bool kept = true;
    file.BeforeCommit = [&](const std::string& written) {
      sayReports();
      kept = !IsCancelled() && (!JoinOutput.BeforeCommit || JoinOutput.BeforeCommit(written));
      return kept;
    };
    if (JoinOutput.KeepReplaced)
      file.KeepReplaced = [this](const TReplacedFile& replaced) { return JoinOutput.KeepReplaced(replaced); };
    try {
      // The first document is the base, each further one is joined to it.
      server_->MergeBatch(
          files, outputFile,
          [&](size_t index, const std::string& itemError, const TQpdfMergeLoss& loss) {
            const TJoinedFile& file = joined[index];
            TMergeItemOutcome& outcome = outcomes_[file.Input];
            if (index + 1 > progressed) ReportProgress(progressed = index + 1, joined.size(), true);
            // The pages (or pictures) of a file the built-in engine made were counted as it made them.
            if (!file.RangeApplied)
              outcome.Available = int32_t(std::min<int64_t>(loss.PagesInFile, INT32_MAX));
            outcome.Taken = int32_t(std::min<int64_t>(loss.PagesTaken, INT32_MAX));
            outcome.Failed = !itemError.empty();
            TItemReport& report = reports[index];
            report = {};
            report.Told = true;
            if (itemError.empty()) {
              if (index > 0) ReportStatus(FormatMessageText(kJoiningOne, {ExtractFileName(file.Document)}));
              report.Warnings = LossTexts(file, loss);
              // The parts of its range that select no page, as the built-in engine names them first.
              if (!file.RangeApplied)
                if (std::string range =
                        PageRangeFinding(file.Document, outcome.PageRange, outcome.Available).Warning;
                    !range.empty())
                  report.Warnings.insert(report.Warnings.begin(), std::move(range));
              // A document that gave no page is not counted as joined (the runner names it).
              report.Joined = loss.PagesTaken > 0;
              stopped = IsCancelled();
              return !stopped;
            }
            // A decrypted or printed copy is named after its document. Memory that ran out is said in the
            // run's words (the library reports it by the name of its error).
            if (itemError == std::bad_alloc().what())
              report.Error = FormatMessageText(kMergeNoMemory, {file.Document});
            else
              report.Error = FormatMessageText(
                  kProcessorErrorText,
                  {file.File == file.Document ? itemError : file.Document + ": " + itemError});
            stopped = abortOnError;
            return !stopped;
          },
          ranges, file);
    } catch (const std::exception&) {
      sayReports();
      // Every document was read and none gave a page (its range selected none): no document failed, and
      // the join, which has no page, is named as such by the engine.
      if (std::all_of(reports.begin(), reports.end(), [](const TItemReport& report) {
            return report.Told && !report.Joined && report.Error.empty();
          }))
        return false;
      throw;
    }
    sayReports();
    if (stopped || !kept) return false;
    const size_t count = size_t(std::count_if(reports.begin(), reports.end(),
                                              [](const TItemReport& report) { return report.Joined; }));
    ReportStatus(FormatMessageText(kJoined, {Count(count)}));
    return FileExists(outputFile);
  } catch (const std::bad_alloc&) {
    ReportError(FormatMessageText(kMergeWriteNoMemory, {outputFile}));
    return false;
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

bool TBriscoProcessor::RunStep(const char* status, const std::string& outputFile,
                               const std::function<void()>& step) {
  if (!Activate()) return false;
  try {
    ReportStatus(status);
    step();
    const bool written = FileExists(outputFile);
    ReportStatus("");
    return written;
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

bool TBriscoProcessor::Linearize(const std::string& inputFile, const std::string& outputFile,
                                 const std::string& password) {
  return RunStep(kLinearizing, outputFile, [&] {
    server_->Linearize(inputFile, outputFile,
                       password.empty() ? std::nullopt : std::optional<std::string>(password), Cancelled);
  });
}

bool TBriscoProcessor::EncryptFile(const std::string& inputFile, const std::string& outputFile,
                                   const std::string& ownerPassword, const std::string& userPassword,
                                   uint32_t privileges, TEncryptionMethod method) {
  const TProcessorJoinFile::TEncryption e = EncryptionOf(ownerPassword, userPassword, privileges, method);
  return RunStep(kEncrypting, outputFile, [&] {
    server_->Encrypt(inputFile, outputFile, e.UserPassword, e.OwnerPassword, e.Encryption, e.Privileges);
  });
}

TProcessorJoinFile::TEncryption TBriscoProcessor::EncryptionOf(const std::string& ownerPassword,
                                                               const std::string& userPassword,
                                                               uint32_t privileges,
                                                               TEncryptionMethod method) {
  // The method and the privileges asked for (the /P bits of each one granted).
  return {userPassword, ownerPassword, ProcessorEncryption(method), privileges};
}

bool TBriscoProcessor::SetDocumentInfo(const std::string& inputFile, const std::string& outputFile,
                                       const std::string& title, const std::string& author,
                                       const std::string& subject, const std::string& keywords) {
  return RunStep(kDocumentInfo, outputFile,
                 [&] { server_->SetDocumentInfo(inputFile, outputFile, title, author, subject, keywords); });
}
