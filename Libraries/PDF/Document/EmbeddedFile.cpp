#include "Libraries/PDF/Document/EmbeddedFile.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/FileNames.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Platform/MimeDatabase.h"

namespace {

// The dictionary under key in parent, made as a new indirect object when there is none; marked modified.
TPdfDictionary& FindOrMakeDictionary(TPdfDocument& document, TPdfDictionary& parent, std::string_view key) {
  TPdfDictionary* found = nullptr;
  if (!parent.LookupDictionary(key, found)) {
    auto fresh = std::make_unique<TPdfDictionary>();
    found = fresh.get();
    parent.Add(key, document.PdfObjectManager().AddObjectRef(std::move(fresh)));
  }
  found->SetModified(true);
  return *found;
}

// The key bytes of a name-tree pair at index (its first element, resolved), or nothing.
std::optional<std::string> PairKey(const TPdfArray& names, int32_t index) {
  const TPdfBaseObject* key = names.Items(index);
  if (key->ObjectType() == otReference) key = key->AsObject();
  if (!key || key->ObjectType() != otString) return std::nullopt;
  return static_cast<const TPdfString*>(key)->TextAsByteString();
}

// The string of /Limits at index (0 low, 1 high), or nothing.
std::optional<std::string> Limit(const TPdfDictionary& node, int32_t index) {
  TPdfArray* limits = nullptr;
  std::string value;
  if (!node.LookupArray("Limits", limits) || limits->Count() != 2 ||
      !limits->GetByteStringValue(index, value))
    return std::nullopt;
  return value;
}

void SetLimits(TPdfDictionary& node, const std::string& low, const std::string& high) {
  auto limits = std::make_unique<TPdfArray>();
  limits->AddString(low);
  limits->AddString(high);
  node.Add("Limits", std::move(limits));
  node.SetModified(true);
}

// Every key of the tree below root (pairs counted whatever their key), each node once, depth-limited.
struct TTreeKeys {
  std::unordered_set<std::string> Keys;
  int32_t Pairs = 0;
};

TTreeKeys CollectKeys(TPdfDictionary& root) {
  TTreeKeys result;
  ForEachNameTreePair(root, [&](const TPdfArray& names, int32_t index) {
    ++result.Pairs;
    if (auto key = PairKey(names, index)) result.Keys.insert(*key);
  });
  return result;
}

// Inserts (key, value) into the tree below root where the sort order of its keys puts it. A node with
// /Kids never gets /Names: the entry goes to the leaf whose range holds the key (the last kid whose low
// limit is not above it, else the first), and the limits on the way there are widened.
void InsertSorted(TPdfDocument& document, TPdfDictionary& root, const std::string& key,
                  std::unique_ptr<TPdfBaseObject> value) {
  std::vector<TPdfDictionary*> path;  // the nodes below the root down to the leaf
  std::unordered_set<const TPdfDictionary*> seen{&root};
  TPdfDictionary* node = &root;
  for (int32_t depth = 0; depth < kMaxTreeDepth; ++depth) {
    TPdfArray* kids = nullptr;
    if (!node->LookupArray("Kids", kids)) break;
    TPdfDictionary* chosen = nullptr;
    for (int32_t i = 0; i < kids->Count(); ++i) {
      TPdfDictionary* kid = nullptr;
      if (!kids->GetDictionaryValue(i, kid) || seen.contains(kid)) continue;
      const std::optional<std::string> low = Limit(*kid, 0);
      if (!chosen || (low && *low <= key)) chosen = kid;
    }
    if (!chosen) {
      // Nothing usable below: a new leaf joins the kids.
      auto leaf = std::make_unique<TPdfDictionary>();
      chosen = leaf.get();
      kids->Add(document.PdfObjectManager().AddObjectRef(std::move(leaf)));
      node->SetModified(true);
    }
    seen.insert(chosen);
    path.push_back(chosen);
    node = chosen;
  }
  TPdfArray* names = nullptr;
  if (!node->LookupArray("Names", names)) names = node->Add("Names", std::make_unique<TPdfArray>());
  int32_t at = names->Count() - names->Count() % 2;
  for (int32_t i = 0; i + 1 < names->Count(); i += 2) {
    const std::optional<std::string> existing = PairKey(*names, i);
    if (existing && *existing > key) {
      at = i;
      break;
    }
  }
  auto keyString = std::make_unique<TPdfString>();
  keyString->SetTextAsByteString(key);
  names->Insert(at, std::move(keyString));
  names->Insert(at + 1, std::move(value));
  names->SetModified(true);
  node->SetModified(true);
  for (TPdfDictionary* below : path) {
    std::optional<std::string> low = Limit(*below, 0), high = Limit(*below, 1);
    if (!low && below == node) low = high = key;  // a new or unbounded leaf
    if (!low || !high) continue;
    if (key < *low || key > *high) SetLimits(*below, std::min(*low, key), std::max(*high, key));
  }
}

// The pairs of a leaf's /Names array sorted by key (pairs without a string key last, in their order).
void SortPairs(TPdfArray& names) {
  struct TPair {
    std::optional<std::string> Key;
    std::unique_ptr<TPdfBaseObject> KeyObject;
    std::unique_ptr<TPdfBaseObject> Value;
  };
  std::vector<TPair> pairs;
  for (int32_t i = 0; i + 1 < names.Count(); i += 2)
    pairs.push_back({PairKey(names, i), names.Items(i)->Clone(), names.Items(i + 1)->Clone()});
  std::stable_sort(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) {
    if (!a.Key || !b.Key) return a.Key.has_value() && !b.Key.has_value();
    return *a.Key < *b.Key;
  });
  while (names.Count() > 0)
    names.Delete(names.Count() - 1);
  for (TPair& pair : pairs) {
    names.Add(std::move(pair.KeyObject));
    names.Add(std::move(pair.Value));
  }
  names.SetModified(true);
}

}  // namespace

void ForEachNameTreePair(TPdfDictionary& root, const std::function<void(const TPdfArray&, int32_t)>& visit) {
  std::vector<std::pair<TPdfDictionary*, int32_t>> stack{{&root, 0}};
  std::unordered_set<const TPdfDictionary*> seen;
  while (!stack.empty() && int32_t(seen.size()) < kMaxTreeWalkNodes) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;
    TPdfArray* names = nullptr;
    if (node->LookupArray("Names", names))
      for (int32_t i = 0; i + 1 < names->Count(); i += 2)
        visit(*names, i);
    TPdfArray* kids = nullptr;
    if (depth < kMaxTreeDepth && node->LookupArray("Kids", kids)) {
      for (int32_t i = kids->Count(); i-- > 0;) {
        TPdfDictionary* kid = nullptr;
        if (kids->GetDictionaryValue(i, kid) && !seen.contains(kid)) stack.emplace_back(kid, depth + 1);
      }
    }
  }
}

void AddNameTreeEntries(TPdfDocument& document, std::string_view treeKey,
                        std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries) {
  if (entries.empty()) return;
  TPdfCatalog& catalog = document.Catalog();
  TPdfDictionary& names = FindOrMakeDictionary(document, catalog, "Names");
  TPdfDictionary& tree = FindOrMakeDictionary(document, names, treeKey);
  TTreeKeys existing = CollectKeys(tree);
  // The next number to try per key: many attachments of one name cost no search each.
  std::unordered_map<std::string, int32_t> nextNumber;
  const auto freeKey = [&](const std::string& key) {
    std::string chosen = key;
    for (int32_t& n = nextNumber.try_emplace(key, 2).first->second; existing.Keys.contains(chosen); ++n)
      chosen = key + "_" + std::to_string(n);
    existing.Keys.insert(chosen);
    return chosen;
  };
  TPdfArray* kids = nullptr;
  if (tree.LookupArray("Kids", kids)) {
    for (auto& [key, value] : entries)
      InsertSorted(document, tree, freeKey(key), std::move(value));
  } else {
    // A tree of one leaf (what joins and attaching make) takes all at its end and is sorted once:
    // inserting each in place would cost the square of their number.
    TPdfArray* pairs = nullptr;
    if (!tree.LookupArray("Names", pairs)) pairs = tree.Add("Names", std::make_unique<TPdfArray>());
    if (pairs->Count() % 2 != 0) pairs->Delete(pairs->Count() - 1);
    for (auto& [key, value] : entries) {
      auto keyString = std::make_unique<TPdfString>();
      keyString->SetTextAsByteString(freeKey(key));
      pairs->Add(std::move(keyString));
      pairs->Add(std::move(value));
    }
    SortPairs(*pairs);
    tree.SetModified(true);
  }
  catalog.SetModified(true);
  document.PdfObjectManager().SetModified();
  // The trees are read again from /Names when next asked for, the destinations of the catalog's own
  // /Dests dictionary with them.
  catalog.Names().Initialize(&names);
  TPdfDictionary* dests = nullptr;
  if (catalog.LookupDictionary("Dests", dests)) catalog.Names().InitializeDestsDirect(dests);
}

void AddEmbeddedFileEntries(TPdfDocument& document,
                            std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries) {
  AddNameTreeEntries(document, "EmbeddedFiles", std::move(entries));
}

void TPdfEmbeddedFiles::Status(const std::string& text) {
  if (OnStatus)
    OnStatus(this, text);
  else if (FDocument->Progress())
    FDocument->Progress()->RaiseStatusDetailEvent(text);
}

void TPdfEmbeddedFiles::Error(const std::string& text) {
  FLastError = text;
  if (OnError)
    OnError(this, text);
  else if (FDocument->Progress())
    FDocument->Progress()->RaiseErrorEvent(text);
}

void TPdfEmbeddedFiles::Progress(int32_t percent) {
  if (OnProgress)
    OnProgress(this, percent);
  else if (FDocument->Progress())
    FDocument->Progress()->RaiseProgressDetailEvent(percent);
}

TPdfDictionary* TPdfEmbeddedFiles::AddEmbeddedFile(TStream& data, const std::string& fileName,
                                                   const std::string& description) {
  FLastError.clear();
  if (!FDocument || !FDocument->IsOpen()) return nullptr;
  try {
    TPdfDocument& document = *FDocument;
    TPdfCatalog& catalog = document.Catalog();
    TPdfDictionary& names = FindOrMakeDictionary(document, catalog, "Names");
    TPdfDictionary& tree = FindOrMakeDictionary(document, names, "EmbeddedFiles");

    // Whatever the name was given as (a path, a name from a message), the document gets a plain name:
    // readers save attachments under it.
    std::string shortName = PlainFileName(fileName);
    if (shortName.empty()) shortName = kEmbeddedFileUnnamed;
    Status(FormatMessageText(kEmbeddedFileLoading, {shortName}));
    FSize = data.GetSize();
    if (document.Progress()) document.Progress()->ResetAbortFlag();
    Status(FormatMessageText(kEmbeddedFileEmbedding, {shortName}));

    auto stream = std::make_unique<TPdfStream>();
    TPdfDictionary& streamDict = *stream->Dictionary();
    streamDict.AddName("Type", "EmbeddedFile");
    if (FSize < kEmbeddedFileFlateLimit) stream->FilterList().Add(sfFlate);
    stream->SetDecoded();
    data.SetPosition(0);
    Progress(0);
    stream->EncodeStream(data);
    Progress(FSize > 0 ? 100 : 0);
    stream->PdfStream().SetPosition(0);

    // The type and the dates come from what was given, never from a file the name happens to match:
    // the name of an attachment (say, from a message) need not be a path to its data.
    const std::string mime = MimeTypeForExtension(std::filesystem::path(shortName).extension().string());
    if (!mime.empty()) streamDict.AddName("Subtype", mime);
    TPdfDictionary& params = *streamDict.AddDictionary("Params");
    params.AddInteger("Size", int32_t(std::min<int64_t>(FSize, INT32_MAX)));
    params.AddDate("CreationDate",
                   std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    Status("");
    Progress(0);

    stream->SetModified(true);
    std::unique_ptr<TPdfReference> streamRef = document.PdfObjectManager().AddObjectRef(std::move(stream));
    auto fileSpec = std::make_unique<TPdfDictionary>();
    TPdfDictionary* spec = fileSpec.get();
    spec->AddName("Type", "Filespec");
    spec->AddUnicodeString("UF", shortName);
    spec->AddUnicodeString("F", shortName);
    spec->AddUnicodeString("Desc", description);
    TPdfDictionary& ef = *spec->AddDictionary("EF");
    ef.Add("F", streamRef->Clone());
    ef.Add("UF", std::move(streamRef));
    spec->SetModified(true);
    std::unique_ptr<TPdfReference> specRef = document.PdfObjectManager().AddObjectRef(std::move(fileSpec));

    const TTreeKeys existing = CollectKeys(tree);
    int32_t number = existing.Pairs + 1;
    while (existing.Keys.contains("EF" + std::to_string(number)))
      ++number;
    InsertSorted(document, tree, "EF" + std::to_string(number), std::move(specRef));
    catalog.SetModified(true);
    document.PdfObjectManager().SetModified();

    catalog.Names().Initialize(&names);
    catalog.Names().EmbeddedFiles().Initialize(&tree);
    return spec;
  } catch (const std::exception& error) {
    Error(error.what());
    return nullptr;
  }
}

std::string FileSpecName(const TPdfDictionary& fileSpec) {
  std::string name;
  if (!fileSpec.LookupUnicodeString("UF", name) || name.empty()) fileSpec.LookupUnicodeString("F", name);
  return name;
}

std::filesystem::path ExtractEmbeddedFile(const TPdfDictionary& fileSpec,
                                          const std::filesystem::path& folder) {
  const std::string stored = FileSpecName(fileSpec);
  const std::string name = PlainFileName(stored);
  if (name.empty()) throw Exception("Eingebettete Datei ohne gültigen Namen: '" + stored + "'");
  TPdfDictionary* ef = nullptr;
  TPdfStream* data = nullptr;
  if (!fileSpec.LookupDictionary("EF", ef) || !(ef->LookupStream("F", data) || ef->LookupStream("UF", data)))
    throw Exception("Eingebettete Datei '" + name + "' enthält keine Daten");
  const std::vector<uint8_t> bytes = data->DecodedStreamAsByteArray();
  const std::filesystem::path target = folder / name;
  WriteFileAtomically(target, [&](TStream& out) {
    out.WriteBuffer(bytes);
    return true;
  });
  return target;
}

std::vector<std::string> UndecryptableEmbeddedFiles(TPdfDocument& document, bool leaveOut) {
  std::vector<std::string> names;
  auto* manager = dynamic_cast<TPdfObjectManagerImpl*>(&document.PdfObjectManager());
  if (!manager || !manager->SecurityHandler()) return names;
  if (!manager->AllObjectsLoaded() && !manager->ReadAllObjects()) return names;
  // Every object the table holds, with its direct structure (a filespec dictionary may sit directly in
  // an annotation); references are entries of their own.
  std::vector<TPdfBaseObject*> work;
  manager->Entries().ForEachEntry([&work](TXRef& entry) {
    if (entry.DirectObject()) work.push_back(entry.DirectObject());
  });
  std::reverse(work.begin(), work.end());  // taken from the back: the first object first
  std::unordered_set<const TPdfDictionary*> seen;
  std::unordered_set<std::string> named;
  const auto lookAt = [&](TPdfDictionary& fileSpec) {
    TPdfDictionary* ef = nullptr;
    try {
      if (!fileSpec.LookupDictionary("EF", ef) || !seen.insert(ef).second) return;
    } catch (const Exception&) {
      return;
    }
    std::vector<std::string> lost;
    for (const TPdfDictionary::TEntry& entry : ef->Entries()) {
      auto* data = dynamic_cast<TPdfStream*>(ef->LookupAndResolve(entry.Key));
      if (data && !data->CanDecrypt()) lost.push_back(entry.Key);
    }
    if (lost.empty()) return;
    const std::string name = FileSpecName(fileSpec);
    if (named.insert(name).second) names.push_back(name);
    if (!leaveOut) return;
    for (const std::string& key : lost)
      ef->DeleteKey(key);
    ef->SetModified(true);
    if (ef->Count() == 0) fileSpec.DeleteKey("EF");
    fileSpec.SetModified(true);
  };
  while (!work.empty()) {
    TPdfBaseObject* object = work.back();
    work.pop_back();
    if (auto* stream = dynamic_cast<TPdfStream*>(object)) {
      if (stream->Dictionary()) work.push_back(stream->Dictionary());
    } else if (object->ObjectType() == otArray) {
      auto* array = static_cast<TPdfArray*>(object);
      for (int32_t i = 0; i < array->Count(); ++i)
        if (array->Items(i)->ObjectType() != otReference) work.push_back(array->Items(i));
    } else if (object->ObjectType() == otDictionary) {
      auto* dictionary = static_cast<TPdfDictionary*>(object);
      lookAt(*dictionary);
      for (const TPdfDictionary::TEntry& entry : dictionary->Entries())
        if (entry.Value && entry.Value->ObjectType() != otReference) work.push_back(entry.Value.get());
    }
  }
  return names;
}
