// The seam between the joining program and the engines that do the work: the joining and splitting
// engine on a worker thread, and the virtual printer's PDF processor. The shell prepares a request from
// its settings, asks the engine for a worker, starts it and polls it; the worker reports its end.
//
// CreateNativeJoinEngine and CreatePdfProcessor (JoinEngine.cpp) are where the engines are made.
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
#include "apps/joiner/TallowinTypes.h"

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

// What a processor's join gives its file in the one write that makes it, so that no other copy of it is
// ever on disk (no plain one of a join to be encrypted), and how the file takes the output's name.
struct TProcessorJoinOutput {
  bool WriteInfo = false;  // the four entries are written, empty ones as empty
  std::string Title, Author, Subject, Keywords;
  std::optional<TOutputSecurity> Security;
  // Called with a name under which the complete new file can be read, before it takes the output's
  // name; false keeps the output as it was.
  std::function<bool(const std::string& written)> BeforeCommit;
  // Keeps the file the new one is about to replace, before the new one takes its name, as
  // TAtomicWriteOptions::KeepReplaced (Common/AtomicFile.h); raising keeps the output as it was.
  std::function<std::function<void()>(const TReplacedFile& replaced)> KeepReplaced;
};

class TSandrel;

// The virtual printer's PDF processor: a join run on the calling thread. Each operation returns false on
// failure with the reason in LastError.
class IPdfProcessor {
 public:
  virtual ~IPdfProcessor() = default;
  // Binds the processor; false (with the reason reported through OnError) when none can be bound.
  virtual bool Activate() = 0;
  // Each input's page range is honoured; after the join, InputOutcomes says what it made of each. Inputs
  // are taken by their content, as the built-in engine takes them (MergeInputKind, EngineFiles.h): a
  // PDF is joined as it is, decrypted first when encrypted (its password found as JoinPasswords.h
  // says); the pictures of a picture file become pages through the built-in engine, with its warnings
  // and its rule for damage; any other document is made PDF first (OnNeedPDFConversion).
  virtual bool MergeFiles(const TInputDocuments& inputs, const std::string& outputFile,
                          bool abortOnError) = 0;
  // What the last join made of each of its inputs, in order.
  virtual std::vector<TMergeItemOutcome> InputOutcomes() const = 0;
  virtual bool SetDocumentInfo(const std::string& inputFile, const std::string& outputFile,
                               const std::string& title, const std::string& author,
                               const std::string& subject, const std::string& keywords) = 0;
  // privileges: the /P bits of the privileges granted (ProcessorPermissions); the file grants what the
  // method can of them (ProcessorPrivilegesGranted). The method emDocCompatible follows the file's PDF
  // version (the runner refuses emNoEncryption with passwords before any join).
  virtual bool EncryptFile(const std::string& inputFile, const std::string& outputFile,
                           const std::string& ownerPassword, const std::string& userPassword,
                           uint32_t privileges, TEncryptionMethod method) = 0;
  // A copy of the input for fast web view; the password opens an encrypted input, which stays so.
  virtual bool Linearize(const std::string& inputFile, const std::string& outputFile,
                         const std::string& password) = 0;
  virtual std::string LastError() const = 0;

  std::function<void(const std::string&)> OnStatus;
  std::function<void(const std::string&)> OnError;
  // Something the owner should know that did not stop the join: what of an input it did not carry,
  // each naming the input, said before the join is written.
  std::function<void(const std::string&)> OnWarning;
  // A password for an encrypted input: (file, password out, cancel out). Asked only when neither the
  // empty password nor one of KnownPasswords opens it.
  std::function<void(const std::string& fileName, std::string& password, bool& cancel)> OnPassword;
  // The known passwords, tried in order on an encrypted input after the empty one; a join adds the
  // answers of OnPassword that opened a document.
  std::vector<std::string> KnownPasswords;
  // A document that is neither PDF nor picture made PDF for the join: the PDF (it stays the caller's), or
  // "" when it could not be made; what it raises is the document's error. Unset: the processor prints
  // it through the virtual printer itself.
  std::function<std::string(const std::string& document)> OnNeedPDFConversion;
  // Given the engine that makes the pages of a picture input, before it runs (to recognise their text).
  std::function<void(TSandrel& engine)> OnPictureEngine;
  // Asked between the steps of a join (and while a picture is read): true stops the join, and its file
  // is not written. Asked too while a file is linearized: true stops that, and no copy is left.
  std::function<bool()> Cancelled;
  // The join's progress in percent: over its inputs as they are made ready, then as they are joined.
  std::function<void(int percent)> OnProgress;
  // What the next join's file gets and how it takes its name; by default a plain file put in place.
  TProcessorJoinOutput JoinOutput;
};

// The /P bits of the privileges, as the processor takes them: every privilege a file can grant.
uint32_t ProcessorPermissions(TPdfUserAccessPrivileges privileges);
// The privileges a file the processor encrypts with the method (none of emDocCompatible: resolved
// before) grants of those asked: all of them, but where the method cannot say them (RC4 40 bit grants
// some only in pairs, AES cannot refuse accessibility).
TPdfUserAccessPrivileges ProcessorPrivilegesGranted(TEncryptionMethod method, TPdfUserAccessPrivileges asked);
// The method emDocCompatible stands for in a file of that version.
TEncryptionMethod CompatibleEncryptionMethod(int major, int minor);
// What the processor's encryption with the method does otherwise than asked, each a warning naming the
// method and the privilege: one asked for that the file does not grant, one refused that it grants.
std::vector<std::string> ProcessorPrivilegeWarnings(TEncryptionMethod method, TPdfUserAccessPrivileges asked);
inline constexpr const char* kProcessorPrivilegeWithheld =
    "Der PDF-Prozessor kann mit %s das Recht \"%s\" nicht so gewähren wie gewählt: die Datei verweigert es.";
inline constexpr const char* kProcessorPrivilegeGranted =
    "Der PDF-Prozessor kann mit %s das Recht \"%s\" nicht verweigern: die Datei gewährt es.";

// The engines of this build.
std::shared_ptr<IJoinEngine> CreateNativeJoinEngine();
// The processor as a join engine: each join runs on a worker thread of its own, as the built-in engine's
// does, with a processor the factory makes (raising ProcessorNotAvailableText when it makes none). Its
// join takes the request's inputs, known passwords, OCR, information, encryption, trash and check; the
// version, PDF/A and linearization it does not do (the runner says so). No split.
std::shared_ptr<IJoinEngine> CreateProcessorJoinEngine(
    std::function<std::unique_ptr<IPdfProcessor>()> factory);
std::unique_ptr<IPdfProcessor> CreatePdfProcessor();
// Whether the processor can be bound, to offer it as join engine.
bool PdfProcessorInstalled();
// Whether a written file can be linearized: by the processor, or in process by libqpdf where there is
// none. A file whose linearization fails is delivered as written, with NotLinearizedText as a warning.
bool CanLinearize();
inline constexpr const char* NotLinearizedText = "Dokument wurde nicht linearisiert.";
// Why, when the processor joins: its join writes the file as it is.
inline constexpr const char* ProcessorJoinNotLinearizedText =
    "Der PDF-Prozessor linearisiert die Dateien nicht, die er zusammenführt.";

// What the processor's join does not do of the options the user chose: it writes no PDF/A and keeps
// the version its documents give.
inline constexpr const char* ProcessorJoinNotPdfAText =
    "Der PDF-Prozessor schreibt kein PDF/A: die Datei ist ein gewöhnliches PDF ohne PDF/A-Kennung.";
inline constexpr const char* ProcessorJoinKeepsVersionText =
    "Der PDF-Prozessor ändert die PDF-Version nicht: die Datei behält die Version ihrer Dokumente.";
// The processor's code of an encryption method: 0 RC4 40 bit, 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256
// bit, -1 chosen by the file's PDF version.
int ProcessorEncryption(TEncryptionMethod method);

// The error of an output that no trash took before the new file would take its name (the old file then
// stays, the new one is dropped), with the reasons of the trashes tried.
inline constexpr const char* OutputNotTrashedText =
    "Die vorhandene Ausgabedatei konnte nicht in den Papierkorb verschoben werden: \"%s\" (%s)";

// The error of a run that has no engine to run on.
inline constexpr const char* EngineNotAvailableText =
    "Die PDF-Engine ist in diesem Programm nicht verfügbar (PDF engine not available)";
inline constexpr const char* ProcessorNotAvailableText =
    "Der PDF-Prozessor des PDF-Druckers ist nicht verfügbar (PDF processor not available)";
