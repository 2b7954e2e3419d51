// The module "tallowin-qpdf.so": the processor's operations on libqpdf (QpdfOperations.h). It uses
// nothing of the program but that header, so that loading it brings no second copy of the program's
// own code.
#include "apps/joiner/QpdfOperations.h"

// Only the library's current smart pointers, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace {

// Sources held open by a join before its result is written out and read back, so that a join of many
// files keeps few files open.
constexpr size_t kMaxOpenSources = 64;

std::unique_ptr<QPDF> OpenPdfWith(const std::string& fileName, const std::string& password) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processFile(fileName.c_str(), password.c_str());
  return pdf;
}

// A password is text; the encryption of PDF 1.7 and before holds it in PDFDocEncoding, which is what is
// tried when the text as it is does not open the file.
std::unique_ptr<QPDF> OpenPdf(const std::string& fileName, const std::string& password = {}) {
  if (!std::filesystem::is_regular_file(fileName))
    throw std::runtime_error("Datei nicht gefunden: " + fileName);
  try {
    return OpenPdfWith(fileName, password);
  } catch (const QPDFExc& error) {
    std::string pdfDoc;
    if (error.getErrorCode() != qpdf_e_password || !QUtil::utf8_to_pdf_doc(password, pdfDoc) ||
        pdfDoc == password)
      throw;
    return OpenPdfWith(fileName, pdfDoc);
  }
}

// The password bytes of RC4 and AES 128 bit: the text in PDFDocEncoding.
std::string EncryptionPassword(const std::string& password) {
  std::string pdfDoc;
  if (!QUtil::utf8_to_pdf_doc(password, pdfDoc))
    throw std::runtime_error(
        "Das Kennwort enthält ein Zeichen, das diese Verschlüsselung nicht aufnehmen kann: nur AES 256 Bit "
        "nimmt "
        "jedes Zeichen auf");
  return pdfDoc;
}

// Some releases of the library write the "#" of a name as it is instead of "#23", so that a name such as
// "/Sp#23ot" is read back as another name and loses what refers to it (a spot colour, a graphics state
// of the content). Whether this one does is asked once.
bool WriterKeepsNumberSign() {
  static const bool keeps = QPDFObjectHandle::newName("/#").unparse() == "/#";
  return keeps;
}

// "#" as the three characters "#23": such a writer puts them out unchanged, which reads back as "#".
std::string EscapeNumberSigns(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size() + 8);
  for (char c : name)
    escaped += c == '#' ? std::string_view("#23") : std::string_view(&c, 1);
  return escaped;
}

// Rewrites every name holding a "#" (dictionary keys and name values, in every object and the
// trailer) in that form. Done once, right before the document is written for the last time. The walk
// follows direct objects only (each indirect one is visited from the object table), with a stack of
// its own, so its work is the size of the document.
void EscapeNumberSignsInNames(QPDF& pdf) {
  if (!WriterKeepsNumberSign()) return;
  std::vector<QPDFObjectHandle> pending = pdf.getAllObjects();
  pending.push_back(pdf.getTrailer());
  while (!pending.empty()) {
    QPDFObjectHandle object = pending.back();
    pending.pop_back();
    if (object.isStream()) object = object.getDict();
    if (object.isArray()) {
      const int count = object.getArrayNItems();
      for (int i = 0; i < count; ++i) {
        QPDFObjectHandle item = object.getArrayItem(i);
        if (item.isIndirect()) continue;
        if (item.isName() && item.getName().find('#') != std::string::npos)
          object.setArrayItem(i, QPDFObjectHandle::newName(EscapeNumberSigns(item.getName())));
        else if (item.isArray() || item.isDictionary())
          pending.push_back(item);
      }
    } else if (object.isDictionary()) {
      for (const std::string& key : object.getKeys()) {
        QPDFObjectHandle value = object.getKey(key);
        bool changed = false;
        if (!value.isIndirect()) {
          if (value.isName() && value.getName().find('#') != std::string::npos) {
            value = QPDFObjectHandle::newName(EscapeNumberSigns(value.getName()));
            changed = true;
          } else if (value.isArray() || value.isDictionary()) {
            pending.push_back(value);
          }
        }
        if (key.find('#') != std::string::npos) {
          object.removeKey(key);
          object.replaceKey(EscapeNumberSigns(key), value);
        } else if (changed) {
          object.replaceKey(key, value);
        }
      }
    }
  }
}

template <typename Configure>
void WritePdf(QPDF& pdf, const std::string& outputFileName, const IQpdfOperations::TWriteFile& writeFile,
              Configure configure) {
  EscapeNumberSignsInNames(pdf);
  writeFile(outputFileName, [&](const std::string& temporary) {
    QPDFWriter writer(pdf, temporary.c_str());
    configure(writer);
    writer.write();
  });
}

void WritePdf(QPDF& pdf, const std::string& outputFileName, const IQpdfOperations::TWriteFile& writeFile) {
  WritePdf(pdf, outputFileName, writeFile, [](QPDFWriter&) {});
}

// Appends every page of one source; a source that fails leaves none of its pages behind.
void AppendPages(QPDF& target, QPDF& source) {
  QPDFPageDocumentHelper targetPages(target);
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

// The strongest method a reader of the file's version knows: AES 256 bit from 1.7 on (and in PDF 2.0,
// which has no other), AES 128 bit at 1.6, RC4 128 bit at 1.4 and 1.5, RC4 40 bit below.
int VersionCompatibleEncryption(const std::string& version) {
  int major = 1, minor = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1) return 1;
  if (major >= 2 || (major == 1 && minor >= 7)) return 3;
  if (major == 1 && minor == 6) return 2;
  if (major == 1 && minor >= 4) return 1;
  return 0;
}

class TQpdfOperations : public IQpdfOperations {
 public:
  bool IsEncrypted(const std::string& input) override {
    if (!std::filesystem::is_regular_file(input)) throw std::runtime_error("Datei nicht gefunden: " + input);
    try {
      return OpenPdf(input)->isEncrypted();
    } catch (const QPDFExc& error) {
      if (error.getErrorCode() == qpdf_e_password) return true;  // a user password guards it
      throw;
    }
  }

  void Decrypt(const std::string& input, const std::string& output, const std::string& password,
               const TWriteFile& writeFile) override {
    std::unique_ptr<QPDF> pdf = OpenPdf(input, password);
    WritePdf(*pdf, output, writeFile, [](QPDFWriter& writer) { writer.setPreserveEncryption(false); });
  }

  void Merge(const std::vector<std::string>& inputs, const std::string& output,
             const std::function<bool(size_t, const std::string&)>& onItem,
             const std::function<std::string()>& temporaryFile, const TWriteFile& writeFile) override {
    // The first input that can be read is the base: its catalog, outline and information stay.
    std::unique_ptr<QPDF> base;
    std::vector<std::unique_ptr<QPDF>> sources;  // read from when the result is written
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string error;
      try {
        std::unique_ptr<QPDF> source = OpenPdf(inputs[i]);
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
      if (onItem && !onItem(i, error)) return;
      if (sources.size() >= kMaxOpenSources) {
        const std::string part = temporaryFile();
        WritePdf(*base, part, writeFile);
        sources.clear();
        base = OpenPdf(part);
      }
    }
    if (!base) throw std::runtime_error("Keines der Dokumente konnte gelesen werden.");
    WritePdf(*base, output, writeFile);
  }

  void Linearize(const std::string& input, const std::string& output, const std::string& password,
                 const TWriteFile& writeFile) override {
    // Opened with the owner password, the copy keeps the encryption it had.
    std::unique_ptr<QPDF> pdf = OpenPdf(input, password);
    WritePdf(*pdf, output, writeFile, [](QPDFWriter& writer) { writer.setLinearization(true); });
  }

  void Encrypt(const std::string& input, const std::string& output, const std::string& userPassword,
               const std::string& ownerPassword, int encryption, bool annotate, bool extract, bool modify,
               bool print, const TWriteFile& writeFile) override {
    std::unique_ptr<QPDF> pdf = OpenPdf(input);
    if (encryption < 0) encryption = VersionCompatibleEncryption(pdf->getPDFVersion());
    // AES 256 bit takes the text as UTF-8; the older methods in PDFDocEncoding.
    const std::string user = encryption == 3 ? userPassword : EncryptionPassword(userPassword);
    const std::string owner = encryption == 3 ? ownerPassword : EncryptionPassword(ownerPassword);
    WritePdf(*pdf, output, writeFile, [&](QPDFWriter& writer) {
      writer.setPreserveEncryption(false);
      if (encryption == 0)
        writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), print, modify, extract,
                                                 annotate);
      else if (encryption == 1)
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, extract, modify, annotate,
                                                 annotate, modify, print ? qpdf_r3p_full : qpdf_r3p_none);
      else if (encryption == 2)
        writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, extract, modify, annotate,
                                                 annotate, modify, print ? qpdf_r3p_full : qpdf_r3p_none,
                                                 true, true);
      else
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, extract, modify, annotate,
                                         annotate, modify, print ? qpdf_r3p_full : qpdf_r3p_none, true);
    });
  }

  void SetDocumentInfo(const std::string& input, const std::string& output,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       const TWriteFile& writeFile) override {
    std::unique_ptr<QPDF> pdf = OpenPdf(input);
    QPDFObjectHandle trailer = pdf->getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
      info = pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    for (const auto& [key, value] : entries)
      info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
    WritePdf(*pdf, output, writeFile);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IQpdfOperations* KvCreateQpdfOperations() {
  return new TQpdfOperations();
}
