/*
 * Joins a mixed list of documents into one PDF and runs single-file steps (linearizing,
 * encrypting, document information) on a processor server obtained from a factory. MergeFiles
 * first brings each input to a PDF the server can open: a plain PDF stands as it is, an encrypted
 * one is decrypted and any other file printed, both into temporary files. MergeBatchFiles then
 * hands the prepared files to the server in one call and records per input what became of it.
 * server_ is null until Activate has succeeded, so each use of it comes after that check. A
 * std::exception thrown by a step becomes a reported text and the result false.
 */
#include "apps/joiner/ProcessorClient.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/SystemUtils.h"
#include "printer/BriscoMonitor.h"

namespace {

constexpr char kStarting[] = "\"Korvalen PDF-Prozessor\" wird initialisiert..";
constexpr char kNotFound[] = "Datei nicht gefunden: \"%s\"";
constexpr char kJoiningOne[] = "Dokument \"%s\" wird zusammengeführt..";
constexpr char kJoined[] = "%d Dokumente zusammengeführt.";
constexpr char kNoFolder[] = "Verzeichnis konnte nicht erzeugt werden: %s";
constexpr char kLinearizing[] = "Optimierung für schnelle Webanzeige wird durchgeführt..";
constexpr char kEncrypting[] = "PDF-Dokument wird verschlüsselt..";
constexpr char kDocumentInfo[] = "PDF-Metadaten werden geschrieben..";

// A processor version with the printer name its server expects in Initialize. SetActive walks the
// table from the top and stops at the first step that works, so the order of the rows decides
// which version is bound when several are installed.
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

// The error_code overload keeps a path that cannot be examined from throwing: such a path, a
// missing file and a folder all give false.
bool FileExists(const std::string& fileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(fileName, error);
}

// FormatMessageText is given its values as text, even where the message says %d.
std::string Count(size_t n) {
  return std::to_string(n);
}

}  // namespace

// Nothing is connected yet; the first Activate does that. A null factory is replaced here, so
// SetActive can use factory_ without a check.
TBriscoProcessor::TBriscoProcessor(std::shared_ptr<IPdfProcessorFactory> factory)
    : factory_(factory ? std::move(factory) : MakeQpdfProcessorFactory()) {}

TBriscoProcessor::~TBriscoProcessor() = default;

// Binds a processor of its own that has no handlers and is dropped on return, so no other instance
// changes state. SetActive catches only Exception; the catch-all here turns everything else into
// false as well.
bool TBriscoProcessor::IsInstalled(std::shared_ptr<IPdfProcessorFactory> factory) {
  try {
    TBriscoProcessor processor(std::move(factory));
    processor.SetActive(true);
    return processor.Active();
  } catch (...) {
    return false;
  }
}

// An empty text clears the status; SetActive and RunStep send one when their work has succeeded.
void TBriscoProcessor::ReportStatus(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

// The text is stored before the handler runs, so a handler that asks LastError gets this message
// and not the previous one. Nothing clears it on success: it has a meaning only after an operation
// returned false.
void TBriscoProcessor::ReportError(const std::string& text) {
  lastError_ = text;
  if (OnError) OnError(text);
}

// Leaves lastError_ alone, because a warning does not make the operation fail.
void TBriscoProcessor::ReportWarning(const std::string& text) {
  if (OnWarning) OnWarning(text);
}

// Called for each file joined without an error, also for one that gave no page. The texts name
// joined.Document, since joined.File may be a temporary copy the user has never seen.
void TBriscoProcessor::ReportLoss(const TJoinedFile& joined, const TQpdfMergeLoss& loss) {
  // As the built-in engine says it: each thing once, then the named destinations (nothing of a printed
  // document, whose parts are the printer's), then each signature.
  if (!joined.Printed) {
    for (const std::string& text : CatalogPartTexts(loss.Parts))
      ReportWarning(FormatMessageText(kMergeNotCarried, {joined.Document, text}));
    if (!loss.Destinations.empty())
      ReportWarning(DestinationsLeftOutText(joined.Document, loss.Destinations));
  }
  for (const auto& [name, newName] : loss.Renamed)
    ReportWarning(FormatMessageText(kMergeFieldRenamed, {name, joined.Document, newName}));
  for (const std::string& field : loss.Signatures)
    ReportWarning(FormatMessageText(kMergeSignatureRemoved, {field, joined.Document}));
  // As the built-in engine: a page that cannot be read stands as an empty page, named.
  for (const int64_t page : loss.EmptiedPages)
    ReportWarning(FormatMessageText(kMergePageUnreadable, {std::to_string(page), joined.Document}));
}

void TBriscoProcessor::ReportFailure(const std::exception& error) {
  // An output that could not be written names itself and the cause first, as with the built-in engine:
  // the processor's general line before it would leave the cause out of a status line.
  if (dynamic_cast<const EAtomicWriteError*>(&error)) return ReportError(error.what());
  ReportError(FormatMessageText(kProcessorErrorText, {error.what()}));
}

// Tries the ladder until one version both connects and initializes. When none does, active_ stays
// false and the next call walks the whole ladder again.
void TBriscoProcessor::SetActive(bool value) {
  if (!value || active_) return;
  ReportStatus(kStarting);
  std::string lastMessage;
  for (const TLadderStep& step : kLadder) {
    try {
      std::unique_ptr<IPdfProcessorServer> server = factory_->Connect(step.Type);
      server->Initialize(step.PrinterName);
      // Kept only once Initialize has succeeded: a step that throws destroys its own server and
      // leaves server_, type_ and active_ untouched for the next one.
      server_ = std::move(server);
      type_ = step.Type;
      active_ = true;
      ReportStatus("");
      return;
    } catch (const Exception& error) {
      // Each failing step overwrites the text, so the final error quotes the last row tried, which
      // is the oldest version.
      lastMessage = error.Message();
    }
  }
  ReportError(FormatMessageText(kProcessorCannotStartText, {lastMessage}));
}

bool TBriscoProcessor::Activate() {
  SetActive(true);
  return active_;
}

bool TBriscoProcessor::IsFileEncrypted(const std::string& fileName) {
  try {
    // The handler is asked first, and its answer needs no bound processor. When it returns false
    // it has no answer, whatever it put into encrypted, and the server decides.
    if (OnIsFileEncrypted) {
      bool encrypted = false;
      if (OnIsFileEncrypted(fileName, encrypted)) return encrypted;
    }
    if (!Activate()) return false;
    return server_->IsEncrypted(fileName);
  } catch (const std::exception& error) {
    // A failed test is reported and answered with false. MergeFiles then passes the file on as it
    // is, and a file that cannot be read fails as an item of the join.
    ReportError(error.what());
    return false;
  }
}

bool TBriscoProcessor::DecryptToFile(const std::string& inputFile, const std::string& outputFile) {
  // The encryption may have been answered by OnIsFileEncrypted, before anything was bound.
  if (!Activate()) return false;
  try {
    std::string password;
    bool cancel = false;
    // Without a handler the password stays empty. That still opens a document that has only an
    // owner password, which IsFileEncrypted reports as encrypted too.
    if (OnPassword) OnPassword(inputFile, password, cancel);
    // A cancelled prompt reports no error of its own; MergeFiles counts the document as failed.
    if (cancel) return false;
    server_->Decrypt(inputFile, outputFile, password);
    // The server returning normally is not enough: the copy must exist and must no longer test as
    // encrypted, because the join opens it without asking for a password.
    return FileExists(outputFile) && !IsFileEncrypted(outputFile);
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

bool TBriscoProcessor::PrintToPdf(const std::string& inputFile, const std::string& outputFile) {
  const bool printed = PrintWithPrinter(inputFile, outputFile);
  if (printed && OnPrinted) OnPrinted(inputFile, outputFile);
  return printed;
}

bool TBriscoProcessor::PrintWithPrinter(const std::string& inputFile, const std::string& outputFile) {
  try {
    // A converter set by the owner replaces the virtual printer completely; its result is returned
    // as it is.
    if (ConvertToPdf) return ConvertToPdf(inputFile, outputFile);
    TBriscoMonitor printer;
    printer.UiFileDialog = false;
    printer.OnStatus = [this](TBriscoMonitor&, const std::string& text) { ReportStatus(text); };
    printer.OnError = [this](TBriscoMonitor&, const std::string& text) { ReportError(text); };
    // MergeFiles does not test a printed PDF for encryption, so the printer must not protect it. A
    // signature would not survive the join and would only bring a warning from ReportLoss.
    printer.Configuration().Security.Enabled = false;
    printer.Configuration().Signature.Enabled = false;
    return printer.PrintOut(inputFile, outputFile);
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

// Prepares the inputs in list order, then joins them. Without abortOnError a failing input is
// skipped and the rest still joined; with it the first failure ends the call, and the inputs
// behind it keep their default outcome.
bool TBriscoProcessor::MergeFiles(const TInputDocuments& inputs, const std::string& outputFile,
                                  bool abortOnError) {
  // Decrypted copies and printed documents; removed on every way out.
  TTempFileManager temporaryFiles;
  std::vector<TJoinedFile> joined;
  size_t failed = 0;
  // Throws when no file can be made, which ends the whole join through the handler below: no other
  // input would fare better.
  auto newTempFile = [&temporaryFiles] {
    const std::filesystem::path name = temporaryFiles.CreateTempFile();
    if (name.empty()) throw Exception("Temporäre Datei kann nicht erstellt werden.");
    return name.string();
  };
  // One outcome per input, at the same index, also for inputs that never reach the join. Results
  // of an earlier join are gone from here on.
  outcomes_.assign(inputs.size(), TMergeItemOutcome{});
  try {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string& fileName = inputs[i].FileName;
      outcomes_[i].PageRange = inputs[i].PageRange;
      if (!FileExists(fileName)) {
        ReportError(FormatMessageText(kNotFound, {fileName}));
        outcomes_[i].Failed = true;
        ++failed;
        if (abortOnError) return false;
        continue;
      }
      // The extension alone decides, in any case: "A.PDF" is taken as a PDF, while a PDF under
      // another extension is printed.
      if (AsciiLower(ExtractFileExt(fileName)) == ".pdf") {
        if (!IsFileEncrypted(fileName)) {
          joined.push_back({fileName, fileName, false, i});
          continue;
        }
        const std::string decrypted = newTempFile();
        bool handled = false;
        // A handler that sets handled has written the copy itself, and the copy is joined without
        // a further test. Otherwise DecryptToFile writes to the same name.
        if (OnDecryptFile) OnDecryptFile(fileName, decrypted, handled);
        if (handled || DecryptToFile(fileName, decrypted)) {
          joined.push_back({decrypted, fileName, false, i});
          continue;
        }
      } else {
        const std::string printed = newTempFile();
        if (PrintToPdf(fileName, printed)) {
          joined.push_back({printed, fileName, true, i});
          continue;
        }
      }
      // An encrypted document without its password, or one that could not be printed.
      outcomes_[i].Failed = true;
      ++failed;
      if (abortOnError) return false;
    }
    // Reached with an empty list or when every input failed; the server is not called and no
    // output is made.
    if (joined.empty()) return false;
    const bool written = MergeBatchFiles(joined, outputFile, abortOnError, failed);
    // The failures of the loop above and those added by MergeBatchFiles are summed: with 5 inputs,
    // one missing and one unreadable, the text says 2 of 5. The result is then false even though
    // the other documents may have been written. With no failed item the result is passed on as it
    // is, so a reason already reported is not replaced by the summary.
    if (failed == 0) return written;
    ReportError(FormatMessageText(kProcessorItemsFailedText, {Count(failed), Count(inputs.size())}));
    return false;
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

// Needs the temporary files of MergeFiles to exist until it returns. Documents that fail here are
// added to failed, which already holds those lost during preparation.
bool TBriscoProcessor::MergeBatchFiles(const std::vector<TJoinedFile>& joined, const std::string& outputFile,
                                       bool abortOnError, size_t& failed) {
  if (!Activate()) return false;
  try {
    const std::string folder = ExtractFilePath(outputFile);
    std::error_code error;
    // The folder is looked up first because create_directories returns false for one that already
    // exists, which would be taken for a failure.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error) &&
        !std::filesystem::create_directories(folder, error))
      throw Exception(FormatMessageText(kNoFolder, {folder}));
    size_t count = 0;
    bool stopped = false;
    // Parallel to joined: the server's item index counts these entries and not the inputs. With
    // inputs A, B, C and A missing, index 0 is B, whose Input is 1; outcomes_ must be reached
    // through Input.
    std::vector<std::string> files, ranges;
    for (const TJoinedFile& file : joined) {
      files.push_back(file.File);
      ranges.push_back(outcomes_[file.Input].PageRange);
    }
    // The file gets what was asked of it in the one write that makes it.
    TProcessorJoinFile file;
    // With WriteInfo set all four entries are passed, empty ones included.
    if (JoinOutput.WriteInfo)
      file.Info = {{"/Title", JoinOutput.Title},
                   {"/Author", JoinOutput.Author},
                   {"/Subject", JoinOutput.Subject},
                   {"/Keywords", JoinOutput.Keywords}};
    if (const std::optional<TOutputSecurity>& security = JoinOutput.Security)
      file.Encryption = EncryptionOf(security->OwnerPassword, security->UserPassword,
                                     ProcessorPermissions(security->Permissions), security->EncryptionMethod);
    bool kept = true;
    // A refusal by the owner is remembered in kept, so that the join returns false after the
    // batch. Without a handler the file is accepted.
    file.BeforeCommit = [&](const std::string& written) {
      kept = !JoinOutput.BeforeCommit || JoinOutput.BeforeCommit(written);
      return kept;
    };
    if (JoinOutput.KeepReplaced)
      file.KeepReplaced = [this](const TReplacedFile& replaced) { return JoinOutput.KeepReplaced(replaced); };
    // The first document is the base, each further one is joined to it.
    server_->MergeBatch(
        files, outputFile,
        [&](size_t index, const std::string& itemError, const TQpdfMergeLoss& loss) {
          const TJoinedFile& file = joined[index];
          TMergeItemOutcome& outcome = outcomes_[file.Input];
          // The server counts in 64 bits and the outcome holds 32, so larger counts stop at
          // INT32_MAX instead of wrapping.
          outcome.Available = int32_t(std::min<int64_t>(loss.PagesInFile, INT32_MAX));
          outcome.Taken = int32_t(std::min<int64_t>(loss.PagesTaken, INT32_MAX));
          outcome.Failed = !itemError.empty();
          // The base document at index 0 is not announced, since nothing is joined yet.
          if (index > 0 && itemError.empty())
            ReportStatus(FormatMessageText(kJoiningOne, {ExtractFileName(file.Document)}));
          if (itemError.empty()) {
            ReportLoss(file, loss);
            // A document that gave no page is not counted as joined (the runner names it).
            if (loss.PagesTaken > 0) ++count;
            return true;
          }
          // A decrypted or printed copy is named after its document.
          ReportError(
              FormatMessageText(kProcessorErrorText,
                                {file.File == file.Document ? itemError : file.Document + ": " + itemError}));
          ++failed;
          // Returning false tells the server to stop. Without abortOnError stopped stays false and
          // the next document follows.
          stopped = abortOnError;
          return !stopped;
        },
        ranges, file);
    if (stopped || !kept) return false;
    ReportStatus(FormatMessageText(kJoined, {Count(count)}));
    return FileExists(outputFile);
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

// Common frame of the single-file operations. Activation comes first because the steps use server_
// without a check of their own.
bool TBriscoProcessor::RunStep(const char* status, const std::string& outputFile,
                               const std::function<void()>& step) {
  if (!Activate()) return false;
  try {
    ReportStatus(status);
    step();
    // A step that returns without throwing still counts as failed when there is no output file.
    const bool written = FileExists(outputFile);
    ReportStatus("");
    return written;
  } catch (const std::exception& error) {
    ReportFailure(error);
    return false;
  }
}

// An empty password is passed on as no password at all.
bool TBriscoProcessor::Linearize(const std::string& inputFile, const std::string& outputFile,
                                 const std::string& password) {
  return RunStep(kLinearizing, outputFile, [&] {
    server_->Linearize(inputFile, outputFile,
                       password.empty() ? std::nullopt : std::optional<std::string>(password));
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

// Mind the order: the parameters take the owner password first, the result holds the user password
// first. Both are strings, so a swap would compile unnoticed.
TProcessorJoinFile::TEncryption TBriscoProcessor::EncryptionOf(const std::string& ownerPassword,
                                                               const std::string& userPassword,
                                                               uint32_t privileges, TEncryptionMethod method) {
  // The method and the privileges asked for (the /P bits of each one granted).
  return {userPassword, ownerPassword, ProcessorEncryption(method), privileges};
}

bool TBriscoProcessor::SetDocumentInfo(const std::string& inputFile, const std::string& outputFile,
                                       const std::string& title, const std::string& author,
                                       const std::string& subject, const std::string& keywords) {
  return RunStep(kDocumentInfo, outputFile,
                 [&] { server_->SetDocumentInfo(inputFile, outputFile, title, author, subject, keywords); });
}
