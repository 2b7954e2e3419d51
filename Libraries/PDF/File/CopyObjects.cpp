#include "Libraries/PDF/File/CopyObjects.h"

#include <string>
#include <utility>
#include <vector>

#include "Common/WorkTally.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// The copy runs depth first, in the order a recursive copy would take, so that the destination
// numbers come out the same every time: a container is filled one item at a time, and an item that is
// a container (or the target of a new reference) is filled completely before the next item.
class TObjectCopier {
 public:
  TObjectCopier(TPdfObjectManager& destination, TPdfObjectIdMap& visitedRefs, const TCopyHooks* hooks)
      : destination_(destination),
        visitedRefs_(visitedRefs),
        hooks_(hooks),
        recorder_(visitedRefs.Recorder) {}

  std::unique_ptr<TPdfBaseObject> Copy(const TPdfBaseObject& source) {
    std::unique_ptr<TPdfBaseObject> result = Begin(source, 0);
    Run();
    return result;
  }

 private:
  enum class TTaskKind { kFill, kFinishStream };
  struct TTask {
    TTaskKind Kind;
    const TPdfBaseObject* Source;
    TPdfBaseObject* Copy;
    int32_t Next;
    int32_t Holder;  // the source number of the indirect object whose content this is; 0: none
  };

  // The copy of source without its contents; a container gets a task that fills it. holder: the source
  // number of the indirect object source is part of (0: none).
  std::unique_ptr<TPdfBaseObject> Begin(const TPdfBaseObject& source, int32_t holder) {
    TallyWork(1);
    switch (source.ObjectType()) {
      case otBoolean:
      case otNumber:
      case otString:
      case otName:
      case otNull:
        return Fresh(source.Clone());
      case otArray: {
        auto copy = std::make_unique<TPdfArray>();
        copy->Reserve(static_cast<const TPdfArray&>(source).Count());
        return Container(source, std::move(copy), holder);
      }
      case otDictionary: {
        auto copy = std::make_unique<TPdfDictionary>();
        copy->Reserve(static_cast<const TPdfDictionary&>(source).Count());
        return Container(source, std::move(copy), holder);
      }
      case otStream:
        return BeginStream(static_cast<const TPdfStream&>(source), holder);
      case otReference:
        return BeginReference(static_cast<const TPdfReference&>(source), holder);
      case otIndirectObj:
        RaiseAssertion("CopyObjects: unresolved indirect object");
      default:
        RaiseAssertion("CopyObjects: unknown object type");
    }
  }

  static std::unique_ptr<TPdfBaseObject> Fresh(std::unique_ptr<TPdfBaseObject> copy) {
    copy->SetID(-1, 0);
    copy->SetModified(true);
    return copy;
  }

  std::unique_ptr<TPdfBaseObject> Container(const TPdfBaseObject& source,
                                            std::unique_ptr<TPdfBaseObject> copy, int32_t holder) {
    copy->SetModified(true);
    tasks_.push_back({TTaskKind::kFill, &source, copy.get(), 0, holder});
    return copy;
  }

  std::unique_ptr<TPdfBaseObject> BeginStream(const TPdfStream& source, int32_t holder) {
    auto copy = std::make_unique<TPdfStream>();
    // Assign takes the bytes as they are (encoded, or decoded when the source was decoded) with the
    // source's key and numbers, so the copy can decrypt them without changing the source.
    copy->Assign(source, true);
    copy->DecryptStream();
    copy->SetID(-1, 0);
    auto dictionary = std::make_unique<TPdfDictionary>();
    if (source.Dictionary()) dictionary->Reserve(source.Dictionary()->Count());
    TPdfDictionary* target = dictionary.get();
    copy->SetDictionary(std::move(dictionary));
    copy->SetModified(true);
    // The chain is read from the copied dictionary, so LZW is replaced once that is complete.
    tasks_.push_back({TTaskKind::kFinishStream, &source, copy.get(), 0, holder});
    if (source.Dictionary()) tasks_.push_back({TTaskKind::kFill, source.Dictionary(), target, 0, holder});
    return copy;
  }

  std::unique_ptr<TPdfBaseObject> BeginReference(const TPdfReference& source, int32_t holder) {
    if (recorder_ && holder != 0) recorder_->Refers(holder, source.ObjectID());
    // Keyed by number alone: one source table holds one object per number. A shared object of a
    // generation other than 0 is reached again here and maps to the same copy.
    if (auto found = visitedRefs_.find(source.ObjectID()); found != visitedRefs_.end()) {
      auto reference = TPdfReference::CreateReference(found->second, 0, &destination_);
      reference->SetModified(true);
      return reference;
    }
    if (hooks_ && hooks_->StandIn)
      if (const int32_t standIn = hooks_->StandIn(source); standIn > 0) {
        auto reference = TPdfReference::CreateReference(standIn, 0, &destination_);
        reference->SetModified(true);
        return reference;
      }

    auto placeholder = std::make_unique<TPdfNull>();
    const TPdfBaseObject* held = placeholder.get();
    std::unique_ptr<TPdfReference> reference = destination_.AddObjectRef(std::move(placeholder));
    // Entered before the target is copied, so that a cycle back to this object ends here.
    visitedRefs_[source.ObjectID()] = reference->ObjectID();
    if (hooks_ && hooks_->Added) hooks_->Added->push_back(reference->ObjectID());
    reference->SetModified(true);

    TPdfObjectHandle target;
    try {
      target = source.Resolve(lcNormal);
    } catch (const EPdfObjectLoadError&) {
      // An object of a damaged file that cannot be parsed: the copy names a null object in its place,
      // and everything around it still comes along.
    }
    if (!target) return reference;
    if (recorder_) recorder_->Copied(source.ObjectID(), *target.Get());
    std::unique_ptr<TPdfBaseObject> copy = Begin(*target.Get(), source.ObjectID());
    TPdfBaseObject* copied = copy.get();
    destination_.ReplaceDirectObject(held, std::move(copy));
    copied->SetModified(true);
    if (target.IsOwned()) owned_.push_back(std::move(target));
    return reference;
  }

  void Run() {
    while (!tasks_.empty()) {
      TTask& task = tasks_.back();
      if (task.Kind == TTaskKind::kFinishStream) {
        auto* stream = static_cast<TPdfStream*>(task.Copy);
        // A stream the end of its file cut off is written as what its filters still read of it.
        stream->KeepReadablePart();
        stream->FilterList().ReplaceLzwFilter();
        tasks_.pop_back();
        continue;
      }
      if (task.Source->ObjectType() == otArray) {
        const auto& source = static_cast<const TPdfArray&>(*task.Source);
        if (task.Next >= source.Count()) {
          tasks_.pop_back();
          continue;
        }
        auto* copy = static_cast<TPdfArray*>(task.Copy);
        const TPdfBaseObject* item = source.Items(task.Next++);
        // Begin may push tasks, which moves the task list: nothing of task is used after it.
        copy->Add(Begin(*item, task.Holder));
      } else {
        const auto& source = static_cast<const TPdfDictionary&>(*task.Source);
        if (task.Next >= source.Count()) {
          tasks_.pop_back();
          continue;
        }
        auto* copy = static_cast<TPdfDictionary*>(task.Copy);
        const TPdfDictionary::TEntry& entry = source.Entries()[size_t(task.Next++)];
        copy->Add(entry.Key, Begin(*entry.Value, task.Holder));
      }
    }
  }

  TPdfObjectManager& destination_;
  TPdfObjectIdMap& visitedRefs_;
  const TCopyHooks* hooks_;
  ICopyRecorder* recorder_;
  std::vector<TTask> tasks_;
  std::vector<TPdfObjectHandle> owned_;  // targets nobody else keeps, alive until the copy is done
};

}  // namespace

std::unique_ptr<TPdfBaseObject> CopyObjects(const TPdfBaseObject* object, TPdfObjectManager& destination,
                                            TPdfObjectIdMap& visitedRefs) {
  if (!object) return nullptr;
  return TObjectCopier(destination, visitedRefs, nullptr).Copy(*object);
}

std::unique_ptr<TPdfBaseObject> CopyObjects(const TPdfBaseObject* object, TPdfObjectManager& destination,
                                            TPdfObjectIdMap& visitedRefs, const TCopyHooks& hooks) {
  if (!object) return nullptr;
  return TObjectCopier(destination, visitedRefs, &hooks).Copy(*object);
}
