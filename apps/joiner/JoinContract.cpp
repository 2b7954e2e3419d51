#include "apps/joiner/JoinContract.h"

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/SystemUtils.h"
#include "Platform/Trash.h"
#include "apps/joiner/QpdfOperations.h"

namespace {

// The pages the range of an input asks for of what it offered.
int64_t PagesAsked(const TMergeItemOutcome& outcome) {
  const TPageSelection selection = ParsePageRange(outcome.PageRange, outcome.Available);
  return selection.All ? outcome.Available : int64_t(selection.Indexes.size());
}

[[noreturn]] void Refuse(const std::string& outputFile, const std::string& reason) {
  throw Exception(FormatMessageText(kJoinWrittenRefused, {outputFile, reason}));
}

// The privileges /P grants in a file of the revision, as /P bits: revision 2 grants high-quality print,
// assembly, accessibility and form filling with print, modify, copy and annotate; high-quality print
// without print is none.
uint32_t EffectivePrivileges(int32_t revision, uint32_t bits) {
  namespace pp = processor_privileges;
  bits &= pp::kAll;
  if (revision <= 2) {
    for (const auto& [older, newer] :
         {std::pair{pp::kPrint, pp::kPrintHigh}, std::pair{pp::kModify, pp::kAssemble},
          std::pair{pp::kCopy, pp::kAccessibility}, std::pair{pp::kAnnotate, pp::kFillForms}})
      bits = (bits & older) != 0 ? bits | newer : bits & ~newer;
  }
  return (bits & pp::kPrint) != 0 ? bits : bits & ~pp::kPrintHigh;
}

}  // namespace

std::vector<std::string> InputPageErrors(const TInputDocuments& inputs,
                                         const std::vector<TMergeItemOutcome>& outcomes) {
  std::vector<std::string> errors;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // An engine that says nothing of an input took nothing of it.
    const TMergeItemOutcome outcome = i < outcomes.size() ? outcomes[i] : TMergeItemOutcome{0, "", 0, false};
    if (outcome.Failed || outcome.Available < 0) continue;
    const std::string& name = inputs[i].FileName;
    if (outcome.Taken == 0) {
      errors.push_back(FormatMessageText(kMergeItemNoPages, {name}));
      continue;
    }
    if (const int64_t asked = PagesAsked(outcome); asked != outcome.Taken)
      errors.push_back(
          FormatMessageText(kJoinInputPagesDiffer, {name, IntToStr(outcome.Taken), IntToStr(asked)}));
  }
  return errors;
}

int64_t PagesTaken(const std::vector<TMergeItemOutcome>& outcomes) {
  int64_t pages = 0;
  for (const TMergeItemOutcome& outcome : outcomes)
    pages += outcome.Taken;
  return pages;
}

void CheckWrittenJoin(const std::string& written, const std::string& outputFile, int64_t pages,
                      const std::optional<TOutputSecurity>& security) {
  TPdfDocument document;
  // The user's password is given once; anything else is not what the join was asked for.
  bool asked = false;
  document.PasswordHandler().OnPassword = [&](TObject*, std::string& password, bool& cancel) {
    cancel = asked || !security;
    password = cancel ? std::string() : security->UserPassword;
    asked = true;
  };
  if (!document.OpenDocument(written, true))
    Refuse(outputFile, FormatMessageText(kJoinWrittenUnreadable, {document.LastError()}));
  struct TClose {
    TPdfDocument& Document;
    ~TClose() { Document.CloseDocument(); }
  } close{document};
  // A reader mends what is cut short or damaged; what was just written must need no mending.
  if (document.IsRepaired()) Refuse(outputFile, kJoinWrittenNotWhole);
  if (document.IsEncrypted() != security.has_value())
    Refuse(outputFile, security ? kJoinWrittenNotEncrypted : kJoinWrittenEncrypted);
  if (security && !document.AuthenticateWithPermissions({})) Refuse(outputFile, kJoinWrittenPassword);
  if (document.PageCount() != pages)
    Refuse(outputFile,
           FormatMessageText(kJoinWrittenPages, {IntToStr(int64_t(document.PageCount())), IntToStr(pages)}));
  if (security) CheckWrittenEncryption(written, outputFile, *security);
}

void CheckWrittenEncryption(const std::string& written, const std::string& outputFile,
                            const TOutputSecurity& security) {
  const std::unique_ptr<TPdfObjectManager> reader = CreatePdfObjectManager();
  std::string unreadable = written;
  try {
    if (reader->OpenDocument(written, true)) unreadable.clear();
  } catch (const Exception& error) {
    unreadable = error.Message();
  }
  if (!unreadable.empty()) Refuse(outputFile, FormatMessageText(kJoinWrittenUnreadable, {unreadable}));
  struct TClose {
    TPdfObjectManager& Reader;
    ~TClose() { Reader.CloseDocument(); }
  } close{*reader};
  TPdfDictionary* encrypt = nullptr;
  const int32_t updates = reader->GetUpdateCount();
  if (updates == 0 || !reader->GetUpdate(updates - 1)->LookupDictionary("Encrypt", encrypt))
    Refuse(outputFile, kJoinWrittenNotEncrypted);
  int32_t version = 0, revision = 0, length = 0;
  double permissions = 0;
  encrypt->LookupInteger("V", version);
  encrypt->LookupInteger("R", revision);
  // Only /V 1 may leave out the key length: it is 40 bits there.
  if (!encrypt->LookupInteger("Length", length)) length = 40;
  encrypt->LookupReal("P", permissions);
  // The cipher of the streams: AES where their crypt filter says so.
  std::string streamFilter, cipher = "RC4";
  TPdfDictionary* filters = nullptr;
  TPdfDictionary* filter = nullptr;
  if (encrypt->LookupName("StmF", streamFilter) && encrypt->LookupDictionary("CF", filters) &&
      filters->LookupDictionary(streamFilter, filter)) {
    std::string method;
    filter->LookupName("CFM", method);
    if (method == "AESV2" || method == "AESV3") cipher = "AES";
  }
  if (version == 5) cipher = "AES", length = 256;
  if (version == 4 && filter) {
    int32_t filterLength = 0;
    if (filter->LookupInteger("Length", filterLength))
      length = filterLength <= 32 ? filterLength * 8 : filterLength;
  }

  TEncryptionMethod method = security.EncryptionMethod;
  if (method == emDocCompatible || method == emNoEncryption) {
    int32_t major = 1, minor = 0;
    reader->GetPdfVersion(major, minor);
    method = CompatibleEncryptionMethod(major, minor);
  }
  const uint32_t asked = ProcessorPermissions(security.Permissions);
  // What each method is written as: its revision, cipher and key length. RC4 128 bit with the
  // description in clear text takes the crypt filters of revision 4 (the version decided it).
  const int32_t expectedRevision = method == emRC4_40    ? (PermissionsNeedRevision3(asked) ? 3 : 2)
                                   : method == emRC4_128 ? 3
                                   : method == emAES_128 ? 4
                                                         : 6;
  const bool sameMethod = (revision == expectedRevision || (method == emRC4_128 && revision == 4)) &&
                          cipher == (method == emRC4_40 || method == emRC4_128 ? "RC4" : "AES") &&
                          length == (method == emRC4_40    ? 40
                                     : method == emAES_256 ? 256
                                                           : 128);
  if (!sameMethod)
    Refuse(outputFile, FormatMessageText(kJoinWrittenMethod,
                                         {EncryptionMethodName(method), IntToStr(int64_t(expectedRevision)),
                                          cipher, IntToStr(int64_t(length)), IntToStr(int64_t(version)),
                                          IntToStr(int64_t(revision))}));
  // What was asked is compared as it stands: revision 2 grants no more than it says only where the
  // privileges were asked in its pairs.
  const uint32_t granted = EffectivePrivileges(revision, uint32_t(int64_t(permissions)));
  const uint32_t expected = EffectivePrivileges(3, asked);
  if (granted != expected)
    Refuse(outputFile, FormatMessageText(kJoinWrittenPrivileges,
                                         {IntToStr(int64_t(granted)), IntToStr(int64_t(expected))}));
}

std::vector<std::string> CheckJoin(const TInputDocuments& inputs,
                                   const std::vector<TMergeItemOutcome>& outcomes, const std::string& written,
                                   const std::string& outputFile,
                                   const std::optional<TOutputSecurity>& security, bool abortOnError) {
  std::vector<std::string> errors = InputPageErrors(inputs, outcomes);
  if (abortOnError && !errors.empty()) throw Exception(errors.front());
  const int64_t pages = PagesTaken(outcomes);
  if (pages == 0) throw Exception(kMergeNoPages);
  CheckWrittenJoin(written, outputFile, pages, security);
  return errors;
}

std::function<void()> KeepReplacedInTrash(const std::string& outputFile, const TReplacedFile& replaced) {
  TTrashEntry entry;
  std::string reason;
  if (!KeepInTrash(replaced.Folder, replaced.Name, replaced.Device, replaced.Inode, entry, reason))
    throw EMergerException(FormatMessageText(OutputNotTrashedText, {outputFile, reason}));
  return [entry] { RemoveFromTrash(entry); };
}

void CommitJoin(const std::string& written, const std::string& outputFile, bool trashReplaced) {
  // The output is looked at as the commit takes it: what the engine refuses, the commit does not replace.
  if (std::string text = OutputRefusalText(outputFile); !text.empty())
    throw EMergerException(std::move(text));
  TAtomicWriteOptions options = EngineOutputOptions();
  if (trashReplaced)
    options.KeepReplaced = [&outputFile](const TReplacedFile& replaced) {
      return KeepReplacedInTrash(outputFile, replaced);
    };
  WriteFileAtomically(
      outputFile,
      [&written](TStream& out) {
        TFileStream in(written, TFileMode::OpenRead);
        out.CopyFrom(in, 0);
        return true;
      },
      options);
}
