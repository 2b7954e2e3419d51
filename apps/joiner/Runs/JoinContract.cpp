#include "apps/joiner/Runs/JoinContract.h"

#include <unordered_set>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

namespace {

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

// The pages the written page tree holds, walked node by node with each kid parsed on its own and let
// go again. The tree's /Count must say the same. A kid our reader does not go into (nested deeper
// than it reads) is counted as the page it stands for and told through tooDeep with its place; a kid
// that cannot be read otherwise, a kid met twice or a tree larger than the file's table is damage.
int64_t CountWrittenPages(TPdfObjectManager& manager, const std::string& outputFile,
                          const std::function<void(int64_t page)>& tooDeep) {
  TPdfBaseObject* rootObject = manager.GetPageTreeRoot();
  auto* root = rootObject ? dynamic_cast<TPdfDictionary*>(rootObject) : nullptr;
  if (!root) Refuse(outputFile, kJoinWrittenNotWhole);
  // Every node and page is an object of the table: more steps than it has entries is a loop.
  int64_t budget = int64_t(manager.GetObjectsInFileOrder().size());
  std::unordered_set<int32_t> seen;
  int64_t counted = 0;
  struct TFrame {
    TPdfObjectHandle Node;
    TPdfArray* Kids;
    int32_t Index;
  };
  std::vector<TFrame> stack;
  const auto enter = [&](TPdfObjectHandle node) {
    auto* dictionary = static_cast<TPdfDictionary*>(node.Get());
    TPdfArray* kids = nullptr;
    if (!dictionary->LookupArray("Kids", kids)) Refuse(outputFile, kJoinWrittenNotWhole);
    stack.push_back({std::move(node), kids, 0});
  };
  enter(TPdfObjectHandle::Borrow(root));
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Index >= frame.Kids->Count()) {
      stack.pop_back();
      continue;
    }
    const TPdfBaseObject* item = frame.Kids->Items(frame.Index++);
    const auto* reference = item ? dynamic_cast<const TPdfReference*>(item) : nullptr;
    if (!reference || --budget < 0 || !seen.insert(reference->ObjectID()).second)
      Refuse(outputFile, kJoinWrittenNotWhole);
    TPdfObjectHandle kid;
    try {
      kid = manager.LoadIndirectObject(*reference, lcTempObject, nullptr);
    } catch (const EPdfObjectLoadError& error) {
      if (!error.ReaderLimit()) Refuse(outputFile, kJoinWrittenNotWhole);
      tooDeep(counted++);
      continue;
    }
    auto* dictionary = kid ? dynamic_cast<TPdfDictionary*>(kid.Get()) : nullptr;
    if (!dictionary) Refuse(outputFile, kJoinWrittenNotWhole);
    std::string type;
    dictionary->LookupName("Type", type);
    TPdfArray* kids = nullptr;
    if (type == "Pages" || (type != "Page" && dictionary->LookupArray("Kids", kids)))
      enter(std::move(kid));
    else
      ++counted;
  }
  int32_t claimed = 0;
  if (!root->LookupInteger("Count", claimed) || claimed != counted) Refuse(outputFile, kJoinWrittenNotWhole);
  return counted;
}

// How the written file opens when a reader offers the password (none: the empty one only, which every
// reader tries first) and asks for every right (owner) or any: whether it opens, and as owner.
struct TWrittenOpening {
  bool Opens = false;
  bool Owner = false;
};
TWrittenOpening OpeningWith(TPdfStandardSecurityHandler& handler, const std::optional<std::string>& password,
                            bool owner) {
  TPasswordHandler passwords;
  bool given = false;
  passwords.OnPassword = [&](TObject*, std::string& answer, bool& cancel) {
    cancel = given || !password;
    answer = cancel ? std::string() : *password;
    given = true;
  };
  TPdfUserAccessPrivileges required;
  if (owner) required.Include(uaOwnerAccessOnly);
  // A refusal is no cancel of the reader's work: it is told on a hub of its own.
  const std::shared_ptr<IPdfProgress> progress = handler.Progress();
  handler.SetProgress(std::make_shared<TPdfProgressObject>());
  const bool opens = handler.AuthenticateWithPermissions(&passwords, amOpenDocument, required);
  handler.SetProgress(progress);
  return {opens, opens && handler.IsOwner()};
}

// Each password set opens the file as what it is: the user's as user, the owner's with every right (an
// empty owner password is the user's, as both engines write it), and no file with a user password
// opens without one, nor any with every right.
void CheckWrittenPasswords(TPdfStandardSecurityHandler& handler, const std::string& outputFile,
                           const TOutputSecurity& security) {
  const std::string& user = security.UserPassword;
  const std::string& owner = security.OwnerPassword.empty() ? user : security.OwnerPassword;
  if (OpeningWith(handler, std::nullopt, true).Opens) Refuse(outputFile, kJoinWrittenOwnsWithoutPassword);
  const TWrittenOpening empty = OpeningWith(handler, std::nullopt, false);
  if (!user.empty() && empty.Opens) Refuse(outputFile, kJoinWrittenOpensWithoutPassword);
  if (user.empty() && !empty.Opens) Refuse(outputFile, kJoinWrittenPassword);
  if (!user.empty()) {
    const TWrittenOpening asUser = OpeningWith(handler, user, false);
    if (!asUser.Opens) Refuse(outputFile, kJoinWrittenPassword);
    if (asUser.Owner && user != owner) Refuse(outputFile, kJoinWrittenUserPasswordOwns);
  }
  if (!OpeningWith(handler, owner, true).Opens) Refuse(outputFile, kJoinWrittenOwnerPassword);
}

}  // namespace

int64_t PagesTaken(const std::vector<TMergeItemOutcome>& outcomes) {
  int64_t pages = 0;
  for (const TMergeItemOutcome& outcome : outcomes)
    pages += outcome.Taken;
  return pages;
}

std::vector<std::string> CheckWrittenJoin(const std::string& written, const std::string& outputFile,
                                          int64_t pages, const std::optional<TOutputSecurity>& security,
                                          const std::function<std::string(int64_t page)>& inputOfPage) {
  // What a reader meets first is checked, and nothing more: the cross-reference and the trailer as
  // written, the encryption dictionary and the page tree's counts. No page is loaded into a document,
  // no content read: the check costs a small part of the join.
  const std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  TPasswordHandler passwords;
  // The user's password is given once; anything else is not what the join was asked for.
  bool asked = false;
  passwords.OnPassword = [&](TObject*, std::string& password, bool& cancel) {
    cancel = asked || !security;
    password = cancel ? std::string() : security->UserPassword;
    asked = true;
  };
  struct TClose {
    TPdfObjectManager& Manager;
    ~TClose() { Manager.CloseDocument(); }
  } close{*manager};
  bool opened = false;
  try {
    opened = manager->OpenDocument(written, {}, &passwords, true);
  } catch (const Exception& error) {
    Refuse(outputFile, FormatMessageText(kJoinWrittenUnreadable, {error.Message()}));
  }
  if (!opened) Refuse(outputFile, FormatMessageText(kJoinWrittenUnreadable, {written}));
  // A reader mends what is cut short or damaged; what was just written must need no mending.
  if (manager->IsRepaired()) Refuse(outputFile, kJoinWrittenNotWhole);
  const auto* impl = dynamic_cast<const TPdfObjectManagerImpl*>(manager.get());
  const bool encrypted = impl && impl->SecurityHandler() != nullptr;
  if (encrypted != security.has_value())
    Refuse(outputFile, security ? kJoinWrittenNotEncrypted : kJoinWrittenEncrypted);
  if (security && !manager->AuthenticateWithPermissions(amOpenDocument, {}))
    Refuse(outputFile, kJoinWrittenPassword);
  std::vector<std::string> warnings;
  const int64_t counted = CountWrittenPages(*manager, outputFile, [&](int64_t page) {
    warnings.push_back(FormatMessageText(kJoinWrittenPageTooDeep,
                                         {IntToStr(page + 1), inputOfPage ? inputOfPage(page) : ""}));
  });
  if (manager->IsRepaired()) Refuse(outputFile, kJoinWrittenNotWhole);
  if (counted != pages)
    Refuse(outputFile, FormatMessageText(kJoinWrittenPages, {IntToStr(counted), IntToStr(pages)}));
  if (security) CheckWrittenEncryption(written, outputFile, *security);
  return warnings;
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
  // description in clear text takes the crypt filters of revision 4 (the version decided it). RC4 40
  // bit says every set of privileges in revision 3, and in revision 2 those where each newer privilege
  // goes with the older one it follows there (nothing, everything, printing in both qualities): either
  // grants exactly what was asked. The revision named is the one the built-in engine writes.
  const bool revision2Says = EffectivePrivileges(2, asked) == EffectivePrivileges(3, asked);
  const int32_t expectedRevision = method == emRC4_40    ? (PermissionsNeedRevision3(asked) ? 3 : 2)
                                   : method == emRC4_128 ? 3
                                   : method == emAES_128 ? 4
                                                         : 6;
  const bool sameRevision = method == emRC4_40
                                ? revision == 3 || (revision == 2 && revision2Says)
                                : revision == expectedRevision || (method == emRC4_128 && revision == 4);
  const bool sameMethod = sameRevision &&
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
  const auto* impl = dynamic_cast<const TPdfObjectManagerImpl*>(reader.get());
  auto* handler = impl ? dynamic_cast<TPdfStandardSecurityHandler*>(impl->SecurityHandler()) : nullptr;
  if (!handler) Refuse(outputFile, kJoinWrittenNotEncrypted);
  CheckWrittenPasswords(*handler, outputFile, security);
}

TJoinCheck CheckJoin(const TInputDocuments& inputs, const std::vector<TMergeItemOutcome>& outcomes,
                     const std::string& written, const std::string& outputFile,
                     const std::optional<TOutputSecurity>& security, bool abortOnError) {
  TJoinCheck check;
  check.Errors = InputPageErrors(inputs, outcomes);
  if (abortOnError && !check.Errors.empty()) throw Exception(check.Errors.front());
  const int64_t pages = PagesTaken(outcomes);
  if (pages == 0) throw Exception(kMergeNoPages);
  check.Warnings = CheckWrittenJoin(written, outputFile, pages, security, [&](int64_t page) {
    // The inputs' pages stand in list order.
    for (size_t i = 0; i < outcomes.size() && i < inputs.size(); ++i) {
      if (page < outcomes[i].Taken) return inputs[i].FileName;
      page -= outcomes[i].Taken;
    }
    return std::string();
  });
  return check;
}
