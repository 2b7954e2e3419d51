#include "Libraries/PDF/Document/CatalogCopy.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Objects looked at in search of hidden content, over all pages of a document: past this the pages
// not yet looked at count as showing hidden content.
constexpr int64_t kMaxHiddenContentVisits = 2000000;

// The array under key in dictionary, a new direct one when there is none.
TPdfArray& ArrayIn(TPdfDictionary& dictionary, std::string_view key) {
  TPdfArray* found = nullptr;
  if (dictionary.LookupArray(key, found)) return *found;
  return *dictionary.Add(key, std::make_unique<TPdfArray>());
}

// The dictionary under key in dictionary, a new direct one when there is none.
TPdfDictionary& DictionaryIn(TPdfDictionary& dictionary, std::string_view key) {
  TPdfDictionary* found = nullptr;
  if (dictionary.LookupDictionary(key, found)) return *found;
  return *dictionary.AddDictionary(key);
}

// The object a reference names, nullptr when it is missing or cannot be read.
const TPdfBaseObject* ResolvedOrNull(const TPdfBaseObject* item) {
  try {
    return item ? item->AsObject() : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return nullptr;
  }
}

// Appends the items of the source's array under key (copied for the target) to the target's.
void AppendCopiedItems(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& map,
                       const TPdfDictionary& from, TPdfDictionary& to, std::string_view key) {
  TPdfArray* items = nullptr;
  if (!from.LookupArray(key, items) || items->Count() == 0) return;
  std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, map, items);
  if (!copy || copy->ObjectType() != otArray) return;
  TPdfArray& into = ArrayIn(to, key);
  for (const auto& item : static_cast<TPdfArray&>(*copy).ItemList())
    into.Add(item->Clone());
  into.SetModified(true);
}

bool IsPageObject(const TPdfBaseObject* object) {
  if (!object || object->ObjectType() != otDictionary) return false;
  std::string type;
  static_cast<const TPdfDictionary*>(object)->LookupName("Type", type);
  return type == "Page" || type == "Pages";
}

// Whether what the page draws or shows (its resources and annotations, and everything they refer to
// other than pages) names a group of hidden. budget counts the objects looked at.
bool ShowsHiddenContent(const TPdfDictionary& page, const std::unordered_set<int32_t>& hidden,
                        int64_t& budget) {
  std::vector<const TPdfBaseObject*> stack;
  for (const char* key : {"Resources", "Annots"})
    if (const TPdfBaseObject* value = page.Lookup(key)) stack.push_back(value);
  std::unordered_set<const TPdfBaseObject*> visited;
  while (!stack.empty()) {
    const TPdfBaseObject* object = stack.back();
    stack.pop_back();
    if (!object || !visited.insert(object).second) continue;
    if (--budget < 0) return true;
    switch (object->ObjectType()) {
      case otReference:
        if (hidden.count(object->ObjectID())) return true;
        if (const TPdfBaseObject* target = ResolvedOrNull(object); !IsPageObject(target))
          stack.push_back(target);
        break;
      case otDictionary:
        // An annotation's page and a node's parent lead to other pages.
        for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(object)->Entries())
          if (entry.Key != "P" && entry.Key != "Parent") stack.push_back(entry.Value.get());
        break;
      case otArray:
        for (const auto& item : static_cast<const TPdfArray*>(object)->ItemList())
          stack.push_back(item.get());
        break;
      case otStream:
        stack.push_back(static_cast<const TPdfStream*>(object)->Dictionary());
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

int32_t AppendEmbeddedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs) {
  TPdfDictionary* names = nullptr;
  TPdfDictionary* tree = nullptr;
  if (!source.Catalog().LookupDictionary("Names", names) || !names->LookupDictionary("EmbeddedFiles", tree))
    return 0;
  std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries;
  ForEachNameTreePair(*tree, [&](const TPdfArray& pairs, int32_t i) {
    const TPdfBaseObject* key = ResolvedOrNull(pairs.Items(i));
    const TPdfBaseObject* value = ResolvedOrNull(pairs.Items(i + 1));
    if (!key || key->ObjectType() != otString || !value || value->ObjectType() != otDictionary) return;
    std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, visitedRefs, pairs.Items(i + 1));
    if (copy) entries.emplace_back(static_cast<const TPdfString*>(key)->TextAsByteString(), std::move(copy));
  });
  const auto count = int32_t(entries.size());
  AddEmbeddedFileEntries(target, std::move(entries));
  return count;
}

std::unordered_set<int32_t> HiddenOptionalContentGroups(const TPdfDictionary& ocProperties) {
  std::unordered_set<int32_t> hidden;
  TPdfArray* groups = nullptr;
  TPdfDictionary* configuration = nullptr;
  // Without a default configuration every group is shown.
  if (!ocProperties.LookupArray("OCGs", groups) || !ocProperties.LookupDictionary("D", configuration))
    return hidden;
  std::string base;
  if (configuration->LookupName("BaseState", base) && SameTextAscii(base, "OFF"))
    for (const auto& item : groups->ItemList())
      if (item->ObjectType() == otReference) hidden.insert(item->ObjectID());
  const auto apply = [&](const char* key, bool hide) {
    TPdfArray* list = nullptr;
    if (!configuration->LookupArray(key, list)) return;
    for (const auto& item : list->ItemList())
      if (item->ObjectType() != otReference)
        continue;
      else if (hide)
        hidden.insert(item->ObjectID());
      else
        hidden.erase(item->ObjectID());
  };
  apply("ON", false);
  apply("OFF", true);
  return hidden;
}

bool AppendOptionalContent(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs) {
  TPdfDictionary* from = nullptr;
  TPdfArray* groups = nullptr;
  if (!source.Catalog().LookupDictionary("OCProperties", from) || !from->LookupArray("OCGs", groups))
    return false;
  const std::unordered_set<int32_t> hidden = HiddenOptionalContentGroups(*from);
  TPdfCatalog& catalog = target.Catalog();
  TPdfDictionary& to = DictionaryIn(catalog, "OCProperties");
  TPdfArray& targetGroups = ArrayIn(to, "OCGs");
  TPdfDictionary& configuration = DictionaryIn(to, "D");
  std::unordered_set<int32_t> present;
  for (const auto& item : targetGroups.ItemList())
    if (item->ObjectType() == otReference) present.insert(item->ObjectID());
  bool carried = false;
  for (const auto& item : groups->ItemList()) {
    // A group is an indirect dictionary: anything else in the list names no group.
    const TPdfBaseObject* group = item->ObjectType() == otReference ? ResolvedOrNull(item.get()) : nullptr;
    if (!group || group->ObjectType() != otDictionary) continue;
    std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, visitedRefs, item.get());
    if (!copy || copy->ObjectType() != otReference || !present.insert(copy->ObjectID()).second) continue;
    targetGroups.Add(copy->Clone());
    ArrayIn(configuration, hidden.count(item->ObjectID()) ? "OFF" : "ON").Add(std::move(copy));
    carried = true;
  }
  if (!carried) return false;
  TPdfDictionary* sourceConfiguration = nullptr;
  if (from->LookupDictionary("D", sourceConfiguration))
    for (const char* key : {"Order", "RBGroups", "AS", "Locked"})
      AppendCopiedItems(target, source, visitedRefs, *sourceConfiguration, configuration, key);
  AppendCopiedItems(target, source, visitedRefs, *from, to, "Configs");
  for (TPdfBaseObject* changed :
       {static_cast<TPdfBaseObject*>(&targetGroups), static_cast<TPdfBaseObject*>(&configuration),
        static_cast<TPdfBaseObject*>(&to)})
    changed->SetModified(true);
  catalog.SetModified(true);
  return true;
}

std::vector<int32_t> PagesWithHiddenContent(TPdfDocument& document) {
  std::vector<int32_t> pages;
  TPdfDictionary* properties = nullptr;
  if (!document.Catalog().LookupDictionary("OCProperties", properties)) return pages;
  const std::unordered_set<int32_t> hidden = HiddenOptionalContentGroups(*properties);
  if (hidden.empty()) return pages;
  int64_t budget = kMaxHiddenContentVisits;
  const int32_t count = document.PageCount();
  for (int32_t i = 0; i < count; ++i) {
    const TPdfObjPageAttributes* page = document.Pages().GetPageAttributes(i);
    if (budget < 0 || (page && ShowsHiddenContent(*page, hidden, budget))) pages.push_back(i);
  }
  return pages;
}
