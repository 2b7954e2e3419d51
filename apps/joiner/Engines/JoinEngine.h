// The seam between the joining program and the engines that do the work: the joining and splitting
// engine on a worker thread, and the virtual printer's PDF processor (Processor/PdfProcessor.h). The
// shell prepares a request from its settings, asks the engine for a worker, starts it and polls it; the
// worker reports its end.
//
// CreateNativeJoinEngine (NativeJoinEngine.cpp) is where the built-in engine is made; the processor's
// engine is made in its own folder (CreateProcessorJoinEngine, CreatePdfProcessor), which builds on this
// one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "apps/joiner/Settings/TallowinTypes.h"

class TPdfDocument;

// One input document of a run: the file and its page range ("" for all pages). The page count and the
// check mark travel with it from the document list; the engines read neither.
struct TInputDocument {
  std::string FileName;
  std::string PageRange;
  int32_t PageCount = 0;
  bool Checked = false;
  bool operator==(const TInputDocument&) const = default;
};
using TInputDocuments = std::vector<TInputDocument>;

// Encryption of the target, when an owner or a user password is set.
struct TOutputSecurity {
  std::string OwnerPassword;
  std::string UserPassword;
  TPdfUserAccessPrivileges Permissions;
  TEncryptionMethod EncryptionMethod = emRC4_128;
  TPdfCryptAlgorithm CryptAlgorithm = cmRC4;
};
// The parameters handed to the target document: filter "Standard", both passwords, the permissions,
// method and algorithm, metadata not encrypted where the method allows it (AES; RC4 encrypts it).
void FillSecurityParams(const TOutputSecurity& security, TSecurityParams& params);

// What a version level does to the target: the version to write (none: the engine's own rule) and
// whether the cross-reference is written as a compressed stream.
struct TTargetVersion {
  std::optional<std::pair<int, int>> Version;
  bool CompressXRef = false;
  bool operator==(const TTargetVersion&) const = default;
};
TTargetVersion TargetVersionOf(TPdfVersionLevel level);

// The output settings of a run, taken from the settings' output options.
struct TRunOutput {
  std::string Title, Author, Subject, Keywords;  // written as they are, empty ones too
  std::optional<TOutputSecurity> Security;
  bool PdfA = false;       // PDF/A-1b conformance
  bool Linearize = false;  // linearized through the processor
  TTargetVersion Version;
};

// A version chosen for the target that its encryption cannot be written in (AES 128 bit needs PDF 1.6,
// AES 256 bit PDF 1.7): the warning that the file is written in the version the encryption needs;
// empty when the version holds it.
std::string EncryptionRaisesVersionText(const TRunOutput& output);
inline constexpr const char* kEncryptionRaisesVersion =
    "Die Verschlüsselung %s braucht PDF %s: die Datei wurde als PDF %s geschrieben, nicht als PDF %s.";

// What the runner's check of a finished join found (JoinContract.h): errors of inputs whose pages differ
// from what was asked (errors of the run; the file is still written) and warnings of the written file.
struct TJoinCheck {
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

struct TJoinRequest {
  TInputDocuments Inputs;
  std::string OutputFile;
  // An existing output goes to the trash, not before the new file has taken its name.
  bool TrashReplacedOutput = false;
  // The runner's check of the finished join (JoinContract.h), before its file takes the output's name:
  // given what the engine made of each input and a name under which the written file can be read, it
  // returns what it found, and raises to keep the old output.
  std::function<TJoinCheck(const std::vector<TMergeItemOutcome>& outcomes, const std::string& written)>
      CheckResult;
  // Told once the check has passed, with a name under which the file about to take the output's name
  // can be read: what the run wrote, which its after-run action hands over only while the output's name
  // still holds it. May be unset.
  std::function<void(const std::string& written)> OnPlacing;
  // Asked with the existing file the new one is about to replace (it still has the output's name),
  // before it goes to the trash: raises to keep that file, and the new one is then dropped. May be unset.
  std::function<void(const TReplacedFile& replaced)> ConfirmReplace;
  bool AbortOnError = false;
  std::optional<std::vector<std::string>> Passwords;  // the known passwords, when they are to be used
  bool ImageOCR = false;
  int32_t OcrLanguage = 0;
  std::string LanguageServer;  // empty: a missing OCR language is not fetched
  TRunOutput Output;
};

// The engine's split modes; even and odd pages alone have none.
enum class TEngineSplitMode : uint8_t { esBurst, esAtPage, esAfterNPages, esEvenOdd };

struct TSplitRequest {
  TInputDocuments Inputs;
  std::string OutputDir;  // empty: each part beside its source
  TEngineSplitMode Mode = TEngineSplitMode::esBurst;
  int32_t PageNo = 1;
  bool AbortOnError = false;
  std::optional<std::vector<std::string>> Passwords;
  TRunOutput Output;  // every part gets it, as the target of a join does
};

// The steps of a run that grow with its document and run on the worker's thread, the window's thread
// never waiting for them: linearizing a written file, checking the written join, keeping the file it
// replaces in the trash.
enum class TLongStep : uint8_t { lsLinearize, lsCheckWritten, lsTrash };

// What a step on the worker's thread asks and tells while it runs.
struct TWorkerCalls {
  std::function<bool()> Cancelled;                  // true once the run is cancelled or the window closes
  std::function<void(const std::string&)> Status;   // the run's status line
  std::function<void(const std::string&)> Warning;  // a warning of the run
};

// The answers a worker asks the shell for while it runs. Both may be called on the worker thread:
// the shell takes them to its main thread (the password prompt waits there) and back.
struct TWorkerEvents {
  // Called once, on any thread, after the run has ended; the shell handles the end on its main thread.
  std::function<void()> OnTerminate;
  // A password for an encrypted input: (file, password out, cancel out).
  std::function<void(const std::string& fileName, std::string& password, bool& cancel)> OnPassword;
  // A question to the user (the OCR's offer to install a missing language): the message, its kind
  // (TMsgDlgType) and button set (TMsgDlgButtons); the result of the button pressed, 2 (cancel) when
  // nobody can answer.
  std::function<int(const std::string& message, int type, int buttons)> OnRequest;
  // An input that is neither PDF nor picture: the PDF made of it, "" when it could not be converted.
  std::function<std::string(const std::string& fileName)> OnNeedPDFConversion;
  // The finished target before its save (on the worker thread). Set only where it is needed: with
  // it the target is held in memory instead of being written as the join goes.
  std::function<void(TPdfDocument& target)> OnPostProcessing;
  // Turns the plain written file into a linearized copy (input, output, owner password); true on
  // success. Runs on the worker's thread: it stops as soon as the run is cancelled, leaving no copy, and
  // says what it does and why a file stays plain through the calls. Unset: the file stays plain.
  std::function<bool(const std::string& input, const std::string& output, const std::string& password,
                     const TWorkerCalls& calls)>
      OnLinearize;
  // Told on the worker's thread as a long step begins (the worker goes on when it returns). May be unset.
  std::function<void(TLongStep step)> OnLongStep;
};

// A join or split running on a thread of its own. The text and progress fields are read by the
// shell's 200 ms poll while the worker writes them, so an implementation guards them.
class IRunWorker {
 public:
  virtual ~IRunWorker() = default;  // waits for the thread
  // Where the system starts no thread, raises with the cause (Common/Threads.h).
  virtual void Start() = 0;
  // Asks the engine to stop at its next test; the status then reads "Abbruchanforderung..".
  virtual void CancelMerging() = 0;
  virtual std::string StatusMsg() const = 0;
  // The latest error, and every error of the run in order.
  virtual std::string ErrorMsg() const = 0;
  virtual std::vector<std::string> Errors() const = 0;
  // Every warning of the run in order: inputs joined despite damage, each naming its file.
  virtual std::vector<std::string> Warnings() const { return {}; }
  virtual int ProgressPercent() const = 0;
  // The run stopped for a cancel. Not once its output is on disk whole (a join's new file holds the
  // output's name, a split's last part holds its): the run has then finished, whatever was clicked after.
  virtual bool Cancelled() const = 0;
  // After the run: it went through to its end, so its last status is its own; false when an error ended
  // it (one that came from an input it went on past does not).
  virtual bool RanToEnd() const = 0;
  // After a join: the passwords the engine knows, those it learned included.
  virtual std::vector<std::string> PasswordList() const = 0;
  // After a split: every part it wrote and kept, a cancelled split's too.
  virtual std::vector<std::string> OutputFiles() const = 0;
};

class IJoinEngine {
 public:
  virtual ~IJoinEngine() = default;
  virtual std::unique_ptr<IRunWorker> CreateJoinWorker(const TJoinRequest& request, TWorkerEvents events) = 0;
  virtual std::unique_ptr<IRunWorker> CreateSplitWorker(const TSplitRequest& request,
                                                        TWorkerEvents events) = 0;
};

// The built-in engine of this build.
std::shared_ptr<IJoinEngine> CreateNativeJoinEngine();
// Whether a written file can be linearized: by the processor, or in process by libqpdf where there is
// none. A file whose linearization fails is delivered as written, with NotLinearizedText as a warning.
bool CanLinearize();
inline constexpr const char* NotLinearizedText = "Dokument wurde nicht linearisiert.";

// The error of an output that no trash took before the new file would take its name (the old file then
// stays, the new one is dropped), with the reasons of the trashes tried.
inline constexpr const char* OutputNotTrashedText =
    "Die vorhandene Ausgabedatei konnte nicht in den Papierkorb verschoben werden: \"%s\" (%s)";
// Puts an output that a new file is about to replace into the trash under its own name (Platform/Trash.h,
// KeepInTrash) and returns what takes it out again; raises OutputNotTrashedText with the reasons when no
// trash takes it. Every engine keeps the output it replaces so.
std::function<void()> KeepReplacedInTrash(const std::string& outputFile, const TReplacedFile& replaced);

// The errors of the inputs whose pages differ from what was asked, each naming its input, in list order.
// An input the engine reports as failed was named by the engine already; one the engine did not read
// (-1 pages offered, no failure) was passed over on purpose. The runner's check says them of every join
// (JoinContract.h), an engine of a join that wrote no file.
std::vector<std::string> InputPageErrors(const TInputDocuments& inputs,
                                         const std::vector<TMergeItemOutcome>& outcomes);
inline constexpr const char* kJoinInputPagesDiffer =
    "Aus \"%s\" wurden %d Seiten übernommen, ausgewählt waren %d.";

// The error of a run that has no engine to run on.
inline constexpr const char* EngineNotAvailableText =
    "Die PDF-Engine ist in diesem Programm nicht verfügbar (PDF engine not available)";
