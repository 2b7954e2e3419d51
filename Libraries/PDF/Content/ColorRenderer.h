// The per-document colour renderer on Little CMS 2: the display profile, the output-intent profile and
// the transform from the output-intent colour space to display RGB, with the switches that govern
// colour rendering.
//
// Profile handles are shared (TCmsProfile): the resource cache takes a copy of the output profile after
// an open, and a later Initialize of the renderer must not leave that copy pointing at a closed profile.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PsColorSpace.h"

enum TDeviceColorSpace : uint8_t { dcsUnknown, dcsGray, dcsRGB, dcsCMYK };
using TDeviceColorSpaces = TSet<TDeviceColorSpace>;

struct TICCInfo {
  double Version = 0;  // for example 2.1 or 4.3
  TDeviceColorSpace ColorSpace = dcsUnknown;
};

// An open ICC profile, closed with the last copy, and the intent to render with. Empty when there is
// no profile.
struct TCmsProfile {
  std::shared_ptr<void> Handle;
  TPsRenderingIntent IccRenderingIntent = riUnknown;
  explicit operator bool() const { return Handle != nullptr; }
};

// The last colour a renderer rendered: the space and input it came from and the display colour.
struct TColorCache {
  bool Valid = false;
  TPsCustomColorSpace* ColorSpace = nullptr;  // borrowed
  TPsColor InputColor{};
  TColor Color = 0;
};

// The transfer functions a renderer applies (borrowed; the document owns them).
using TPdfTransferFunctions = std::array<TPdfCustomFunction*, 4>;

// The built-in output profile of new output intents: an sRGB IEC61966-2.1 display profile in ICC
// version 2.1 (RGB data, XYZ connection space, D65 white point, 1024-entry tone curves), the same
// bytes on every call.
const std::vector<uint8_t>& BuiltInRgbProfile();

// Opens a profile from bytes; empty when they are no profile.
TCmsProfile OpenCmsProfile(const std::vector<uint8_t>& bytes);
TCmsProfile OpenCmsProfile(const uint8_t* data, size_t size);

class TColorRenderer : public TObject {
 public:
  TColorRenderer() = default;
  ~TColorRenderer() override { Finalize(); }
  TColorRenderer(const TColorRenderer&) = delete;
  TColorRenderer& operator=(const TColorRenderer&) = delete;

  // Starts from a clean state and sets up colour management. An empty display-profile name turns it
  // off: nothing is opened and the answer is True. Otherwise the display profile is the file (the
  // built-in sRGB profile when the file is missing, unreadable or not RGB), the output intent the
  // profile in outputIntent (the built-in sRGB profile when the stream is absent or empty), and the
  // answer tells whether an output-intent profile is in place: False for bytes that are no profile or
  // a profile of a colour space other than gray, RGB or CMYK, so that the caller can repair the intent
  // or call again without it.
  bool Initialize(const std::string& displayProfileFileName, TMemoryStream* outputIntent);
  // Releases the profiles and the transform and forgets the transfer functions.
  void Finalize();

  // The version and data colour space of the profile in stream; False for nullptr, fewer than 10
  // bytes or bytes that are no profile.
  static bool GetICCInfo(TMemoryStream* stream, TICCInfo& info);

  // The output-intent profile (empty while colour management is off); the intent stays riUnknown.
  const TCmsProfile& OutputProfile() const { return FCmsOutputProfile; }
  const TCmsProfile& DisplayProfile() const { return displayProfile_; }
  // The display-profile file last opened; kept when its profile was then replaced by sRGB.
  const std::string& DisplayProfileName() const { return displayProfileName_; }
  // The Little CMS transform from the output-intent colour space to display RGB (TYPE_RGB_8).
  void* Transform() const { return transform_.get(); }
  // Components of the output-intent colour space: 1, 3 or 4; 0 before the first transform.
  int32_t NumChannels() const { return numChannels_; }
  // The output intent is the built-in sRGB profile because no output-intent profile was given.
  bool IsDeviceRGB() const { return isDeviceRGB_; }

  bool GrayScale() const { return grayScale_; }
  void SetGrayScale(bool value) { grayScale_ = value; }
  bool BlackPointCompensation() const { return blackPointCompensation_; }
  void SetBlackPointCompensation(bool value) { blackPointCompensation_ = value; }

  TPdfTransferFunctions TransferFuncs{};
  // A one-entry memory of the last rendered colour; invalid at creation and after every Initialize.
  TColorCache& Cache() { return FCache; }
  const TColorCache& Cache() const { return FCache; }

  TTextEvent OnStatus;
  TTextEvent OnError;

 private:
  TCmsProfile displayProfile_;
  std::string displayProfileName_;
  TCmsProfile FCmsOutputProfile;
  std::shared_ptr<void> transform_;
  int32_t numChannels_ = 0;
  bool grayScale_ = false;
  bool blackPointCompensation_ = true;
  bool isDeviceRGB_ = false;
  TColorCache FCache;
};

// The rendering resource cache is created beside the renderer by every document.
#include "Libraries/PDF/Content/PdfResourceManager.h"
