#include "Libraries/PDF/Document/SourceWalk.h"

#include <algorithm>
#include <string>

#include "Common/WorkTally.h"
#include "Libraries/PDF/Document/Conformance/ContentUse.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// What the check of stream data may decode of a source: this many bytes for every byte of its file, and
// at least kMinDataCheckBytes, so that data that inflate a thousandfold cannot make it run without end.
constexpr int64_t kDataCheckBytesPerFileByte = 256;
constexpr int64_t kMinDataCheckBytes = int64_t(64) << 20;
// What the look for blocks of zeros may read of the raw data of a sound source: this many bytes for every
// byte of its file (streams whose data overlap read them again).
constexpr int64_t kZeroScanBytesPerFileByte = 2;

// Whether the raw data (as the file holds them, encrypted or not) hold a block of zeros, as a block the
// storage lost leaves (TPdfStream::HoldsLostBlock); what is read for it is taken from budget.
bool HoldsZeroBlock(TPdfStream& stream, int64_t& budget) {
  TallyWork(1);
  if (stream.Length() > budget) {
    budget = 0;
    return false;
  }
  budget -= stream.Length();
  return stream.HoldsLostBlock();
}

// A page or a node of the page tree: a copy takes none of them along with what refers to it.
bool IsPageTreeObject(const TPdfBaseObject& object) {
  if (dynamic_cast<const TPdfDictPageNode*>(&object)) return true;
  const auto* dictionary = dynamic_cast<const TPdfDictionary*>(&object);
  std::string type;
  return dictionary && dictionary->LookupName("Type", type) && (type == "Page" || type == "Pages");
}

}  // namespace

TSourceWalk::TSourceWalk(TPdfDocument& source) : source_(source) {}

TSourceWalk::~TSourceWalk() = default;

bool TSourceWalk::PageLosesData(const TPdfObjPageAttributes& page) {
  std::vector<TTarget> targets;
  bool lost = Gather(&page, true, targets, "Resources") ||
              (page.ObjectID() > 0 && PartlyLost({page.ObjectID(), page.GenerationID(), nullptr}));
  lost = AnyLosesData(lost, targets);
  // Every resource listed is walked (so that each stream that lost data is marked for its copies), and
  // only when they lose data is what the content uses of them looked at. Content read with lengths or
  // ends of streams mended may not be what the file drew: every resource listed counts then.
  const TPdfBaseObject* resources = page.Lookup("Resources");
  if (resources && ValueLosesData(resources) && !lost)
    lost = source_.PdfObjectManager().Repairs().Contains(TPdfRepair::prStreamLengths) ||
           UsedResourcesLoseData(page);
  return FieldsLoseData(page) || lost;
}

bool TSourceWalk::ValueLosesData(const TPdfBaseObject* value) {
  std::vector<TTarget> targets;
  const bool lost = Gather(value, false, targets);
  return AnyLosesData(lost, targets);
}

bool TSourceWalk::AnyLosesData(bool rootLost, const std::vector<TTarget>& targets) {
  bool lost = rootLost;
  // Every target is judged, also once one lost data: each is then known for the pages after.
  for (const TTarget& target : targets)
    lost = TargetLosesData(target) || lost;
  return lost;
}

bool TSourceWalk::UsedResourcesLoseData(const TPdfObjPageAttributes& page) {
  try {
    if (!parseCache_) parseCache_ = std::make_unique<TContentParseCache>();
    TContentUse use(*parseCache_);
    use.WalkPage(const_cast<TPdfObjPageAttributes&>(page));
    if (use.Incomplete() || use.Unresolved()) return true;
    // A resource dictionary drawn with that lost entries may have lost one the content names; colour
    // spaces and marked-content properties count whole.
    for (const TPdfDictionary* resources : use.ResourceDictionaries()) {
      if (resources->ObjectID() > 0 &&
          PartlyLost({resources->ObjectID(), resources->GenerationID(), nullptr}))
        return true;
      for (const TPdfDictionary::TEntry& entry : resources->Entries()) {
        const TPdfBaseObject* value = entry.Value.get();
        if (value->ObjectType() == otReference &&
            PartlyLost(
                {value->ObjectID(), static_cast<const TPdfReference*>(value)->GenerationID(), nullptr}))
          return true;
        if ((entry.Key == "ColorSpace" || entry.Key == "Properties") && ValueLosesData(value)) return true;
      }
    }
    for (const TPdfBaseObject* used : use.Used())
      if (OwnPartsLoseData(*used)) return true;
    for (const TPdfDictionary* font : use.VisibleFonts())
      if (OwnPartsLoseData(*font)) return true;
    return false;
  } catch (const Exception&) {
    return true;
  }
}

bool TSourceWalk::OwnPartsLoseData(const TPdfBaseObject& object) {
  std::vector<TTarget> targets;
  bool lost = Gather(&object, false, targets, "Resources");
  if (object.ObjectID() > 0) lost = PartlyLost({object.ObjectID(), object.GenerationID(), nullptr}) || lost;
  return AnyLosesData(lost, targets);
}

bool TSourceWalk::FieldsLoseData(const TPdfObjPageAttributes& page) {
  try {
    TPdfArray* annotations = nullptr;
    if (!page.LookupArray("Annots", annotations)) return false;
    bool fields = false;
    for (int32_t i = 0; i < annotations->Count() && !fields; ++i) {
      TallyWork(1);
      const auto* annotation = dynamic_cast<const TPdfDictionary*>(annotations->Items(i)->AsObject());
      std::string subtype;
      fields = annotation && annotation->LookupName("Subtype", subtype) && subtype == "Widget";
    }
    if (!fields) return false;
  } catch (const EPdfObjectLoadError&) {
    return false;  // the annotations themselves are judged as what the page reaches
  }
  if (formLost_) return *formLost_;
  // Fields show as their form says (its default appearance and resources, whether viewers draw them
  // anew): a form dictionary an update cut short lost, so that its older version stands, shows them
  // otherwise.
  bool lost = false;
  TPdfObjectManager& manager = source_.PdfObjectManager();
  TPdfDictionary* catalog = manager.GetRootObject();
  const TPdfBaseObject* form = catalog ? catalog->Lookup("AcroForm") : nullptr;
  if (form && form->ObjectType() == otReference) {
    lost = PartlyLost({form->ObjectID(), static_cast<const TPdfReference*>(form)->GenerationID(), nullptr});
  } else if (form) {
    const TPdfReference* root = manager.GetRootReference();
    lost = root && PartlyLost({root->ObjectID(), root->GenerationID(), nullptr});
  }
  try {
    TPdfDictionary* dictionary = nullptr;
    if (catalog && catalog->LookupDictionary("AcroForm", dictionary))
      lost = ValueLosesData(dictionary->Lookup("DR")) || lost;
  } catch (const EPdfObjectLoadError&) {
    lost = true;
  }
  formLost_ = lost;
  return lost;
}

bool TSourceWalk::DataBroken(TPdfStream& stream) {
  if (stream.DataBroken()) return true;
  if (stream.BodyCut()) return false;  // lost already
  TPdfStreamFilterList& chain = stream.FilterList();
  if (chain.Count() == 0 || !IsDecodableStreamFilter(chain.GetFilter(0).FilterType())) return false;
  TPdfObjectManager& manager = source_.PdfObjectManager();
  if (dataBudget_ < 0) {
    TStream* file = manager.GetStream();
    const int64_t size = file ? file->GetSize() : 0;
    dataBudget_ = std::max(kMinDataCheckBytes, size * kDataCheckBytesPerFileByte);
    zeroScanBudget_ = size * kZeroScanBytesPerFileByte;
  }
  if (dataBudget_ == 0) return false;
  // The data of a sound file are decoded only where their raw bytes (encrypted or not) hold a block of
  // zeros, as a block the storage lost leaves: decoding them all would cost a join of many files what
  // copying their bytes costs many times over. Data decoded already read to their end.
  if (!manager.IsRepaired() && manager.Repairs().Empty() &&
      (stream.IsDecoded() || !HoldsZeroBlock(stream, zeroScanBudget_)))
    return false;
  bool spent = false;
  bool failed = false;
  try {
    stream.DecodeInPieces([this, &spent](std::span<const uint8_t> piece) {
      TallyWork(1);
      if (int64_t(piece.size()) > dataBudget_) {
        dataBudget_ = 0;
        spent = true;
        return false;
      }
      dataBudget_ -= int64_t(piece.size());
      return true;
    });
  } catch (const EAbort&) {
    throw;
  } catch (const EDecodeLimitExceeded&) {
    return false;  // not seen to its end: nothing is claimed of it
  } catch (const Exception&) {
    failed = true;
  }
  // Flate data that end before their end marker lost what followed (a block of zeros in their middle
  // reads as data that never end).
  if (spent ||
      (!failed && !stream.FlateDataBroken() && !stream.FlateCutShort() && stream.LastError().empty()))
    return false;
  stream.SetDataBroken(true);
  stream.KeepBeforeLostBlock();
  return true;
}

bool TSourceWalk::Gather(const TPdfBaseObject* root, bool pageRoot, std::vector<TTarget>& targets,
                         std::string_view skipKey) {
  if (!root) return false;
  const auto& pages = source_.Pages().PageReferences().Pages;
  bool lost = false;
  std::vector<const TPdfBaseObject*> work{root};
  while (!work.empty()) {
    const TPdfBaseObject* object = work.back();
    work.pop_back();
    TallyWork(1);
    switch (object->ObjectType()) {
      case otReference: {
        const int32_t number = object->ObjectID();
        if (pages.count(number)) break;
        const auto& reference = static_cast<const TPdfReference&>(*object);
        targets.push_back({number, reference.GenerationID(), reference.Resolver()});
        break;
      }
      case otArray:
        for (const auto& item : static_cast<const TPdfArray&>(*object).ItemList())
          work.push_back(item.get());
        break;
      case otStream: {
        auto& stream = const_cast<TPdfStream&>(static_cast<const TPdfStream&>(*object));
        lost = stream.BodyCut() || DataBroken(stream) || lost;
        if (!stream.Dictionary()) break;
        if (OnDictionary) OnDictionary(*stream.Dictionary(), true);
        // The length is the reader's to find (a copy writes its own): an object of the length that the
        // file lost loses no data where the stream's end says where its data end.
        for (const TPdfDictionary::TEntry& entry : stream.Dictionary()->Entries())
          if (entry.Key != "Length" && (object != root || entry.Key != skipKey))
            work.push_back(entry.Value.get());
        break;
      }
      case otDictionary: {
        const auto& dictionary = static_cast<const TPdfDictionary&>(*object);
        if (OnDictionary) OnDictionary(dictionary, false);
        const bool page = pageRoot && object == root;
        for (const TPdfDictionary::TEntry& entry : dictionary.Entries()) {
          if (object == root && entry.Key == skipKey) continue;
          if (!page || (entry.Key != "Parent" && !join_keys::Listed(join_keys::kDroppedPageKeys, entry.Key)))
            work.push_back(entry.Value.get());
        }
        break;
      }
      default:
        break;
    }
  }
  return lost;
}

bool TSourceWalk::Missing(const TTarget& target) {
  using TListing = TPdfObjectManager::TListing;
  const TListing listing = source_.PdfObjectManager().ListingOf(target.ObjectId, target.GenerationId);
  return listing == TListing::lsInUse || listing == TListing::lsPartly ||
         (listing == TListing::lsNone && source_.PdfObjectManager().IsRepaired());
}

bool TSourceWalk::PartlyLost(const TTarget& target) {
  return source_.PdfObjectManager().ListingOf(target.ObjectId, target.GenerationId) ==
         TPdfObjectManager::TListing::lsPartly;
}

void TSourceWalk::Enter(const TTarget& target, std::vector<TFrame>& frames) {
  const size_t node = nodes_.size();
  nodes_.push_back({nextIndex_, nextIndex_, true, false});
  ++nextIndex_;
  nodeOf_.emplace(target.ObjectId, node);
  stack_.push_back(node);
  TFrame frame{node, {}, 0};
  TPdfObjectHandle object;
  bool unreadable = false;
  try {
    object = TPdfReference(target.ObjectId, target.GenerationId, target.Resolver).Resolve(lcNormal);
  } catch (const EPdfObjectLoadError&) {
    unreadable = true;
  }
  if (unreadable || !object)
    nodes_[node].Lost = unreadable || Missing(target);
  else if (!IsPageTreeObject(*object.Get()))
    nodes_[node].Lost = Gather(object.Get(), false, frame.Targets) || PartlyLost(target);
  frames.push_back(std::move(frame));
}

bool TSourceWalk::TargetLosesData(const TTarget& start) {
  if (const auto known = nodeOf_.find(start.ObjectId); known != nodeOf_.end())
    return nodes_[known->second].Lost;
  // Tarjan's strongly connected parts, on an explicit stack: a part is judged once all of it was read,
  // lost when any of its objects is or leads to a part that is.
  std::vector<TFrame> frames;
  Enter(start, frames);
  while (!frames.empty()) {
    TFrame& frame = frames.back();
    const size_t node = frame.Node;
    if (frame.Next < frame.Targets.size()) {
      const TTarget target = frame.Targets[frame.Next++];
      TallyWork(1);
      const auto known = nodeOf_.find(target.ObjectId);
      if (known == nodeOf_.end()) {
        Enter(target, frames);  // frame is no longer valid
      } else if (nodes_[known->second].OnStack) {
        nodes_[node].Low = std::min(nodes_[node].Low, nodes_[known->second].Index);
      } else {
        nodes_[node].Lost = nodes_[node].Lost || nodes_[known->second].Lost;
      }
      continue;
    }
    frames.pop_back();
    if (nodes_[node].Low == nodes_[node].Index) {
      // The part is the node and what was put on the stack after it: looked for from the end.
      auto first = stack_.end();
      while (*--first != node) {
      }
      bool lost = false;
      for (auto member = first; member != stack_.end(); ++member)
        lost = lost || nodes_[*member].Lost;
      for (auto member = first; member != stack_.end(); ++member) {
        nodes_[*member].Lost = lost;
        nodes_[*member].OnStack = false;
      }
      stack_.erase(first, stack_.end());
    }
    if (!frames.empty()) {
      TNode& parent = nodes_[frames.back().Node];
      parent.Low = std::min(parent.Low, nodes_[node].Low);
      if (!nodes_[node].OnStack) parent.Lost = parent.Lost || nodes_[node].Lost;
    }
  }
  return nodes_[nodeOf_.at(start.ObjectId)].Lost;
}
