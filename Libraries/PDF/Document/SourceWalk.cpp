#include "Libraries/PDF/Document/SourceWalk.h"

#include <algorithm>
#include <string>

#include "Common/WorkTally.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// A page or a node of the page tree: a copy takes none of them along with what refers to it.
bool IsPageTreeObject(const TPdfBaseObject& object) {
  if (dynamic_cast<const TPdfDictPageNode*>(&object)) return true;
  const auto* dictionary = dynamic_cast<const TPdfDictionary*>(&object);
  std::string type;
  return dictionary && dictionary->LookupName("Type", type) && (type == "Page" || type == "Pages");
}

}  // namespace

TSourceWalk::TSourceWalk(TPdfDocument& source) : source_(source) {}

bool TSourceWalk::PageLosesData(const TPdfObjPageAttributes& page) {
  std::vector<TTarget> targets;
  bool lost = Gather(&page, true, targets) ||
              (page.ObjectID() > 0 && PartlyLost({page.ObjectID(), page.GenerationID(), nullptr}));
  for (const TTarget& target : targets)
    lost = TargetLosesData(target) || lost;
  return lost;
}

bool TSourceWalk::ValueLosesData(const TPdfBaseObject* value) {
  std::vector<TTarget> targets;
  bool lost = Gather(value, false, targets);
  for (const TTarget& target : targets)
    lost = TargetLosesData(target) || lost;
  return lost;
}

bool TSourceWalk::Gather(const TPdfBaseObject* root, bool pageRoot, std::vector<TTarget>& targets) {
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
        const auto& stream = static_cast<const TPdfStream&>(*object);
        lost = lost || stream.BodyCut();
        if (!stream.Dictionary()) break;
        if (OnDictionary) OnDictionary(*stream.Dictionary(), true);
        // The length is the reader's to find (a copy writes its own): an object of the length that the
        // file lost loses no data where the stream's end says where its data end.
        for (const TPdfDictionary::TEntry& entry : stream.Dictionary()->Entries())
          if (entry.Key != "Length") work.push_back(entry.Value.get());
        break;
      }
      case otDictionary: {
        const auto& dictionary = static_cast<const TPdfDictionary&>(*object);
        if (OnDictionary) OnDictionary(dictionary, false);
        const bool page = pageRoot && object == root;
        for (const TPdfDictionary::TEntry& entry : dictionary.Entries())
          if (!page || (entry.Key != "Parent" && !join_keys::Listed(join_keys::kDroppedPageKeys, entry.Key)))
            work.push_back(entry.Value.get());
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
