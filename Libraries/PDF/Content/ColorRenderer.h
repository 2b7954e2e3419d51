// The per-document colour renderer and rendering resource cache, on Little CMS 2.
//
// The renderer holds the output profile a document renders to (the document's output-intent profile,
// else the built-in sRGB profile) and the display profile the user chose. Profile handles are shared
// (TCmsProfile): the resource cache takes a copy after an open, and a later Initialize of the renderer
// must not leave that copy pointing at a closed profile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"

class TPdfObjectManager;

enum TDeviceColorSpace : uint8_t { dcsUnknown, dcsGray, dcsRGB, dcsCMYK };
using TDeviceColorSpaces = TSet<TDeviceColorSpace>;

struct TICCInfo {
  double Version = 0;  // for example 2.1 or 4.3
  TDeviceColorSpace ColorSpace = dcsUnknown;
};

// An open ICC profile; the profile is closed with the last copy. Empty when there is none.
struct TCmsProfile {
  std::shared_ptr<void> Handle;
  explicit operator bool() const { return Handle != nullptr; }
};

// The built-in output profile: an sRGB IEC61966-2.1 display profile in ICC version 2.1 (RGB data, XYZ
// connection space, D65 white point, 1024-entry tone curves), the same bytes on every call.
const std::vector<uint8_t>& BuiltInRgbProfile();

// Opens a profile from bytes; empty when they are no profile.
TCmsProfile OpenCmsProfile(const std::vector<uint8_t>& bytes);
TCmsProfile OpenCmsProfile(const uint8_t* data, size_t size);

class TColorRenderer : public TObject {
 public:
  TColorRenderer() = default;
  TColorRenderer(const TColorRenderer&) = delete;
  TColorRenderer& operator=(const TColorRenderer&) = delete;

  // Drops what it held, opens the display profile (when a file name is given) and the output profile:
  // from outputIntent when that holds bytes, else the built-in one. True when the output profile it
  // will use could be opened; False for an output intent that holds no readable profile. A display
  // profile that cannot be opened is reported through OnError and not used.
  bool Initialize(const std::string& displayProfileFileName, TMemoryStream* outputIntent);

  // The version and data colour space of the profile in stream; False for nullptr, fewer than 10
  // bytes or bytes that are no profile.
  static bool GetICCInfo(TMemoryStream* stream, TICCInfo& info);

  const TCmsProfile& OutputProfile() const { return FCmsOutputProfile; }
  const TCmsProfile& DisplayProfile() const { return displayProfile_; }

  TTextEvent OnStatus;
  TTextEvent OnError;

 private:
  TCmsProfile FCmsOutputProfile;
  TCmsProfile displayProfile_;
};

// The per-document rendering resource cache: the services it renders with, the output profile the
// document copied into it after an open, and the colour spaces built for the document's colour-space
// objects: one per indirect object (numbered from 1 in the order they were first asked for), one
// shared object each for the device names and Pattern, and a new one for every direct object. The
// cache is the resolver of nested colour spaces; it holds its lock (re-entrant) across a build, so
// two threads never build the same space twice. Spaces handed out live until Clear.
class TPdfResourceManager : public TObject {
 public:
  TPdfResourceManager() = default;
  TPdfResourceManager(const TPdfResourceManager&) = delete;
  TPdfResourceManager& operator=(const TPdfResourceManager&) = delete;

  void SetObjectManager(TPdfObjectManager* objectManager) { objectManager_ = objectManager; }
  void SetFontManager(std::shared_ptr<IFontManager> fontManager) { fontManager_ = std::move(fontManager); }
  TPdfObjectManager* ObjectManager() const { return objectManager_; }
  const std::shared_ptr<IFontManager>& FontManager() const { return fontManager_; }

  TCmsProfile FCmsOutputProfile;

  // Empties the cache when the document is closed: the output profile copy and the colour spaces go
  // with it.
  void Clear();

  // The colour space of a colour-space object; resourceId is its number, -1 for a shared space.
  // Errors of the colour-space factory pass through and register nothing.
  TPsCustomColorSpace* AddColorSpaceResource(TPdfBaseObject* colorSpace, int32_t& resourceId);
  TPsCustomColorSpace* AddColorSpaceResource(TPdfBaseObject* colorSpace);
  TAddColorSpaceResourceCB Resolver() {
    return [this](TPdfBaseObject* object) { return AddColorSpaceResource(object); };
  }
  void SetRenderIntent(TPsRenderingIntent intent) { psProfile_.IccRenderingIntent = intent; }

 private:
  struct TColorSpaceResource {
    int32_t ResourceID = -1;
    std::unique_ptr<TPdfBaseObject> DirectObject;  // a copy of a direct colour-space object
    std::unique_ptr<TPsCustomColorSpace> Space;
  };

  TPdfObjectManager* objectManager_ = nullptr;
  std::shared_ptr<IFontManager> fontManager_;
  std::recursive_mutex lock_;
  TPsCmsProfile psProfile_;
  int32_t currentResourceId_ = 1;
  std::vector<std::unique_ptr<TColorSpaceResource>> colorSpaces_;
  std::map<std::pair<int32_t, int32_t>, TColorSpaceResource*> byObject_;
  std::map<std::string, std::unique_ptr<TPsCustomColorSpace>> shared_;
};
