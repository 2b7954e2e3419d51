// A container for a logical structure tree (tagged PDF) and the vocabulary of the standard structure
// types. The catalog owns one tree; a document's own /StructTreeRoot is not read into it and the tree is
// never written: the document's structure stays in the catalog as PDF objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Common/Object.h"

// Scoped: the short names (stDocument, stUnknown) are taken by other enumerations of the library.
enum class TStructureType : uint8_t {
  stUnknown,
  stDocument,
  stPart,
  stArticle,
  stSection,
  stDivision,
  stBlockQuote,
  stCaption,
  stTOC,
  stTOCItem,
  stIndex,
  stNonStruct,
  stPrivate,
  stHeading,
  stHeadingLevel1,
  stHeadingLevel2,
  stHeadingLevel3,
  stHeadingLevel4,
  stHeadingLevel5,
  stHeadingLevel6,
  stParagraph,
  stList,
  stListItem,
  stListLabel,
  stListBody,
  stTable,
  stTableRow,
  stTableHeaderCell,
  stTableDataCell,
  stTableHeaderRowGroup,
  stTableBodyRowGroup,
  stTableFooterRowGroup,
  stSpan,
  stQuote,
  stNote,
  stReference,
  stBibEntry,
  stCode,
  stLink,
  stAnnot,
  stRuby,
  stWarichu,
  stFigure,
  stFormula,
  stForm
};

// The process-wide map of the 44 standard structure-type names ("Document", "H3", "TOCI" ...), compared
// exactly. Built once, on first use, safely from any thread; lives until the program ends.
const std::unordered_map<std::string, TStructureType>& StandardStructureTypes();
// The standard type of a name; nothing for any other name (also "h3" or "Artifact").
std::optional<TStructureType> FindStandardStructureType(std::string_view name);

class TPdfCustomStructElement : public TObject {
 public:
  explicit TPdfCustomStructElement(TPdfCustomStructElement* parent = nullptr) : parent_(parent) {}
  ~TPdfCustomStructElement() override;
  TPdfCustomStructElement(const TPdfCustomStructElement&) = delete;
  TPdfCustomStructElement& operator=(const TPdfCustomStructElement&) = delete;

  int32_t Count() const { return int32_t(children_.size()); }
  TPdfCustomStructElement* Parent() const { return parent_; }
  // The child at index; EArgumentOutOfRangeException outside 0..Count-1.
  TPdfCustomStructElement* Child(int32_t index) const;
  // Appends the element as the last child and makes this element its parent; returns it.
  TPdfCustomStructElement* AddChild(std::unique_ptr<TPdfCustomStructElement> child);
  // Frees every child (and everything below it) and empties the list.
  virtual void Clear();

 private:
  std::vector<std::unique_ptr<TPdfCustomStructElement>> children_;
  TPdfCustomStructElement* parent_;
};

using TStructValue = std::variant<std::monostate, bool, int32_t, double, std::string>;

struct TStructAttribute {
  std::string Name;
  TStructValue Value;
};

class TStructAttributes : public TObject {
 public:
  ~TStructAttributes() override { Clear(); }
  int32_t Count() const { return int32_t(values_.size()); }
  const std::vector<TStructAttribute>& Values() const { return values_; }
  void Add(std::string name, TStructValue value) { values_.push_back({std::move(name), std::move(value)}); }
  void Clear() { values_.clear(); }

  // True while the tree's class map owns this object.
  bool IsOwnedByClassMap = false;

 private:
  std::vector<TStructAttribute> values_;
};

// The root element (no parent) with the role map (custom type -> standard type) and the class map
// (class name -> attribute set). Attribute sets in the class map are either owned by it or borrowed
// from their caller; clearing frees only the owned ones.
class TPdfStructTree : public TPdfCustomStructElement {
 public:
  TPdfStructTree() = default;
  ~TPdfStructTree() override;

  std::map<std::string, std::string>& RoleMap() { return roleMap_; }
  const std::map<std::string, std::string>& RoleMap() const { return roleMap_; }

  // The attribute set of a class; nullptr when the class is not in the map.
  TStructAttributes* FindClass(const std::string& className) const;
  // Stores the set under the class name; the map owns it (IsOwnedByClassMap := true). A set stored
  // under that name before is released as by Clear.
  TStructAttributes* AddClass(const std::string& className, std::unique_ptr<TStructAttributes> attributes);
  // Stores a set that stays with its caller (IsOwnedByClassMap := false).
  void AddClass(const std::string& className, TStructAttributes* attributes);
  int32_t ClassCount() const { return int32_t(classMap_.size()); }

  // Frees the elements, empties the role map, frees the attribute sets the class map owns and empties
  // the class map.
  void Clear() override;

 private:
  struct TClassEntry {
    TStructAttributes* Attributes = nullptr;
    std::unique_ptr<TStructAttributes> Owned;
  };
  std::map<std::string, std::string> roleMap_;
  std::map<std::string, TClassEntry> classMap_;
};
