// The virtual printer's PDF processor as the joining program sees it: the client's interface, the rules
// of its encryption, and where the processor and its join engine are made. Its join engine is a join
// engine as every other (JoinEngine.h).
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
#include "apps/joiner/Engines/JoinEngine.h"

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

// The processor as a join engine: each join runs on a worker thread of its own, as the built-in engine's
// does, with a processor the factory makes (raising ProcessorNotAvailableText when it makes none). Its
// join takes the request's inputs, known passwords, OCR, information, encryption, trash and check; the
// version, PDF/A and linearization it does not do (the runner says so). No split.
std::shared_ptr<IJoinEngine> CreateProcessorJoinEngine(
    std::function<std::unique_ptr<IPdfProcessor>()> factory);
std::unique_ptr<IPdfProcessor> CreatePdfProcessor();
// Whether the processor can be bound, to offer it as join engine.
bool PdfProcessorInstalled();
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

// The error of a join through the processor when none can be made.
inline constexpr const char* ProcessorNotAvailableText =
    "Der PDF-Prozessor des PDF-Druckers ist nicht verfügbar (PDF processor not available)";
