#include "Libraries/PDF/Engine/ListedSources.h"

#include <algorithm>
#include <utility>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/SourceCheck.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

// A go-to action: the page it leads to, also by a name the copy makes explicit, is one copy's.
bool IsGoToAction(const TPdfBaseObject& object) {
  if (object.ObjectType() != otDictionary) return false;
  std::string kind;
  return static_cast<const TPdfDictionary&>(object).LookupName("S", kind) && kind == "GoTo";
}

}  // namespace

void TSharedCopies::Copied(int32_t sourceId, const TPdfBaseObject& object) {
  copied_.insert(sourceId);
  if (IsGoToAction(object)) actions_.insert(sourceId);
}

void TSharedCopies::Refers(int32_t holderId, int32_t sourceId) {
  referrers_[sourceId].push_back(holderId);
  newReferences_.emplace_back(holderId, sourceId);
}

void TSharedCopies::MarkPerCopy(int32_t sourceId) {
  if (perCopy_.insert(sourceId).second) pending_.push_back(sourceId);
}

void TSharedCopies::NoteFields(TPdfDocument& source) {
  if (std::exchange(fieldsNoted_, true)) return;
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  if (!source.Catalog().LookupDictionary("AcroForm", form) || !form->LookupArray("Fields", fields)) return;
  // Every field once: each array of kids is walked once, as a copy of the form walks them.
  std::unordered_set<const TPdfArray*> walked{fields};
  std::vector<const TPdfArray*> stack{fields};
  while (!stack.empty()) {
    const TPdfArray* array = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < array->Count(); ++i) {
      const TPdfBaseObject* item = array->Items(i);
      if (item->ObjectType() == otReference) MarkPerCopy(item->ObjectID());
      TPdfDictionary* field = nullptr;
      TPdfArray* kids = nullptr;
      try {
        if (array->GetDictionaryValue(i, field) && field->LookupArray("Kids", kids) &&
            walked.insert(kids).second)
          stack.push_back(kids);
      } catch (const EPdfObjectLoadError&) {
        // A field that cannot be read is copied as nothing.
      }
    }
  }
}

void TSharedCopies::Learn(TPdfDocument& source, const TPdfObjectIdMap& map) {
  // What belongs to one copy: its pages and the annotations they show, the form fields, the entries the
  // copies made themselves (pages, bookmarks), go-to actions; and whatever leads to one of them.
  NoteFields(source);
  for (const auto& [sourceId, targetId] : map)
    if (!copied_.count(sourceId)) MarkPerCopy(sourceId);
  const TPdfPageTree::TPageReferences& pages = source.Pages().PageReferences();
  for (const int32_t page : pages.Pages)
    MarkPerCopy(page);
  for (const auto& [annotation, page] : pages.AnnotationPage)
    MarkPerCopy(annotation);
  for (const int32_t action : actions_)
    MarkPerCopy(action);
  // A reference met since the last time to what was found to be one copy's.
  for (const auto& [holder, held] : newReferences_)
    if (perCopy_.count(held)) MarkPerCopy(holder);
  newReferences_.clear();
  while (!pending_.empty()) {
    const int32_t held = pending_.back();
    pending_.pop_back();
    if (const auto holders = referrers_.find(held); holders != referrers_.end())
      for (const int32_t holder : holders->second)
        MarkPerCopy(holder);
  }
  shared_.clear();
  for (const auto& [sourceId, targetId] : map)
    if (copied_.count(sourceId) && !perCopy_.count(sourceId)) shared_.emplace(sourceId, targetId);
}

TListedSource::TListedSource() = default;

TListedSource::~TListedSource() {
  Close();
}

void TListedSource::Close() {
  Check.reset();
  if (Document) Document->CloseDocument();
  Document.reset();
}

TListedSources::TListedSources(const std::vector<std::optional<TInputIdentity>>& identities) {
  std::unordered_map<TInputIdentity, int32_t, TInputIdentityHash> counts;
  for (const std::optional<TInputIdentity>& identity : identities)
    if (identity) ++counts[*identity];
  for (const auto& [identity, count] : counts)
    if (count > 1) {
      auto source = std::make_unique<TListedSource>();
      source->Identity = identity;
      source->Listings = count;
      sources_.emplace(identity, std::move(source));
    }
}

TListedSources::~TListedSources() = default;

bool TListedSources::HoldsOpen(const TInputIdentity& identity) const {
  const auto found = sources_.find(identity);
  return found != sources_.end() && found->second->Listings > 0 && found->second->Document != nullptr;
}

TListedSource* TListedSources::Listing(const std::string& fileName) {
  if (sources_.empty()) return nullptr;
  const std::optional<TInputIdentity> identity = InputIdentity(fileName);
  if (!identity) return nullptr;
  const auto found = sources_.find(*identity);
  if (found == sources_.end() || found->second->Listings <= 0) return nullptr;
  --found->second->Listings;
  return found->second.get();
}

void TListedSources::Opened(TListedSource& source) {
  std::erase(open_, &source);
  open_.push_back(&source);
  while (open_.size() > kMaxOpenListedSources) {
    open_.front()->Close();
    open_.erase(open_.begin());
  }
}

void TListedSources::Done(TListedSource& source) {
  // After its last listing the file is let go, and what was learned of it.
  if (source.Listings > 0) return;
  std::erase(open_, &source);
  sources_.erase(source.Identity);
}
