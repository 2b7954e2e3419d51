// The PDF processor server that comes with the virtual printer: join, encrypt, decrypt, linearize and
// document information on existing PDF files. This build serves it in process on libqpdf, so passwords
// never travel on a command line or a bus.
//
// A version of the processor counts as installed when the printer of the same version is registered
// in the settings registry (the printer server registers the versions it serves), since both come
// with one installation; Connect raises for any other version.
//
// Every operation raises Exception with the server's error text on failure. Input and output may name
// the same file: each operation writes a new file beside its output that replaces the output only when
// it is complete, so a failed step leaves its target as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Platform/Registry.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

// The bound server version; ptUnknown while unbound.
enum class TPdfProcessorType : uint8_t {
  ptUnknown,
  ptProcessor60,
  ptProcessor62,
  ptProcessor629,
  ptProcessor6216,
  ptProcessor63,
  ptProcessor6321,
  ptProcessor6323,
  ptProcessor70,
  ptProcessor701,
  ptProcessor702,
  ptProcessor703
};

// The printer version (a position in vendrel::kServerVersions) installed with a processor version.
int PrinterVersionOfProcessor(TPdfProcessorType type);

// Called after each input of a join has been taken in (error empty) or left out (error says why), with
// what of it the join does not carry; false stops the join at once, without writing anything.
using TMergeItemEvent =
    std::function<bool(size_t index, const std::string& error, const TQpdfMergeLoss& loss)>;

// What a join's file gets in the write that makes it (so that nothing of it is ever on disk otherwise),
// and how it takes the output's name.
struct TProcessorJoinFile {
  // The document information's entries ("/Title" and its text); none: as the join made it.
  std::vector<std::pair<std::string, std::string>> Info;
  // The encryption, as Encrypt's arguments say it; none: the file is plain.
  struct TEncryption {
    std::string UserPassword, OwnerPassword;
    int32_t Encryption = -1;
    uint32_t Privileges = 0;
  };
  std::optional<TEncryption> Encryption;
  // Called with a name under which the complete new file can be read, before it takes the output's
  // name; false keeps the output as it was (the file is dropped, no error).
  std::function<bool(const std::string& written)> BeforeCommit;
  // Takes away a file the new one replaced, as TAtomicWriteOptions::KeepReplaced (Common/AtomicFile.h).
  std::function<std::function<void()>(const TReplacedFile& replaced)> KeepReplaced;
};

class IPdfProcessorServer {
 public:
  virtual ~IPdfProcessorServer() = default;
  // Raises when the server cannot serve under that printer name.
  virtual void Initialize(const std::string& printerName) = 0;
  virtual bool IsEncrypted(const std::string& inputFileName) = 0;
  virtual void Decrypt(const std::string& inputFileName, const std::string& outputFileName,
                       const std::string& password) = 0;
  // Joins the files in order into the output, of each the pages its range selects (Engine/PageRange.h;
  // none given or an empty text: every page). Without an item event the first failing input raises;
  // with one, a failing input is left out (none of its pages stay) and reported to it, with the pages it
  // has and the pages taken of it. An input whose file changes while the join runs (replaced, rewritten in
  // place) fails so: the join is made again without it, and every input is reported to the event anew.
  // The join is written once, in a new file in the output's folder that takes the output's name in one
  // step (file says what it gets and how); nothing of it is written before.
  virtual void MergeBatch(const std::vector<std::string>& inputFileNames, const std::string& outputFileName,
                          const TMergeItemEvent& onItem = nullptr,
                          const std::vector<std::string>& pageRanges = {},
                          const TProcessorJoinFile& file = {}) = 0;
  // cancelled (may be empty): asked while the copy is made; true stops it (EAbort), leaving no copy.
  virtual void Linearize(const std::string& inputFileName, const std::string& outputFileName,
                         const std::optional<std::string>& password,
                         const std::function<bool()>& cancelled = {}) = 0;
  // encryption: 0 RC4 40 bit, 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256 bit, -1 the best the file's PDF
  // version allows. privileges: the /P bits of every privilege granted (print, high-quality print,
  // modify, copy, annotate, fill forms, accessibility, assemble); the file grants what the method can
  // of them (processor_privileges::Granted).
  virtual void Encrypt(const std::string& inputFileName, const std::string& outputFileName,
                       const std::string& userPassword, const std::string& ownerPassword, int32_t encryption,
                       uint32_t privileges) = 0;
  virtual void SetDocumentInfo(const std::string& inputFileName, const std::string& outputFileName,
                               const std::string& title, const std::string& author,
                               const std::string& subject, const std::string& keywords) = 0;
};

// A linearized copy of the input, written beside the output by the linearizer (Linearizer.h) and put in
// place once complete. The password (the owner's) opens an encrypted input, whose copy keeps its
// encryption. cancelled (may be empty): true stops the copy at once (EAbort). Raises Exception with the
// reason when the input cannot be read or the copy cannot be written.
void LinearizePdfFile(const std::string& inputFileName, const std::string& outputFileName,
                      const std::string& password, const std::function<bool()>& cancelled = {});

// Where the client finds the server of each version.
class IPdfProcessorFactory {
 public:
  virtual ~IPdfProcessorFactory() = default;
  // Creates the server object of that version; raises Exception when it is not installed.
  virtual std::unique_ptr<IPdfProcessorServer> Connect(TPdfProcessorType type) = 0;
};

// The in-process server, installed as the registry says.
std::shared_ptr<IPdfProcessorFactory> MakeQpdfProcessorFactory(TRegistry registry = TRegistry());
