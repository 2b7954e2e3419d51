// The document outline (bookmarks): a lazily built tree of node objects over the /Outlines dictionaries.
// Part of the catalog unit (PdfDictCatalog.h).
//
// The links of a file may be damaged or hostile: /Next and /First chains that loop, children that name
// an ancestor, chains of millions of items. The tree therefore stays finite and cheap whatever the file
// says, and a caller may follow NextNode and FirstNode without guards of its own:
// - a /Next chain ends where it would reach an item already in the same chain;
// - an item whose dictionary is also one of its ancestors shows no children (it still shows itself,
//   once, where the link names it);
// - nesting ends at kMaxOutlineDepth levels, and a tree holds at most kMaxOutlineNodes nodes at once.
// Nodes are freed with a work list, never by recursion.
//
// A node keeps a plain pointer to its dictionary (owned by the object table or by the catalog's
// entries); the catalog rebuilds the tree whenever its entries are replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Common/EnumSet.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

inline constexpr int32_t kMaxOutlineDepth = 100;
inline constexpr int32_t kMaxOutlineNodes = 100000;

enum TOutlineFontStyle : uint8_t { osBold, osItalic };
using TOutlineFontStyles = TSet<TOutlineFontStyle>;

class TPdfOutlineNode {
 public:
  // The node of an outline dictionary (object is resolved); without a dictionary the node is empty.
  explicit TPdfOutlineNode(TPdfBaseObject* object);
  ~TPdfOutlineNode();
  TPdfOutlineNode(const TPdfOutlineNode&) = delete;
  TPdfOutlineNode& operator=(const TPdfOutlineNode&) = delete;

  TPdfDictionary* Dictionary() const { return dictionary_; }
  // /Title: UTF-16 with a byte-order mark, else PDFDocEncoding; empty on any error.
  std::string Title() const;
  // Stores /Title as a text string and marks the dictionary modified.
  void SetTitle(std::string_view title);
  // /Dest resolved: a string's text, a name, or an array in PDF syntax; empty otherwise.
  std::string Destination() const;
  // /C as red in the low byte, green in the next, blue in the third; 0 (black) without a usable /C.
  uint32_t Color() const;
  void SetColor(uint32_t color);
  // /F: bit 1 italic, bit 2 bold.
  TOutlineFontStyles FontStyles() const;
  void SetFontStyles(TOutlineFontStyles styles);
  // /Count; 0 when absent or without a dictionary.
  int32_t Count() const;

  // The nodes of /Next and /First, made together on the first access of either and kept until Clear;
  // nullptr where the link is missing, is no dictionary, or a guard above ends the walk.
  TPdfOutlineNode* NextNode();
  TPdfOutlineNode* FirstNode();

  // Frees the /Next and /First nodes and everything below them; the next access makes them again.
  void Clear();

 private:
  struct TLimits;
  using TChain = std::unordered_set<const TPdfDictionary*>;

  TPdfOutlineNode(TPdfDictionary* dictionary, TPdfOutlineNode* parent, std::shared_ptr<TChain> chain,
                  int32_t depth, std::shared_ptr<TLimits> limits);
  void MakeLinks();
  bool DictionaryIsAncestor() const;
  std::unique_ptr<TPdfOutlineNode> MakeNode(TPdfDictionary* dictionary, TPdfOutlineNode* parent,
                                            std::shared_ptr<TChain> chain, int32_t depth);

  bool initialized_ = false;
  TPdfDictionary* dictionary_ = nullptr;
  std::unique_ptr<TPdfOutlineNode> nextNode_;
  std::unique_ptr<TPdfOutlineNode> firstNode_;
  // The node whose /First chain this one belongs to (nullptr for a root).
  TPdfOutlineNode* parent_ = nullptr;
  // The dictionaries of this node's /Next chain, shared by the chain's nodes.
  std::shared_ptr<TChain> chain_;
  int32_t depth_ = 0;
  std::shared_ptr<TLimits> limits_;
};

class TPdfOutlineTree {
 public:
  TPdfOutlineTree() = default;
  // Clear, then a root node for the object when it resolves to a dictionary.
  void Initialize(TPdfBaseObject* rootObject);
  void Clear() { rootNode_.reset(); }
  // nullptr when the document has no outline.
  TPdfOutlineNode* RootNode() const { return rootNode_.get(); }

 private:
  std::unique_ptr<TPdfOutlineNode> rootNode_;
};
