/*
 * Holds what engines share when they turn a run's output settings into parameters of the PDF
 * library and judge the result. Security and version level are translated for the target document;
 * each input's outcome is measured against its page range, and a replaced output goes to the trash
 * with a way back. The functions keep no state between calls: findings come back as text, empty
 * when there is nothing to report, and a failed move to the trash is thrown.
 */
#include "apps/joiner/Engines/JoinEngine.h"

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/Trash.h"

void FillSecurityParams(const TOutputSecurity& security, TSecurityParams& params) {
  params.BeginUpdate();
  params.SetFilter("Standard");
  params.SetUserPassword(security.UserPassword);
  params.SetOwnerPassword(security.OwnerPassword);
  params.SetUserPermissions(security.Permissions);
  params.SetEncryptionMethod(security.EncryptionMethod);
  params.SetPdfCryptAlgorithm(security.CryptAlgorithm);
  // The description stays readable where the method allows it: RC4 encrypts it with the rest.
  params.SetEncryptMetadata(security.EncryptionMethod == emRC4_40 || security.EncryptionMethod == emRC4_128);
  params.EndUpdate();
}

TTargetVersion TargetVersionOf(TPdfVersionLevel level) {
  switch (level) {
    case TPdfVersionLevel::vlPreserve:
      return {};
    // Cross-reference streams came with PDF 1.5, so a 1.4 target is written without one while the
    // later levels ask for it.
    case TPdfVersionLevel::vlForcePDF14:
      return {std::pair(1, 4), false};
    case TPdfVersionLevel::vlForcePDF15:
      return {std::pair(1, 5), true};
    case TPdfVersionLevel::vlForcePDF16:
      return {std::pair(1, 6), true};
    case TPdfVersionLevel::vlForcePDF17:
      return {std::pair(1, 7), true};
  }
  return {};
}

std::string EncryptionRaisesVersionText(const TRunOutput& output) {
  if (!output.Security || !output.Version.Version || output.Version.Version->first != 1) return {};
  const TEncryptionMethod method = output.Security->EncryptionMethod;
  // The minor version the method needs; RC4 gives 0 and so never warns. With AES 128 and 1.5
  // chosen, 5 < 6 yields the warning; with 1.6 chosen the text stays empty.
  const int needed = method == emAES_256 ? 7 : method == emAES_128 ? 6 : 0;
  const int chosen = output.Version.Version->second;
  if (chosen >= needed) return {};
  const std::string version = "1." + std::to_string(needed);
  return FormatMessageText(kEncryptionRaisesVersion,
                           {EncryptionMethodName(method), version, version, "1." + std::to_string(chosen)});
}

namespace {

// The pages the range of an input asks for of what it offered.
int64_t PagesAsked(const TMergeItemOutcome& outcome) {
  const TPageSelection selection = ParsePageRange(outcome.PageRange, outcome.Available);
  return selection.All ? outcome.Available : int64_t(selection.Indexes.size());
}

}  // namespace

std::vector<std::string> InputPageErrors(const TInputDocuments& inputs,
                                         const std::vector<TMergeItemOutcome>& outcomes) {
  std::vector<std::string> errors;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // An engine that says nothing of an input took nothing of it.
    const TMergeItemOutcome outcome = i < outcomes.size() ? outcomes[i] : TMergeItemOutcome{0, "", 0, false};
    // The default for a missing outcome holds 0 pages, not -1, so it passes this test and is
    // reported below as an input without pages.
    if (outcome.Failed || outcome.Available < 0) continue;
    const std::string& name = inputs[i].FileName;
    if (outcome.Taken == 0) {
      // A range that selects none of its pages names itself, not the document.
      const std::string range = PageRangeFinding(name, outcome.PageRange, outcome.Available).Error;
      errors.push_back(range.empty() ? FormatMessageText(kMergeItemNoPages, {name}) : range);
      continue;
    }
    // If the range selects 5 pages and 3 were taken, the message says 3 taken, 5 selected.
    if (const int64_t asked = PagesAsked(outcome); asked != outcome.Taken)
      errors.push_back(
          FormatMessageText(kJoinInputPagesDiffer, {name, IntToStr(outcome.Taken), IntToStr(asked)}));
  }
  return errors;
}

std::function<void()> KeepReplacedInTrash(const std::string& outputFile, const TReplacedFile& replaced) {
  TTrashEntry entry;
  std::string reason;
  if (!KeepInTrash(replaced.Folder, replaced.Name, replaced.Device, replaced.Inode, entry, reason))
    throw EMergerException(FormatMessageText(OutputNotTrashedText, {outputFile, reason}));
  // The entry is captured by value because the caller runs this after the local one is gone, for
  // instance when a cancel came during the move.
  return [entry] { RemoveFromTrash(entry); };
}

bool CanLinearize() {
  return true;  // libqpdf is linked into every build
}
