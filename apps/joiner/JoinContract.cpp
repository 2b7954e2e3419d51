#include "apps/joiner/JoinContract.h"

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/SystemUtils.h"
#include "Platform/Trash.h"

namespace {

// The pages the range of an input asks for of what it offered.
int64_t PagesAsked(const TMergeItemOutcome& outcome) {
  const TPageSelection selection = ParsePageRange(outcome.PageRange, outcome.Available);
  return selection.All ? outcome.Available : int64_t(selection.Indexes.size());
}

[[noreturn]] void Refuse(const std::string& outputFile, const std::string& reason) {
  throw Exception(FormatMessageText(kJoinWrittenRefused, {outputFile, reason}));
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
