/*
 * Serves the processor interface inside the program with qpdf, while the registry decides which
 * versions count as installed. A factory checks the printer class of the wanted version and hands
 * out a server, which must get Initialize with the matching printer name before any other call.
 * The operations share one path: OpenPdf reads the input, the document is changed or the writer
 * configured, and WritePdf puts the finished file in place. Served wraps that path so that errors
 * of the library leave as Exception, the type the joining client expects while it looks for a
 * version.
 */
#include "apps/joiner/ProcessorServer.h"

// Only the library's current smart pointers, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>

#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "printer/Protocol.h"
#include "printer/VendrelConfig.h"

namespace {

// Sources held open by a join before its result is written out and read back, so that a join of many
// files keeps few files open.
constexpr size_t kMaxOpenSources = 64;

// An empty password opens unprotected documents and those with only an owner password; a user
// password makes processFile throw. Warnings are turned off before reading starts, as damaged
// files would otherwise print them. The QPDF object reads from its file on demand, so it must live
// until everything taken from it has been written.
std::unique_ptr<QPDF> OpenPdf(const std::string& fileName, const std::string& password = {}) {
  if (!std::filesystem::is_regular_file(fileName)) throw Exception("Datei nicht gefunden: " + fileName);
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processFile(fileName.c_str(), password.c_str());
  return pdf;
}

// Writes the document beside the output and puts it in place once complete.
template <typename Configure>
void WritePdf(QPDF& pdf, const std::string& outputFileName, Configure configure) {
  // The configuration has to be complete before write, and Commit comes last: when write throws,
  // Commit is not reached and the unfinished file never takes the output's name.
  TReplacingFile file(outputFileName);
  QPDFWriter writer(pdf, file.TempName().c_str());
  configure(writer);
  writer.write();
  file.Commit();
}

// Writes with qpdf's defaults, under which an encrypted document stays encrypted.
void WritePdf(QPDF& pdf, const std::string& outputFileName) {
  WritePdf(pdf, outputFileName, [](QPDFWriter&) {});
}

// qpdf's own errors carry the file and the place; others become ours.
template <typename Call>
auto Served(Call call) {
  // The first handler rethrows the same object, so a type derived from Exception survives; rebuilt
  // by the second handler it would be a plain Exception, and the client's ReportFailure looks at
  // the type.
  try {
    return call();
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& error) {
    throw Exception(error.what());
  }
}

// Appends every page of one source; a source that fails leaves none of its pages behind.
void AppendPages(QPDF& target, QPDF& source) {
  QPDFPageDocumentHelper targetPages(target);
  // The page count to go back to. If 3 pages were added to 10 before the failure, the loop removes
  // the pages at index 12, 11 and 10 and the target has its 10 pages again.
  const size_t before = targetPages.getAllPages().size();
  try {
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(source).getAllPages())
      targetPages.addPage(page, false);
  } catch (...) {
    std::vector<QPDFPageObjectHelper> pages = targetPages.getAllPages();
    for (size_t i = pages.size(); i > before; --i)
      targetPages.removePage(pages[i - 1]);
    throw;
  }
}

}  // namespace

// Needs no server object and therefore no Initialize; the server's Linearize ends here too. An
// empty password means none.
void LinearizePdfFile(const std::string& inputFileName, const std::string& outputFileName,
                      const std::string& password) {
  Served([&] {
    // Opened with the owner password, the copy keeps the encryption it had.
    std::unique_ptr<QPDF> pdf = OpenPdf(inputFileName, password);
    WritePdf(*pdf, outputFileName, [](QPDFWriter& writer) { writer.setLinearization(true); });
  });
}

namespace {

// One implementation for all processor versions: type_ only decides which printer name Initialize
// accepts.
class TQpdfProcessorServer : public IPdfProcessorServer {
 public:
  explicit TQpdfProcessorServer(TPdfProcessorType type) : type_(type) {}

  void Initialize(const std::string& printerName) override {
    // Relies on the order of the enum, in which the versions from 7.0 on follow the 6.x ones.
    const bool is7 = type_ >= TPdfProcessorType::ptProcessor70;
    if (printerName != (is7 ? "Korvalen Vendrel 7" : "Korvalen Vendrel 6"))
      throw Exception("Unbekannter Drucker: " + printerName);
    initialized_ = true;
  }

  bool IsEncrypted(const std::string& inputFileName) override {
    CheckInitialized();
    if (!std::filesystem::is_regular_file(inputFileName))
      throw Exception("Datei nicht gefunden: " + inputFileName);
    try {
      // A document that opens with the empty password can still be encrypted, by an owner password
      // alone, so opening it is not the answer yet.
      return OpenPdf(inputFileName)->isEncrypted();
    } catch (const QPDFExc& error) {
      if (error.getErrorCode() == qpdf_e_password) return true;  // a user password guards it
      throw Exception(error.what());
    }
  }

  void Decrypt(const std::string& inputFileName, const std::string& outputFileName,
               const std::string& password) override {
    CheckInitialized();
    Served([&] {
      std::unique_ptr<QPDF> pdf = OpenPdf(inputFileName, password);
      // Has to be said explicitly, since the writer would otherwise carry the encryption over into
      // the copy.
      WritePdf(*pdf, outputFileName, [](QPDFWriter& writer) { writer.setPreserveEncryption(false); });
    });
  }

  // onItem is called once for each input tried, with an empty text on success, and ends the batch
  // by returning false. Without onItem the first unreadable input ends it with an exception.
  void MergeBatch(const std::vector<std::string>& inputFileNames, const std::string& outputFileName,
                  const TMergeItemEvent& onItem) override {
    CheckInitialized();
    Served([&] {
      // The first input that can be read is the base: its catalog, outline and information stay.
      std::unique_ptr<QPDF> base;
      std::vector<std::unique_ptr<QPDF>> sources;  // read from when the result is written
      TTempFileManager temporaryFiles;
      for (size_t i = 0; i < inputFileNames.size(); ++i) {
        std::string error;
        try {
          std::unique_ptr<QPDF> source = OpenPdf(inputFileNames[i]);
          if (!base) {
            base = std::move(source);
          } else {
            AppendPages(*base, *source);
            sources.push_back(std::move(source));
          }
        } catch (const std::exception& e) {
          if (!onItem) throw;
          error = e.what();
        }
        // Leaves the lambda before the final write, so a stopped batch produces no output file.
        if (onItem && !onItem(i, error)) return;
        // The base and 64 sources are written out as one part, which becomes the new base. With
        // 200 readable files this happens after the 65th, 129th and 193rd, and the last 7 are
        // appended to the third part.
        if (sources.size() >= kMaxOpenSources) {
          const std::filesystem::path part = temporaryFiles.CreateTempFile();
          if (part.empty()) throw Exception("Temporäre Datei kann nicht erstellt werden.");
          WritePdf(*base, part.string());
          // Only after the part is written: the appended pages still take their stream data from
          // the sources.
          sources.clear();
          base = OpenPdf(part.string());
        }
      }
      // Reached with an empty list, or when every input failed and onItem let the batch go on.
      if (!base) throw Exception("Keines der Dokumente konnte gelesen werden.");
      WritePdf(*base, outputFileName);
    });
  }

  void Linearize(const std::string& inputFileName, const std::string& outputFileName,
                 const std::optional<std::string>& password) override {
    CheckInitialized();
    // LinearizePdfFile does its own error translation, so Served is not repeated here.
    LinearizePdfFile(inputFileName, outputFileName, password.value_or(""));
  }

  void Encrypt(const std::string& inputFileName, const std::string& outputFileName,
               const std::string& userPassword, const std::string& ownerPassword, int32_t encryption,
               int32_t annotationPerm, int32_t extractionPerm, int32_t modificationPerm,
               int32_t printingPerm) override {
    CheckInitialized();
    // Checked before anything is opened; the last branch below would otherwise take any other
    // number as the third method.
    if (encryption < 0 || encryption > 2) throw Exception("Unbekannte Verschlüsselung");
    Served([&] {
      std::unique_ptr<QPDF> pdf = OpenPdf(inputFileName);
      // A permission value of 0 grants, any other value refuses.
      const bool annotate = annotationPerm == 0, extract = extractionPerm == 0,
                 modify = modificationPerm == 0;
      const bool print = printingPerm == 0;
      WritePdf(*pdf, outputFileName, [&](QPDFWriter& writer) {
        writer.setPreserveEncryption(false);
        // Method 0 is revision 2 with four permissions, 1 is revision 3, and 2 is revision 4 with
        // AES and encrypted metadata. The later revisions know finer permissions, so modify also
        // governs page assembly and annotate also form filling; accessibility is always granted,
        // and printing is either full or none.
        if (encryption == 0)
          writer.setR2EncryptionParametersInsecure(userPassword.c_str(), ownerPassword.c_str(), print, modify,
                                                   extract, annotate);
        else if (encryption == 1)
          writer.setR3EncryptionParametersInsecure(userPassword.c_str(), ownerPassword.c_str(), true, extract,
                                                   modify, annotate, annotate, modify,
                                                   print ? qpdf_r3p_full : qpdf_r3p_none);
        else
          writer.setR4EncryptionParametersInsecure(userPassword.c_str(), ownerPassword.c_str(), true, extract,
                                                   modify, annotate, annotate, modify,
                                                   print ? qpdf_r3p_full : qpdf_r3p_none, true, true);
      });
    });
  }

  void SetDocumentInfo(const std::string& inputFileName, const std::string& outputFileName,
                       const std::string& title, const std::string& author, const std::string& subject,
                       const std::string& keywords) override {
    CheckInitialized();
    Served([&] {
      std::unique_ptr<QPDF> pdf = OpenPdf(inputFileName);
      QPDFObjectHandle trailer = pdf->getTrailer();
      QPDFObjectHandle info = trailer.getKey("/Info");
      // A missing entry comes back as a null object and fails this test as well. The new
      // dictionary must be hung into the trailer, or the entries below would not be part of the
      // file.
      if (!info.isDictionary()) {
        info = pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
      }
      // Replaces these four entries and leaves others in the dictionary alone. An empty text
      // overwrites the old value; it does not mean "keep".
      for (const auto& [key, value] : {std::pair("/Title", &title),
                                       {"/Author", &author},
                                       {"/Subject", &subject},
                                       {"/Keywords", &keywords}})
        info.replaceKey(key, QPDFObjectHandle::newUnicodeString(*value));
      WritePdf(*pdf, outputFileName);
    });
  }

 private:
  // Called first by each operation other than Initialize.
  void CheckInitialized() const {
    if (!initialized_) throw Exception("Der PDF-Prozessor ist nicht initialisiert.");
  }

  TPdfProcessorType type_;
  bool initialized_ = false;
};

class TQpdfProcessorFactory : public IPdfProcessorFactory {
 public:
  explicit TQpdfProcessorFactory(TRegistry registry) : registry_(std::move(registry)) {}

  // Throwing is how a version is reported as not installed: the client's ladder catches it and
  // goes on to the next older one.
  std::unique_ptr<IPdfProcessorServer> Connect(TPdfProcessorType type) override {
    const int printer = PrinterVersionOfProcessor(type);
    // Has to come before the version table is indexed, as -1 would turn into a huge size_t.
    if (printer < 0) throw Exception("Unbekannte Version des PDF-Prozessors");
    std::vector<std::string> missing;
    if (!CheckComClassesRegistered(registry_, {vendrel::kServerVersions[size_t(printer)].PrinterClass},
                                   missing))
      throw Exception(std::string("Klasse nicht registriert: ") +
                      vendrel::kServerVersions[size_t(printer)].Text);
    return std::make_unique<TQpdfProcessorServer>(type);
  }

 private:
  TRegistry registry_;
};

}  // namespace

int PrinterVersionOfProcessor(TPdfProcessorType type) {
  // The printer versions run 6.0, 6.1, 6.2, ...; there is no processor 6.1.
  const int ordinal = static_cast<int>(type);
  if (ordinal <= 0 || ordinal > static_cast<int>(TPdfProcessorType::ptProcessor703)) return -1;
  // Ordinal 1 gives 0 and ordinal 2 gives 2, so index 1, printer 6.1, is never returned; from 2 on
  // both numberings agree.
  return ordinal == 1 ? 0 : ordinal;
}

// The factory keeps the registry and asks it again on each Connect.
std::shared_ptr<IPdfProcessorFactory> MakeQpdfProcessorFactory(TRegistry registry) {
  return std::make_shared<TQpdfProcessorFactory>(std::move(registry));
}
