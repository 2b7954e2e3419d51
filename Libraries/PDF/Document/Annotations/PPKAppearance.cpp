#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"

TPdfAppearance::TPdfAppearance() : progress_(std::make_shared<TPdfProgressObject>()) {}

void TPdfAppearance::Initialize(const TPdfDictionary& appearanceDictionary,
                                std::string_view appearanceState) {
  const TPdfDictionary* holder = &appearanceDictionary;
  std::string_view key = "N";
  TPdfBaseObject* normal = appearanceDictionary.LookupAndResolve("N");
  if (!normal) return;
  if (normal->ObjectType() == otDictionary) {
    if (appearanceState.empty()) return;
    holder = static_cast<const TPdfDictionary*>(normal);
    key = appearanceState;
  }
  TPdfStream* stream = nullptr;
  if (!holder->LookupStream(key, stream)) return;
  TPdfReference* reference = nullptr;
  if (holder->LookupReference(key, reference)) {
    streamReference_ = reference->Clone();
    directStream_ = nullptr;
  } else {
    streamReference_.reset();
    directStream_ = stream;
  }
}

TPdfStream* TPdfAppearance::AppearanceStream() const {
  if (!streamReference_) return directStream_;
  TPdfBaseObject* target = streamReference_->AsObject();
  return target && target->ObjectType() == otStream ? static_cast<TPdfStream*>(target) : nullptr;
}
