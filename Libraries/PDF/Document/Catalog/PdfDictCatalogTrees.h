// Name trees (named destinations, embedded files, JavaScript ...) and number trees (page labels) of the
// catalog. Part of the catalog unit (PdfDictCatalog.h).
//
// Nodes are made and read lazily. The trees of a file may loop or share subtrees, so:
// - a /Kids element that is the node's own dictionary or one of its ancestors is skipped, and nesting
//   ends at kMaxTreeDepth levels, so the node objects form a finite tree;
// - every walk (lookup, listing) visits a dictionary at most once, with an explicit stack, and stops
//   after kMaxTreeWalkNodes nodes.
// Nodes keep plain pointers to their dictionaries and values (owned by the object table or by the
// catalog's entries); the catalog re-reads its trees whenever its entries are replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

inline constexpr int32_t kMaxTreeDepth = 100;
inline constexpr int32_t kMaxTreeWalkNodes = 100000;

enum TNameTreeNodeType : uint8_t { nttRoot, nttIntermediate, nttLeaf };

struct TPdfNameTreeNodeNameEntry {
  std::string Name;
  TPdfBaseObject* NameObject = nullptr;  // not owned
};

struct TPdfNumberTreeEntry {
  int32_t Number = 0;
  TPdfBaseObject* Value = nullptr;  // not owned
};

// What name-tree and number-tree nodes share; TNode is the node class itself, which names the key of its
// pairs (kPairsKey) and turns a pair into an entry (ReadEntry).
template <class TNode, class TEntry>
class TPdfCustomTreeNode {
 public:
  TPdfCustomTreeNode(TPdfDictionary* dictionary, TNameTreeNodeType nodeType, const TNode* parent,
                     int32_t depth)
      : dictionary_(dictionary), nodeType_(nodeType), parent_(parent), depth_(depth) {}
  TPdfCustomTreeNode(const TPdfCustomTreeNode&) = delete;
  TPdfCustomTreeNode& operator=(const TPdfCustomTreeNode&) = delete;

  TNameTreeNodeType NodeType() const { return nodeType_; }
  TPdfDictionary* Dictionary() const { return dictionary_; }
  bool Initialized() const { return initialized_; }

  // The node's entries in array order (entries appended before loading come first); loads the node.
  const std::vector<TEntry>& Entries();
  TNode* Child(int32_t index);
  int32_t ChildCount();
  // Empties both lists and frees the kid nodes (the node reads them again on next use).
  void Clear();
  // Adds an entry before the node is loaded (the catalog's own /Dests dictionary); marking the node
  // loaded keeps it from reading its dictionary as a tree node.
  void AppendEntry(TEntry entry) { entries_.push_back(std::move(entry)); }
  void MarkLoaded() { initialized_ = true; }

  // Visits the node and the kids below it depth first, each dictionary once, stopping after
  // kMaxTreeWalkNodes nodes or when visit returns false. Returns false when it stopped early.
  template <class F>
  static bool Walk(TNode& root, F&& visit);

 private:
  void Load();
  bool IsOwnOrAncestor(const TPdfDictionary* dictionary) const;

  std::vector<std::unique_ptr<TNode>> children_;
  std::vector<TEntry> entries_;
  bool initialized_ = false;
  TPdfDictionary* dictionary_;
  TNameTreeNodeType nodeType_;
  const TNode* parent_;
  int32_t depth_;
};

template <class TNode, class TEntry>
template <class F>
bool TPdfCustomTreeNode<TNode, TEntry>::Walk(TNode& root, F&& visit) {
  std::vector<TNode*> stack{&root};
  std::unordered_set<const TPdfDictionary*> seen;
  int32_t visited = 0;
  while (!stack.empty()) {
    TNode* node = stack.back();
    stack.pop_back();
    if (node->Dictionary() && !seen.insert(node->Dictionary()).second) continue;
    if (++visited > kMaxTreeWalkNodes || !visit(*node)) return false;
    for (int32_t i = node->ChildCount(); i-- > 0;)
      stack.push_back(node->Child(i));
  }
  return true;
}

class TPdfNameTreeNode : public TPdfCustomTreeNode<TPdfNameTreeNode, TPdfNameTreeNodeNameEntry> {
 public:
  static constexpr const char* kPairsKey = "Names";
  explicit TPdfNameTreeNode(TPdfDictionary* dictionary, TNameTreeNodeType nodeType = nttRoot,
                            const TPdfNameTreeNode* parent = nullptr, int32_t depth = 0)
      : TPdfCustomTreeNode(dictionary, nodeType, parent, depth) {}
  const std::vector<TPdfNameTreeNodeNameEntry>& Names() { return Entries(); }
  // A pair whose key is no string gives no entry.
  static bool ReadEntry(const TPdfBaseObject* key, TPdfBaseObject* value, TPdfNameTreeNodeNameEntry& entry);
};

class TPdfNumberTreeNode : public TPdfCustomTreeNode<TPdfNumberTreeNode, TPdfNumberTreeEntry> {
 public:
  static constexpr const char* kPairsKey = "Nums";
  explicit TPdfNumberTreeNode(TPdfDictionary* dictionary, TNameTreeNodeType nodeType = nttRoot,
                              const TPdfNumberTreeNode* parent = nullptr, int32_t depth = 0)
      : TPdfCustomTreeNode(dictionary, nodeType, parent, depth) {}
  const std::vector<TPdfNumberTreeEntry>& Numbers() { return Entries(); }
  // A pair whose key is no integer gives no entry.
  static bool ReadEntry(const TPdfBaseObject* key, TPdfBaseObject* value, TPdfNumberTreeEntry& entry);
};

class TPdfCustomNameTree {
 public:
  TPdfCustomNameTree() = default;
  virtual ~TPdfCustomNameTree() = default;
  TPdfCustomNameTree(const TPdfCustomNameTree&) = delete;
  TPdfCustomNameTree& operator=(const TPdfCustomNameTree&) = delete;

  // A new root node for the tree's root dictionary.
  void Initialize(TPdfDictionary* dictionary);
  void Clear();
  bool HasNodes() const { return root_ != nullptr; }
  TPdfNameTreeNode* Root() const { return root_.get(); }

  // The object stored under the name (compared exactly), resolved; nullptr when there is none. A search
  // that visited more than 1000 nodes keeps its answer (also nullptr) for the next lookup of the name.
  TPdfBaseObject* Lookup(std::string_view name);

 private:
  std::unique_ptr<TPdfNameTreeNode> root_;
  std::unordered_map<std::string, TPdfBaseObject*> cache_;
};

struct TEmbeddedFileEntry {
  std::string Filename;
  TPdfDictionary* Obj = nullptr;  // the file-spec dictionary; not owned
};

class TEmbeddedFilesTree : public TPdfCustomNameTree {
 public:
  // Empties files; False when the tree has no root or the walk failed, else the filespec dictionaries
  // with /UF or /F, root first, then the kids depth first.
  bool GetFiles(std::vector<TEmbeddedFileEntry>& files);
  // The number of entries GetFiles gives; 0 when it fails.
  int32_t Count();
};

class TPdfCustomNumberTree {
 public:
  TPdfCustomNumberTree() = default;
  virtual ~TPdfCustomNumberTree() = default;
  TPdfCustomNumberTree(const TPdfCustomNumberTree&) = delete;
  TPdfCustomNumberTree& operator=(const TPdfCustomNumberTree&) = delete;

  virtual void Initialize(TPdfDictionary* dictionary);
  virtual void Clear();
  bool HasNodes() const { return root_ != nullptr; }
  TPdfNumberTreeNode* Root() const { return root_.get(); }
  // Every entry of the tree in walk order (root first, then the kids depth first); False when the tree
  // has no root or the walk failed.
  bool GetEntries(std::vector<TPdfNumberTreeEntry>& entries);

 private:
  std::unique_ptr<TPdfNumberTreeNode> root_;
};

// What makes a page's label: the numbering style of its range (/S: D, R, r, A, a; empty for none), the
// range's prefix (/P) and the page's number in the range (/St plus its place in the range).
struct TPageLabelParts {
  std::string Style;
  std::string Prefix;
  int64_t Number = 1;
  bool operator==(const TPageLabelParts&) const = default;
};

// The /PageLabels number tree.
class TPdfPageLabels : public TPdfCustomNumberTree {
 public:
  void Initialize(TPdfDictionary* dictionary) override;
  void Clear() override;
  // The parts of the page's (0-based) label; nothing when no range covers the page.
  std::optional<TPageLabelParts> GetLabelParts(int32_t pageIndex);
  // The label of the page (0-based): the range of the greatest key not above the page, its /P prefix
  // and its number in the style of /S (D decimal, R and r roman, A and a letters; none: prefix only),
  // counted from /St (1 when absent). Nothing when no range covers the page.
  std::optional<std::string> GetLabel(int32_t pageIndex);

 private:
  std::optional<std::vector<TPdfNumberTreeEntry>> ranges_;  // sorted by key, read on first use
};

// The name trees of the catalog's /Names dictionary, one object per kind, made on first use.
class TPdfNamesDictionary {
 public:
  enum TTreeIndex : int32_t {
    kDests = 1,
    kEmbeddedFiles,
    kJavaScript,
    kAppearance,
    kPages,
    kURLS,
    kAlternatePresentations,
    kTemplates,
    kIDs,
    kRenditions,
    kAppearanceMapping
  };

  TPdfNamesDictionary() = default;
  TPdfNamesDictionary(const TPdfNamesDictionary&) = delete;
  TPdfNamesDictionary& operator=(const TPdfNamesDictionary&) = delete;

  // Clear, then keeps the /Names dictionary.
  void Initialize(TPdfDictionary* dictionary);
  // Frees every tree object and forgets the /Names dictionary.
  void Clear();
  TPdfDictionary* Root() const { return root_; }

  // The tree of index (1 to 11): made on first use and initialised from /Names when the key names a
  // dictionary there; not re-read when /Names changes later (Initialize again for that).
  TPdfCustomNameTree& Tree(TTreeIndex index);
  TPdfCustomNameTree& Dests() { return Tree(kDests); }
  TEmbeddedFilesTree& EmbeddedFiles() { return static_cast<TEmbeddedFilesTree&>(Tree(kEmbeddedFiles)); }
  TPdfCustomNameTree& JavaScript() { return Tree(kJavaScript); }
  TPdfCustomNameTree& Appearance() { return Tree(kAppearance); }
  TPdfCustomNameTree& Pages() { return Tree(kPages); }
  TPdfCustomNameTree& URLS() { return Tree(kURLS); }
  TPdfCustomNameTree& AlternatePresentations() { return Tree(kAlternatePresentations); }
  TPdfCustomNameTree& Templates() { return Tree(kTemplates); }
  TPdfCustomNameTree& IDs() { return Tree(kIDs); }
  TPdfCustomNameTree& Renditions() { return Tree(kRenditions); }

  // Older files keep named destinations in the catalog's /Dests dictionary: its pairs go in front of the
  // /Names /Dests tree's own entries (values as stored), under a root made for it when there is none.
  void InitializeDestsDirect(TPdfDictionary* dictionary);

 private:
  static constexpr int32_t kTreeCount = kAppearanceMapping;
  TPdfDictionary* root_ = nullptr;
  std::unique_ptr<TPdfCustomNameTree> trees_[kTreeCount];
};
