/*
 * Collects what one source PDF lost, what its reader repaired and which version-bound features it
 * uses, then turns that into warning texts. StartWalk has to run before the part and page checks,
 * because both use the walk it creates. Findings pile up in members that outlive a walk, so a
 * source opened again adds to them. Warnings only reads that state and belongs after the last
 * check; PdfInputCheckWarnings runs the whole sequence on a file it opens itself.
 */
#include "Libraries/PDF/Engine/SourceCheck.h"

#include <algorithm>
#include <new>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/VersionFeatures.h"
#include "Libraries/PDF/Engine/JoinPasswords.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"

// Only the presence of featuresAbove counts here: every feature met is recorded, and the
// comparison with a version waits until Warnings.
void TSourceCheck::StartWalk(TPdfDocument& source, std::optional<TVersion> featuresAbove) {
  walk_.reset();
  walk_.emplace(source);
  if (!featuresAbove) return;
  // The callback holds this, so the check must stay at its address while the walk is in use.
  walk_->OnDictionary = [this](const TPdfDictionary& dictionary, bool isStream) {
    ForEachVersionFeature(dictionary, isStream, [this](const TPdfVersionFeature& feature) {
      // A new entry starts at {0, 0}, so the first version met replaces it. A feature met at 1.4
      // and later at 1.6 ends as {1, 6}.
      TVersion& version = features_[feature.Name];
      version = std::max(version, TVersion{feature.Major, feature.Minor});
    });
  };
}

void TSourceCheck::CheckDocumentParts(TPdfDocument& source, bool withMetadata) {
  TPdfCatalog& catalog = source.Catalog();
  // A part is listed once even if a later walk finds it damaged again, and the list keeps the
  // order of discovery.
  const auto checkPart = [&](const TPdfBaseObject* value, std::string part) {
    if (value && walk_->ValueLosesData(value) &&
        std::find(parts_.begin(), parts_.end(), part) == parts_.end())
      parts_.push_back(std::move(part));
  };
  // What a copy takes of the catalog beside the pages (JoinCarriedKeys.h); of /Names its carried trees.
  for (const std::string_view key : join_keys::kCarriedCatalogKeys)
    if (key != "Type" && key != "Pages" && key != "Version" && key != "Names" &&
        (withMetadata || key != "Metadata"))
      checkPart(catalog.Lookup(key), "/" + std::string(key));
  for (const std::string_view key : join_keys::kSettingCatalogKeys)
    checkPart(catalog.Lookup(key), "/" + std::string(key));
  TPdfDictionary* names = nullptr;
  // Stays false when loading /Names throws, so the check goes on and tests the entry as one part
  // instead of tree by tree.
  bool namesRead = false;
  try {
    namesRead = catalog.LookupDictionary("Names", names);
  } catch (const EPdfObjectLoadError&) {
  }
  if (namesRead) {
    for (const std::string_view key : join_keys::kCarriedNamesKeys)
      checkPart(names->Lookup(key), "/Names/" + std::string(key));
  } else {
    checkPart(catalog.Lookup("Names"), "/Names");
  }
  // Taken last, to include repairs the reader made during the lookups and walks above.
  Note(source);
}

// The page must exist, as its attributes are dereferenced unchecked. A page checked twice still
// counts once, because pages_ is a set.
void TSourceCheck::CheckPage(TPdfDocument& source, int32_t page) {
  const TPdfObjPageAttributes& attributes = *source.Pages().GetPageAttributes(page);
  if (!attributes.IsStandIn() && walk_->PageLosesData(attributes)) pages_.insert(page);
  Note(source);
}

void TSourceCheck::Note(TPdfDocument& source) {
  // A union, so repeated calls do no harm and repairs seen in an earlier opening remain.
  repairs_ = repairs_ | source.PdfObjectManager().Repairs();
}

std::vector<std::string> TSourceCheck::Warnings(const TVersion& written) const {
  std::vector<std::string> warnings;
  // This list sets the order of the repair warnings; a repair missing from it would produce none.
  for (const TPdfRepair repair :
       {TPdfRepair::prCutShort, TPdfRepair::prStartXRef, TPdfRepair::prXRefRebuilt, TPdfRepair::prTrailerMade,
        TPdfRepair::prUpdateCut, TPdfRepair::prObjectsMoved, TPdfRepair::prObjectsLost,
        TPdfRepair::prStreamLengths, TPdfRepair::prOther})
    if (repairs_.Contains(repair))
      warnings.push_back(FormatMessageText(kMergeInputRepaired, {input_, RepairText(repair)}));
  if (!pages_.empty()) {
    // The set yields ascending 0-based indexes: checking 4, 2 and 4 gives {2, 4} and the plural
    // message.
    const std::vector<int32_t> pages(pages_.begin(), pages_.end());
    warnings.push_back(FormatMessageText(pages.size() == 1 ? kMergePageDamaged : kMergePagesDamaged,
                                         {input_, PageListText(pages)}));
  }
  for (const std::string& part : parts_)
    warnings.push_back(FormatMessageText(kMergePartDamaged, {input_, CatalogPartText(part)}));
  const auto versionText = [](const TVersion& version) {
    return IntToStr(int64_t(version.first)) + "." + IntToStr(int64_t(version.second));
  };
  // Pairs compare major first and the test is strict: with 1.5 written, a 1.5 feature is silent
  // and a 1.7 one is named.
  for (const auto& [feature, version] : features_)
    if (version > written)
      warnings.push_back(FormatMessageText(kMergeFeatureAboveVersion,
                                           {input_, feature, versionText(version), versionText(written)}));
  return warnings;
}

// When opening or authentication returns false, damaged is left untouched, so the caller must
// initialise it.
std::vector<std::string> PdfInputCheckWarnings(const std::string& fileName, const std::string& password,
                                               const std::string& pageRange, const std::string& input,
                                               bool* damaged) {
  TPdfDocument source;
  // The password is the only one known, and nobody is asked.
  TJoinPasswords passwords;
  passwords.Known() = {password};
  passwords.Begin();
  source.PasswordHandler().OnPassword = [&passwords](TObject*, std::string& answer, bool& cancel) {
    passwords.Answer(answer, cancel);
  };
  bool opened = false;
  try {
    if (!source.OpenDocument(fileName, true) || !source.AuthenticateWithPermissions({})) return {};
    opened = true;
    TSourceCheck check(input);
    check.StartWalk(source, std::nullopt);
    check.CheckDocumentParts(source, true);
    const int32_t pageCount = source.PageCount();
    const TPageSelection selection = ParsePageRange(pageRange, pageCount);
    for (int32_t page = 0; page < pageCount; ++page)
      if (IsPageSelected(page, selection)) check.CheckPage(source, page);
    // Covers repairs made since the parts were checked, even when the range selects no page.
    check.Note(source);
    if (damaged)
      *damaged = source.IsRepaired() || !source.PdfObjectManager().Repairs().Empty() || check.FoundLoss();
    // No version is chosen for the writer's file: no feature is above it.
    return check.Warnings({2, 0});
  } catch (const std::bad_alloc&) {
    throw;  // no fault of the file: the caller says that memory ran out
  } catch (const std::exception&) {
    // An exception while opening reports false, one during the checks reports true; warnings
    // gathered until then are dropped.
    if (damaged) *damaged = opened;
    return {};
  }
}
