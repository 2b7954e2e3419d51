// The client of the virtual printer's PDF processor: binds the newest installed processor version and
// offers the joining program its second join engine, document information, encryption and
// linearization. Its join takes each input by its content as the built-in engine does: encrypted PDFs
// are decrypted first (with the password the built-in engine would find), pictures become pages through
// the built-in engine, other documents are printed to PDF; the processor joins PDFs only. A PDF our reader
// had to mend, or one the processor's library cannot read, is joined as the built-in engine's join of it
// alone makes it (into a temporary file), so that both engines keep the same pages of it and say the same
// of them.
//
// Progress and failures are reported as texts through OnStatus and OnError; every operation returns
// false on failure and keeps the reason in LastError. Intermediate files (decrypted copies, printed
// documents, mended documents) are made exclusively in the user's private temporary folder and removed after
// the join.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/JoinPasswords.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Engines/Processor/ProcessorServer.h"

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
  // A file the join takes: the input itself, its decrypted copy, the PDF it was printed to, or the one the
  // built-in engine made of it (of pictures, of a damaged PDF).
  struct TJoinedFile {
    std::string File;
    std::string Document;  // the input it comes from, for the texts
    bool Made = false;     // made by the join (printed, or of pictures): its parts are the join's own
    size_t Input = 0;      // its place in the list
    // Made by the built-in engine with the input's range applied: joined whole.
    bool RangeApplied = false;
  };
  // What of the file the join did not carry (CatalogCopy.h gives the words); of a document printed to PDF
  // for the join only the signatures (JoinCarriedKeys.h).
  static std::vector<std::string> LossTexts(const TJoinedFile& joined, const TQpdfMergeLoss& loss);
  // The general error text with the exception's message, and the document it is about (unless empty or
  // named in the message).
  void ReportFailure(const std::exception& error, const std::string& document = {});
  // Whether the library reads the file as encrypted (OnIsFileEncrypted answers first); nullopt when the
  // library cannot read it (nothing said: our reader may mend it).
  std::optional<bool> LibraryEncryption(const std::string& fileName);
  // The password that opens the file for our reader, found as the built-in engine finds it (JoinPasswords.h):
  // empty for a file that opens without one, and for one our reader cannot read (the library may); nullopt
  // when none opens it (said, naming the file).
  std::optional<std::string> OpeningPassword(const std::string& inputFile, TJoinPasswords& passwords);
  // A plain copy of the encrypted file made by the library with the password; false when it failed (said).
  bool DecryptToFile(const std::string& inputFile, const std::string& outputFile,
                     const std::string& password);
  // What is found once of a PDF file however often the list names it (the same file, unchanged): whether
  // the library reads it as encrypted, the password that opens it, and its plain copy.
  struct TKnownPdf {
    std::optional<std::optional<bool>> Encryption;
    std::optional<std::string> Password;
    std::string Decrypted;
    bool DecryptedElsewhere = false;  // by OnDecryptFile
  };
  // The file the join takes of a PDF input (joined.File; joined holds its input): the input itself, or its
  // decrypted copy, with what our reader met in it said as the built-in engine says it; a file our reader
  // had to mend, or one the library cannot read, made by the built-in engine (JoinedByEngine), so that
  // both engines keep the same pages of it. false when none can be had (said, naming the input). What is
  // known of the file is taken from known, and what is found goes into it.
  bool PdfToJoin(const TInputDocument& input, TJoinPasswords& passwords,
                 const std::function<std::string()>& newTempFile, TJoinedFile& joined, TKnownPdf& known);
  // What PdfToJoin found of a file (by what it is, unchanged) for a range: the file the join takes and
  // what was said of it. A file the list names again is looked at once for each range, and the processor's
  // join takes the same file for every listing (and shares what its listings share).
  struct TPreparedPdf {
    std::string File;
    bool RangeApplied = false;
    std::vector<std::string> Warnings;
    int32_t Available = -1;  // the pages counted by the built-in engine's join of it, when it made the file
  };
  struct TPreparedPdfs {
    std::map<TInputIdentity, TKnownPdf> Files;
    std::map<std::pair<TInputIdentity, std::string>, TPreparedPdf> Ranges;
  };
  // PdfToJoin, once for each file and range (said again for every listing).
  bool PreparedPdfToJoin(const TInputDocument& input, TJoinPasswords& passwords,
                         const std::function<std::string()>& newTempFile, TJoinedFile& joined,
                         TPreparedPdfs& prepared);
  // The PDF made of a document that is neither PDF nor picture: by OnNeedPDFConversion (its file), else
  // printed into a new temporary file; "" when it could not be made (its error reported).
  std::string PdfOfDocument(const std::string& inputFile, const std::function<std::string()>& newTempFile);
  bool PrintWithPrinter(const std::string& inputFile, const std::string& outputFile);
  // The pages of a PDF or picture file its range selects, made by the built-in engine's join into the PDF
  // file (a PDF opened with the passwords), which says all it meets as that join says it; false when it
  // failed (its error reported) or a cancel came. outcome gets the pages (or pictures) the file holds.
  bool JoinedByEngine(const std::string& inputFile, const std::string& pageRange, const std::string& pdf,
                      TMergeItemOutcome& outcome, const std::vector<std::string>& passwords = {});
  bool IsCancelled() const { return Cancelled && Cancelled(); }
  // One scale for the whole join, which only moves on: its first half as the inputs are made ready, its
  // second as they are joined.
  void ReportProgress(size_t position, size_t total, bool joining);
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
  std::vector<TMergeItemOutcome> outcomes_;            // of the last join
  std::vector<std::string>* heardWarnings_ = nullptr;  // receives the warnings said while it is set
};

// Texts of the processor client. Each is one line, as every message of a run is (its two sentences
// apart by a blank): in a status line, or on standard error, a line break would cut it.
inline constexpr const char* kProcessorCannotStartText =
    "\"Korvalen PDF-Prozessor\" konnte nicht initialisiert werden: \"%s\" "
    "Der \"Korvalen Vendrel 7\" muss korrekt installiert sein.";
inline constexpr const char* kProcessorErrorText = "\"Korvalen PDF-Prozessor\" Fehler. Fehlermeldung: \"%s\"";
// A join that left documents out: how many of how many.
inline constexpr const char* kProcessorItemsFailedText =
    "%d von %d Dokumenten konnten nicht zusammengeführt werden.";
