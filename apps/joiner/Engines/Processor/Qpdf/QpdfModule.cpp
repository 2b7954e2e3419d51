// The module "tallowin-qpdf.so": the processor's operations on libqpdf (QpdfOperations.h). It uses
// nothing of the program but that header and two header-only helpers (the join's rule of what it carries,
// JoinCarriedKeys.h, and a stdio stream on a descriptor, StdioStream.h), so that loading it brings no
// second copy of the program's own code.
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

// Only the library's current smart pointers, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/StdioStream.h"

namespace {

// The input files a join holds open at once. What the join copies of an input's streams is read from
// its file when the join is written; the files beyond this number are closed (the one read longest ago
// first) and opened again when they are read, so that a join of any number of inputs is written in one
// pass with few files open. Fewer where the process may open few files (its limit of open files): at
// most a quarter of them, so that the output, the temporary files and the library keep theirs.
constexpr size_t kMaxOpenJoinFiles = 32;

size_t OpenJoinFilesBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxOpenJoinFiles;
  return std::clamp<size_t>(size_t(limit.rlim_cur / 4), 1, kMaxOpenJoinFiles);
}

class TJoinInputFile;

// The text that names an input changed while the join ran.
constexpr const char* kInputChanged = ": Die Datei wurde während der Zusammenführung geändert.";

// Raised when the join's file is written while an input changed: the join is made again without it.
class EJoinInputsChanged : public std::runtime_error {
 public:
  EJoinInputsChanged() : std::runtime_error("changed inputs") {}
};

// The input files of one join that are open, the one read last first, and the inputs whose files did
// not read the same again.
class TJoinInputFiles {
 public:
  // Opens the file when it is closed and closes the one read longest ago beyond the bound.
  void Touch(TJoinInputFile& file);
  void Forget(TJoinInputFile& file);
  // Closes the open file read longest ago; false when none is open.
  bool CloseOldest();
  // The files read so far, from their first read until they are let go.
  std::list<TJoinInputFile*>::iterator Known(TJoinInputFile& file) {
    return known_.insert(known_.end(), &file);
  }
  void Unknown(std::list<TJoinInputFile*>::iterator place) { known_.erase(place); }
  // Looks at every file read: one that is no longer what it was when first read is changed (Changed).
  void CheckUnchanged();
  // The input's file changed (or could not be read again) since the join first read it: what the join
  // read of it may be of two files. The library takes a read error for damage of the stream it reads and
  // goes on without its bytes, so the first error of each input is kept here.
  void Changed(size_t input, const std::string& error) { changed_.try_emplace(input, error); }
  const std::map<size_t, std::string>& ChangedInputs() const { return changed_; }
  void ThrowIfChanged() const {
    if (!changed_.empty()) throw EJoinInputsChanged();
  }

 private:
  const size_t bound_ = OpenJoinFilesBound();
  std::list<TJoinInputFile*> open_, known_;
  std::map<size_t, std::string> changed_;
};

// What identifies the contents of a file without reading them: a file rewritten in place keeps its
// device and inode, but not its size or its change time.
struct TFileIdentity {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, ModifiedNs = 0, ChangedNs = 0;
  auto operator<=>(const TFileIdentity&) const = default;
};

// Of the open file, or (descriptor -1) of the file of that name.
std::optional<TFileIdentity> IdentityOf(int descriptor, const std::string& name = {}) {
  struct stat info {};
  if ((descriptor >= 0 ? ::fstat(descriptor, &info) : ::stat(name.c_str(), &info)) != 0) return std::nullopt;
  return TFileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                       int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                       int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// An input file of a join read through TJoinInputFiles: its descriptor is open only while it is among
// the files read last, and read in blocks at the places asked (no seek of a stream, which asks the system
// each time), through a buffer it has while open. It is opened again by its name. What it reads must be
// what it read before: the file's identity is the one it had when first opened (after every block read,
// since a file rewritten in place keeps its descriptor), and a block read again holds the bytes it held.
// A file replaced or rewritten while the join runs would give other bytes at the places read before.
class TJoinInputFile : public InputSource {
 public:
  TJoinInputFile(std::shared_ptr<TJoinInputFiles> files, std::string name, size_t input)
      : files_(std::move(files)), name_(std::move(name)), input_(input) {}
  ~TJoinInputFile() override {
    if (descriptor_ >= 0) {
      files_->Forget(*this);
      ::close(descriptor_);
    }
    if (identity_) files_->Unknown(known_);
  }
  TJoinInputFile(const TJoinInputFile&) = delete;
  TJoinInputFile& operator=(const TJoinInputFile&) = delete;

  const std::string& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override {
    const qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : Size();
    if (offset < 0 ? base < -offset : base > std::numeric_limits<qpdf_offset_t>::max() - offset)
      throw QPDFSystemError(name_ + ": seek to " + std::to_string(offset), EINVAL);
    position_ = base + offset;
  }
  void rewind() override { position_ = 0; }
  size_t read(char* buffer, size_t length) override {
    last_offset = position_;
    size_t done = 0;
    while (done < length) {
      if (position_ < bufferStart_ || position_ - bufferStart_ >= qpdf_offset_t(buffered_)) {
        // Nothing lies at the end of the file or past it: the last block is not read again for that.
        if (identity_ && position_ >= identity_->Size) break;
        Fill();
        if (position_ < bufferStart_ || position_ - bufferStart_ >= qpdf_offset_t(buffered_)) break;
      }
      const size_t at = size_t(position_ - bufferStart_);
      const size_t count = std::min(length - done, buffered_ - at);
      std::memcpy(buffer + done, buffer_.data() + at, count);
      done += count;
      position_ += qpdf_offset_t(count);
    }
    return done;
  }
  void unreadCh(char) override {
    if (position_ > 0) --position_;
  }
  // As the library's file source does it: the place of the next end of line from here (the end of the
  // file when there is none), and reading goes on after it and the end-of-line characters that follow.
  qpdf_offset_t findAndSkipNextEOL() override {
    char chunk[4096];
    while (true) {
      const qpdf_offset_t start = position_;
      const size_t length = read(chunk, sizeof chunk);
      if (length == 0) return position_;
      const char* end = std::find_if(chunk, chunk + length, [](char c) { return c == '\r' || c == '\n'; });
      if (end == chunk + length) continue;
      const qpdf_offset_t found = start + (end - chunk);
      position_ = found + 1;
      for (char c = 0; read(&c, 1) == 1;)
        if (c != '\r' && c != '\n') {
          --position_;
          break;
        }
      return found;
    }
  }

 private:
  friend class TJoinInputFiles;
  static constexpr size_t kBufferSize = 65536;

  // An error reading the file: once it has been read, its input no longer reads as it did.
  template <typename Error>
  [[noreturn]] void Fail(const Error& error) {
    if (identity_) files_->Changed(input_, error.what());
    throw error;
  }
  [[noreturn]] void FailChanged() { Fail(std::runtime_error(name_ + kInputChanged)); }
  // The file still is what it was when first opened.
  void CheckIdentity(int descriptor) {
    const std::optional<TFileIdentity> now = IdentityOf(descriptor);
    if (!now) Fail(QPDFSystemError(name_, errno));
    if (!identity_) {
      identity_ = now;
      known_ = files_->Known(*this);
    } else if (!(*now == *identity_)) {
      FailChanged();
    }
  }
  // What is read of the file (also from its buffer, which asks the system nothing) is what the join read
  // first: the input is told changed when the file is no longer what it was.
  void CheckUnchanged() {
    const std::optional<TFileIdentity> now = IdentityOf(descriptor_, name_);
    if (!now || !(*now == *identity_)) files_->Changed(input_, name_ + kInputChanged);
  }
  void Open() {
    int descriptor;
    // Where the process has no descriptor left, the files of the join read longest ago give way.
    while ((descriptor = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && files_->CloseOldest()) {
    }
    if (descriptor < 0) Fail(QPDFSystemError("open " + name_, errno));
    try {
      CheckIdentity(descriptor);
    } catch (...) {
      ::close(descriptor);
      throw;
    }
    descriptor_ = descriptor;
  }
  // Closed, it holds no buffer either: a join of many inputs keeps one for each open file only.
  void Close() {
    ::close(descriptor_);
    descriptor_ = -1;
    std::vector<char>().swap(buffer_);
    buffered_ = 0;
  }
  qpdf_offset_t Size() {
    files_->Touch(*this);
    return qpdf_offset_t(identity_->Size);
  }
  // The buffer holds the block of the file the position lies in, as far as the file goes.
  // What could not be read stays out of the buffer.
  void Fill() {
    files_->Touch(*this);
    buffer_.resize(kBufferSize);
    buffered_ = 0;
    bufferStart_ = position_ - position_ % qpdf_offset_t(kBufferSize);
    size_t filled = 0;
    while (filled < kBufferSize) {
      const ssize_t count = ::pread(descriptor_, buffer_.data() + filled, kBufferSize - filled,
                                    off_t(bufferStart_ + qpdf_offset_t(filled)));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) Fail(QPDFSystemError(name_ + ": read", errno));
      if (count == 0) break;
      filled += size_t(count);
    }
    // Checked after the read: a write that came before it has changed the file's times.
    CheckIdentity(descriptor_);
    const uint64_t digest = std::hash<std::string_view>()(std::string_view(buffer_.data(), filled)) | 1;
    const auto [block, first] = blocksRead_.try_emplace(bufferStart_ / qpdf_offset_t(kBufferSize), digest);
    if (!first && block->second != digest) FailChanged();
    buffered_ = filled;
  }

  std::shared_ptr<TJoinInputFiles> files_;
  std::string name_;
  size_t input_;                                // the input's place in the join's list
  int descriptor_ = -1;                         // while open
  std::list<TJoinInputFile*>::iterator place_;  // in the open files, while open
  qpdf_offset_t position_ = 0;
  std::vector<char> buffer_;  // while open
  qpdf_offset_t bufferStart_ = 0;
  size_t buffered_ = 0;
  std::optional<TFileIdentity> identity_;       // as first opened
  std::list<TJoinInputFile*>::iterator known_;  // in the files read, once identified
  // A digest of each block read, by its number: a block read again must hold the same bytes.
  std::unordered_map<qpdf_offset_t, uint64_t> blocksRead_;
};

void TJoinInputFiles::Touch(TJoinInputFile& file) {
  if (file.descriptor_ >= 0) {
    open_.splice(open_.begin(), open_, file.place_);
    return;
  }
  file.Open();
  open_.push_front(&file);
  file.place_ = open_.begin();
  while (open_.size() > bound_)
    CloseOldest();
}

bool TJoinInputFiles::CloseOldest() {
  if (open_.empty()) return false;
  open_.back()->Close();
  open_.pop_back();
  return true;
}

void TJoinInputFiles::Forget(TJoinInputFile& file) {
  open_.erase(file.place_);
}

void TJoinInputFiles::CheckUnchanged() {
  for (TJoinInputFile* file : known_)
    file->CheckUnchanged();
}

// A document without pages, for a join that does not keep the catalog of its first input.
std::unique_ptr<QPDF> EmptyPdf() {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->emptyPDF();
  return pdf;
}

// The program's text strings (SetTextStrings); set once, before the first operation.
IQpdfOperations::TTextStrings& TextStrings() {
  static IQpdfOperations::TTextStrings textStrings;
  return textStrings;
}

// The text a string object holds.
std::string TextOf(QPDFObjectHandle string) {
  return TextStrings().Read ? TextStrings().Read(string.getStringValue()) : string.getUTF8Value();
}

// A string object holding the text.
QPDFObjectHandle NewTextString(const std::string& text) {
  return TextStrings().Write ? QPDFObjectHandle::newString(TextStrings().Write(text))
                             : QPDFObjectHandle::newUnicodeString(text);
}

// An input of a join: the join's files, and its place in the list.
struct TJoinInputOf {
  std::shared_ptr<TJoinInputFiles> Files;
  size_t Index = 0;
};

// joinInput (may be null): the file is read as that input of a join.
std::unique_ptr<QPDF> OpenPdfWith(const std::string& fileName, const std::string& password,
                                  const TJoinInputOf* joinInput) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  if (joinInput)
    pdf->processInputSource(std::make_shared<TJoinInputFile>(joinInput->Files, fileName, joinInput->Index),
                            password.c_str());
  else
    pdf->processFile(fileName.c_str(), password.c_str());
  return pdf;
}

// A password is text; the encryption of PDF 1.7 and before holds it in PDFDocEncoding, which is what is
// tried when the text as it is does not open the file.
std::unique_ptr<QPDF> OpenPdf(const std::string& fileName, const std::string& password = {},
                              const TJoinInputOf* joinInput = nullptr) {
  if (!std::filesystem::is_regular_file(fileName))
    throw std::runtime_error("Datei nicht gefunden: " + fileName);
  try {
    return OpenPdfWith(fileName, password, joinInput);
  } catch (const QPDFExc& error) {
    std::string pdfDoc;
    if (error.getErrorCode() != qpdf_e_password || !QUtil::utf8_to_pdf_doc(password, pdfDoc) ||
        pdfDoc == password)
      throw;
    return OpenPdfWith(fileName, pdfDoc, joinInput);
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

// verify (may be empty) raises when what was written must not take the output's name.
template <typename Configure>
void WritePdf(QPDF& pdf, const std::string& outputFileName, const IQpdfOperations::TWriteFile& writeFile,
              Configure configure, const std::function<void()>& verify = {}) {
  EscapeNumberSignsInNames(pdf);
  writeFile(outputFileName, [&](int descriptor) {
    // The output's own failures (a full disk) are raised as the system's error numbers, which the
    // program says in its words and the run's language; the library's texts are English.
    std::unique_ptr<FILE, int (*)(FILE*)> file(StdioStreamOver(descriptor, "wb"), &std::fclose);
    if (!file) throw std::system_error(errno, std::generic_category(), outputFileName);
    QPDFWriter writer(pdf, outputFileName.c_str(), file.get(), false);
    configure(writer);
    try {
      writer.write();
    } catch (const QPDFSystemError& error) {
      // A read of an input that failed on the way stays the library's error, which names the input.
      if (std::ferror(file.get()))
        throw std::system_error(error.getErrno(), std::generic_category(), outputFileName);
      throw;
    }
    if (verify) verify();
    // The writer does not look at what the stream's last writes came to (a full disk shows there).
    if (!CloseStdioStream(file.release()))
      throw std::system_error(errno, std::generic_category(), outputFileName);
  });
}

void WritePdf(QPDF& pdf, const std::string& outputFileName, const IQpdfOperations::TWriteFile& writeFile) {
  WritePdf(pdf, outputFileName, writeFile, [](QPDFWriter&) {});
}

// ---- Joining ----
//
// The first input that can be read is the base: its catalog stays, but for what the rule of
// JoinCarriedKeys.h does not carry of any input (what speaks for the base's pages alone is not applied to
// the whole join), and its description is made fit for the join. Every later input brings, as the
// built-in engine's join does, its pages with their annotations and form fields, its outline, its
// attachments and associated files, its layers (each group keeping what it shows and hides) and its page
// labels and its named destinations (under their own names, unless an earlier input holds the name);
// settings the join lacks are taken from it. What is not carried is reported by that rule, of every
// input. No input brings a signature value: it signs its own file's bytes.

// Objects one walk over an input's outline, form fields or actions looks at.
constexpr int64_t kMaxJoinWalk = 1000000;

using TObjGenSet = std::set<QPDFObjGen>;

bool IsNamed(QPDFObjectHandle object, const char* name) {
  return object.isName() && object.getName() == name;
}

// A value of a signed signature field.
bool IsSignatureValue(QPDFObjectHandle value) {
  if (!value.isDictionary()) return false;
  QPDFObjectHandle type = value.getKey("/Type");
  if (IsNamed(type, "/Sig") || IsNamed(type, "/DocTimeStamp")) return true;
  return value.hasKey("/ByteRange") && value.hasKey("/Contents");
}

// A copy in target of a value of source, with every object it refers to.
QPDFObjectHandle CopyValue(QPDF& target, QPDF& source, QPDFObjectHandle value) {
  if (value.isIndirect()) return target.copyForeignObject(value);
  if (!value.isArray() && !value.isDictionary()) return value.shallowCopy();
  return target.copyForeignObject(source.makeIndirectObject(value));
}

// A value's text with references followed, for comparing values of two documents; empty when it is
// too large to compare (such values count as different).
std::string ComparableText(QPDFObjectHandle value) {
  std::string text = value.unparseResolved();
  return text.size() > 65536 ? std::string() : text;
}

bool AlikeQpdfValues(QPDFObjectHandle a, QPDFObjectHandle b) {
  const std::string first = ComparableText(a);
  return !first.empty() && first == ComparableText(b);
}

// The dictionary (or array) under key in owner, a new direct one when there is none.
QPDFObjectHandle ContainerIn(QPDFObjectHandle owner, const char* key, bool array) {
  QPDFObjectHandle value = owner.getKey(key);
  if (array ? !value.isArray() : !value.isDictionary()) {
    value = array ? QPDFObjectHandle::newArray() : QPDFObjectHandle::newDictionary();
    owner.replaceKey(key, value);
  }
  return value;
}

QPDFObjectHandle DictionaryIn(QPDFObjectHandle owner, const char* key) {
  return ContainerIn(owner, key, false);
}

QPDFObjectHandle ArrayIn(QPDFObjectHandle owner, const char* key) {
  return ContainerIn(owner, key, true);
}

// Takes the values of the signed signature fields out of the document, naming each field; a widget
// that holds a value without being listed in the form loses it too. The form no longer asks for saves
// that keep signatures.
void StripSignatures(QPDF& pdf, std::vector<std::string>& names) {
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  int64_t budget = kMaxJoinWalk;
  TObjGenSet seen;
  if (form.isDictionary()) {
    std::vector<std::pair<QPDFObjectHandle, std::string>> pending;
    QPDFObjectHandle fields = form.getKey("/Fields");
    for (int i = fields.isArray() ? fields.getArrayNItems() : 0; i-- > 0;)
      pending.emplace_back(fields.getArrayItem(i), std::string());
    while (!pending.empty() && --budget >= 0) {
      auto [field, parent] = pending.back();
      pending.pop_back();
      if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) continue;
      std::string name = parent;
      if (QPDFObjectHandle partial = field.getKey("/T"); partial.isString())
        name = name.empty() ? TextOf(partial) : name + "." + TextOf(partial);
      if (IsSignatureValue(field.getKey("/V"))) {
        names.push_back(name);
        field.removeKey("/V");
      }
      QPDFObjectHandle kids = field.getKey("/Kids");
      for (int i = kids.isArray() ? kids.getArrayNItems() : 0; i-- > 0;)
        pending.emplace_back(kids.getArrayItem(i), name);
    }
    if (QPDFObjectHandle flags = form.getKey("/SigFlags");
        flags.isInteger() && (flags.getIntValue() & ~1) != 0)
      form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(flags.getIntValue() & 1));
  }
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
      if (QPDFObjectHandle annot = annots.getArrayItem(i);
          annot.isDictionary() && IsSignatureValue(annot.getKey("/V")))
        annot.removeKey("/V");
  }
}

// The named destinations of a document (its /Dests dictionary and its /Names /Dests tree), looked up one
// name at a time. Nothing here walks the outline: a lookup that first built the outline's tree would
// follow a looping outline without end.
class TNamedDestinations {
 public:
  explicit TNamedDestinations(QPDF& pdf) : pdf_(pdf) {}

  // The destination of a name (a name object in /Dests, a string in the tree); null when there is none
  // or the tree cannot be read.
  QPDFObjectHandle Lookup(QPDFObjectHandle name) {
    try {
      if (name.isName()) {
        QPDFObjectHandle dests = pdf_.getRoot().getKey("/Dests");
        return dests.isDictionary() ? dests.getKey(name.getName()) : QPDFObjectHandle::newNull();
      }
      if (!treeLooked_) {
        treeLooked_ = true;
        QPDFObjectHandle names = pdf_.getRoot().getKey("/Names");
        QPDFObjectHandle root = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
        if (root.isDictionary()) tree_.emplace(root, pdf_);
      }
      QPDFObjectHandle found;
      if (name.isString() && tree_ && tree_->findObject(name.getUTF8Value(), found)) return found;
    } catch (const std::exception&) {
      // A damaged tree names nothing.
    }
    return QPDFObjectHandle::newNull();
  }

  QPDF& Document() { return pdf_; }

 private:
  QPDF& pdf_;
  std::optional<QPDFNameTreeObjectHelper> tree_;
  bool treeLooked_ = false;
};

// The explicit destination a destination value of the document stands for (an array, or a name its
// named destinations give, also through a dictionary's /D); null when there is none. A page given by
// its number (0-based, as some writers do for destinations in their own file) becomes that page.
QPDFObjectHandle ExplicitDestination(TNamedDestinations& names, QPDFObjectHandle value) {
  for (int step = 0; step < 4 && !value.isArray(); ++step) {
    if (value.isName() || value.isString())
      value = names.Lookup(value);
    else if (value.isDictionary())
      value = value.getKey("/D");
    else
      break;
  }
  if (!value.isArray() || value.getArrayNItems() == 0) return QPDFObjectHandle::newNull();
  if (QPDFObjectHandle page = value.getArrayItem(0); page.isInteger()) {
    const std::vector<QPDFObjectHandle>& pages = names.Document().getAllPages();
    const long long index = page.getIntValue();
    if (index < 0 || size_t(index) >= pages.size()) return QPDFObjectHandle::newNull();
    value = value.shallowCopy();
    value.setArrayItem(0, pages[size_t(index)]);
  }
  return value;
}

// A destination value that is not yet an explicit destination naming its page object.
bool NotExplicit(QPDFObjectHandle dest) {
  return dest.isName() || dest.isString() ||
         (dest.isArray() && dest.getArrayNItems() > 0 && dest.getArrayItem(0).isInteger());
}

// Links and go-to actions of the document's annotations that name their destination get it explicitly
// (before the pages are copied, so that the copies lead to the copied pages): /Dest, and the /D of each
// GoTo action of /A, /AA and the actions that follow them along /Next.
void MakeDestinationsExplicit(QPDF& pdf) {
  TNamedDestinations outlines(pdf);
  int64_t budget = kMaxJoinWalk;
  TObjGenSet seen;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems() && budget > 0; ++i) {
      QPDFObjectHandle annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      if (QPDFObjectHandle dest = annot.getKey("/Dest"); NotExplicit(dest))
        if (QPDFObjectHandle explicitDest = ExplicitDestination(outlines, dest); explicitDest.isArray())
          annot.replaceKey("/Dest", explicitDest);
      std::vector<QPDFObjectHandle> actions{annot.getKey("/A")};
      if (QPDFObjectHandle additional = annot.getKey("/AA"); additional.isDictionary())
        for (const std::string& key : additional.getKeys())
          actions.push_back(additional.getKey(key));
      while (!actions.empty() && --budget >= 0) {
        QPDFObjectHandle action = actions.back();
        actions.pop_back();
        if (action.isArray()) {
          for (int j = 0; j < action.getArrayNItems(); ++j)
            actions.push_back(action.getArrayItem(j));
          continue;
        }
        if (!action.isDictionary() || (action.isIndirect() && !seen.insert(action.getObjGen()).second))
          continue;
        QPDFObjectHandle dest = action.getKey("/D");
        if (IsNamed(action.getKey("/S"), "/GoTo") && NotExplicit(dest))
          if (QPDFObjectHandle explicitDest = ExplicitDestination(outlines, dest); explicitDest.isArray())
            action.replaceKey("/D", explicitDest);
        actions.push_back(action.getKey("/Next"));
      }
    }
  }
}

// Takes off the document what a join does not carry, by the rule both engines follow
// (JoinCarriedKeys.h), and names it in parts: the keys of its catalog and of its /Names, and those of its
// pages.
void TakeOffUncarried(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages,
                      std::vector<std::string>& parts) {
  QPDFObjectHandle catalog = pdf.getRoot();
  for (const std::string& key : catalog.getKeys())
    if (!join_keys::Listed(join_keys::kCarriedCatalogKeys, std::string_view(key).substr(1)) &&
        !join_keys::Listed(join_keys::kSettingCatalogKeys, std::string_view(key).substr(1))) {
      catalog.removeKey(key);
      parts.push_back(key);
    }
  if (QPDFObjectHandle names = catalog.getKey("/Names"); names.isDictionary())
    for (const std::string& key : names.getKeys())
      if (!join_keys::Listed(join_keys::kCarriedNamesKeys, std::string_view(key).substr(1))) {
        names.removeKey(key);
        parts.push_back("/Names" + key);
      }
  for (const QPDFPageObjectHelper& page : pages) {
    QPDFObjectHandle dictionary = page.getObjectHandle();
    for (const std::string_view key : join_keys::kDroppedPageKeys) {
      const std::string name = "/" + std::string(key);
      if (!dictionary.hasKey(name)) continue;
      dictionary.removeKey(name);
      if (std::find(parts.begin(), parts.end(), "/Page" + name) == parts.end())
        parts.push_back("/Page" + name);
    }
  }
}

// The indirect actions of an outline kept so far (KeptOutlineAction), by object: what is kept of each
// (null when nothing) and the parts cut from it.
struct TKeptAction {
  QPDFObjectHandle Kept;
  std::vector<std::string> Cut;
};
using TKeptActions = std::map<QPDFObjGen, TKeptAction>;

void NoteParts(std::vector<std::string>& parts, const std::vector<std::string>& more) {
  for (const std::string& part : more)
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
}

// The action of an outline item of the document owner as the join keeps it, with the actions that follow
// it along /Next (one dictionary or an array of them): the kinds of join_keys::kCarriedOutlineActions, each
// a copy of its own (an action another place shares stays as it is there). An action of another kind
// goes with the actions after it, its kind noted in parts ("/Outlines/A/JavaScript"). With outlines, a
// GoTo leads to its page by an explicit destination, and goes with what follows it when it leads nowhere.
// An action met before on the chain ends it there. An indirect action is kept once for all items (kept),
// as an indirect object of owner, so that items sharing a long chain cost it once. Null when nothing is
// kept.
QPDFObjectHandle KeptOutlineAction(QPDF& owner, QPDFObjectHandle action, TNamedDestinations* outlines,
                                   TKeptActions& kept, TObjGenSet& seen, int& budget,
                                   std::vector<std::string>& parts) {
  const bool indirect = action.isIndirect();
  if (indirect)
    if (const auto known = kept.find(action.getObjGen()); known != kept.end()) {
      NoteParts(parts, known->second.Cut);
      return known->second.Kept;
    }
  if (!action.isDictionary() || (indirect && !seen.insert(action.getObjGen()).second))
    return QPDFObjectHandle::newNull();
  if (--budget < 0) {
    NoteParts(parts, {std::string(join_keys::kOutlineActionChainPart)});
    return QPDFObjectHandle::newNull();
  }
  QPDFObjectHandle kind = action.getKey("/S");
  if (!kind.isName()) return QPDFObjectHandle::newNull();
  std::vector<std::string> own;
  QPDFObjectHandle result = QPDFObjectHandle::newNull();
  if (!join_keys::Listed(join_keys::kCarriedOutlineActions, std::string_view(kind.getName()).substr(1))) {
    own.push_back(std::string(join_keys::kOutlineActionPart) + kind.getName().substr(1));
  } else {
    QPDFObjectHandle destination = outlines && IsNamed(kind, "/GoTo")
                                       ? ExplicitDestination(*outlines, action.getKey("/D"))
                                       : QPDFObjectHandle::newNull();
    if (!outlines || !IsNamed(kind, "/GoTo") ||
        (destination.isArray() && destination.getArrayItem(0).isPageObject())) {
      result = action.shallowCopy();
      result.removeKey("/Next");
      if (destination.isArray()) result.replaceKey("/D", destination);
      QPDFObjectHandle next = action.getKey("/Next");
      if (next.isArray()) {
        QPDFObjectHandle list = QPDFObjectHandle::newArray();
        for (int i = 0; i < next.getArrayNItems(); ++i)
          if (QPDFObjectHandle following =
                  KeptOutlineAction(owner, next.getArrayItem(i), outlines, kept, seen, budget, own);
              !following.isNull())
            list.appendItem(following);
        if (list.getArrayNItems() > 0) result.replaceKey("/Next", list);
      } else if (QPDFObjectHandle following =
                     KeptOutlineAction(owner, next, outlines, kept, seen, budget, own);
                 !following.isNull()) {
        result.replaceKey("/Next", following);
      }
    }
  }
  NoteParts(parts, own);
  if (indirect) {
    if (!result.isNull()) result = owner.makeIndirectObject(result);
    kept[action.getObjGen()] = {result, std::move(own)};
  }
  return result;
}

// Sets the /Count of every item of an outline (the root too) to the items it now shows: each child
// counts with the items it shows itself unless it is closed (a negative /Count), which stays so. The
// outline is a tree here (KeepCarriedOutline cut what leads back); an item met twice all the same ends its
// chain, so that the walk stays within the items.
void RecountOutline(QPDFObjectHandle root) {
  struct TFrame {
    QPDFObjectHandle Item;
    std::vector<QPDFObjectHandle> Children;
    size_t Next = 0;
    long long Shown = 0;
  };
  TObjGenSet met;
  const auto children = [&met](QPDFObjectHandle item) {
    std::vector<QPDFObjectHandle> list;
    for (QPDFObjectHandle child = item.getKey("/First");
         child.isDictionary() && (!child.isIndirect() || met.insert(child.getObjGen()).second);
         child = child.getKey("/Next"))
      list.push_back(child);
    return list;
  };
  std::vector<TFrame> stack;
  stack.push_back({root, children(root)});
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.Next < top.Children.size()) {
      QPDFObjectHandle child = top.Children[top.Next++];
      stack.push_back({child, children(child)});
      continue;
    }
    QPDFObjectHandle item = top.Item;
    const long long shown = top.Shown;
    stack.pop_back();
    QPDFObjectHandle before = item.getKey("/Count");
    const bool closed = !stack.empty() && before.isInteger() && before.getIntValue() < 0;
    if (shown == 0)
      item.removeKey("/Count");
    else
      item.replaceKey("/Count", QPDFObjectHandle::newInteger(closed ? -shown : shown));
    if (!stack.empty()) stack.back().Shown += 1 + (closed ? 0 : shown);
  }
}

// The outline of the join's first input keeps its items as they are, but for what a join does not carry
// of any input's outline: the actions it does not carry (KeptOutlineAction) and the items below the levels
// a copy follows, which parts names, and the links that lead back to an item met before (a loop, which
// a reader would follow without end). A destination that gives its page by number leads to that page.
void KeepCarriedOutline(QPDF& pdf, std::vector<std::string>& parts) {
  QPDFObjectHandle root = pdf.getRoot().getKey("/Outlines");
  if (!root.isDictionary()) return;
  TNamedDestinations names(pdf);
  int64_t budget = kMaxJoinWalk;
  TObjGenSet walked;
  if (root.isIndirect()) walked.insert(root.getObjGen());
  TKeptActions actionsKept;
  bool cut = false;
  // An item, its level (the top level is 1), and the item whose link (/First or /Next) leads to it.
  struct TPending {
    QPDFObjectHandle Item;
    int Level;
    QPDFObjectHandle Owner;
    const char* Link;
  };
  std::vector<TPending> pending{{root.getKey("/First"), 1, root, "/First"}};
  while (!pending.empty()) {
    TPending next = pending.back();
    pending.pop_back();
    QPDFObjectHandle item = next.Item;
    if (!item.isDictionary()) continue;
    const bool again = item.isIndirect() && walked.count(item.getObjGen()) > 0;
    const bool tooDeep = next.Level > join_keys::kMaxOutlineLevels;
    if (again || tooDeep || --budget < 0) {
      next.Owner.removeKey(next.Link);
      if (std::string_view(next.Link) == "/First") next.Owner.removeKey("/Last");
      if (tooDeep && !again) NoteParts(parts, {std::string(join_keys::kOutlineDepthPart)});
      cut = true;
      continue;
    }
    if (item.isIndirect()) walked.insert(item.getObjGen());
    if (QPDFObjectHandle dest = item.getKey("/Dest"); dest.isArray() && NotExplicit(dest))
      if (QPDFObjectHandle explicitDest = ExplicitDestination(names, dest); explicitDest.isArray())
        item.replaceKey("/Dest", explicitDest);
    if (QPDFObjectHandle action = item.getKey("/A"); action.isDictionary()) {
      std::vector<std::string> cutActions;
      TObjGenSet seen;
      int actions = join_keys::kMaxOutlineItemActions;
      QPDFObjectHandle kept = KeptOutlineAction(pdf, action, nullptr, actionsKept, seen, actions, cutActions);
      if (!cutActions.empty()) {
        if (kept.isNull())
          item.removeKey("/A");
        else
          item.replaceKey("/A", kept);
        NoteParts(parts, cutActions);
      }
    }
    pending.push_back({item.getKey("/Next"), next.Level, item, "/Next"});
    pending.push_back({item.getKey("/First"), next.Level + 1, item, "/First"});
  }
  if (cut) RecountOutline(root);
}

// The decoded data of a stream; False when it is no stream or its data cannot be decoded.
bool DecodedStreamData(QPDFObjectHandle stream, std::string& bytes) {
  if (!stream.isStream()) return false;
  try {
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
    bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Rewrites a description (/Metadata) in place through the program's XMP model (IQpdfOperations::
// TRewriteMetadata), unfiltered; False when it is no stream or does not read. Packets beside the first,
// which the rewrite leaves out, are named in loss (may be null).
bool RewriteMetadataStream(QPDFObjectHandle metadata, const IQpdfOperations::TRewriteMetadata& rewrite,
                           const IQpdfOperations::TInfoEntries* info, TQpdfMergeLoss* loss = nullptr) {
  std::string bytes;
  if (!DecodedStreamData(metadata, bytes)) return false;
  bool furtherPackets = false;
  const std::optional<std::string> rewritten = rewrite(bytes, info, &furtherPackets);
  if (rewritten && furtherPackets && loss) loss->Parts.emplace_back(join_keys::kFurtherXmpPacketsPart);
  if (!rewritten) return false;
  metadata.replaceStreamData(*rewritten, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  return true;
}

// The groups of /OCProperties that its default configuration hides.
TObjGenSet HiddenGroups(QPDFObjectHandle properties) {
  TObjGenSet hidden;
  QPDFObjectHandle groups = properties.getKey("/OCGs");
  QPDFObjectHandle configuration = properties.getKey("/D");
  if (!groups.isArray() || !configuration.isDictionary()) return hidden;
  if (IsNamed(configuration.getKey("/BaseState"), "/OFF"))
    for (int i = 0; i < groups.getArrayNItems(); ++i)
      if (groups.getArrayItem(i).isIndirect()) hidden.insert(groups.getArrayItem(i).getObjGen());
  for (const auto& [key, hide] : {std::pair{"/ON", false}, std::pair{"/OFF", true}}) {
    QPDFObjectHandle list = configuration.getKey(key);
    for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i) {
      if (!list.getArrayItem(i).isIndirect()) continue;
      if (hide)
        hidden.insert(list.getArrayItem(i).getObjGen());
      else
        hidden.erase(list.getArrayItem(i).getObjGen());
    }
  }
  return hidden;
}

// The named destinations of the join's first input that lead to none of its pages are left out, as
// those of every later input are, and named in names: a reader would follow them nowhere.
void DropDeadNamedDestinations(QPDF& pdf, std::vector<std::string>& names) {
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  TObjGenSet own;
  for (const QPDFObjectHandle& page : pages)
    own.insert(page.getObjGen());
  TNamedDestinations lookup(pdf);
  const auto dead = [&](QPDFObjectHandle value) {
    QPDFObjectHandle dest = ExplicitDestination(lookup, value);
    return !dest.isArray() || !own.count(dest.getArrayItem(0).getObjGen());
  };
  QPDFObjectHandle catalog = pdf.getRoot();
  try {
    if (QPDFObjectHandle dests = catalog.getKey("/Dests"); dests.isDictionary())
      for (const std::string& key : dests.getKeys())
        if (dead(dests.getKey(key))) {
          dests.removeKey(key);
          names.push_back(key.substr(1));
        }
    QPDFObjectHandle tree = catalog.getKey("/Names");
    tree = tree.isDictionary() ? tree.getKey("/Dests") : QPDFObjectHandle::newNull();
    if (!tree.isDictionary()) return;
    QPDFNameTreeObjectHelper helper(tree, pdf);
    std::vector<std::string> gone;
    int64_t budget = kMaxJoinWalk;
    for (auto item = helper.begin(); item != helper.end() && --budget >= 0; ++item)
      if (dead(item->second)) gone.push_back(item->first);
    for (const std::string& name : gone) {
      helper.remove(name);
      names.push_back(name);
    }
  } catch (const std::exception&) {
    // A tree damaged beyond what the library mends stays as it is.
  }
}

void SetEncryption(QPDFWriter& writer, const TQpdfEncryption& asked, const std::string& version);
void SetInfoEntries(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& entries,
                    const IQpdfOperations::TRewriteMetadata& rewriteMetadata);

// Mends the links from the document's form fields to the fields above them, which the library follows to
// tell which field a widget belongs to: a kid that names no /Parent (or a page for one) gets the field that
// lists it, so that a radio group whose buttons lack it stays one group rather than one for each button;
// and a /Parent that is the page tree or a page (no field) goes, also of a widget only a page lists, so
// that no copy takes the page tree for a field of its own.
void MendFieldParents(QPDF& pdf) {
  const auto noField = [](QPDFObjectHandle parent) {
    return parent.isDictionary() && (parent.isPagesObject() || parent.isPageObject());
  };
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
  int64_t budget = kMaxJoinWalk;
  TObjGenSet seen;
  // A field and the field whose /Kids list it (null for one of /Fields).
  std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> pending;
  for (int i = fields.isArray() ? fields.getArrayNItems() : 0; i-- > 0;)
    pending.emplace_back(fields.getArrayItem(i), QPDFObjectHandle::newNull());
  while (!pending.empty() && --budget >= 0) {
    auto [field, above] = pending.back();
    pending.pop_back();
    if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) continue;
    QPDFObjectHandle parent = field.getKey("/Parent");
    if (above.isIndirect() && (!parent.isDictionary() || noField(parent)))
      field.replaceKey("/Parent", above);
    else if (above.isNull() && noField(parent))
      field.removeKey("/Parent");
    QPDFObjectHandle kids = field.getKey("/Kids");
    for (int i = kids.isArray() ? kids.getArrayNItems() : 0; i-- > 0;)
      pending.emplace_back(kids.getArrayItem(i), field);
  }
  for (const QPDFObjectHandle& page : pdf.getAllPages()) {
    QPDFObjectHandle annots = QPDFObjectHandle(page).getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems() && --budget >= 0; ++i)
      if (QPDFObjectHandle annot = annots.getArrayItem(i);
          annot.isDictionary() && noField(annot.getKey("/Parent")))
        annot.removeKey("/Parent");
  }
}

// The pages of a source that the library could not read (a page object nested deeper than it goes reads
// as null) become empty pages of the size of the page before them, else after them, so that the join
// keeps its page count and says which pages it emptied (1-based, in the loss).
void EmptyUnreadablePages(QPDF& source, std::vector<QPDFPageObjectHelper> pages,
                          std::vector<int64_t>& emptied) {
  std::vector<size_t> unreadable;
  for (size_t i = 0; i < pages.size(); ++i)
    if (!pages[i].getObjectHandle().isDictionary()) unreadable.push_back(i);
  for (const size_t i : unreadable) {
    QPDFObjectHandle box = QPDFObjectHandle::parse("[0 0 612 792]");
    for (size_t j = i; j-- > 0;)
      if (pages[j].getObjectHandle().isDictionary()) {
        box = pages[j].getAttribute("/MediaBox", true);
        break;
      }
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    box.isArray() ? box.shallowCopy() : QPDFObjectHandle::parse("[0 0 612 792]"));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.replaceKey("/Contents", source.newStream(std::string()));
    source.replaceObject(pages[i].getObjectHandle().getObjGen(), page);
    emptied.push_back(int64_t(i) + 1);
  }
}

// ---- Files listed again ----
//
// A file the list names more than once (the same file, unchanged) is read once: its document stays open
// from its first listing to its last, so that the library, which keeps what it copied of a document,
// copies what the listings share (fonts, pictures, content streams, drawings of annotations) once, and
// every later copy refers to the first. What belongs to one copy (its pages and the page tree above them,
// their annotations, the form fields, go-to actions, and whatever leads to one of those) is made anew
// in the document before each later listing is copied: objects the library has not copied, which it then
// copies as a new document's. Memory and output so grow with the files, not with the lines of the list.

// The objects of the document reachable from its catalog that belong to one copy; nullopt when there are
// more than a walk looks at (such a file is then read anew for each listing).
std::optional<TObjGenSet> ObjectsOfOneCopy(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  std::map<QPDFObjGen, std::vector<QPDFObjGen>> referrers;
  TObjGenSet seen{root.getObjGen()};
  TObjGenSet roots{root.getObjGen()};
  std::vector<QPDFObjectHandle> pending{root};
  int64_t budget = kMaxJoinWalk;
  while (!pending.empty()) {
    QPDFObjectHandle object = pending.back();
    pending.pop_back();
    const QPDFObjGen holder = object.getObjGen();
    if (object.isDictionary() && IsNamed(object.getKey("/S"), "/GoTo")) roots.insert(holder);
    std::vector<QPDFObjectHandle> direct{object.isStream() ? object.getDict() : object};
    while (!direct.empty()) {
      if (--budget < 0) return std::nullopt;
      QPDFObjectHandle value = direct.back();
      direct.pop_back();
      const auto visit = [&](QPDFObjectHandle item) {
        if (item.isIndirect()) {
          referrers[item.getObjGen()].push_back(holder);
          if (seen.insert(item.getObjGen()).second) pending.push_back(item);
        } else if (item.isArray() || item.isDictionary()) {
          direct.push_back(item);
        }
      };
      if (value.isArray()) {
        for (int i = 0; i < value.getArrayNItems(); ++i)
          visit(value.getArrayItem(i));
      } else if (value.isDictionary()) {
        for (const std::string& key : value.getKeys())
          visit(value.getKey(key));
      }
    }
  }
  for (const QPDFObjectHandle& page : pdf.getAllPages()) {
    roots.insert(page.getObjGen());
    QPDFObjectHandle annots = QPDFObjectHandle(page).getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
      if (annots.getArrayItem(i).isIndirect()) roots.insert(annots.getArrayItem(i).getObjGen());
  }
  // The form's fields, each once.
  QPDFObjectHandle form = root.getKey("/AcroForm");
  std::vector<QPDFObjectHandle> fields;
  if (form.isDictionary() && form.getKey("/Fields").isArray()) fields.push_back(form.getKey("/Fields"));
  TObjGenSet walkedFields;
  while (!fields.empty()) {
    if (--budget < 0) return std::nullopt;
    QPDFObjectHandle list = fields.back();
    fields.pop_back();
    for (int i = 0; i < list.getArrayNItems(); ++i) {
      QPDFObjectHandle field = list.getArrayItem(i);
      if (!field.isIndirect() || !walkedFields.insert(field.getObjGen()).second) continue;
      roots.insert(field.getObjGen());
      if (field.isDictionary() && field.getKey("/Kids").isArray()) fields.push_back(field.getKey("/Kids"));
    }
  }
  TObjGenSet perCopy;
  std::vector<QPDFObjGen> marked(roots.begin(), roots.end());
  while (!marked.empty()) {
    const QPDFObjGen held = marked.back();
    marked.pop_back();
    if (!perCopy.insert(held).second) continue;
    if (const auto holders = referrers.find(held); holders != referrers.end())
      marked.insert(marked.end(), holders->second.begin(), holders->second.end());
  }
  return perCopy;
}

QPDFObjectHandle RenewedValue(QPDFObjectHandle value, const std::map<QPDFObjGen, QPDFObjectHandle>& renewed);

// The content of an object (a direct copy) with every reference to an object made anew replaced by one
// to its new version; containers are copied, so that the old and the new object share nothing.
QPDFObjectHandle RenewedContent(QPDFObjectHandle object,
                                const std::map<QPDFObjGen, QPDFObjectHandle>& renewed) {
  if (object.isArray()) {
    QPDFObjectHandle copy = QPDFObjectHandle::newArray();
    for (int i = 0; i < object.getArrayNItems(); ++i)
      copy.appendItem(RenewedValue(object.getArrayItem(i), renewed));
    return copy;
  }
  if (object.isDictionary()) {
    QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
    for (const std::string& key : object.getKeys())
      copy.replaceKey(key, RenewedValue(object.getKey(key), renewed));
    return copy;
  }
  return object.isIndirect() ? object.shallowCopy() : object;
}

// A value, a reference to an object made anew replaced by one to its new version.
QPDFObjectHandle RenewedValue(QPDFObjectHandle value, const std::map<QPDFObjGen, QPDFObjectHandle>& renewed) {
  if (!value.isIndirect()) return RenewedContent(value, renewed);
  const auto made = renewed.find(value.getObjGen());
  return made == renewed.end() ? value : made->second;
}

// An input file listed again, open from its first listing to its last.
class TListedPdf {
 public:
  TListedPdf(std::unique_ptr<QPDF> pdf, int listings) : pdf_(std::move(pdf)), listings_(listings) {}

  QPDF& Pdf() { return *pdf_; }
  // Counts a listing; false when none was left (the file is then read as one of its own).
  bool Take() { return listings_-- > 0; }
  bool Done() const { return listings_ <= 0; }
  // The listings copied so far.
  int Copies() const { return copies_; }

  // Before every listing but the first: what belongs to one copy made anew (its earlier version let go).
  // False when the file holds more than that look goes through.
  bool Renew() {
    if (!perCopy_ && !std::exchange(looked_, true)) perCopy_ = ObjectsOfOneCopy(*pdf_);
    if (!perCopy_) return false;
    QPDF& pdf = *pdf_;
    QPDFObjectHandle root = pdf.getRoot();
    std::map<QPDFObjGen, QPDFObjectHandle> renewed;
    for (const QPDFObjGen& og : *perCopy_)
      if (og != root.getObjGen()) {
        QPDFObjectHandle object = pdf.getObject(og);
        // A placeholder, which reads as no null: a dictionary drops a key whose value is null.
        renewed[og] = object.isStream() ? object.copyStream() : QPDFObjectHandle::newReserved(&pdf);
      }
    for (auto& [og, made] : renewed) {
      QPDFObjectHandle object = pdf.getObject(og);
      if (object.isStream())
        made.replaceDict(RenewedContent(object.getDict(), renewed));
      else
        pdf.replaceReserved(made, RenewedContent(object, renewed));
    }
    for (const std::string& key : root.getKeys())
      root.replaceKey(key, RenewedValue(root.getKey(key), renewed));
    // The earlier version is reached from nowhere now (a stream stays: its copy reads its data).
    TObjGenSet next{root.getObjGen()};
    for (const auto& [og, made] : renewed) {
      next.insert(made.getObjGen());
      if (!pdf.getObject(og).isStream()) pdf.replaceObject(og, QPDFObjectHandle::newNull());
    }
    perCopy_ = std::move(next);
    pdf.updateAllPagesCache();
    return true;
  }

  // A listing is being copied, after the copy took off the document what a join does not carry:
  // what the first copy took (the parts of the catalog, the signature values, the pages it emptied, all
  // 1-based) is told for every listing, as it was for the first. True for the first copy.
  bool Copying(TQpdfMergeLoss& loss, size_t partsBefore, size_t signaturesBefore,
               std::vector<int64_t>& emptied) {
    if (copies_++ == 0) {
      for (size_t i = partsBefore; i < loss.Parts.size(); ++i)
        if (!loss.Parts[i].starts_with("/Page/")) catalogParts_.push_back(loss.Parts[i]);
      signatures_.assign(loss.Signatures.begin() + std::ptrdiff_t(signaturesBefore), loss.Signatures.end());
      emptied_ = emptied;
      return true;
    }
    NoteParts(loss.Parts, catalogParts_);
    NoteParts(loss.Signatures, signatures_);
    emptied = emptied_;
    return false;
  }

 private:
  std::unique_ptr<QPDF> pdf_;
  int listings_;  // not yet taken
  int copies_ = 0;
  std::optional<TObjGenSet> perCopy_;
  bool looked_ = false;  // perCopy_ was looked for
  std::vector<std::string> catalogParts_;
  std::vector<std::string> signatures_;
  std::vector<int64_t> emptied_;
};

class TQpdfJoin {
 public:
  TQpdfJoin(std::unique_ptr<QPDF> base, const IQpdfOperations::TRewriteMetadata& rewriteMetadata,
            TQpdfMergeLoss& loss)
      : base_(std::move(base)), rewriteMetadata_(rewriteMetadata) {
    StripSignatures(*base_, loss.Signatures);
    MendFieldParents(*base_);
    // The base's catalog stays, but for what the join does not carry of any input: what speaks for the
    // base's pages alone is not applied to the whole join.
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*base_).getAllPages();
    EmptyUnreadablePages(*base_, pages, loss.EmptiedPages);
    TakeOffUncarried(*base_, pages, loss.Parts);
    QPDFObjectHandle root = base_->getRoot();
    // A page tree whose /Count is not the number of its pages: readers that go by the count show other
    // pages than the join holds, and the library adds no page to such a tree.
    if (QPDFObjectHandle tree = root.getKey("/Pages"); tree.isDictionary()) {
      QPDFObjectHandle count = tree.getKey("/Count");
      if (!count.isInteger() || count.getIntValue() != int64_t(pages.size()))
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(int64_t(pages.size())));
    }
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary() && form.hasKey("/XFA")) {
      form.removeKey("/XFA");
      loss.Parts.push_back("/AcroForm/XFA");
    }
    KeepCarriedOutline(*base_, loss.Parts);
    DropDeadNamedDestinations(*base_, loss.Destinations);
    if (rewriteMetadata_) RewriteBaseMetadata(loss);
    pages_ = int64_t(pages.size());
    AddLabels(*base_, 0, pages_);
    NoteVersion(*base_);
  }

  // Appends the pages of the source at the 0-based indexes (ascending) with what belongs to them; raises
  // when it cannot be read (none of its pages stay when the pages themselves could not be copied). listed:
  // the source is a file listed again (TListedPdf), copied again.
  void Append(QPDF& source, const std::vector<int64_t>& selected, TQpdfMergeLoss& loss,
              TListedPdf* listed = nullptr);
  int64_t PageCount() const { return pages_; }
  // Writes the join (its labels and version set) through writeFile, with finish applied to it; verify
  // raises when the file written must not take the output's name.
  void Write(const std::string& output, const IQpdfOperations::TWriteFile& writeFile,
             const TQpdfJoinFinish& finish, const std::function<void()>& verify);

 private:
  void AddLabels(QPDF& source, int64_t first, int64_t count);
  // The labels of the pages taken of a source (its 0-based indexes), from first on.
  void AddLabels(QPDF& source, int64_t first, const std::vector<int64_t>& taken);
  void NoteVersion(QPDF& source);
  // The base's description, made fit for the join; one that does not read goes, named.
  void RewriteBaseMetadata(TQpdfMergeLoss& loss);
  void AppendPages(const std::vector<QPDFPageObjectHelper>& pages,
                   std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>& copied, QPDF& source,
                   TQpdfMergeLoss& loss);
  // The annotations of the source's pages onto their copies (pairs of source and copied page), with
  // their form fields, which join the join's form (renamed where it holds their names, noted in loss).
  void AppendAnnotations(std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>& copied, QPDF& source,
                         TQpdfMergeLoss& loss);
  void AddFields(const std::vector<QPDFObjectHandle>& newFields, TQpdfMergeLoss& loss);
  // The fields of the source's form that no page of it shows (an invisible signature, a field kept for
  // calculations) join the join's form, as the built-in engine's join keeps them.
  void AppendUnplacedFields(QPDF& source, TQpdfMergeLoss& loss);
  void AppendOutline(QPDF& source, TQpdfMergeLoss& loss);
  // The copies of the items of one level, from first along /Next, under parent; count receives the
  // number of visible items they hold, namesPage whether one of them or below them leads to a page, and
  // parts the kinds of actions cut from them.
  std::vector<QPDFObjectHandle> CopyOutlineLevel(QPDF& source, TNamedDestinations& outlines,
                                                 QPDFObjectHandle first, QPDFObjectHandle parent, int depth,
                                                 int& count, bool& namesPage,
                                                 std::vector<std::string>& parts);
  void AppendAttachments(QPDF& source);
  void AppendNamedDestinations(QPDF& source, const TObjGenSet& sourcePages, TQpdfMergeLoss& loss);
  void AppendLayers(QPDF& source);
  void AppendSettings(QPDF& source, TQpdfMergeLoss& loss);
  void AppendFormEntries(QPDF& source, TQpdfMergeLoss& loss);
  // Draws the fields of the forms that ask for it where the source's fields meet the join's.
  void DrawFieldsWhereFormsMeet(QPDF& source);
  // The source's description, made fit for the join, when the join has none yet (the base had none).
  void AppendMetadata(QPDF& source, TQpdfMergeLoss& loss);

  std::unique_ptr<QPDF> base_;
  std::unique_ptr<QPDFAcroFormDocumentHelper> targetForm_;  // made on the first annotations appended
  IQpdfOperations::TRewriteMetadata rewriteMetadata_;
  int64_t pages_ = 0;
  // The /Nums entries of the join's labels, as text: the sources they come from are let go before the
  // join is written.
  std::vector<std::string> labels_;
  bool labelled_ = false;
  PDFVersion version_{1, 3, 0};  // the highest of the inputs
  TObjGenSet outlineSeen_;
  int64_t outlineBudget_ = kMaxJoinWalk;
  TKeptActions outlineActions_;  // of the source whose outline is copied
  TObjGenSet takenPages_;        // the pages taken of the source being appended
  // The names at the top of the join's form and the fields it lists, kept as inputs add fields (read
  // from the form when the first input adds some), so that each input costs its own fields only.
  bool fieldsKnown_ = false;
  std::set<std::string> fieldNames_;
  TObjGenSet listedFields_;
};

// A version of the text "major.minor".
PDFVersion ParsedVersion(const std::string& text, int extensionLevel) {
  int major = 1, minor = 3;
  std::sscanf(text.c_str(), "%d.%d", &major, &minor);
  return PDFVersion(major, minor, extensionLevel);
}

void TQpdfJoin::NoteVersion(QPDF& source) {
  version_.updateIfGreater(ParsedVersion(source.getPDFVersion(), source.getExtensionLevel()));
  // An update raises the version in the catalog without rewriting the header.
  if (QPDFObjectHandle catalogVersion = source.getRoot().getKey("/Version"); catalogVersion.isName())
    version_.updateIfGreater(ParsedVersion(catalogVersion.getName().substr(1), 0));
}

void TQpdfJoin::RewriteBaseMetadata(TQpdfMergeLoss& loss) {
  QPDFObjectHandle root = base_->getRoot();
  if (!root.hasKey("/Metadata") ||
      RewriteMetadataStream(root.getKey("/Metadata"), rewriteMetadata_, nullptr, &loss))
    return;
  root.removeKey("/Metadata");
  loss.Parts.push_back("/Metadata");
}

void TQpdfJoin::AppendMetadata(QPDF& source, TQpdfMergeLoss& loss) {
  QPDFObjectHandle root = base_->getRoot();
  QPDFObjectHandle metadata = source.getRoot().getKey("/Metadata");
  if (!rewriteMetadata_ || root.hasKey("/Metadata") || metadata.isNull()) return;
  // A stream of the join's own, which the rewrite changes: the source's may describe more than it.
  std::string bytes;
  QPDFObjectHandle copy;
  if (DecodedStreamData(metadata, bytes)) {
    copy = base_->newStream(bytes);
    copy.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    copy.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  }
  if (!copy.isInitialized() || !RewriteMetadataStream(copy, rewriteMetadata_, nullptr, &loss)) {
    loss.Parts.push_back("/Metadata");
    return;
  }
  root.replaceKey("/Metadata", copy);
}

void TQpdfJoin::AddLabels(QPDF& source, int64_t first, int64_t count) {
  if (count <= 0) return;
  QPDFPageLabelDocumentHelper labels(source);
  std::vector<QPDFObjectHandle> entries;
  if (labels.hasPageLabels()) {
    labelled_ = true;
    labels.getLabelsForPageRange(0, count - 1, first, entries);
  } else {
    // Pages without labels are numbered as they stand in the join, as a reader numbers them.
    entries.push_back(QPDFObjectHandle::newInteger(first));
    entries.push_back(QPDFObjectHandle::parse("<< /S /D /St " + std::to_string(first + 1) + " >>"));
  }
  for (QPDFObjectHandle& entry : entries)
    labels_.push_back(entry.unparseResolved());
}

void TQpdfJoin::AddLabels(QPDF& source, int64_t first, const std::vector<int64_t>& taken) {
  QPDFPageLabelDocumentHelper labels(source);
  if (!labels.hasPageLabels()) {
    AddLabels(source, first, int64_t(taken.size()));
    return;
  }
  // Each page taken keeps the label it has in its source.
  labelled_ = true;
  for (size_t k = 0; k < taken.size(); ++k) {
    QPDFObjectHandle label = labels.getLabelForPage(taken[k]);
    labels_.push_back(QPDFObjectHandle::newInteger(first + int64_t(k)).unparse());
    labels_.push_back(label.isDictionary() ? label.unparseResolved() : "<< >>");
  }
}

void TQpdfJoin::AppendPages(const std::vector<QPDFPageObjectHelper>& pages,
                            std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>& copied, QPDF& source,
                            TQpdfMergeLoss& loss) {
  QPDFPageDocumentHelper targetPages(*base_);
  const size_t before = base_->getAllPages().size();
  try {
    // The pages come first without their annotations, so that links among them find the copies.
    for (const QPDFPageObjectHelper& page : pages) {
      QPDFObjectHandle dictionary = page.getObjectHandle();
      QPDFObjectHandle annots = dictionary.getKey("/Annots");
      dictionary.removeKey("/Annots");
      targetPages.addPage(page, false);
      if (!annots.isNull()) dictionary.replaceKey("/Annots", annots);
      // The library's own list of the pages: the helper's would be made anew for every page.
      copied.emplace_back(dictionary, base_->getAllPages().back());
    }
    AppendAnnotations(copied, source, loss);
    AppendUnplacedFields(source, loss);
  } catch (...) {
    const std::vector<QPDFObjectHandle> pages = base_->getAllPages();
    for (size_t i = pages.size(); i > before; --i)
      targetPages.removePage(QPDFPageObjectHelper(pages[i - 1]));
    throw;
  }
}

void TQpdfJoin::AppendAnnotations(std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>& copied,
                                  QPDF& source, TQpdfMergeLoss& loss) {
  // The annotations of all the pages are copied in one go: a field whose widgets lie on several pages (a
  // radio group with a button on each, a text shown on every page) stays one field, as it is in its file.
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  std::vector<int> perPage;
  for (auto [from, to] : copied) {
    QPDFObjectHandle own = from.getKey("/Annots");
    int count = 0;
    for (int i = 0; own.isArray() && i < own.getArrayNItems(); ++i)
      if (QPDFObjectHandle annot = own.getArrayItem(i); annot.isDictionary()) {
        annots.appendItem(annot);
        ++count;
      }
    perPage.push_back(count);
  }
  if (annots.getArrayNItems() == 0) return;
  QPDFAcroFormDocumentHelper sourceForm(source);
  // The join's own helper is made once: making one reads every widget of the join, which for a join of
  // many inputs with fields would cost the square of their number. What the join adds it is not asked
  // about: the fields are listed in the form here (AddFields).
  if (!targetForm_) targetForm_ = std::make_unique<QPDFAcroFormDocumentHelper>(*base_);
  std::vector<QPDFObjectHandle> newAnnots, newFields;
  std::set<QPDFObjGen> oldFields;
  targetForm_->transformAnnotations(annots, newAnnots, newFields, oldFields, QPDFMatrix(), &source,
                                    &sourceForm);
  if (newAnnots.size() != size_t(annots.getArrayNItems()))
    throw std::runtime_error("Die Anmerkungen der Seiten konnten nicht übernommen werden.");
  size_t next = 0;
  for (size_t k = 0; k < copied.size(); ++k) {
    if (perPage[k] == 0) continue;
    const auto first = newAnnots.begin() + std::ptrdiff_t(next);
    copied[k].second.replaceKey(
        "/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(first, first + perPage[k])));
    next += size_t(perPage[k]);
  }
  AddFields(newFields, loss);
}

// The name a field is known by at the top of its form; empty when it has none.
std::string PartialName(QPDFObjectHandle field) {
  QPDFObjectHandle name = field.isDictionary() ? field.getKey("/T") : QPDFObjectHandle::newNull();
  return name.isString() ? TextOf(name) : std::string();
}

void TQpdfJoin::AddFields(const std::vector<QPDFObjectHandle>& newFields, TQpdfMergeLoss& loss) {
  if (newFields.empty()) return;
  QPDFObjectHandle fields = ArrayIn(DictionaryIn(base_->getRoot(), "/AcroForm"), "/Fields");
  std::set<std::string>& present = fieldNames_;
  TObjGenSet& listed = listedFields_;
  if (!fieldsKnown_) {
    fieldsKnown_ = true;
    for (int i = 0; i < fields.getArrayNItems(); ++i) {
      present.insert(PartialName(fields.getArrayItem(i)));
      if (fields.getArrayItem(i).isIndirect()) listed.insert(fields.getArrayItem(i).getObjGen());
    }
  }
  std::set<std::string> incoming, chosen;
  for (const QPDFObjectHandle& field : newFields)
    incoming.insert(PartialName(field));
  // A name the form holds already would make the two one field, sharing one value across both inputs:
  // it becomes the first of "name_2", "name_3", ... that neither the form nor the input uses, as the
  // built-in engine names it. Fields of one name in the input are one field there and stay so here.
  std::map<std::string, std::string> renamed;
  for (QPDFObjectHandle field : newFields) {
    if (field.isIndirect() && !listed.insert(field.getObjGen()).second) continue;
    const std::string name = PartialName(field);
    if (!name.empty() && present.count(name)) {
      auto [entry, added] = renamed.try_emplace(name);
      for (int n = 2; added && entry->second.empty(); ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (!present.count(candidate) && !incoming.count(candidate) && !chosen.count(candidate))
          entry->second = std::move(candidate);
      }
      if (added) loss.Renamed.emplace_back(name, entry->second);
      chosen.insert(entry->second);
      field.replaceKey("/T", NewTextString(entry->second));
    }
    fields.appendItem(field);
  }
  // Known to the inputs that follow (not before: fields of one name in this input are one field).
  present.insert(incoming.begin(), incoming.end());
  present.insert(chosen.begin(), chosen.end());
}

void TQpdfJoin::AppendUnplacedFields(QPDF& source, TQpdfMergeLoss& loss) {
  QPDFObjectHandle form = source.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
  if (!fields.isArray()) return;
  // The widgets on the source's pages, taken or not (a field on a page left out stays out with it), and
  // the fields above them along /Parent: a field whose /Kids leave out its widget is shown all the same.
  int64_t budget = kMaxJoinWalk;
  TObjGenSet placed;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(source).getAllPages()) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle node = annots.getArrayItem(i);
      while (node.isDictionary() && node.isIndirect() && --budget >= 0 &&
             placed.insert(node.getObjGen()).second)
        node = node.getKey("/Parent");
    }
  }
  std::vector<QPDFObjectHandle> unplaced;
  for (int i = 0; i < fields.getArrayNItems() && budget >= 0; ++i) {
    QPDFObjectHandle field = fields.getArrayItem(i);
    if (field.isDictionary() && field.isIndirect() && !placed.count(field.getObjGen()))
      unplaced.push_back(base_->copyForeignObject(field));
  }
  AddFields(unplaced, loss);
}

std::vector<QPDFObjectHandle> TQpdfJoin::CopyOutlineLevel(QPDF& source, TNamedDestinations& outlines,
                                                          QPDFObjectHandle first, QPDFObjectHandle parent,
                                                          int depth, int& count, bool& namesPage,
                                                          std::vector<std::string>& parts) {
  std::vector<QPDFObjectHandle> kept;
  count = 0;
  namesPage = false;
  for (QPDFObjectHandle item = first; item.isDictionary() && item.isIndirect() && outlineBudget_ > 0 &&
                                      outlineSeen_.insert(item.getObjGen()).second;
       item = item.getKey("/Next")) {
    --outlineBudget_;
    QPDFObjectHandle copy = base_->makeIndirectObject(QPDFObjectHandle::newDictionary());
    if (QPDFObjectHandle title = item.getKey("/Title"); title.isString())
      copy.replaceKey("/Title", NewTextString(TextOf(title)));
    if (QPDFObjectHandle flags = item.getKey("/F"); flags.isInteger())
      copy.replaceKey("/F", flags.shallowCopy());
    if (QPDFObjectHandle color = item.getKey("/C"); color.isArray())
      copy.replaceKey("/C", CopyValue(*base_, source, color).shallowCopy());
    // The destination, also by name or through a GoTo action with nothing after it, leads to the copied
    // page; any other action goes as far as the join carries it (KeptOutlineAction).
    QPDFObjectHandle action = item.getKey("/A");
    const bool goTo = action.isDictionary() && IsNamed(action.getKey("/S"), "/GoTo");
    QPDFObjectHandle dest = item.hasKey("/Dest") ? item.getKey("/Dest")
                            : goTo               ? action.getKey("/D")
                                                 : QPDFObjectHandle::newNull();
    dest = ExplicitDestination(outlines, dest);
    const bool ownPage = dest.isArray() && dest.getArrayItem(0).isPageObject();
    std::vector<std::string> cut;
    if (item.hasKey("/Dest") || (goTo && !action.hasKey("/Next"))) {
      // Only a page the join took: a copy of another would stand in the file outside its pages.
      if (ownPage && takenPages_.count(dest.getArrayItem(0).getObjGen()))
        if (QPDFObjectHandle copied = CopyValue(*base_, source, dest).shallowCopy();
            copied.getArrayItem(0).isPageObject())
          copy.replaceKey("/Dest", copied);
    } else if (action.isDictionary()) {
      TObjGenSet seen;
      int actions = join_keys::kMaxOutlineItemActions;
      if (QPDFObjectHandle link =
              KeptOutlineAction(source, action, &outlines, outlineActions_, seen, actions, cut);
          !link.isNull())
        copy.replaceKey("/A", CopyValue(*base_, source, link));
    }
    const bool target = copy.hasKey("/Dest") || copy.hasKey("/A");
    int below = 0;
    bool belowNamesPage = false;
    std::vector<QPDFObjectHandle> children;
    if (depth + 1 < join_keys::kMaxOutlineLevels)
      children = CopyOutlineLevel(source, outlines, item.getKey("/First"), copy, depth + 1, below,
                                  belowNamesPage, parts);
    else if (QPDFObjectHandle deeper = item.getKey("/First");
             deeper.isDictionary() && !outlineSeen_.count(deeper.getObjGen()))
      NoteParts(parts, {std::string(join_keys::kOutlineDepthPart)});
    namesPage = namesPage || ownPage || belowNamesPage;
    // An item that leads to a page it cannot reach stays only for the items below it; so does one
    // without a page of its own whose items below lead to pages. Every other item stays, a title alone
    // too.
    if (!target && children.empty() && (ownPage || belowNamesPage)) continue;
    NoteParts(parts, cut);
    copy.replaceKey("/Parent", parent);
    if (!children.empty()) {
      copy.replaceKey("/First", children.front());
      copy.replaceKey("/Last", children.back());
      QPDFObjectHandle sourceCount = item.getKey("/Count");
      const bool closed = sourceCount.isInteger() && sourceCount.getIntValue() < 0;
      if (below > 0) copy.replaceKey("/Count", QPDFObjectHandle::newInteger(closed ? -below : below));
    }
    if (!kept.empty()) {
      kept.back().replaceKey("/Next", copy);
      copy.replaceKey("/Prev", kept.back());
    }
    kept.push_back(copy);
    QPDFObjectHandle ownCount = copy.getKey("/Count");
    count += 1 + (ownCount.isInteger() && ownCount.getIntValue() > 0 ? int(ownCount.getIntValue()) : 0);
  }
  return kept;
}

void TQpdfJoin::AppendOutline(QPDF& source, TQpdfMergeLoss& loss) {
  QPDFObjectHandle sourceRoot = source.getRoot().getKey("/Outlines");
  if (!sourceRoot.isDictionary()) return;
  QPDFObjectHandle catalog = base_->getRoot();
  QPDFObjectHandle root = catalog.getKey("/Outlines");
  const bool made = !root.isDictionary() || !root.isIndirect();
  if (made) {
    root = base_->makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
  }
  TNamedDestinations outlines(source);
  outlineSeen_.clear();
  outlineBudget_ = kMaxJoinWalk;
  outlineActions_.clear();
  int count = 0;
  bool namesPage = false;
  std::vector<QPDFObjectHandle> items =
      CopyOutlineLevel(source, outlines, sourceRoot.getKey("/First"), root, 0, count, namesPage, loss.Parts);
  if (items.empty()) return;
  if (QPDFObjectHandle last = root.getKey("/Last"); last.isDictionary()) {
    last.replaceKey("/Next", items.front());
    items.front().replaceKey("/Prev", last);
  } else {
    root.replaceKey("/First", items.front());
  }
  root.replaceKey("/Last", items.back());
  QPDFObjectHandle before = root.getKey("/Count");
  root.replaceKey("/Count",
                  QPDFObjectHandle::newInteger(
                      (before.isInteger() && before.getIntValue() > 0 ? before.getIntValue() : 0) + count));
  if (made) catalog.replaceKey("/Outlines", root);
}

void TQpdfJoin::AppendAttachments(QPDF& source) {
  // The associated files of the catalog join the join's, whether or not the source lists attachments.
  QPDFObjectHandle associated = source.getRoot().getKey("/AF");
  if (associated.isArray() && associated.getArrayNItems() > 0) {
    QPDFObjectHandle into = ArrayIn(base_->getRoot(), "/AF");
    for (int i = 0; i < associated.getArrayNItems(); ++i)
      if (associated.getArrayItem(i).isDictionary())
        into.appendItem(CopyValue(*base_, source, associated.getArrayItem(i)));
  }
  QPDFEmbeddedFileDocumentHelper from(source);
  if (!from.hasEmbeddedFiles()) return;
  QPDFEmbeddedFileDocumentHelper to(*base_);
  for (const auto& [name, file] : from.getEmbeddedFiles()) {
    // A name the join holds already gets the first free "name_2", "name_3", ...
    std::string key = name;
    for (int n = 2; to.getEmbeddedFile(key); ++n)
      key = name + "_" + std::to_string(n);
    to.replaceEmbeddedFile(key, QPDFFileSpecObjectHelper(CopyValue(*base_, source, file->getObjectHandle())));
  }
}

void TQpdfJoin::AppendNamedDestinations(QPDF& source, const TObjGenSet& sourcePages, TQpdfMergeLoss& loss) {
  QPDFObjectHandle catalog = base_->getRoot();
  QPDFObjectHandle ownDests = catalog.getKey("/Dests");
  std::optional<QPDFNameTreeObjectHelper> tree;
  if (QPDFObjectHandle names = catalog.getKey("/Names"); names.isDictionary())
    if (QPDFObjectHandle root = names.getKey("/Dests"); root.isDictionary()) tree.emplace(root, *base_);
  TNamedDestinations outlines(source);
  std::set<std::string> seen;
  // Each name leads to the copy of its page, unless the join holds the name already or the page is none
  // of the source's.
  const auto take = [&](const std::string& name, QPDFObjectHandle value) {
    if (!seen.insert(name).second) return;
    const bool held =
        (ownDests.isDictionary() && ownDests.hasKey("/" + name)) || (tree && tree->hasName(name));
    QPDFObjectHandle dest = held ? QPDFObjectHandle::newNull() : ExplicitDestination(outlines, value);
    if (!dest.isArray() || !sourcePages.count(dest.getArrayItem(0).getObjGen())) {
      loss.Destinations.push_back(name);
      return;
    }
    if (!tree) {
      tree.emplace(QPDFNameTreeObjectHelper::newEmpty(*base_));
      DictionaryIn(catalog, "/Names").replaceKey("/Dests", tree->getObjectHandle());
    }
    tree->insert(name, CopyValue(*base_, source, dest).shallowCopy());
  };
  QPDFObjectHandle from = source.getRoot();
  // A tree damaged beyond what the library mends (the source's or the join's) is named as not carried
  // from where it fails.
  try {
    if (QPDFObjectHandle dests = from.getKey("/Dests"); dests.isDictionary())
      for (const std::string& key : dests.getKeys())
        take(key.substr(1), dests.getKey(key));
    QPDFObjectHandle names = from.getKey("/Names");
    QPDFObjectHandle root = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
    if (!root.isDictionary()) return;
    QPDFNameTreeObjectHelper sourceTree(root, source);
    auto item = sourceTree.begin();
    for (int64_t budget = kMaxJoinWalk; item != sourceTree.end() && budget > 0; ++item, --budget)
      take(item->first, item->second);
    if (item != sourceTree.end()) loss.Parts.push_back("/Names/Dests");
  } catch (const std::exception&) {
    loss.Parts.push_back("/Names/Dests");
  }
}

void TQpdfJoin::AppendLayers(QPDF& source) {
  QPDFObjectHandle from = source.getRoot().getKey("/OCProperties");
  if (!from.isDictionary() || !from.getKey("/OCGs").isArray()) return;
  const TObjGenSet hidden = HiddenGroups(from);
  QPDFObjectHandle to = DictionaryIn(base_->getRoot(), "/OCProperties");
  QPDFObjectHandle groups = ArrayIn(to, "/OCGs");
  QPDFObjectHandle configuration = DictionaryIn(to, "/D");
  TObjGenSet present;
  for (int i = 0; i < groups.getArrayNItems(); ++i)
    if (groups.getArrayItem(i).isIndirect()) present.insert(groups.getArrayItem(i).getObjGen());
  bool carried = false;
  QPDFObjectHandle sourceGroups = from.getKey("/OCGs");
  for (int i = 0; i < sourceGroups.getArrayNItems(); ++i) {
    QPDFObjectHandle group = sourceGroups.getArrayItem(i);
    if (!group.isIndirect() || !group.isDictionary()) continue;
    QPDFObjectHandle copy = base_->copyForeignObject(group);
    if (!present.insert(copy.getObjGen()).second) continue;
    groups.appendItem(copy);
    // Each group is listed as on or off, so that the join's base state does not decide it.
    ArrayIn(configuration, hidden.count(group.getObjGen()) ? "/OFF" : "/ON").appendItem(copy);
    carried = true;
  }
  if (!carried) return;
  const auto appendItems = [&](QPDFObjectHandle fromOwner, QPDFObjectHandle toOwner, const char* key) {
    QPDFObjectHandle items = fromOwner.getKey(key);
    if (!items.isArray() || items.getArrayNItems() == 0) return;
    QPDFObjectHandle copied = CopyValue(*base_, source, items);
    QPDFObjectHandle into = ArrayIn(toOwner, key);
    for (int i = 0; i < copied.getArrayNItems(); ++i)
      into.appendItem(copied.getArrayItem(i));
  };
  if (QPDFObjectHandle sourceConfiguration = from.getKey("/D"); sourceConfiguration.isDictionary())
    for (const char* key : {"/Order", "/RBGroups", "/AS", "/Locked"})
      appendItems(sourceConfiguration, configuration, key);
  appendItems(from, to, "/Configs");
}

void TQpdfJoin::AppendSettings(QPDF& source, TQpdfMergeLoss& loss) {
  QPDFObjectHandle from = source.getRoot();
  QPDFObjectHandle to = base_->getRoot();
  for (const std::string_view key : join_keys::kSettingCatalogKeys) {
    const std::string name = "/" + std::string(key);
    QPDFObjectHandle value = from.getKey(name);
    if (value.isNull()) continue;
    if (QPDFObjectHandle ours = to.getKey(name); !ours.isNull()) {
      if (!AlikeQpdfValues(ours, value)) loss.Parts.push_back(name);
      continue;
    }
    to.replaceKey(name, CopyValue(*base_, source, value));
  }
  // Extensions: each developer's at the higher level.
  QPDFObjectHandle extensions = from.getKey("/Extensions");
  if (!extensions.isDictionary()) return;
  QPDFObjectHandle into = DictionaryIn(to, "/Extensions");
  const auto level = [](QPDFObjectHandle entry) {
    QPDFObjectHandle value =
        entry.isDictionary() ? entry.getKey("/ExtensionLevel") : QPDFObjectHandle::newNull();
    return value.isInteger() ? value.getIntValue() : 0;
  };
  for (const std::string& key : extensions.getKeys()) {
    QPDFObjectHandle theirs = extensions.getKey(key);
    QPDFObjectHandle ours = into.getKey(key);
    if (ours.isNull() || (ours.isDictionary() && theirs.isDictionary() && level(theirs) > level(ours)))
      into.replaceKey(key, CopyValue(*base_, source, theirs));
  }
}

// The fields of the form's /Fields; none when it has none.
int FieldCount(QPDF& pdf) {
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
  return fields.isArray() ? fields.getArrayNItems() : 0;
}

// Whether the form asks readers to draw its fields.
bool NeedsAppearances(QPDF& pdf) {
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle need = form.isDictionary() ? form.getKey("/NeedAppearances") : QPDFObjectHandle::newNull();
  return need.isBool() && need.getBoolValue();
}

void TQpdfJoin::DrawFieldsWhereFormsMeet(QPDF& source) {
  // A form that asks readers to draw its fields would have them draw the fields of every input, drawn or
  // not: where the fields of two forms meet, those of each form that asks are drawn now (the join's when
  // the first other form joins it), and only a form alone in the join keeps asking (AppendFormEntries).
  if (FieldCount(source) == 0 || FieldCount(*base_) == 0) return;
  if (NeedsAppearances(*base_)) {
    QPDFAcroFormDocumentHelper join(*base_);
    join.generateAppearancesIfNeeded();
    base_->getRoot().getKey("/AcroForm").removeKey("/NeedAppearances");
  }
  if (!NeedsAppearances(source)) return;
  QPDFAcroFormDocumentHelper(source).generateAppearancesIfNeeded();
  source.getRoot().getKey("/AcroForm").removeKey("/NeedAppearances");
}

void TQpdfJoin::AppendFormEntries(QPDF& source, TQpdfMergeLoss& loss) {
  QPDFObjectHandle from = source.getRoot().getKey("/AcroForm");
  if (!from.isDictionary()) return;
  QPDFObjectHandle to = DictionaryIn(base_->getRoot(), "/AcroForm");
  for (const std::string& key : from.getKeys()) {
    QPDFObjectHandle value = from.getKey(key);
    // The fields with their resources, default appearance and alignment came with the pages.
    if (key == "/Fields" || key == "/DR" || key == "/DA" || key == "/Q") continue;
    if (key == "/XFA" || key == "/CO") {
      loss.Parts.push_back("/AcroForm" + key);
    } else if (key == "/NeedAppearances") {
      // Of a form alone in the join (DrawFieldsWhereFormsMeet drew the fields of one that meets others).
      if (value.isBool() && value.getBoolValue()) to.replaceKey(key, QPDFObjectHandle::newBool(true));
    } else if (key == "/SigFlags") {
      QPDFObjectHandle ours = to.getKey(key);
      const long long flags =
          (ours.isInteger() ? ours.getIntValue() : 0) | (value.isInteger() ? value.getIntValue() & 1 : 0);
      if (flags != 0) to.replaceKey(key, QPDFObjectHandle::newInteger(flags));
    } else if (QPDFObjectHandle ours = to.getKey(key); ours.isNull()) {
      to.replaceKey(key, CopyValue(*base_, source, value));
    } else if (!AlikeQpdfValues(ours, value)) {
      loss.Parts.push_back("/AcroForm" + key);
    }
  }
}

void TQpdfJoin::Append(QPDF& source, const std::vector<int64_t>& selected, TQpdfMergeLoss& loss,
                       TListedPdf* listed) {
  // Read whole before anything is taken: a page tree with a loop raises here.
  const std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(source).getAllPages();
  std::vector<QPDFPageObjectHelper> pages;
  takenPages_.clear();
  std::vector<int64_t> emptied;
  EmptyUnreadablePages(source, all, emptied);
  for (const int64_t index : selected)
    if (index >= 0 && size_t(index) < all.size()) {
      pages.push_back(all[size_t(index)]);
      takenPages_.insert(pages.back().getObjectHandle().getObjGen());
    }
  // What the join does not carry, by the rule both engines follow; the page keys a copied page leaves
  // behind are taken off the source's pages before they are copied.
  const size_t partsBefore = loss.Parts.size(), signaturesBefore = loss.Signatures.size();
  TakeOffUncarried(source, pages, loss.Parts);
  StripSignatures(source, loss.Signatures);
  MendFieldParents(source);
  DrawFieldsWhereFormsMeet(source);
  // The attachments of a file listed again are the same objects its first listing carried.
  const bool attachments = !listed || listed->Copying(loss, partsBefore, signaturesBefore, emptied);
  for (const int64_t page : emptied)
    if (std::binary_search(selected.begin(), selected.end(), page - 1)) loss.EmptiedPages.push_back(page);
  MakeDestinationsExplicit(source);
  std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> copied;
  AppendPages(pages, copied, source, loss);
  const int64_t first = pages_;
  pages_ += int64_t(pages.size());
  AppendFormEntries(source, loss);
  AppendOutline(source, loss);
  if (attachments) AppendAttachments(source);
  AppendNamedDestinations(source, takenPages_, loss);
  AppendLayers(source);
  AppendSettings(source, loss);
  AppendMetadata(source, loss);
  if (pages.size() == all.size())
    AddLabels(source, first, int64_t(pages.size()));
  else
    AddLabels(source, first, selected);
  NoteVersion(source);
}

void TQpdfJoin::Write(const std::string& output, const IQpdfOperations::TWriteFile& writeFile,
                      const TQpdfJoinFinish& finish, const std::function<void()>& verify) {
  QPDFObjectHandle catalog = base_->getRoot();
  if (labelled_) {
    QPDFObjectHandle nums = QPDFObjectHandle::newArray();
    for (const std::string& entry : labels_)
      nums.appendItem(QPDFObjectHandle::parse(entry));
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", nums);
    catalog.replaceKey("/PageLabels", tree);
  }
  std::string version;
  int extensionLevel = 0;
  version_.getVersion(version, extensionLevel);
  if (!finish.Info.empty()) SetInfoEntries(*base_, finish.Info, rewriteMetadata_);
  WritePdf(
      *base_, output, writeFile,
      [&](QPDFWriter& writer) {
        writer.setMinimumPDFVersion(version, extensionLevel);
        if (finish.Encryption) SetEncryption(writer, *finish.Encryption, version);
      },
      verify);
}

// The strongest method a reader of the file's version knows.
int VersionCompatibleEncryption(const std::string& version) {
  int major = 1, minor = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1) return 1;
  return processor_privileges::VersionCompatibleEncryption(major, minor);
}

// Sets the writer to encrypt as asked; the method -1 follows the version the file is written with.
void SetEncryption(QPDFWriter& writer, const TQpdfEncryption& asked, const std::string& version) {
  namespace pp = processor_privileges;
  const int encryption = asked.Encryption < 0 ? VersionCompatibleEncryption(version) : asked.Encryption;
  // An empty owner password is the user's, as the built-in engine writes it: in revision 6 an empty one
  // would open the file with every right and no password at all.
  const std::string& ownerText = asked.OwnerPassword.empty() ? asked.UserPassword : asked.OwnerPassword;
  // AES 256 bit takes the text as UTF-8; the older methods in PDFDocEncoding.
  const std::string user = encryption == 3 ? asked.UserPassword : EncryptionPassword(asked.UserPassword);
  const std::string owner = encryption == 3 ? ownerText : EncryptionPassword(ownerText);
  const uint32_t granted = pp::Granted(encryption, asked.Privileges);
  const auto allows = [granted](uint32_t bit) { return (granted & bit) != 0; };
  const qpdf_r3_print_e print = !allows(pp::kPrint)      ? qpdf_r3p_none
                                : allows(pp::kPrintHigh) ? qpdf_r3p_full
                                                         : qpdf_r3p_low;
  writer.setPreserveEncryption(false);
  if (encryption == 0)
    writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), allows(pp::kPrint),
                                             allows(pp::kModify), allows(pp::kCopy), allows(pp::kAnnotate));
  else if (encryption == 1)
    writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), allows(pp::kAccessibility),
                                             allows(pp::kCopy), allows(pp::kAssemble), allows(pp::kAnnotate),
                                             allows(pp::kFillForms), allows(pp::kModify), print);
  else if (encryption == 2)
    writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), allows(pp::kAccessibility),
                                             allows(pp::kCopy), allows(pp::kAssemble), allows(pp::kAnnotate),
                                             allows(pp::kFillForms), allows(pp::kModify), print, true, true);
  else
    writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), allows(pp::kAccessibility),
                                     allows(pp::kCopy), allows(pp::kAssemble), allows(pp::kAnnotate),
                                     allows(pp::kFillForms), allows(pp::kModify), print, true);
}

// Sets the entries of the document information; a description the document has states them too.
void SetInfoEntries(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& entries,
                    const IQpdfOperations::TRewriteMetadata& rewriteMetadata) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  for (const auto& [key, value] : entries)
    info.replaceKey(key, NewTextString(value));
  // The description says what the information says; one that does not read stays as it is.
  if (rewriteMetadata) RewriteMetadataStream(pdf.getRoot().getKey("/Metadata"), rewriteMetadata, &entries);
}

class TQpdfOperations : public IQpdfOperations {
 public:
  using TItemEvent = std::function<bool(size_t, const std::string&, const TQpdfMergeLoss&)>;

  void SetMetadataRewriter(TRewriteMetadata rewrite) override { rewriteMetadata_ = std::move(rewrite); }
  void SetTextStrings(TTextStrings textStrings) override { TextStrings() = std::move(textStrings); }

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

  void Merge(const std::vector<std::string>& inputs, const std::string& output, const TItemEvent& onItem,
             const TQpdfSelectPages& selectPages, const TQpdfJoinFinish& finish,
             const TWriteFile& writeFile) override {
    // Each input is read, copied and let go; what the join took of its streams is read from its file
    // (one of the few open at a time) when the join is written, once. An input whose file changed on the
    // way is left out, and the join made again without it, every input told anew: what was read of it
    // may be of two files. Each new round leaves one more input out.
    std::map<size_t, std::string> leftOut;
    while (true) {
      const auto files = std::make_shared<TJoinInputFiles>();
      bool stopped = false;
      std::unique_ptr<TQpdfJoin> join = JoinInputs(inputs, onItem, selectPages, files, leftOut, stopped);
      if (stopped) return;
      if (files->ChangedInputs().empty()) {
        if (!join) throw std::runtime_error("Keines der Dokumente konnte gelesen werden.");
        try {
          join->Write(output, writeFile, finish, [&] {
            files->CheckUnchanged();
            files->ThrowIfChanged();
          });
          return;
        } catch (const EJoinInputsChanged&) {
          // Found as the join was written: it is not put in place.
        }
      }
      if (!onItem) throw std::runtime_error(files->ChangedInputs().begin()->second);
      leftOut.insert(files->ChangedInputs().begin(), files->ChangedInputs().end());
    }
  }

  void Linearize(const std::string& input, const std::string& output, const std::string& password,
                 const TWriteFile& writeFile) override {
    // Opened with the owner password, the copy keeps the encryption it had.
    std::unique_ptr<QPDF> pdf = OpenPdf(input, password);
    WritePdf(*pdf, output, writeFile, [](QPDFWriter& writer) { writer.setLinearization(true); });
  }

  void Encrypt(const std::string& input, const std::string& output, const std::string& userPassword,
               const std::string& ownerPassword, int encryption, uint32_t privileges,
               const TWriteFile& writeFile) override {
    std::unique_ptr<QPDF> pdf = OpenPdf(input);
    const TQpdfEncryption asked{userPassword, ownerPassword, encryption, privileges};
    WritePdf(*pdf, output, writeFile,
             [&](QPDFWriter& writer) { SetEncryption(writer, asked, pdf->getPDFVersion()); });
  }

  void SetDocumentInfo(const std::string& input, const std::string& output,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       const TWriteFile& writeFile) override {
    std::unique_ptr<QPDF> pdf = OpenPdf(input);
    SetInfoEntries(*pdf, entries, rewriteMetadata_);
    WritePdf(*pdf, output, writeFile);
  }

 private:
  // One round of a join: each input in order read and copied (but those left out, told with the reason
  // they were left out), and told to onItem. Ends early, leaving the input being read untold, when a file
  // of the join no longer reads as it did (files says which), and when onItem stops the join (stopped).
  std::unique_ptr<TQpdfJoin> JoinInputs(const std::vector<std::string>& inputs, const TItemEvent& onItem,
                                        const TQpdfSelectPages& selectPages,
                                        const std::shared_ptr<TJoinInputFiles>& files,
                                        const std::map<size_t, std::string>& leftOut, bool& stopped) {
    std::unique_ptr<TQpdfJoin> join;
    // The files the list names more than once (TListedPdf), counted by what they are, and those of them
    // open.
    std::map<TFileIdentity, int> listings;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (!leftOut.count(i))
        if (const std::optional<TFileIdentity> identity = IdentityOf(-1, inputs[i])) ++listings[*identity];
    std::map<TFileIdentity, std::unique_ptr<TListedPdf>> listed;
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string error;
      TQpdfMergeLoss loss;
      const int64_t before = join ? join->PageCount() : 0;
      std::unique_ptr<TQpdfJoin> made;  // a join this input begins
      if (const auto gone = leftOut.find(i); gone != leftOut.end()) {
        error = gone->second;
      } else {
        const std::optional<TFileIdentity> identity = IdentityOf(-1, inputs[i]);
        TListedPdf* kept = nullptr;
        const auto forget = [&] {
          if (kept && kept->Done()) listed.erase(*identity);
        };
        try {
          const TJoinInputOf input{files, i};
          std::unique_ptr<QPDF> own;
          if (const auto found = identity ? listed.find(*identity) : listed.end();
              found != listed.end() && found->second->Take() && found->second->Renew())
            kept = found->second.get();
          if (!kept) {
            own = OpenPdf(inputs[i], {}, &input);
            // Kept for the listings to come when it is the file counted (not one that took its name).
            const int count = identity ? listings[*identity] : 0;
            if (count > 1 && !listed.count(*identity) && IdentityOf(-1, inputs[i]) == identity) {
              auto entry = std::make_unique<TListedPdf>(std::move(own), count);
              entry->Take();
              kept = entry.get();
              listed.emplace(*identity, std::move(entry));
            }
          }
          QPDF* source = kept ? &kept->Pdf() : own.get();
          // Read whole before anything is taken: a page tree with a loop raises here (and the base would
          // be written as it is).
          const int64_t count = int64_t(source->getAllPages().size());
          loss.PagesInFile = count;
          std::vector<int64_t> selected;
          if (selectPages) {
            selected = selectPages(i, count);
            std::erase_if(selected, [count](int64_t index) { return index < 0 || index >= count; });
          } else {
            for (int64_t index = 0; index < count; ++index)
              selected.push_back(index);
          }
          if (selected.empty()) {
            // Nothing of an input that gives no page goes into the join.
          } else if (!join && int64_t(selected.size()) == count && !kept) {
            join = std::make_unique<TQpdfJoin>(std::move(own), rewriteMetadata_, loss);
          } else {
            // A first input of which some pages are taken is appended to an empty document, as the later
            // ones are: its catalog would speak of pages the join does not hold. So is a file listed
            // again, whose document its later listings are copied from.
            if (!join) made = std::make_unique<TQpdfJoin>(EmptyPdf(), rewriteMetadata_, loss);
            (join ? *join : *made).Append(*source, selected, loss, kept);
            if (made) join = std::move(made);
          }
          loss.PagesTaken = join ? join->PageCount() - before : 0;
          forget();
        } catch (const std::exception& e) {
          forget();
          if (!files->ChangedInputs().empty()) return join;
          // Pages of the input are in the join already: they would stand there without the rest.
          if (join && join->PageCount() > before) throw std::runtime_error(inputs[i] + ": " + e.what());
          if (!onItem) throw;
          error = e.what();
          loss = {};
        }
        // A file that changed is left out of a new round, which tells this input too.
        if (!files->ChangedInputs().empty()) return join;
      }
      if (onItem && !onItem(i, error, loss)) {
        stopped = true;
        return join;
      }
    }
    return join;
  }

  TRewriteMetadata rewriteMetadata_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IQpdfOperations* KvCreateQpdfOperations() {
  return new TQpdfOperations();
}
