/*
 * Builds outline nodes on demand: the first NextNode or FirstNode call on a node runs MakeLinks,
 * which follows both links and keeps the results. A node owns its next sibling and its first
 * child, so the root owns the whole tree, and clearing a node ends all pointers to the nodes after
 * and below it. Nodes share two records that bound the walk: a set of dictionaries for each
 * sibling chain and one node counter for the tree. Titles, colors, styles and counts are not
 * cached but read from the dictionary on each call, so a change shows at once.
 */
#include "Libraries/PDF/Document/Catalog/PdfDictCatalogOutline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// A link of an outline item that names a dictionary; nullptr for anything else, also when loading the
// target fails (a broken link ends the walk there).
TPdfDictionary* LinkedDictionary(const TPdfDictionary& item, std::string_view key) {
  try {
    return DictionaryOf(item.Lookup(key));
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

// The node budget of one tree, shared by all its nodes.
struct TPdfOutlineNode::TLimits {
  // Counts nodes that exist now, not nodes ever made: the constructor adds one and the destructor
  // takes it off, so clearing a branch gives its share back.
  int32_t LiveNodes = 0;
};

TPdfOutlineNode::TPdfOutlineNode(TPdfBaseObject* object)
    : TPdfOutlineNode(DictionaryOf(object), nullptr, std::make_shared<TChain>(), 0,
                      std::make_shared<TLimits>()) {
  // The root enters its own chain here, since it does not pass through MakeNode; without this a
  // /Next leading back to the root would show it twice.
  if (dictionary_) chain_->insert(dictionary_);
}

TPdfOutlineNode::TPdfOutlineNode(TPdfDictionary* dictionary, TPdfOutlineNode* parent,
                                 std::shared_ptr<TChain> chain, int32_t depth,
                                 std::shared_ptr<TLimits> limits)
    : dictionary_(dictionary),
      parent_(parent),
      chain_(std::move(chain)),
      depth_(depth),
      limits_(std::move(limits)) {
  ++limits_->LiveNodes;
}

TPdfOutlineNode::~TPdfOutlineNode() {
  Clear();
  --limits_->LiveNodes;
}

void TPdfOutlineNode::Clear() {
  // The nodes after this one in its own chain leave the chain, so that a rebuilt chain may hold them
  // again; everything else below goes with its own chains.
  for (TPdfOutlineNode* node = nextNode_.get(); node; node = node->nextNode_.get())
    chain_->erase(node->dictionary_);
  // Each node taken from the list hands over its links before it is destroyed, so its destructor
  // finds nothing below it to free. Plain unique_ptr destruction would nest one call per sibling
  // and could exhaust the stack on a long chain.
  std::vector<std::unique_ptr<TPdfOutlineNode>> pending;
  if (nextNode_) pending.push_back(std::move(nextNode_));
  if (firstNode_) pending.push_back(std::move(firstNode_));
  while (!pending.empty()) {
    std::unique_ptr<TPdfOutlineNode> node = std::move(pending.back());
    pending.pop_back();
    if (node->nextNode_) pending.push_back(std::move(node->nextNode_));
    if (node->firstNode_) pending.push_back(std::move(node->firstNode_));
  }
  // Lets the next access run MakeLinks again; this node's own dictionary stays in the chain, as
  // the node itself lives on.
  initialized_ = false;
}

std::unique_ptr<TPdfOutlineNode> TPdfOutlineNode::MakeNode(TPdfDictionary* dictionary,
                                                           TPdfOutlineNode* parent,
                                                           std::shared_ptr<TChain> chain, int32_t depth) {
  // A spent budget looks to the caller like the end of the chain or an item without children.
  if (limits_->LiveNodes >= kMaxOutlineNodes) return nullptr;
  chain->insert(dictionary);
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<TPdfOutlineNode>(
      new TPdfOutlineNode(dictionary, parent, std::move(chain), depth, limits_));
}

bool TPdfOutlineNode::DictionaryIsAncestor() const {
  for (const TPdfOutlineNode* node = parent_; node; node = node->parent_)
    if (node->dictionary_ == dictionary_) return true;
  return false;
}

void TPdfOutlineNode::MakeLinks() {
  if (initialized_) return;
  // Set before the links are followed, so a broken link is not tried again on each access; only
  // Clear allows another try.
  initialized_ = true;
  if (!dictionary_) return;
  // A sibling keeps the parent and depth of this node and shares its chain set. It is made before
  // the checks below, so an item that may show no children still leads on to its siblings.
  if (TPdfDictionary* next = LinkedDictionary(*dictionary_, "Next"); next && !chain_->contains(next))
    nextNode_ = MakeNode(next, parent_, chain_, depth_);
  // The root has depth 0, so nodes at depth 100 exist but get no children. If A has child B and B
  // names A as its child, the nodes are A, B and A again, and the second A stops here.
  if (depth_ >= kMaxOutlineDepth || DictionaryIsAncestor()) return;
  // Children start a fresh chain set, because a repeat is only barred among siblings; the same
  // dictionary may appear in different branches.
  if (TPdfDictionary* first = LinkedDictionary(*dictionary_, "First"))
    firstNode_ = MakeNode(first, this, std::make_shared<TChain>(), depth_ + 1);
}

TPdfOutlineNode* TPdfOutlineNode::NextNode() {
  MakeLinks();
  return nextNode_.get();
}

TPdfOutlineNode* TPdfOutlineNode::FirstNode() {
  MakeLinks();
  return firstNode_.get();
}

std::string TPdfOutlineNode::Title() const {
  if (!dictionary_) return {};
  try {
    std::string bytes;
    // The raw bytes are fetched because the decoding to Unicode is done here; an error in either
    // step gives an empty title, so one damaged item does not stop a listing.
    dictionary_->LookupByteString("Title", bytes);
    return PdfTextStringToUnicode(bytes);
  } catch (const Exception&) {
    return {};
  }
}

void TPdfOutlineNode::SetTitle(std::string_view title) {
  if (!dictionary_) return;
  dictionary_->AddUnicodeString("Title", title);
  dictionary_->SetModified(true);
}

std::string TPdfOutlineNode::Destination() const {
  if (!dictionary_) return {};
  const TPdfBaseObject* destination = dictionary_->LookupAndResolve("Dest");
  if (!destination) return {};
  switch (destination->ObjectType()) {
    case otString:
      return static_cast<const TPdfString*>(destination)->Text();
    case otName:
      return static_cast<const TPdfName*>(destination)->Name();
    case otArray:
      return destination->AsString();
    default:
      return {};
  }
}

uint32_t TPdfOutlineNode::Color() const {
  TPdfArray* components = nullptr;
  // Fewer than three components, as in a gray value, count as no color; components after the third
  // are ignored.
  if (!dictionary_ || !dictionary_->LookupArray("C", components) || components->Count() < 3) return 0;
  uint32_t color = 0;
  for (int32_t i = 0; i < 3; ++i) {
    double value = 0;
    components->GetDoubleValue(i, value);
    // Halves round to the even neighbour (0.5 gives 128); values outside 0..1 are clamped.
    const double scaled = std::nearbyint(std::clamp(value, 0.0, 1.0) * 255);
    // The first component lands in the lowest byte: 1, 0.5, 0 become 255, 128, 0 and give
    // 0x0080FF.
    color |= uint32_t(scaled) << (8 * i);
  }
  return color;
}

void TPdfOutlineNode::SetColor(uint32_t color) {
  if (!dictionary_) return;
  auto components = std::make_unique<TPdfArray>();
  // The reverse of Color: 0x0080FF is stored as 1, about 0.502 and 0. The rounding in Color
  // absorbs the loss of precision in float, so the same number is read back.
  for (int32_t i = 0; i < 3; ++i)
    components->AddNumber(float(((color >> (8 * i)) & 0xFF) / 255.0));
  dictionary_->Add("C", std::move(components));
  dictionary_->SetModified(true);
}

TOutlineFontStyles TPdfOutlineNode::FontStyles() const {
  TOutlineFontStyles styles;
  int32_t flags = 0;
  if (!dictionary_ || !dictionary_->LookupInteger("F", flags)) return styles;
  // The enum order (bold, then italic) differs from the bit order in the file, so each bit is
  // mapped by hand; other bits are ignored.
  if (flags & 1) styles.Include(osItalic);
  if (flags & 2) styles.Include(osBold);
  return styles;
}

void TPdfOutlineNode::SetFontStyles(TOutlineFontStyles styles) {
  if (!dictionary_) return;
  // The whole number is rewritten: bold and italic give 3, and any other bits that /F held are
  // dropped.
  dictionary_->AddInteger("F", (styles.Contains(osItalic) ? 1 : 0) + (styles.Contains(osBold) ? 2 : 0));
  dictionary_->SetModified(true);
}

int32_t TPdfOutlineNode::Count() const {
  int32_t count = 0;
  // Returned with its sign; in PDF a negative count marks an item whose children are hidden.
  if (dictionary_) dictionary_->LookupInteger("Count", count);
  return count;
}

// ---- TPdfOutlineTree ----

void TPdfOutlineTree::Initialize(TPdfBaseObject* rootObject) {
  // Clearing first drops the old nodes even when the new object is no dictionary, so none is left
  // pointing at replaced entries.
  Clear();
  if (DictionaryOf(rootObject)) rootNode_ = std::make_unique<TPdfOutlineNode>(rootObject);
}
