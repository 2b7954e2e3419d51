// Colour spaces: the eleven kinds built from a PDF colour-space object (a name, an array, or a
// dictionary naming its kind under "Colorspace"), answering their component count, base device space
// and default colour, and converting colours to 24-bit RGB (red in the lowest byte) and to the values
// of the underlying space.
//
// Colours travel as 8 bytes: a component with a 0..1 range is value x 255, Lab holds L*, a*, b*
// themselves, Indexed holds the index. A space that refers to another (an alternate, a base, an
// underlying space) borrows it from the resolver when one is given, else builds and owns it. Nesting
// is limited to kMaxColorSpaceNesting on each thread, which also ends a colour space that refers to
// itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

inline constexpr int kMaxColorSpaceNesting = 16;

enum TPsColorSpaceType : uint8_t {
  cstCalRgb,
  cstCalGray,
  cstLab,
  cstIccBased,
  cstDeviceRgb,
  cstDeviceCmyk,
  cstDeviceGray,
  cstSeparation,
  cstDeviceN,
  cstIndexed,
  cstPattern
};

// One colour in the space that owns it, one byte per component (at most 8), with named views of the
// bytes for the device and CIE spaces.
struct TPsColor : std::array<uint8_t, 8> {
  uint8_t& X() { return (*this)[0]; }
  uint8_t& Y() { return (*this)[1]; }
  uint8_t& Z() { return (*this)[2]; }
  uint8_t& Red() { return (*this)[0]; }
  uint8_t& Green() { return (*this)[1]; }
  uint8_t& Blue() { return (*this)[2]; }
  uint8_t& Cyan() { return (*this)[0]; }
  uint8_t& Magenta() { return (*this)[1]; }
  uint8_t& Yellow() { return (*this)[2]; }
  uint8_t& Black() { return (*this)[3]; }
  uint8_t& Gray() { return (*this)[0]; }
  std::array<uint8_t, 8>& Values() { return *this; }
  uint8_t X() const { return (*this)[0]; }
  uint8_t Y() const { return (*this)[1]; }
  uint8_t Z() const { return (*this)[2]; }
  uint8_t Red() const { return (*this)[0]; }
  uint8_t Green() const { return (*this)[1]; }
  uint8_t Blue() const { return (*this)[2]; }
  uint8_t Cyan() const { return (*this)[0]; }
  uint8_t Magenta() const { return (*this)[1]; }
  uint8_t Yellow() const { return (*this)[2]; }
  uint8_t Black() const { return (*this)[3]; }
  uint8_t Gray() const { return (*this)[0]; }
  const std::array<uint8_t, 8>& Values() const { return *this; }
};
// The component values TransformColor produces: 8 bytes like a colour.
using TColorValues = TPsColor;
using TColor = uint32_t;
inline constexpr TColor kNoColor = 0x1FFFFFFF;

struct TXyz {
  double X = 0;
  double Y = 0;
  double Z = 0;
};

// An output profile (a Little CMS profile handle) and the intent to render with.
struct TPsCmsProfile {
  void* IccOutputProfile = nullptr;
  TPsRenderingIntent IccRenderingIntent = riUnknown;
};

class TPsCustomColorSpace;
// The resolver through which a colour space obtains a nested one; the result belongs to its owner.
using TAddColorSpaceResourceCB = std::function<TPsCustomColorSpace*(TPdfBaseObject*)>;

class EColorSpaceError : public Exception {
 public:
  using Exception::Exception;
};

class TPsCustomColorSpace : public TObject {
 public:
  explicit TPsCustomColorSpace(TPsColorSpaceType type, uint8_t components)
      : colorSpaceType_(type), colorComponents_(components) {}
  ~TPsCustomColorSpace() override;
  TPsCustomColorSpace(const TPsCustomColorSpace&) = delete;
  TPsCustomColorSpace& operator=(const TPsCustomColorSpace&) = delete;

  TPsColorSpaceType ColorSpaceType() const { return colorSpaceType_; }
  uint8_t ColorComponents() const { return colorComponents_; }
  // The device (or CIE) space that colours of this space finally are; nullptr when there is none.
  TPsCustomColorSpace* BaseColorSpace() { return GetBaseColorSpace(); }

  // Reads an array; other objects leave the space as created.
  void Parse(TPdfBaseObject* colorSpaceObj, const TAddColorSpaceResourceCB& resolver);
  bool IsEqual(const TPsCustomColorSpace& other) const { return DoIsEqual(other); }
  std::unique_ptr<TPsCustomColorSpace> Clone() const { return DoClone(); }
  TPsColor GetDefaultColor() const {
    TPsColor color{};
    DoGetDefaultColor(color);
    return color;
  }
  TPsColor GetColor(std::span<const uint8_t> input) const {
    TPsColor color{};
    DoGetColor(input, color);
    return color;
  }
  TColor RenderColor(const TPsColor& input) { return DoRenderColor(input); }
  TColor RenderColorImage(const TPsColor& input) { return DoRenderColorImage(input); }
  int TransformColor(const TPsColor& input, TColorValues& values) { return DoTransformColor(input, values); }
  // One row of 8-bit samples to A<<24 | R<<16 | G<<8 | B pixels; False when the space cannot.
  bool RenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
    return DoRenderColorRowToRGBA(source, target, width);
  }
  bool SetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
    return DoSetImageFormat(width, bitsPerComponent, alpha);
  }
  // Builds the transform rows go through (after SetImageFormat): from this space to the display
  // profile in BGRA (Little CMS handles and intent; a built-in sRGB target where the display is not
  // RGB, and for the CIE spaces also where there is none). The device spaces take an RGB output
  // intent as the profile of their (RGB-converted) samples and have no transform without both
  // profiles. False when the space cannot build one; rows then convert as they would without (an
  // ICC-based space through its alternate).
  bool CreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) {
    return DoCreateColorTransform(outputIntentProfile, displayProfile, intent);
  }
  // Copies this space's parameters into dest, a space of the same class.
  virtual void AssignTo(TPsCustomColorSpace& dest) const;
  // A renderer calls these around a run of conversions.
  virtual void PrepareRender() {}
  virtual void CleanUpRender() {}

 protected:
  virtual uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) = 0;
  virtual bool DoIsEqual(const TPsCustomColorSpace& other) const;
  virtual std::unique_ptr<TPsCustomColorSpace> DoClone() const;
  virtual void DoGetDefaultColor(TPsColor& color) const { color.fill(0); }
  virtual void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const = 0;
  virtual TColor DoRenderColor(const TPsColor& input) = 0;
  virtual TColor DoRenderColorImage(const TPsColor& input) { return DoRenderColor(input); }
  virtual int DoTransformColor(const TPsColor& input, TColorValues& values) = 0;
  virtual TPsCustomColorSpace* GetBaseColorSpace() { return this; }
  virtual bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha);
  virtual bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width);
  virtual bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent);
  // Replaces the row transform (deleting the old one).
  void SetRowTransform(void* transform);
  // Fills each pixel with the alpha, then lets the row transform write B, G, R beside it.
  bool TransformRow(const uint8_t* source, uint32_t* target, int32_t width);
  // dest as this class; a space of another class cannot take this one's data.
  template <class T>
  static T& AssignTarget(TPsCustomColorSpace& dest) {
    T* target = dynamic_cast<T*>(&dest);
    if (!target) throw EAssertionFailed("Assertion fehlgeschlagen (PsColorSpace)");
    return *target;
  }
  template <class T>
  std::unique_ptr<TPsCustomColorSpace> CloneAs() const {
    auto copy = std::make_unique<T>();
    AssignTo(*copy);
    return copy;
  }
  bool SameKind(const TPsCustomColorSpace& other) const {
    return other.colorSpaceType_ == colorSpaceType_ && other.colorComponents_ == colorComponents_;
  }

  TPsColorSpaceType colorSpaceType_;
  uint8_t colorComponents_;
  int32_t bitsPerComponent_ = 0;
  uint8_t alpha_ = 255;
  void* rowTransform_ = nullptr;
};

// A nested space: borrowed from the resolver or owned.
class TNestedColorSpace {
 public:
  TPsCustomColorSpace* Get() const { return space_; }
  bool Owned() const { return owned_ != nullptr; }
  void Resolve(TPdfBaseObject* object, const TAddColorSpaceResourceCB& resolver);
  void Reset() {
    space_ = nullptr;
    owned_.reset();
  }
  // Shares a borrowed space, clones an owned one.
  void CopyFrom(const TNestedColorSpace& other);

 private:
  TPsCustomColorSpace* space_ = nullptr;
  std::unique_ptr<TPsCustomColorSpace> owned_;
};

bool NestedEqual(const TPsCustomColorSpace* a, const TPsCustomColorSpace* b);

// ---- device spaces ----

// Gray and CMYK rows become RGB before they go through a row transform (from an RGB output intent).
class TPsCustomDeviceColorSpace : public TPsCustomColorSpace {
 public:
  using TPsCustomColorSpace::TPsCustomColorSpace;

 protected:
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  // The RGB buffer of one row, sized by SetImageFormat (and grown here if a row is wider).
  uint8_t* RgbRow(int32_t width);

 private:
  std::vector<uint8_t> rgbRow_;
};

class TPsColorSpaceDevGray : public TPsCustomDeviceColorSpace {
 public:
  TPsColorSpaceDevGray() : TPsCustomDeviceColorSpace(cstDeviceGray, 1) {}

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceDevGray>(); }
  uint8_t DoParse(TPdfArray&, const TAddColorSpaceResourceCB&) override { return 1; }
  bool DoIsEqual(const TPsCustomColorSpace& other) const override { return SameKind(other); }
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override { return input.Gray() * 0x010101u; }
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
};

class TPsColorSpaceDevRgb : public TPsCustomDeviceColorSpace {
 public:
  TPsColorSpaceDevRgb() : TPsCustomDeviceColorSpace(cstDeviceRgb, 3) {}

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceDevRgb>(); }
  uint8_t DoParse(TPdfArray&, const TAddColorSpaceResourceCB&) override { return 3; }
  bool DoIsEqual(const TPsCustomColorSpace& other) const override { return SameKind(other); }
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
};

class TPsColorSpaceDevCmyk : public TPsCustomDeviceColorSpace {
 public:
  TPsColorSpaceDevCmyk() : TPsCustomDeviceColorSpace(cstDeviceCmyk, 4) {}
  // The RGB of a CMYK colour by the corner table, without the white and black shortcuts.
  static void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb);

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceDevCmyk>(); }
  uint8_t DoParse(TPdfArray&, const TAddColorSpaceResourceCB&) override { return 4; }
  bool DoIsEqual(const TPsCustomColorSpace& other) const override { return SameKind(other); }
  void DoGetDefaultColor(TPsColor& color) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
};

// ---- CIE-based spaces given by parameters ----

class TPsColorSpaceCalGray : public TPsCustomColorSpace {
 public:
  TPsColorSpaceCalGray() : TPsCustomColorSpace(cstCalGray, 1) {}
  TXyz WhitePoint{1, 1, 1};
  TXyz BlackPoint{};
  double Gamma = 1;
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceCalGray>(); }
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override { return input[0] * 0x010101u; }
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
};

class TPsColorSpaceCalRgb : public TPsCustomColorSpace {
 public:
  TPsColorSpaceCalRgb() : TPsCustomColorSpace(cstCalRgb, 3) {}
  TXyz WhitePoint{1, 1, 1};
  TXyz BlackPoint{};
  TXyz Gamma{1, 1, 1};
  std::array<double, 9> Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceCalRgb>(); }
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
};

class TPsColorSpaceLab : public TPsCustomColorSpace {
 public:
  TPsColorSpaceLab() : TPsCustomColorSpace(cstLab, 3) {}
  TXyz WhitePoint{1, 1, 1};
  TXyz BlackPoint{};
  int16_t RangeFromA = -100;
  int16_t RangeToA = 100;
  int16_t RangeFromB = -100;
  int16_t RangeToB = 100;
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceLab>(); }
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetDefaultColor(TPsColor& color) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;

 private:
  double kr_ = 0;
  double kg_ = 0;
  double kb_ = 0;
  // Image samples re-encoded for the Little CMS 8-bit Lab layout (a*, b* offset by 128).
  std::vector<uint8_t> labRow_;
};

// ---- ICC-based ----

// Real ICC profiles are far smaller: a profile whose header claims more is refused unread.
inline constexpr size_t kMaxIccProfileSize = size_t(16) << 20;

// A budget of profile bytes shared by the profiles read on this thread while it lives (a check of a
// whole document opens one), unless one is open already, which then goes on counting: the decoded
// bytes of all profiles together stay below kIccProfileBaseBudget and kIccProfileBytesPerStored for
// every byte the profile streams read hold in the file. A profile beyond it is not read. Without a
// scope each profile is bounded by kMaxIccProfileSize alone.
inline constexpr int64_t kIccProfileBaseBudget = int64_t(32) << 20;
inline constexpr int64_t kIccProfileBytesPerStored = 64;

class TIccProfileBudgetScope {
 public:
  TIccProfileBudgetScope();
  ~TIccProfileBudgetScope();
  TIccProfileBudgetScope(const TIccProfileBudgetScope&) = delete;
  TIccProfileBudgetScope& operator=(const TIccProfileBudgetScope&) = delete;

  // The scope the profiles read on this thread draw on; nullptr when none is open.
  static TIccProfileBudgetScope* Current();
  // The decoded bytes charged so far, and whether a profile was refused for the budget.
  int64_t BytesRead() const { return read_; }
  bool Spent() const { return spent_; }
  // Charges the bytes to read of a profile stream (its stored bytes counted once); false, and
  // nothing charged, when the budget cannot pay for them.
  bool Charge(const TPdfStream& stream, int64_t bytes);

 private:
  int64_t read_ = 0;
  int64_t credit_ = kIccProfileBaseBudget;
  std::unordered_set<const TPdfStream*> counted_;
  bool spent_ = false;
};

// The bytes of an ICC profile stream as far as the size its header gives (nothing beyond is decoded);
// empty when the data are shorter than a header, the header's size is less than a header or more than
// kMaxIccProfileSize, or an open TIccProfileBudgetScope cannot pay for them. Raises as a decode of the
// stream does.
std::vector<uint8_t> IccProfileBytes(const TPdfStream& stream);

// Whether an ICC profile stream holds a profile a reader of archival files can use for the samples
// its /N gives: a header of version 2 (ipVersion4 for 4 and later) that names an input, display, output or
// colour space class and a colour space of /N components, and a profile Little CMS can open. ipOverBudget
// when an open TIccProfileBudgetScope could not pay for reading it.
enum TIccProfileVerdict : uint8_t { ipUsable, ipUnreadable, ipVersion4, ipOverBudget };
TIccProfileVerdict CheckIccProfile(const TPdfStream& stream);

class TPsColorSpaceIccBased : public TPsCustomColorSpace {
 public:
  explicit TPsColorSpaceIccBased(const TPsCmsProfile* outputProfile = nullptr)
      : TPsCustomColorSpace(cstIccBased, 0), outputProfile_(outputProfile) {}
  ~TPsColorSpaceIccBased() override;
  uint8_t N() const { return n_; }
  TPsCustomColorSpace* Alternate() const { return alternate_.Get(); }
  // The device kind N stands for (Gray, RGB, CMYK); setting one of these three sets N, others are
  // ignored.
  TPsColorSpaceType AlternateType() const;
  void SetAlternateType(TPsColorSpaceType type);
  bool ColorProfileValid() const { return transform_ != nullptr; }
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override;
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetDefaultColor(TPsColor& color) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  TPsCustomColorSpace* GetBaseColorSpace() override { return alternate_.Get() ? alternate_.Get() : this; }
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;

 private:
  void CreateIccTransform();
  void DeleteTransforms();
  // The embedded profile opened by Little CMS when its header and colour space fit the data and N.
  void* OpenEmbeddedProfile() const;
  bool Convert(const TPsColor& input, TColorValues& values);

  uint8_t n_ = 1;
  uint8_t outComps_ = 1;
  const TPsCmsProfile* outputProfile_;
  void* transform_ = nullptr;
  // With a CMYK output profile: its inks to sRGB, for showing a converted colour.
  void* cmykToRgb_ = nullptr;
  TNestedColorSpace alternate_;
  std::array<std::pair<double, double>, 8> range_{};
  // The profile stream, read on first need (learning the space's kind reads nothing of it); shared
  // with clones. A copy of the stream is kept, which shares the file's bytes rather than decoding them.
  struct TProfileSource {
    std::unique_ptr<TPdfStream> Stream;
    bool Read = false;
    std::vector<uint8_t> Bytes;
    const std::vector<uint8_t>& Get();
  };
  std::shared_ptr<TProfileSource> profile_;
  TPsRenderingIntent renderingIntent_ = riUnknown;
  bool cacheValid_ = false;
  TPsColor cacheInput_{};
  TColorValues cacheValues_{};
};

// ---- special spaces ----

class TPsColorSpaceSeparation : public TPsCustomColorSpace {
 public:
  TPsColorSpaceSeparation() : TPsCustomColorSpace(cstSeparation, 0) {}
  const std::string& ColorantName() const { return colorantName_; }
  bool IsAll() const { return isAll_; }
  bool IsNone() const { return isNone_; }
  TPsCustomColorSpace* Alternate() const { return alternate_.Get(); }
  TPdfCustomFunction* Function() const { return function_.get(); }
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceSeparation>(); }
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  TColor DoRenderColorImage(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  TPsCustomColorSpace* GetBaseColorSpace() override;
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;

 private:
  bool Tint(const TPsColor& input, TPsColor& alternateColor);
  std::string colorantName_;
  bool isAll_ = false;
  bool isNone_ = false;
  TNestedColorSpace alternate_;
  std::unique_ptr<TPdfCustomFunction> function_;
  std::vector<uint8_t> tempRow_;
  std::vector<uint8_t> tintTable_;  // the alternate's components of each tint byte, made on first use
};

class TPsColorSpaceDeviceN : public TPsCustomColorSpace {
 public:
  TPsColorSpaceDeviceN() : TPsCustomColorSpace(cstDeviceN, 0) {}
  const std::vector<std::string>& Names() const { return names_; }
  TPsCustomColorSpace* Alternate() const { return alternate_.Get(); }
  TPdfDictionary* Colorants() const { return colorants_.get(); }
  void AssignTo(TPsCustomColorSpace& dest) const override;
  // Between these two the alternate's values of the colour converted last are kept in
  // TransformedValues (one byte per alternate component; empty outside a rendering run).
  void PrepareRender() override;
  void CleanUpRender() override;
  const std::vector<uint8_t>& TransformedValues() const { return transformedValues_; }

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceDeviceN>(); }
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;

 private:
  bool Tint(const TPsColor& input, TPsColor& alternateColor);
  std::vector<std::string> names_;
  TNestedColorSpace alternate_;
  std::unique_ptr<TPdfCustomFunction> tintTransform_;
  std::unique_ptr<TPdfDictionary> colorants_;
  std::vector<uint8_t> transformedValues_;
  std::vector<uint8_t> tempRow_;
};

class TPsColorSpaceIndexed : public TPsCustomColorSpace {
 public:
  TPsColorSpaceIndexed() : TPsCustomColorSpace(cstIndexed, 0) {}
  uint8_t HiValue() const { return hiValue_; }
  const std::vector<uint8_t>& Lookup() const { return lookup_; }
  TPsCustomColorSpace* Base() const { return base_.Get(); }
  void AssignTo(TPsCustomColorSpace& dest) const override;
  void PrepareRender() override;
  void CleanUpRender() override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpaceIndexed>(); }
  bool DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) override;
  bool DoCreateColorTransform(void* outputIntentProfile, void* displayProfile, int intent) override;
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  TPsCustomColorSpace* GetBaseColorSpace() override {
    return base_.Get() ? base_.Get()->BaseColorSpace() : nullptr;
  }
  bool DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) override;

 private:
  size_t EntryCount() const;
  void DecodeLookup();
  TNestedColorSpace base_;
  uint8_t hiValue_ = 0;
  std::vector<uint8_t> lookup_;
  std::vector<TColor> lookupColor_;
  bool decoded_ = false;
  // The row palette: filled by the base space's row conversion in CreateColorTransform.
  std::vector<uint32_t> palette_;
  bool paletteReady_ = false;
};

class TPsColorSpacePattern : public TPsCustomColorSpace {
 public:
  TPsColorSpacePattern() : TPsCustomColorSpace(cstPattern, 0) {}
  TPsCustomColorSpace* UnderlyingColorSpace() const { return underlying_; }
  // Borrows the space and takes its component count (keeps the count for nullptr).
  void SetUnderlyingColorSpace(TPsCustomColorSpace* space);
  void AssignTo(TPsCustomColorSpace& dest) const override;

 protected:
  std::unique_ptr<TPsCustomColorSpace> DoClone() const override { return CloneAs<TPsColorSpacePattern>(); }
  uint8_t DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) override;
  bool DoIsEqual(const TPsCustomColorSpace& other) const override;
  void DoGetDefaultColor(TPsColor& color) const override;
  void DoGetColor(std::span<const uint8_t> input, TPsColor& color) const override;
  TColor DoRenderColor(const TPsColor& input) override;
  int DoTransformColor(const TPsColor& input, TColorValues& values) override;
  TPsCustomColorSpace* GetBaseColorSpace() override {
    return underlying_ ? underlying_->BaseColorSpace() : nullptr;
  }

 private:
  TPsCustomColorSpace* underlying_ = nullptr;  // always borrowed
};

// ---- factory ----

TPsColorSpaceType ColorSpaceTypeFromName(std::string_view name, bool& found);
std::unique_ptr<TPsCustomColorSpace> CreateColorSpaceOfType(TPsColorSpaceType type,
                                                            const TPsCmsProfile* outputProfile = nullptr);
std::unique_ptr<TPsCustomColorSpace> CreateColorSpace(TPdfBaseObject* colorSpaceObj,
                                                      const TPsCmsProfile* outputProfile = nullptr,
                                                      const TAddColorSpaceResourceCB& resolver = {});
// The kind of the base space of a colour-space object; never raises (found False on any failure).
TPsColorSpaceType GetBaseColorSpaceType(TPdfBaseObject* colorSpaceObj, bool& found,
                                        const TAddColorSpaceResourceCB& resolver = {});
