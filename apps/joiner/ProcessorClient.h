// The client of the virtual printer's PDF processor: binds the newest installed processor version and
// offers the joining program its second join engine (documents that are not PDF are printed to PDF
// first, encrypted PDFs decrypted first), document information, encryption and linearization.
//
// Progress and failures are reported as texts through OnStatus and OnError; every operation returns
// false on failure and keeps the reason in LastError. Intermediate files (decrypted copies, printed
// documents) are made exclusively in the user's private temporary folder and removed after the join.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/joiner/JoinEngine.h"
#include "apps/joiner/ProcessorServer.h"

class TBriscoProcessor : public IPdfProcessor {
 public:
  // (file, encrypted out): true when the handler answered.
  using TIsFileEncryptedEvent = std::function<bool(const std::string& fileName, bool& isEncrypted)>;
  // (file, decrypted copy to write, handled out).
  using TDecryptFileEvent =
      std::function<void(const std::string& fileName, const std::string& decryptedFile, bool& handled)>;
  // Prints a document into a PDF file; true on success.
  using TConvertToPdf = std::function<bool(const std::string& inputFile, const std::string& outputFile)>;

  // factory: nullptr uses the in-process server as the user's registry says.
  explicit TBriscoProcessor(std::shared_ptr<IPdfProcessorFactory> factory = nullptr);
  ~TBriscoProcessor() override;
  TBriscoProcessor(const TBriscoProcessor&) = delete;
  TBriscoProcessor& operator=(const TBriscoProcessor&) = delete;

  // Whether some processor version can be bound; reports nothing.
  static bool IsInstalled(std::shared_ptr<IPdfProcessorFactory> factory = nullptr);

  bool Active() const { return active_; }
  // Binding happens only on a change to true; false does not unbind.
  void SetActive(bool value);
  bool Activate() override;
  TPdfProcessorType ProcessorType() const { return type_; }

  bool MergeFiles(const TInputDocuments& inputs, const std::string& outputFile, bool abortOnError) override;
  std::vector<TMergeItemOutcome> InputOutcomes() const override { return outcomes_; }
  bool Linearize(const std::string& inputFile, const std::string& outputFile,
                 const std::string& password) override;
  bool EncryptFile(const std::string& inputFile, const std::string& outputFile,
                   const std::string& ownerPassword, const std::string& userPassword, uint32_t privileges,
                   TEncryptionMethod method) override;
  bool SetDocumentInfo(const std::string& inputFile, const std::string& outputFile, const std::string& title,
                       const std::string& author, const std::string& subject,
                       const std::string& keywords) override;
  std::string LastError() const override { return lastError_; }

  TIsFileEncryptedEvent OnIsFileEncrypted;
  TDecryptFileEvent OnDecryptFile;
  // Unset: documents are printed through the virtual printer.
  TConvertToPdf ConvertToPdf;

 private:
  void ReportStatus(const std::string& text);
  void ReportError(const std::string& text);
  void ReportWarning(const std::string& text);
  // A file the join takes: the input itself, its decrypted copy or the PDF it was printed to.
  struct TJoinedFile {
    std::string File;
    std::string Document;  // the input it comes from, for the texts
    bool Printed = false;
    size_t Input = 0;  // its place in the list
  };
  // Names what of the file the join did not carry (CatalogCopy.h gives the words); of a document printed
  // to PDF for the join only the signatures (JoinCarriedKeys.h).
  void ReportLoss(const TJoinedFile& joined, const TQpdfMergeLoss& loss);
  // The general error text with the exception's message.
  void ReportFailure(const std::exception& error);
  bool IsFileEncrypted(const std::string& fileName);
  bool DecryptToFile(const std::string& inputFile, const std::string& outputFile);
  // Prints the document (PrintWithPrinter) and tells OnPrinted.
  bool PrintToPdf(const std::string& inputFile, const std::string& outputFile);
  bool PrintWithPrinter(const std::string& inputFile, const std::string& outputFile);
  // The server's encryption arguments of what the owner asked; the same for a join and for EncryptFile.
  static TProcessorJoinFile::TEncryption EncryptionOf(const std::string& ownerPassword,
                                                      const std::string& userPassword, uint32_t privileges,
                                                      TEncryptionMethod method);
  // Activates, shows the status while the step runs; true when the step wrote its output.
  bool RunStep(const char* status, const std::string& outputFile, const std::function<void()>& step);
  bool MergeBatchFiles(const std::vector<TJoinedFile>& joined, const std::string& outputFile,
                       bool abortOnError, size_t& failed);

  std::shared_ptr<IPdfProcessorFactory> factory_;
  std::unique_ptr<IPdfProcessorServer> server_;
  TPdfProcessorType type_ = TPdfProcessorType::ptUnknown;
  bool active_ = false;
  std::string lastError_;
  std::vector<TMergeItemOutcome> outcomes_;  // of the last join
};

// Texts of the processor client.
inline constexpr const char* kProcessorCannotStartText =
    "\"Korvalen PDF-Prozessor\" konnte nicht initialisiert werden: \"%s\"\r\n"
    "Der \"Korvalen Vendrel 7\" muss korrekt installiert sein.";
inline constexpr const char* kProcessorErrorText =
    "\"Korvalen PDF-Prozessor\" Fehler.\r\nFehlermeldung: \"%s\"";
// A join that left documents out: how many of how many.
inline constexpr const char* kProcessorItemsFailedText =
    "%d von %d Dokumenten konnten nicht zusammengeführt werden.";
