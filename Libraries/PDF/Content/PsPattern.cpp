/*
 * Reads the entries that shading kinds have in common from a shading object, and copies them from
 * one shading to another. Parsing needs an order: the colour space is resolved before the
 * background, because ComponentByte turns each background number into the byte form of that space.
 * Without a usable colour space the background is therefore left unset.
 */
#include "Libraries/PDF/Content/PsPattern.h"

#include <algorithm>
#include <cmath>

#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// A component value as a colour of the space holds it: Indexed the index, Lab L* and the signed
// a*, b* themselves, every other space value x 255.
uint8_t ComponentByte(const TPsCustomColorSpace& space, size_t component, double value) {
  // Clamping lets NaN through, and converting NaN to an integer is undefined, so non-finite values
  // become 0 here.
  if (!std::isfinite(value)) return 0;
  switch (space.ColorSpaceType()) {
    case cstIndexed:
      return uint8_t(std::clamp(std::nearbyint(value), 0.0, 255.0));
    case cstLab:
      if (component == 0) return uint8_t(std::clamp(std::nearbyint(value), 0.0, 100.0));
      // A negative a* or b* is kept in two's complement: -20 is stored as 236 and reads back as
      // -20 through int8_t.
      return uint8_t(int8_t(std::clamp(std::nearbyint(value), -128.0, 127.0)));
    default:
      return uint8_t(std::clamp(std::nearbyint(value * 255), 0.0, 255.0));
  }
}

}  // namespace

void TPsCustomShading::DoParseShading(TPdfBaseObject* shadingObj, const TAddColorSpaceResourceCB& resolver) {
  TPdfBaseObject* object = ResolvedObject(shadingObj);
  if (!object) return;
  // Shadings of the mesh kinds are streams: their entries are in the stream's dictionary.
  TPdfDictionary* dict = nullptr;
  if (object->ObjectType() == otDictionary)
    dict = static_cast<TPdfDictionary*>(object);
  else if (object->ObjectType() == otStream)
    dict = static_cast<TPdfStream*>(object)->Dictionary();
  if (!dict) return;

  colorSpace_.Reset();
  if (TPdfBaseObject* space = ResolvedObject(dict->Lookup("ColorSpace")))
    colorSpace_.Resolve(space, resolver);

  hasBackground_ = false;
  background_.fill(0);
  TPdfBaseObject* background = ResolvedObject(dict->Lookup("Background"));
  if (colorSpace_.Get() && background && background->ObjectType() == otArray) {
    auto& values = static_cast<TPdfArray&>(*background);
    const TPsCustomColorSpace& space = *colorSpace_.Get();
    // The count has to match the space exactly and fit the fixed array; otherwise the background
    // is ignored as a whole.
    if (values.Count() == space.ColorComponents() && values.Count() <= int32_t(background_.size())) {
      for (int32_t i = 0; i < values.Count(); ++i) {
        TPdfBaseObject* item = ResolvedObject(values.Items(i));
        // An entry that is missing or no number counts as 0, so the other components keep their
        // places.
        const double value =
            item && item->ObjectType() == otNumber ? static_cast<TPdfNumber*>(item)->AsSingle() : 0;
        background_[size_t(i)] = ComponentByte(space, size_t(i), value);
      }
      hasBackground_ = true;
    }
  }

  if (TPdfBaseObject* box = ResolvedObject(dict->Lookup("BBox")); box && box->ObjectType() == otArray)
    bbox_ = static_cast<TPdfArray*>(box)->Clone();

  if (TPdfBaseObject* antiAlias = ResolvedObject(dict->Lookup("AntiAlias"));
      antiAlias && antiAlias->ObjectType() == otBoolean)
    antiAlias_ = static_cast<TPdfBoolean*>(antiAlias)->Value();
  isValid_ = true;
}

void TPsCustomShading::Assign(const TPsCustomShading& source) {
  if (&source == this) return;
  isValid_ = source.isValid_;
  shadingType_ = source.shadingType_;
  background_ = source.background_;
  hasBackground_ = source.hasBackground_;
  antiAlias_ = source.antiAlias_;
  bbox_ = source.bbox_ ? source.bbox_->Clone() : nullptr;
  colorSpace_.CopyFrom(source.colorSpace_);
}
