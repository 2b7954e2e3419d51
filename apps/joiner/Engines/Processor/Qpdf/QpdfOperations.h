// The processor's operations on libqpdf. They live in a module of their own beside the program
// ("tallowin-qpdf.so"), loaded on the first processor operation: libqpdf and what it brings (some
// megabytes of mappings) are never loaded by the runs that need no processor. The module knows files and
// texts only; the server around it (ProcessorServer.cpp) checks its state and puts the outputs in place.
//
// Every operation raises std::exception with the library's message (which names the file and the place)
// on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a join did not carry of one input, before the join is written: the parts of its catalog, its
// /Names, its form and its pages as JoinCarriedKeys.h spells them ("/OpenAction", "/Names/JavaScript",
// "/AcroForm/XFA", "/Page/AA"), its named destinations left out (an earlier input holds the name, or it
// leads to none of its pages), and the full names of its signed fields, whose values were left out (a
// signature signs the bytes of its own file and would only fail in the join). Renamed holds the form
// fields that were renamed since an earlier input holds their names: the name and the new name.
struct TQpdfMergeLoss {
  std::vector<std::string> Parts;
  std::vector<std::string> Destinations;
  std::vector<std::string> Signatures;
  std::vector<std::pair<std::string, std::string>> Renamed;
  // The pages the input has, and how many of them the join took (-1 and 0 when it was not read).
  int64_t PagesInFile = -1;
  int64_t PagesTaken = 0;
  // The pages of the input (from 1) that could not be read and stand as empty pages in the join.
  std::vector<int64_t> EmptiedPages;
};

// The privileges of an encrypted file as its /P holds them (PDF counts the bits from 1, so 4 is bit 3),
// and what the processor's encryption can grant of them.
namespace processor_privileges {
inline constexpr uint32_t kPrint = 4, kModify = 8, kCopy = 16, kAnnotate = 32, kFillForms = 256,
                          kAccessibility = 512, kAssemble = 1024, kPrintHigh = 2048;
inline constexpr uint32_t kAll =
    kPrint | kModify | kCopy | kAnnotate | kFillForms | kAccessibility | kAssemble | kPrintHigh;

// What a file the processor encrypts grants of the privileges asked, by its encryption (0 RC4 40 bit,
// 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256 bit). Printing in high quality without printing is no
// printing. RC4 40 bit (revision 2 of the standard handler) knows print, modify, copy and annotate only,
// and each of them grants a newer privilege with it (high-quality print, assembly, accessibility, form
// filling): a pair not asked alike is not granted at all, so that nothing refused is given. AES (revisions
// 4 and 6) grants accessibility always: those revisions no longer let a file refuse it.
constexpr uint32_t Granted(int encryption, uint32_t asked) {
  asked &= kAll;
  if ((asked & kPrint) == 0) asked &= ~kPrintHigh;
  if (encryption == 0) {
    uint32_t granted = 0;
    constexpr uint32_t kPairs[][2] = {
        {kPrint, kPrintHigh}, {kModify, kAssemble}, {kCopy, kAccessibility}, {kAnnotate, kFillForms}};
    for (const auto& pair : kPairs)
      if ((asked & pair[0]) != 0 && (asked & pair[1]) != 0) granted |= pair[0] | pair[1];
    return granted;
  }
  return encryption >= 2 ? asked | kAccessibility : asked;
}

// The strongest encryption a reader of the file's version knows: AES 256 bit from 1.7 on (and in PDF
// 2.0, which has no other), AES 128 bit at 1.6, RC4 128 bit at 1.4 and 1.5, RC4 40 bit below.
constexpr int VersionCompatibleEncryption(int major, int minor) {
  if (major >= 2 || (major == 1 && minor >= 7)) return 3;
  if (major == 1 && minor == 6) return 2;
  if (major == 1 && minor >= 4) return 1;
  return 0;
}
}  // namespace processor_privileges

// The 0-based pages, ascending, that a join takes of an input (its index in the list) of pageCount pages.
using TQpdfSelectPages = std::function<std::vector<int64_t>(size_t index, int64_t pageCount)>;

// The encryption a file is written with: 0 RC4 40 bit, 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256 bit, -1
// the best the file's PDF version allows (processor_privileges::VersionCompatibleEncryption); privileges:
// the /P bits of the privileges asked, of which the file grants processor_privileges::Granted.
struct TQpdfEncryption {
  std::string UserPassword, OwnerPassword;
  int Encryption = -1;
  uint32_t Privileges = 0;
};

// What a join's file gets as it is written, in the one write that makes it: the entries of its document
// information (none given: as the join made it) and its encryption (none: the file is plain). So no
// plain copy of a join that is to be encrypted is ever written.
struct TQpdfJoinFinish {
  std::vector<std::pair<std::string, std::string>> Info;
  std::optional<TQpdfEncryption> Encryption;
};

class IQpdfOperations {
 public:
  // Writes a document to output: the writer is called with the descriptor of a new file to write
  // (not its own: it writes through a copy), and the output is put in its place when the writer returns.
  using TWriteFile =
      std::function<void(const std::string& output, const std::function<void(int descriptor)>& write)>;
  // Entries of the document information: the key ("/Title") and its text.
  using TInfoEntries = std::vector<std::pair<std::string, std::string>>;
  // Rewrites a document's description (the XMP packet of its /Metadata stream, as bytes) with the
  // program's XMP model: without info for the result of a join (made fit for a new document), with info
  // stating those entries as the information dictionary does. nullopt when the packet does not read.
  // Of bytes that hold several packets the first is rewritten; furtherPackets (may be null) is told.
  using TRewriteMetadata = std::function<std::optional<std::string>(
      const std::string& packet, const TInfoEntries* info, bool* furtherPackets)>;

  // The program's reading of a PDF text string (its bytes) as UTF-8 text and writing of text as one, so
  // that both engines read and write every title alike.
  struct TTextStrings {
    std::function<std::string(const std::string& bytes)> Read;
    std::function<std::string(const std::string& text)> Write;
  };

  virtual ~IQpdfOperations() = default;
  // The program's rewriting of descriptions, given once after loading. Without it a description stays as
  // it is.
  virtual void SetMetadataRewriter(TRewriteMetadata rewrite) = 0;
  // The program's text strings, given once after loading; without them the library's own serve.
  virtual void SetTextStrings(TTextStrings textStrings) = 0;
  // A file guarded by a user password counts as encrypted.
  virtual bool IsEncrypted(const std::string& input) = 0;
  virtual void Decrypt(const std::string& input, const std::string& output, const std::string& password,
                       const TWriteFile& writeFile) = 0;
  // Joins the inputs in order: the first input that can be read keeps its catalog, but for what the join
  // does not carry (JoinCarriedKeys.h, as for every input), and its description made fit for the join;
  // every later one brings its pages with their annotations and form fields, its outline, attachments,
  // associated files, layers, page labels and named destinations, and the settings the join lacks. onItem
  // (may be empty) is told after each input whether it was taken in (error empty) or left out, with what of
  // it was not carried, and stops the join, writing nothing, by returning false; without it the first failing
  // input raises. An input whose pages cannot be read whole (a loop in its page tree) is left out as failing;
  // one that fails after some of its pages were taken ends the join with an error naming it, since they
  // would stand in the file without the rest. selectPages (may be empty: every page) says which pages of
  // each input the join takes; an input of which it takes none adds nothing, and the first input that gives
  // pages keeps its catalog only when it gives all of them. A page of an input that cannot be read (nested
  // deeper than the library reads) becomes an empty page of its neighbours' size, named in the loss.
  // finish is applied to the join's file, which is written once, at the end: each input is let go once
  // it is copied, and its file (one of a few open at a time) read again for its streams in that write.
  // An input whose file does not read the same again (its identity or the bytes read before changed) is
  // left out, told to onItem as failing, and the join made again without it, telling every input anew.
  virtual void Merge(
      const std::vector<std::string>& inputs, const std::string& output,
      const std::function<bool(size_t index, const std::string& error, const TQpdfMergeLoss& loss)>& onItem,
      const TQpdfSelectPages& selectPages, const TQpdfJoinFinish& finish, const TWriteFile& writeFile) = 0;
  virtual void Linearize(const std::string& input, const std::string& output, const std::string& password,
                         const TWriteFile& writeFile) = 0;
  // encryption: 0 RC4 40 bit, 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256 bit, -1 the best the input's PDF
  // version allows (processor_privileges::VersionCompatibleEncryption); privileges: the /P bits of the
  // privileges asked, of which the file grants processor_privileges::Granted.
  virtual void Encrypt(const std::string& input, const std::string& output, const std::string& userPassword,
                       const std::string& ownerPassword, int encryption, uint32_t privileges,
                       const TWriteFile& writeFile) = 0;
  // Sets the entries of the document information; a description the document has states them too.
  virtual void SetDocumentInfo(const std::string& input, const std::string& output,
                               const std::vector<std::pair<std::string, std::string>>& entries,
                               const TWriteFile& writeFile) = 0;
};

// The module's entry: a new operations object, owned by the caller.
inline constexpr const char* kQpdfModuleName = "tallowin-qpdf.so";
inline constexpr const char* kQpdfModuleEntry = "KvCreateQpdfOperations";
extern "C" IQpdfOperations* KvCreateQpdfOperations();
