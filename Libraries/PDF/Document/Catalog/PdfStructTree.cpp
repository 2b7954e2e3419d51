/*
 * Backs the logical structure tree with a lookup from standard type names to enum values and with
 * the ownership rules of elements and attribute sets. Elements own their children and hold a plain
 * pointer back to their parent, which AddChild sets. Each class map entry has the pointer that
 * FindClass returns and, for a set the map owns, a second, owning pointer; the two AddClass
 * overloads keep the pair in step.
 */
#include "Libraries/PDF/Document/Catalog/PdfStructTree.h"

#include "Libraries/PDF/Objects/PdfTypes.h"

const std::unordered_map<std::string, TStructureType>& StandardStructureTypes() {
  // A function-local static: built exactly once even when several threads ask at the same moment.
  static const std::unordered_map<std::string, TStructureType> map = [] {
    using enum TStructureType;
    // stUnknown has no row, so a failed lookup yields nullopt and not stUnknown.
    const std::pair<const char*, TStructureType> rows[] = {
        {"Document", stDocument},
        {"Part", stPart},
        {"Art", stArticle},
        {"Sect", stSection},
        {"Div", stDivision},
        {"BlockQuote", stBlockQuote},
        {"Caption", stCaption},
        {"TOC", stTOC},
        {"TOCI", stTOCItem},
        {"Index", stIndex},
        {"NonStruct", stNonStruct},
        {"Private", stPrivate},
        {"H", stHeading},
        {"H1", stHeadingLevel1},
        {"H2", stHeadingLevel2},
        {"H3", stHeadingLevel3},
        {"H4", stHeadingLevel4},
        {"H5", stHeadingLevel5},
        {"H6", stHeadingLevel6},
        {"P", stParagraph},
        {"L", stList},
        {"LI", stListItem},
        {"Lbl", stListLabel},
        {"LBody", stListBody},
        {"Table", stTable},
        {"TR", stTableRow},
        {"TH", stTableHeaderCell},
        {"TD", stTableDataCell},
        {"THead", stTableHeaderRowGroup},
        {"TBody", stTableBodyRowGroup},
        {"TFoot", stTableFooterRowGroup},
        {"Span", stSpan},
        {"Quote", stQuote},
        {"Note", stNote},
        {"Reference", stReference},
        {"BibEntry", stBibEntry},
        {"Code", stCode},
        {"Link", stLink},
        {"Annot", stAnnot},
        {"Ruby", stRuby},
        {"Warichu", stWarichu},
        {"Figure", stFigure},
        {"Formula", stFormula},
        {"Form", stForm},
    };
    std::unordered_map<std::string, TStructureType> names;
    for (const auto& [name, type] : rows)
      names.emplace(name, type);
    return names;
  }();
  return map;
}

std::optional<TStructureType> FindStandardStructureType(std::string_view name) {
  const auto& map = StandardStructureTypes();
  // The map hashes std::string keys only, so the view is copied into one for the search.
  const auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// ---- TPdfCustomStructElement ----

TPdfCustomStructElement::~TPdfCustomStructElement() {
  TPdfCustomStructElement::Clear();
}

TPdfCustomStructElement* TPdfCustomStructElement::Child(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return children_[size_t(index)].get();
}

TPdfCustomStructElement* TPdfCustomStructElement::AddChild(std::unique_ptr<TPdfCustomStructElement> child) {
  // The child must not be null. The parent is set first because the move below empties the
  // pointer.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

void TPdfCustomStructElement::Clear() {
  // Frees the subtree with a work list, so a deep hierarchy cannot exhaust the stack.
  std::vector<std::unique_ptr<TPdfCustomStructElement>> pending = std::move(children_);
  children_.clear();
  while (!pending.empty()) {
    std::unique_ptr<TPdfCustomStructElement> element = std::move(pending.back());
    pending.pop_back();
    // Children move to the work list before their element dies at the end of this pass. For a
    // chain A > B > C the list holds A, then B, then C, one at a time.
    for (auto& child : element->children_)
      pending.push_back(std::move(child));
    // The moves leave null pointers behind. Without this the element's destructor, which runs
    // Clear too, would queue and dereference them.
    element->children_.clear();
  }
}

// ---- TPdfStructTree ----

TPdfStructTree::~TPdfStructTree() {
  TPdfStructTree::Clear();
}

TStructAttributes* TPdfStructTree::FindClass(const std::string& className) const {
  const auto it = classMap_.find(className);
  return it == classMap_.end() ? nullptr : it->second.Attributes;
}

TStructAttributes* TPdfStructTree::AddClass(const std::string& className,
                                            std::unique_ptr<TStructAttributes> attributes) {
  attributes->IsOwnedByClassMap = true;
  TClassEntry& entry = classMap_[className];
  // The plain pointer is taken before the move below empties the owning one.
  entry.Attributes = attributes.get();
  entry.Owned = std::move(attributes);
  return entry.Attributes;
}

// The caller must keep the set alive until the entry is replaced or the map cleared.
void TPdfStructTree::AddClass(const std::string& className, TStructAttributes* attributes) {
  attributes->IsOwnedByClassMap = false;
  TClassEntry& entry = classMap_[className];
  // Frees a set the map owned under this name, which would otherwise linger unused beside the
  // borrowed one.
  entry.Owned.reset();
  entry.Attributes = attributes;
}

void TPdfStructTree::Clear() {
  // The qualified name is needed: a plain Clear() would call this override again without end.
  TPdfCustomStructElement::Clear();
  roleMap_.clear();
  // Owned sets go with their entries; borrowed ones stay with whoever lent them.
  classMap_.clear();
}
