/*
 * Reads PDF name trees and number trees on demand and answers questions about them: objects by
 * name, embedded files, page labels. A node fills its entries and kids when either is first asked
 * for, so a search that ends early leaves the rest of the tree unread. Lookups and listings go
 * through Walk, which hands them one node at a time; the listings treat a walk cut short as a
 * failure and return nothing partial. Lookup answers and sorted label ranges are kept beside the
 * root, and have to be dropped with it because they point at the same objects.
 */
#include "Libraries/PDF/Document/Catalog/PdfDictCatalogTrees.h"

#include <algorithm>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"

namespace {

// A search that visits more nodes than this keeps its answer.
constexpr int32_t kCacheAfterNodes = 1000;
// Numbers beyond this are written in decimals whatever the style: roman numerals and letters grow
// linearly with the value, and a hostile /St must not make a label of millions of characters.
constexpr int64_t kMaxStyledLabelNumber = 100000;

// Greedy subtraction: the table must stay in descending order, with pairs such as "cm" and "iv"
// ahead of the smaller amounts, or 4 would come out as "iiii". 1994 takes m, cm, xc, iv and gives
// "mcmxciv".
std::string RomanNumeral(int64_t value) {
  static constexpr std::pair<int, const char*> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string text;
  for (const auto& [amount, digits] : kDigits)
    for (; value >= amount; value -= amount)
      text += digits;
  return text;
}

// 1 a, 26 z, 27 aa, 52 zz, 53 aaa.
std::string LetterNumeral(int64_t value) {
  // Needs a value of at least 1, which FormatLabelNumber ensures. Subtracting 1 first keeps 26 in
  // the single-letter run: 28 gives 27 / 26 + 1 = 2 copies of letter 27 % 26 = 1, so "bb".
  return std::string(size_t((value - 1) / 26 + 1), char('a' + (value - 1) % 26));
}

// The number part of a label. Zero, negative and very large numbers have no styled form and fall
// back to decimals; an unknown style within the styled range gives no text, so only the prefix
// remains.
std::string FormatLabelNumber(std::string_view style, int64_t value) {
  if (style.empty()) return {};
  const bool styled = value >= 1 && value <= kMaxStyledLabelNumber;
  if (style == "D" || !styled) return IntToStr(value);
  if (style == "r") return RomanNumeral(value);
  if (style == "R") return AsciiUpper(RomanNumeral(value));
  if (style == "a") return LetterNumeral(value);
  if (style == "A") return AsciiUpper(LetterNumeral(value));
  return {};
}

}  // namespace

// ---- Tree nodes ----

template <class TNode, class TEntry>
const std::vector<TEntry>& TPdfCustomTreeNode<TNode, TEntry>::Entries() {
  if (!initialized_) Load();
  return entries_;
}

template <class TNode, class TEntry>
TNode* TPdfCustomTreeNode<TNode, TEntry>::Child(int32_t index) {
  if (!initialized_) Load();
  if (index < 0 || index >= int32_t(children_.size())) throw EArgumentOutOfRangeException();
  return children_[size_t(index)].get();
}

template <class TNode, class TEntry>
int32_t TPdfCustomTreeNode<TNode, TEntry>::ChildCount() {
  if (!initialized_) Load();
  return int32_t(children_.size());
}

template <class TNode, class TEntry>
void TPdfCustomTreeNode<TNode, TEntry>::Clear() {
  // Appended entries go as well, and so does the effect of MarkLoaded: the next use reads the
  // dictionary as a tree node.
  entries_.clear();
  // Kid nodes nest at most kMaxTreeDepth levels, so freeing them recursively is bounded.
  children_.clear();
  initialized_ = false;
}

// Compares dictionary pointers up the parent chain, which finds loops only. A subtree shared by
// two siblings passes and gets a node in each place; the seen set in Walk keeps it from being
// visited twice.
template <class TNode, class TEntry>
bool TPdfCustomTreeNode<TNode, TEntry>::IsOwnOrAncestor(const TPdfDictionary* dictionary) const {
  if (dictionary == dictionary_) return true;
  for (const TNode* node = parent_; node; node = node->parent_)
    if (node->dictionary_ == dictionary) return true;
  return false;
}

template <class TNode, class TEntry>
void TPdfCustomTreeNode<TNode, TEntry>::Load() {
  // Set before reading, so a read that throws is not repeated on top of what it already collected.
  initialized_ = true;
  if (nodeType_ != nttLeaf) {
    KV_ASSERT(dictionary_);
    TPdfArray* kids = nullptr;
    // The root has depth 0, so nodes at depth 100 may still hold pairs but read no kids.
    if (depth_ < kMaxTreeDepth && dictionary_->LookupArray("Kids", kids)) {
      for (const auto& element : kids->ItemList()) {
        TPdfDictionary* kid = DictionaryOf(element.get());
        if (!kid || IsOwnOrAncestor(kid)) continue;
        // The presence of the pairs key alone decides the type. A kid with both pairs and /Kids is
        // a leaf and its /Kids are ignored, whereas the root reads both.
        const TNameTreeNodeType kidType = kid->ContainsKey(TNode::kPairsKey) ? nttLeaf : nttIntermediate;
        children_.push_back(
            std::make_unique<TNode>(kid, kidType, static_cast<const TNode*>(this), depth_ + 1));
      }
    }
  }
  TPdfArray* pairs = nullptr;
  if (nodeType_ != nttIntermediate && dictionary_ && dictionary_->LookupArray(TNode::kPairsKey, pairs)) {
    // Keys and values alternate; the i + 1 bound drops a last key that has no value, so five
    // elements give at most two entries.
    for (int32_t i = 0; i + 1 < pairs->Count(); i += 2) {
      TEntry entry;
      const TPdfBaseObject* key = pairs->Items(i)->AsObject();
      if (TNode::ReadEntry(key, pairs->Items(i + 1)->AsObject(), entry)) entries_.push_back(std::move(entry));
    }
  }
}

// The member templates are defined in this source file, so other units can link against them only
// through these two instantiations.
template class TPdfCustomTreeNode<TPdfNameTreeNode, TPdfNameTreeNodeNameEntry>;
template class TPdfCustomTreeNode<TPdfNumberTreeNode, TPdfNumberTreeEntry>;

bool TPdfNameTreeNode::ReadEntry(const TPdfBaseObject* key, TPdfBaseObject* value,
                                 TPdfNameTreeNodeNameEntry& entry) {
  if (!key || key->ObjectType() != otString) return false;
  entry.Name = static_cast<const TPdfString*>(key)->Text();
  entry.NameObject = value;
  return true;
}

bool TPdfNumberTreeNode::ReadEntry(const TPdfBaseObject* key, TPdfBaseObject* value,
                                   TPdfNumberTreeEntry& entry) {
  if (!key || key->ObjectType() != otNumber || !static_cast<const TPdfNumber*>(key)->IsInteger())
    return false;
  entry.Number = static_cast<const TPdfNumber*>(key)->AsInteger();
  entry.Value = value;
  return true;
}

// ---- Name trees ----

void TPdfCustomNameTree::Initialize(TPdfDictionary* dictionary) {
  Clear();
  if (dictionary) root_ = std::make_unique<TPdfNameTreeNode>(dictionary, nttRoot);
}

void TPdfCustomNameTree::Clear() {
  root_.reset();
  cache_.clear();
}

TPdfBaseObject* TPdfCustomNameTree::Lookup(std::string_view name) {
  // Asked before the root is looked at, so Clear has to empty the cache together with the root.
  if (const auto cached = cache_.find(std::string(name)); cached != cache_.end()) return cached->second;
  if (!root_) return nullptr;
  TPdfBaseObject* found = nullptr;
  int32_t visited = 0;
  // Compares every name in turn and relies on neither sorted names nor /Limits, so a badly ordered
  // tree still gives its entries. When a name occurs twice, the first in walk order wins.
  TPdfNameTreeNode::Walk(*root_, [&](TPdfNameTreeNode& node) {
    ++visited;
    for (const TPdfNameTreeNodeNameEntry& entry : node.Names())
      if (entry.Name == name) {
        found = entry.NameObject;
        return false;
      }
    return true;
  });
  // Entries added by InitializeDestsDirect are kept as stored and can still be references.
  if (found) found = found->AsObject();
  if (visited > kCacheAfterNodes) cache_[std::string(name)] = found;
  return found;
}

// All or nothing: a walk that throws or meets the node limit empties the list, so a caller never
// takes part of the files for the whole.
bool TEmbeddedFilesTree::GetFiles(std::vector<TEmbeddedFileEntry>& files) {
  files.clear();
  if (!Root()) return false;
  try {
    const bool complete = TPdfNameTreeNode::Walk(*Root(), [&](TPdfNameTreeNode& node) {
      for (const TPdfNameTreeNodeNameEntry& entry : node.Names()) {
        TPdfDictionary* fileSpec = DictionaryOf(entry.NameObject);
        std::string fileName;
        // /UF is preferred and /F is the fallback. An entry with neither, or whose value is no
        // dictionary, is left out, so there can be fewer files than names in the tree.
        if (fileSpec &&
            (fileSpec->LookupUnicodeString("UF", fileName) || fileSpec->LookupUnicodeString("F", fileName)))
          files.push_back({std::move(fileName), fileSpec});
      }
      return true;
    });
    if (complete) return true;
  } catch (const Exception&) {
  }
  files.clear();
  return false;
}

int32_t TEmbeddedFilesTree::Count() {
  // Builds the full list just to count it; a caller that also needs the files is better served by
  // one GetFiles call.
  std::vector<TEmbeddedFileEntry> files;
  return GetFiles(files) ? int32_t(files.size()) : 0;
}

// ---- Number trees ----

void TPdfCustomNumberTree::Initialize(TPdfDictionary* dictionary) {
  Clear();
  if (dictionary) root_ = std::make_unique<TPdfNumberTreeNode>(dictionary, nttRoot);
}

void TPdfCustomNumberTree::Clear() {
  root_.reset();
}

bool TPdfCustomNumberTree::GetEntries(std::vector<TPdfNumberTreeEntry>& entries) {
  entries.clear();
  if (!root_) return false;
  try {
    const bool complete = TPdfNumberTreeNode::Walk(*root_, [&](TPdfNumberTreeNode& node) {
      // The first Numbers call loads the node and the second returns the same vector, so both
      // iterators belong together.
      entries.insert(entries.end(), node.Numbers().begin(), node.Numbers().end());
      return true;
    });
    if (complete) return true;
  } catch (const Exception&) {
  }
  entries.clear();
  return false;
}

void TPdfPageLabels::Initialize(TPdfDictionary* dictionary) {
  // The base class calls the virtual Clear, so the old ranges are gone before the new root exists.
  TPdfCustomNumberTree::Initialize(dictionary);
  ranges_.reset();
}

void TPdfPageLabels::Clear() {
  TPdfCustomNumberTree::Clear();
  ranges_.reset();
}

std::optional<TPageLabelParts> TPdfPageLabels::GetLabelParts(int32_t pageIndex) {
  // An empty optional means not read yet, an empty vector means read without result. A failed read
  // is therefore not tried again until Initialize or Clear.
  if (!ranges_) {
    std::vector<TPdfNumberTreeEntry> entries;
    GetEntries(entries);
    // A file's keys should be ascending already; a damaged tree must not make the search wrong.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const TPdfNumberTreeEntry& a, const TPdfNumberTreeEntry& b) { return a.Number < b.Number; });
    ranges_ = std::move(entries);
  }
  // Finds the first range that starts after the page and steps back one. With keys 0, 4 and 10,
  // page 6 stops at 10 and uses 4; a page before the first key has no label. Of equal keys the
  // last in walk order is used, because the sort is stable.
  const auto after =
      std::upper_bound(ranges_->begin(), ranges_->end(), pageIndex,
                       [](int32_t page, const TPdfNumberTreeEntry& e) { return page < e.Number; });
  if (after == ranges_->begin()) return std::nullopt;
  const TPdfNumberTreeEntry& range = *std::prev(after);
  TPdfDictionary* label = DictionaryOf(range.Value);
  if (!label) return std::nullopt;
  TPageLabelParts parts;
  int32_t start = 1;
  label->LookupUnicodeString("P", parts.Prefix);
  label->LookupName("S", parts.Style);
  if (!label->LookupInteger("St", start)) start = 1;
  // Computed in 64 bits, since /St and the distance to the key can together exceed 32 bits. With
  // /St 5 and key 4, page 6 gets 5 + (6 - 4) = 7.
  parts.Number = int64_t(start) + (int64_t(pageIndex) - range.Number);
  return parts;
}

std::optional<std::string> TPdfPageLabels::GetLabel(int32_t pageIndex) {
  const std::optional<TPageLabelParts> parts = GetLabelParts(pageIndex);
  if (!parts) return std::nullopt;
  return parts->Prefix + FormatLabelNumber(parts->Style, parts->Number);
}

// ---- The /Names dictionary ----

void TPdfNamesDictionary::Initialize(TPdfDictionary* dictionary) {
  Clear();
  root_ = dictionary;
}

void TPdfNamesDictionary::Clear() {
  for (auto& tree : trees_)
    tree.reset();
  root_ = nullptr;
}

TPdfCustomNameTree& TPdfNamesDictionary::Tree(TTreeIndex index) {
  KV_ASSERT(index >= kDests && index <= kAppearanceMapping);
  // Must follow the order of TTreeIndex, which starts at 1: kIDs is 9 and reads kKeys[8], "IDS".
  static constexpr const char* kKeys[kTreeCount] = {
      "Dests",     "EmbeddedFiles", "JavaScript", "Appearance", "Pages", "URLS", "AlternatePresentations",
      "Templates", "IDS",           "Renditions", "AP"};
  std::unique_ptr<TPdfCustomNameTree>& tree = trees_[index - 1];
  if (tree) return *tree;
  // EmbeddedFiles() casts this slot with static_cast, so it must hold a TEmbeddedFilesTree and
  // nothing else.
  tree = index == kEmbeddedFiles ? std::make_unique<TEmbeddedFilesTree>()
                                 : std::make_unique<TPdfCustomNameTree>();
  TPdfDictionary* treeRoot = nullptr;
  try {
    if (root_ && root_->LookupDictionary(kKeys[index - 1], treeRoot)) tree->Initialize(treeRoot);
  } catch (const Exception&) {
    // A tree whose root cannot be read stays empty.
  }
  return *tree;
}

// Call it after Initialize, which frees the trees, and before anything reads the root: Load
// appends behind the entries already there, and only that puts these pairs first and lets them win
// over equal names in the tree.
void TPdfNamesDictionary::InitializeDestsDirect(TPdfDictionary* dictionary) {
  TPdfCustomNameTree& dests = Dests();
  KV_ASSERT(trees_[kDests - 1] != nullptr);
  if (!dictionary) return;
  if (!dests.HasNodes()) {
    dests.Initialize(dictionary);
    // The catalog's /Dests maps names to destinations; read as a tree node it would take a destination
    // named "Kids" or "Names" for tree structure.
    dests.Root()->MarkLoaded();
  }
  for (const auto& entry : dictionary->Entries())
    dests.Root()->AppendEntry({entry.Key, entry.Value.get()});
}
