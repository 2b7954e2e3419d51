/*
 * Reads a page tree node's entries with a default for each missing one, and maps property indexes
 * to dictionary keys.
 */
#include "Libraries/PDF/Document/Pages/PdfObjPageNode.h"

TPdfDictPageNode::TPdfDictPageNode() {
  // Virtual calls made during this constructor stop at this class, even when a page is being
  // built.
  Initialize();
}

int32_t TPdfDictPageNode::KidCount() const {
  TPdfArray* kids = nullptr;
  return LookupArray("Kids", kids) ? kids->Count() : 0;
}

int32_t TPdfDictPageNode::PageCount() const {
  // Read by key, not by index: a page reuses the indexes for its own keys.
  int32_t count = 0;
  LookupInteger("Count", count);
  return count;
}

double TPdfDictPageNode::UserUnit() const {
  double unit = 0;
  // Only a failed lookup gives 1; a stored 0 comes back as 0.
  return LookupReal("UserUnit", unit) ? unit : 1.0;
}

std::unique_ptr<TPdfBaseObject> TPdfDictPageNode::DoGetClassInstance() const {
  return std::make_unique<TPdfDictPageNode>();
}

void TPdfDictPageNode::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  // Copies the bare pointer, leaving the parent's /Kids untouched; a generic source keeps parent_
  // as it was.
  if (const auto* node = dynamic_cast<const TPdfDictPageNode*>(&source)) parent_ = node->parent_;
}

std::string TPdfDictPageNode::GetPropertyKey(int32_t index) const {
  switch (index) {
    case kNodeType:
      return "Type";
    case kNodeKids:
      return "Kids";
    case kNodeCount:
      return "Count";
    case kNodeParent:
      return "Parent";
    case kNodeUserUnit:
      return "UserUnit";
    default:
      return {};
  }
}
