/*
 * Converts colours and image rows of the PDF colour spaces into display colours. CreateColorSpace
 * picks a class by name and lets it read its parameters; ICC, Separation, DeviceN and Indexed
 * spaces hold a further space through TNestedColorSpace and pass converted components on to it.
 * Single colours can be converted straight after parsing. Image rows need SetImageFormat first,
 * then CreateColorTransform, then RenderColorRowToRGBA, because depth, alpha, buffers and the
 * Little CMS transform are kept in the object between these calls.
 */
#include "Libraries/PDF/Content/PsColorSpace.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

// ColorSpaceTypeFromName turns the index into a TPsColorSpaceType, so the order must be that of
// the enumeration. The short names below need the same order and the same length.
constexpr std::string_view kFullNames[] = {"CalRGB",    "CalGray",    "Lab",        "ICCBased",
                                           "DeviceRGB", "DeviceCMYK", "DeviceGray", "Separation",
                                           "DeviceN",   "Indexed",    "Pattern"};
constexpr std::string_view kShortNames[] = {"CalRGB", "CalGray",    "Lab",     "ICCBased", "RGB",    "CMYK",
                                            "G",      "Separation", "DeviceN", "Indexed",  "Pattern"};

// Counts the CreateColorSpace calls under way on this thread. A space that refers to itself
// through its base or alternate would otherwise recurse until the stack ran out.
thread_local int gNesting = 0;

class TNestingScope {
 public:
  TNestingScope() {
    // Throwing before the increment keeps the count right: an object whose constructor throws is
    // not destroyed, so nothing would take the increment back.
    if (gNesting >= kMaxColorSpaceNesting) throw EColorSpaceError("Colour spaces nested too deeply");
    ++gNesting;
  }
  ~TNestingScope() { --gNesting; }
  // A copy would lower the count a second time when destroyed.
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;
};

bool NearXyz(const TXyz& a, const TXyz& b) {
  return NearValue(a.X, b.X) && NearValue(a.Y, b.Y) && NearValue(a.Z, b.Z);
}

// A missing object and one that is not a number both read as 0.
double NumberOf(TPdfBaseObject* object) {
  TPdfBaseObject* value = ResolvedObject(object);
  return value && value->ObjectType() == otNumber ? static_cast<TPdfNumber*>(value)->AsSingle() : 0;
}

// Item 1 of a CIE array: its parameter dictionary (nullptr for a one-item array).
TPdfDictionary* CieDictionary(TPdfArray& array) {
  if (array.Count() < 2) return nullptr;
  TPdfBaseObject* item = ResolvedObject(array.Items(1));
  if (!item || item->ObjectType() != otDictionary)
    throw EColorSpaceError("Ungültiger Color Space (" + array.AsString() + ")");
  return static_cast<TPdfDictionary*>(item);
}

// Leaves target as it was unless the entry is an array of exactly three items, so missing or odd
// entries keep the earlier values. An item that is not a number counts as 0.
bool ReadXyz(TPdfDictionary& dict, std::string_view key, TXyz& target) {
  TPdfBaseObject* value = ResolvedObject(dict.Lookup(key));
  if (!value || value->ObjectType() != otArray || static_cast<TPdfArray*>(value)->Count() != 3) return false;
  auto& array = static_cast<TPdfArray&>(*value);
  target = {NumberOf(array.Items(0)), NumberOf(array.Items(1)), NumberOf(array.Items(2))};
  return true;
}

// Red is in the lowest byte: Rgb(255, 128, 0) is 0x0080FF. Row pixels have it the other way round,
// with blue lowest and alpha on top, so the two forms must not be mixed.
TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | TColor(g) << 8 | TColor(b) << 16;
}

// Rounds before clamping: 254.6 gives 255 and -3 gives 0.
uint8_t ClampByte(double value) {
  return uint8_t(std::clamp(std::nearbyint(value), 0.0, 255.0));
}

// The RGB colour, as fractions of 1, of each combination of full and absent inks. The index has
// cyan as bit 3, magenta as bit 2, yellow as bit 1 and black as bit 0; CmykToRgb depends on this
// order.
constexpr float kCmykCorners[16][3] = {
    {1, 1, 1},                    // 0 0 0 0
    {0.1373f, 0.1216f, 0.1255f},  // 0 0 0 1
    {1, 0.9490f, 0},              // 0 0 1 0
    {0.1098f, 0.1020f, 0},        // 0 0 1 1
    {0.9255f, 0, 0.5490f},        // 0 1 0 0
    {0.1412f, 0, 0},              // 0 1 0 1
    {0.9294f, 0.1098f, 0.1412f},  // 0 1 1 0
    {0.1333f, 0, 0},              // 0 1 1 1
    {0, 0.6784f, 0.9373f},        // 1 0 0 0
    {0, 0.0588f, 0.1412f},        // 1 0 0 1
    {0, 0.6510f, 0.3137f},        // 1 0 1 0
    {0, 0.0745f, 0},              // 1 0 1 1
    {0.1804f, 0.1922f, 0.5725f},  // 1 1 0 0
    {0, 0, 0.0078f},              // 1 1 0 1
    {0.2118f, 0.2119f, 0.2235f},  // 1 1 1 0
    {0, 0, 0},                    // 1 1 1 1
};

// The rows give red, green and blue from X, Y and Z. The Lab space uses them together with one
// factor per row that maps its white point to 1.
constexpr double kXyzToRgb[3][3] = {
    {3.240449, -1.537136, -0.498531}, {-0.969265, 1.876011, 0.041556}, {0.055643, -0.204026, 1.057229}};

// Little CMS works on white points and primaries as xyY; a point whose sum is not positive has none,
// and a white point needs a positive Y.
bool ToXyY(const TXyz& xyz, cmsCIExyY& xyY, bool white = true) {
  // Only the proportions are kept and Y is set to 1: X 0.9505, Y 1, Z 1.089 add up to 3.0395 and
  // give x 0.3127, y 0.3290. The negated comparison also turns away a sum that is not a number.
  const double sum = xyz.X + xyz.Y + xyz.Z;
  if (!(sum > 0) || !std::isfinite(sum) || (white && !(xyz.Y > 0))) return false;
  xyY = {xyz.X / sum, xyz.Y / sum, 1.0};
  return true;
}

// A gamma of 0 or less, above 100 or not a number becomes 1, a straight line, so that one odd
// value does not cost the whole transform.
double UsableGamma(double gamma) {
  return gamma > 0 && gamma <= 100 ? gamma : 1;
}

// The profile rows are converted into: the display when it is RGB, else a built-in sRGB one that the
// caller closes (made is set).
cmsHPROFILE RgbTarget(void* displayProfile, bool& made) {
  made = false;
  if (displayProfile && cmsGetColorSpace(displayProfile) == cmsSigRgbData) return displayProfile;
  made = true;
  return cmsCreate_sRGBProfile();
}

// A row transform from source (closed here) to the display in BGRA.
void* RowTransformFrom(cmsHPROFILE source, cmsUInt32Number format, void* displayProfile, int intent) {
  // Takes over source: it is closed on each path once it exists, so callers must not close it. A
  // nullptr source gives nullptr, which lets callers pass on the result of a profile creation
  // untested.
  if (!source) return nullptr;
  bool made = false;
  cmsHPROFILE target = RgbTarget(displayProfile, made);
  // The finer precalculated grid keeps steep regions (saturated Lab blues) within a level.
  void* transform = target ? cmsCreateTransform(source, format, target, TYPE_BGRA_8, cmsUInt32Number(intent),
                                                cmsFLAGS_HIGHRESPRECALC)
                           : nullptr;
  // A transform keeps what it needs from its profiles, so they can be closed here. A display
  // profile belongs to the caller and stays open.
  if (made && target) cmsCloseProfile(target);
  cmsCloseProfile(source);
  return transform;
}

// Evaluates a tint function on one colour; a failing evaluation leaves the outputs 0.
void EvaluateTint(TPdfCustomFunction& function, const TPsColor& input, TPsColor& output) {
  output.fill(0);
  try {
    function.Transform(input, output);
  } catch (const Exception&) {
    // The function may have written some outputs before it failed, so they are cleared again.
    output.fill(0);
  }
}

// The alternate takes the image format; tempRow holds one row of its components.
void SetTintRowFormat(TPsCustomColorSpace* alternate, std::vector<uint8_t>& tempRow, int32_t width,
                      int32_t bitsPerComponent, uint8_t alpha) {
  if (!alternate) return;
  alternate->SetImageFormat(width, bitsPerComponent, alpha);
  // A negative width counts as 0. The limit of 8 components is the same as in the code that fills
  // the row, so buffer and copies agree.
  tempRow.assign(size_t(std::max(width, 0)) * std::min<size_t>(alternate->ColorComponents(), 8), 0);
}

// Rows of a space whose samples (sampleSize bytes each) go through a tint function into its
// alternate: the alternate's components of every sample are gathered in tempRow, which the
// alternate then converts.
bool TintRow(TPdfCustomFunction& function, TPsCustomColorSpace& alternate, std::vector<uint8_t>& tempRow,
             size_t sampleSize, const uint8_t* source, uint32_t* target, int32_t width) {
  // With two inks, a CMYK alternate and a width of 3, the loop reads 6 source bytes and writes 12
  // into tempRow. The function runs once for every pixel.
  if (width <= 0) return true;
  const size_t components = std::min<size_t>(alternate.ColorComponents(), 8);
  // An alternate of no known components (an ICC stream without a sound /N) has no row to fill.
  if (components == 0) return false;
  // The row may be wider than the format announced, so the buffer grows when needed.
  if (tempRow.size() < size_t(width) * components) tempRow.resize(size_t(width) * components);
  TPsColor input{};
  TPsColor output{};
  for (size_t i = 0; i < size_t(width); ++i) {
    std::copy_n(source + i * sampleSize, sampleSize, input.begin());
    EvaluateTint(function, input, output);
    std::copy_n(output.begin(), components, tempRow.begin() + ptrdiff_t(i * components));
  }
  return alternate.RenderColorRowToRGBA(tempRow.data(), target, width);
}

}  // namespace

// ---- base ----

TPsCustomColorSpace::~TPsCustomColorSpace() {
  if (rowTransform_) cmsDeleteTransform(rowTransform_);
}

// Copies only the type and the number of components. Image depth, alpha and row transform stay
// behind, so a copy needs SetImageFormat and CreateColorTransform before it can convert rows.
void TPsCustomColorSpace::AssignTo(TPsCustomColorSpace& dest) const {
  dest.colorSpaceType_ = colorSpaceType_;
  dest.colorComponents_ = colorComponents_;
}

// The behaviour of the device spaces: the samples are read as colours of the output intent and
// converted for the display. Without both profiles the transform is dropped and true is returned,
// as rows then use the plain formulas.
bool TPsCustomColorSpace::DoCreateColorTransform(void* outputIntentProfile, void* displayProfile,
                                                 int intent) {
  if (!outputIntentProfile || !displayProfile) {
    SetRowTransform(nullptr);
    return true;
  }
  // The transform reads one byte per component, so SetImageFormat must have set a depth of 8
  // before.
  if (bitsPerComponent_ != 8) return false;
  SetRowTransform(nullptr);
  // The samples reach the transform as RGB, so only an RGB output intent describes them.
  if (cmsGetColorSpace(outputIntentProfile) == cmsSigRgbData)
    SetRowTransform(cmsCreateTransform(outputIntentProfile, TYPE_RGB_8, displayProfile, TYPE_BGRA_8,
                                       cmsUInt32Number(intent), 0));
  return true;
}

// Takes ownership of the transform and deletes the one before; nullptr just drops the old one.
void TPsCustomColorSpace::SetRowTransform(void* transform) {
  if (rowTransform_) cmsDeleteTransform(rowTransform_);
  rowTransform_ = transform;
}

// False means that nothing was written, so callers can go on to another way of converting the row.
bool TPsCustomColorSpace::TransformRow(const uint8_t* source, uint32_t* target, int32_t width) {
  if (!rowTransform_ || bitsPerComponent_ != 8 || width <= 0) return false;
  // Little CMS skips the fourth byte of each BGRA pixel, so alpha has to be in place beforehand.
  // An alpha of 255 fills the row with 0xFF000000.
  std::fill_n(target, width, uint32_t(alpha_) << 24);
  cmsDoTransform(rowTransform_, source, target, cmsUInt32Number(width));
  return true;
}

// Only an array carries parameters. For a plain name the number of components stays as it was; for
// an array DoParse decides it.
void TPsCustomColorSpace::Parse(TPdfBaseObject* colorSpaceObj, const TAddColorSpaceResourceCB& resolver) {
  TPdfBaseObject* object = ResolvedObject(colorSpaceObj);
  if (object && object->ObjectType() == otArray)
    colorComponents_ = DoParse(static_cast<TPdfArray&>(*object), resolver);
}

bool TPsCustomColorSpace::DoIsEqual(const TPsCustomColorSpace&) const {
  throw EAssertionFailed("Assertion fehlgeschlagen (PsColorSpace)");
}

std::unique_ptr<TPsCustomColorSpace> TPsCustomColorSpace::DoClone() const {
  throw EAssertionFailed("Assertion fehlgeschlagen (PsColorSpace)");
}

bool TPsCustomColorSpace::DoSetImageFormat(int32_t, int32_t bitsPerComponent, uint8_t alpha) {
  bitsPerComponent_ = bitsPerComponent;
  alpha_ = alpha;
  return true;
}

bool TPsCustomColorSpace::DoRenderColorRowToRGBA(const uint8_t*, uint32_t*, int32_t) {
  return false;
}

// With a resolver the space is borrowed and its owner must outlive this object; without one it is
// created here and owned. A nullptr object leaves the holder empty.
void TNestedColorSpace::Resolve(TPdfBaseObject* object, const TAddColorSpaceResourceCB& resolver) {
  Reset();
  if (!object) return;
  if (resolver) {
    space_ = resolver(object);
  } else {
    owned_ = CreateColorSpace(object);
    space_ = owned_.get();
  }
}

// An owned space is cloned, a borrowed one is shared, so the copy then depends on the same owner.
// The holder is emptied first, which is why other must not be this same object; the AssignTo
// methods that call this return early in that case.
void TNestedColorSpace::CopyFrom(const TNestedColorSpace& other) {
  Reset();
  if (other.owned_) {
    owned_ = other.owned_->Clone();
    space_ = owned_.get();
  } else {
    space_ = other.space_;
  }
}

// Two missing spaces are equal; a missing one and a present one are not.
bool NestedEqual(const TPsCustomColorSpace* a, const TPsCustomColorSpace* b) {
  if (!a || !b) return a == b;
  return a->IsEqual(*b);
}

// ---- device spaces ----

bool TPsCustomDeviceColorSpace::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  // Gray and CMYK rows are turned into RGB before a transform reads them. RGB samples need no such
  // buffer.
  if (colorComponents_ != 3) rgbRow_.assign(size_t(std::max(width, 0)) * 3, 0);
  return TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
}

uint8_t* TPsCustomDeviceColorSpace::RgbRow(int32_t width) {
  if (rgbRow_.size() < size_t(width) * 3) rgbRow_.resize(size_t(width) * 3);
  return rgbRow_.data();
}

void TPsColorSpaceDevGray::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  if (!input.empty()) color[0] = input[0];
}

// The return value here and in the other spaces is the number of components written into values.
int TPsColorSpaceDevGray::DoTransformColor(const TPsColor& input, TColorValues& values) {
  values.Gray() = input.Gray();
  return 1;
}

bool TPsColorSpaceDevGray::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (bitsPerComponent_ != 8) return false;
  if (rowTransform_ && width > 0) {
    uint8_t* rgb = RgbRow(width);
    // The row transform reads RGB, so each gray byte is written three times.
    for (int32_t i = 0; i < width; ++i)
      std::fill_n(rgb + 3 * i, 3, source[i]);
    return TransformRow(rgb, target, width);
  }
  // Multiplying by 0x010101 repeats the byte in all three channels: gray 0x80 with alpha 0xFF
  // gives 0xFF808080.
  for (int32_t i = 0; i < width; ++i)
    target[i] = uint32_t(alpha_) << 24 | source[i] * 0x010101u;
  return true;
}

void TPsColorSpaceDevRgb::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(3, input.size()), color.begin());
}

TColor TPsColorSpaceDevRgb::DoRenderColor(const TPsColor& input) {
  return Rgb(input.Red(), input.Green(), input.Blue());
}

int TPsColorSpaceDevRgb::DoTransformColor(const TPsColor& input, TColorValues& values) {
  std::copy_n(input.begin(), 3, values.begin());
  return 3;
}

bool TPsColorSpaceDevRgb::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (bitsPerComponent_ != 8) return false;
  if (rowTransform_) return TransformRow(source, target, width);
  for (int32_t i = 0; i < width; ++i, source += 3)
    target[i] = uint32_t(alpha_) << 24 | uint32_t(source[0]) << 16 | uint32_t(source[1]) << 8 | source[2];
  return true;
}

// Interpolates between the 16 ink corners. Each corner is weighted with the product of c or 1 - c
// over the four inks, and the weights add up to 1. Black ink alone has weight 1 at corner 1 and
// gives 35, 31, 32; half of it lies midway between that and white.
void TPsColorSpaceDevCmyk::CmykToRgb(const uint8_t* cmyk, uint8_t* rgb) {
  const float c[4] = {cmyk[0] / 255.0f, cmyk[1] / 255.0f, cmyk[2] / 255.0f, cmyk[3] / 255.0f};
  float sum[3] = {0, 0, 0};
  for (int corner = 0; corner < 16; ++corner) {
    float weight = 1;
    for (int k = 0; k < 4; ++k)
      weight *= (corner >> (3 - k)) & 1 ? c[k] : 1 - c[k];
    for (int ch = 0; ch < 3; ++ch)
      sum[ch] += weight * kCmykCorners[corner][ch];
  }
  for (int ch = 0; ch < 3; ++ch)
    rgb[ch] = ClampByte(255.0f * sum[ch]);
}

// The initial colour is full black ink; with all four components at 0 it would be white.
void TPsColorSpaceDevCmyk::DoGetDefaultColor(TPsColor& color) const {
  color.fill(0);
  color.Black() = 255;
}

void TPsColorSpaceDevCmyk::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(4, input.size()), color.begin());
}

// No ink and black ink alone are answered directly. The latter gives full black here, where the
// corner table used for rows gives 35, 31, 32.
TColor TPsColorSpaceDevCmyk::DoRenderColor(const TPsColor& input) {
  if (input.Cyan() == 0 && input.Magenta() == 0 && input.Yellow() == 0 && input.Black() == 0) return 0xFFFFFF;
  if (input.Cyan() == 0 && input.Magenta() == 0 && input.Yellow() == 0 && input.Black() == 255) return 0;
  uint8_t rgb[3];
  CmykToRgb(input.data(), rgb);
  return Rgb(rgb[0], rgb[1], rgb[2]);
}

int TPsColorSpaceDevCmyk::DoTransformColor(const TPsColor& input, TColorValues& values) {
  std::copy_n(input.begin(), 4, values.begin());
  return 4;
}

bool TPsColorSpaceDevCmyk::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (bitsPerComponent_ != 8) return false;
  if (rowTransform_ && width > 0) {
    uint8_t* rgb = RgbRow(width);
    for (int32_t i = 0; i < width; ++i)
      CmykToRgb(source + 4 * i, rgb + 3 * i);
    return TransformRow(rgb, target, width);
  }
  for (int32_t i = 0; i < width; ++i, source += 4) {
    uint8_t rgb[3];
    CmykToRgb(source, rgb);
    target[i] = uint32_t(alpha_) << 24 | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  }
  return true;
}

// ---- CIE spaces ----

uint8_t TPsColorSpaceCalGray::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB&) {
  if (TPdfDictionary* dict = CieDictionary(array)) {
    ReadXyz(*dict, "WhitePoint", WhitePoint);
    ReadXyz(*dict, "BlackPoint", BlackPoint);
    if (TPdfBaseObject* gamma = dict->Lookup("Gamma"); gamma && gamma->ObjectType() == otNumber)
      Gamma = static_cast<TPdfNumber*>(gamma)->AsSingle();
  }
  return 1;
}

// SameKind must come first, since the cast after it is valid only for an object of the same class.
// The numbers are compared with a tolerance.
bool TPsColorSpaceCalGray::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceCalGray&>(other);
  return NearXyz(WhitePoint, that.WhitePoint) && NearXyz(BlackPoint, that.BlackPoint) &&
         NearValue(Gamma, that.Gamma);
}

void TPsColorSpaceCalGray::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  if (!input.empty()) color[0] = input[0];
}

int TPsColorSpaceCalGray::DoTransformColor(const TPsColor& input, TColorValues& values) {
  values[0] = input[0];
  return 1;
}

void TPsColorSpaceCalGray::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceCalGray>(dest);
  TPsCustomColorSpace::AssignTo(dest);
  that.WhitePoint = WhitePoint;
  that.BlackPoint = BlackPoint;
  that.Gamma = Gamma;
}

// Builds a gray profile from white point and gamma; the output intent is not used, as the space
// describes its own samples. The old transform goes first, so after a failure there is none and
// rows report false.
bool TPsColorSpaceCalGray::DoCreateColorTransform(void*, void* displayProfile, int intent) {
  SetRowTransform(nullptr);
  cmsCIExyY white;
  if (!ToXyY(WhitePoint, white)) return false;
  cmsToneCurve* curve = cmsBuildGamma(nullptr, UsableGamma(Gamma));
  if (!curve) return false;
  cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
  // The profile holds its own copy of the curve, so the curve is freed whether or not the profile
  // was made.
  cmsFreeToneCurve(curve);
  SetRowTransform(RowTransformFrom(profile, TYPE_GRAY_8, displayProfile, intent));
  return rowTransform_ != nullptr;
}

bool TPsColorSpaceCalGray::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  return TransformRow(source, target, width);
}

uint8_t TPsColorSpaceCalRgb::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB&) {
  if (TPdfDictionary* dict = CieDictionary(array)) {
    ReadXyz(*dict, "WhitePoint", WhitePoint);
    ReadXyz(*dict, "BlackPoint", BlackPoint);
    ReadXyz(*dict, "Gamma", Gamma);
    TPdfBaseObject* matrix = ResolvedObject(dict->Lookup("Matrix"));
    // The nine numbers are X, Y, Z of the first component, then of the second and the third. An
    // item that is not a number leaves the value that was there.
    if (matrix && matrix->ObjectType() == otArray && static_cast<TPdfArray*>(matrix)->Count() == 9)
      for (int i = 0; i < 9; ++i)
        if (TPdfBaseObject* item = static_cast<TPdfArray*>(matrix)->Items(i); item->ObjectType() == otNumber)
          Matrix[size_t(i)] = static_cast<TPdfNumber*>(item)->AsSingle();
  }
  return 3;
}

bool TPsColorSpaceCalRgb::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceCalRgb&>(other);
  if (!NearXyz(WhitePoint, that.WhitePoint) || !NearXyz(BlackPoint, that.BlackPoint) ||
      !NearXyz(Gamma, that.Gamma))
    return false;
  for (size_t i = 0; i < 9; ++i)
    if (!NearValue(Matrix[i], that.Matrix[i])) return false;
  return true;
}

void TPsColorSpaceCalRgb::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(3, input.size()), color.begin());
}

// A single colour is shown with its components as they stand; gamma and matrix take effect only in
// the row transform.
TColor TPsColorSpaceCalRgb::DoRenderColor(const TPsColor& input) {
  return Rgb(input.Red(), input.Green(), input.Blue());
}

int TPsColorSpaceCalRgb::DoTransformColor(const TPsColor& input, TColorValues& values) {
  std::copy_n(input.begin(), 3, values.begin());
  return 3;
}

void TPsColorSpaceCalRgb::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceCalRgb>(dest);
  TPsCustomColorSpace::AssignTo(dest);
  that.WhitePoint = WhitePoint;
  that.BlackPoint = BlackPoint;
  that.Gamma = Gamma;
  that.Matrix = Matrix;
}

bool TPsColorSpaceCalRgb::DoCreateColorTransform(void*, void* displayProfile, int intent) {
  SetRowTransform(nullptr);
  // XYZ = Matrix x (A^GR, B^GG, C^GB) under the white point: the matrix columns, adapted to the D50
  // connection space, are the colorants as they stand (not only their chromaticities, which would
  // rescale a matrix whose columns do not add up to the white point).
  cmsCIExyY whiteXyY;
  if (!ToXyY(WhitePoint, whiteXyY)) return false;
  const auto& m = Matrix;
  // A determinant near 0 means that the three colorants do not span the colour space, so the
  // matrix could not be inverted. The comparison is negated so that a value that is not a number
  // fails as well.
  const double determinant = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
                             m[6] * (m[1] * m[5] - m[2] * m[4]);
  if (!(std::fabs(determinant) > 1e-9)) return false;  // colorants in a line or a plane
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (!profile) return false;
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  // The media white is D50 because the colorants below are adapted to it.
  bool ok = cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  const cmsCIEXYZ white{WhitePoint.X, WhitePoint.Y, WhitePoint.Z};
  const double gamma[3] = {Gamma.X, Gamma.Y, Gamma.Z};
  const cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                           cmsSigBlueColorantTag};
  const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (size_t i = 0; i < 3 && ok; ++i) {
    // One matrix column per component: for i = 1 it is m[3], m[4], m[5], the X, Y, Z of green.
    const cmsCIEXYZ column{m[3 * i], m[3 * i + 1], m[3 * i + 2]};
    cmsCIEXYZ adapted;
    ok = cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &column) &&
         cmsWriteTag(profile, colorantTags[i], &adapted);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, UsableGamma(gamma[i]));
    ok = ok && curve && cmsWriteTag(profile, curveTags[i], curve);
    // The tag has its own copy of the curve. The curve is freed here even when an earlier step of
    // this round failed.
    if (curve) cmsFreeToneCurve(curve);
  }
  if (!ok) {
    // RowTransformFrom would close the profile, but it is not reached on this path.
    cmsCloseProfile(profile);
    return false;
  }
  SetRowTransform(RowTransformFrom(profile, TYPE_RGB_8, displayProfile, intent));
  return rowTransform_ != nullptr;
}

bool TPsColorSpaceCalRgb::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (TransformRow(source, target, width)) return true;
  // Without a transform the row becomes opaque blue instead of keeping what was in the buffer, and
  // false is still returned.
  if (width > 0) std::fill_n(target, width, 0xFF0000FFu);
  return false;
}

uint8_t TPsColorSpaceLab::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB&) {
  if (TPdfDictionary* dict = CieDictionary(array)) {
    ReadXyz(*dict, "WhitePoint", WhitePoint);
    ReadXyz(*dict, "BlackPoint", BlackPoint);
    TPdfBaseObject* range = dict->Lookup("Range");
    if (range && range->ObjectType() == otArray && static_cast<TPdfArray*>(range)->Count() == 4) {
      auto& items = static_cast<TPdfArray&>(*range);
      auto read = [&](int i) {
        TPdfBaseObject* item = ResolvedObject(items.Items(i));
        const int32_t value =
            item && item->ObjectType() == otNumber ? static_cast<TPdfNumber*>(item)->AsInteger() : 0;
        // The limits are held in 16 bits; clamping first keeps a huge number from wrapping round
        // to the other sign.
        return int16_t(std::clamp(value, -32768, 32767));
      };
      RangeFromA = read(0);
      RangeToA = read(1);
      RangeFromB = read(2);
      RangeToB = read(3);
    }
  }
  // The factor by which a row of the matrix must be scaled so that the white point gives exactly 1
  // in that channel. A sum of 0 gives a factor of 0, hence a channel of 0, instead of a division
  // by zero. The factors depend on WhitePoint, so they are computed after it was read.
  auto factor = [&](int row) {
    const double sum = kXyzToRgb[row][0] * WhitePoint.X + kXyzToRgb[row][1] * WhitePoint.Y +
                       kXyzToRgb[row][2] * WhitePoint.Z;
    return sum != 0 ? 1 / sum : 0;
  };
  kr_ = factor(0);
  kg_ = factor(1);
  kb_ = factor(2);
  return 3;
}

bool TPsColorSpaceLab::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceLab&>(other);
  return NearXyz(WhitePoint, that.WhitePoint) && NearXyz(BlackPoint, that.BlackPoint) &&
         RangeFromA == that.RangeFromA && RangeToA == that.RangeToA && RangeFromB == that.RangeFromB &&
         RangeToB == that.RangeToB;
}

// Picks the a* and b* nearest to 0 that the range allows: 10 for a range of 10 to 100, -20 for
// -100 to -20, and 0 when the range includes it. Negative values are stored as two's-complement
// bytes, as DoRenderColor expects.
void TPsColorSpaceLab::DoGetDefaultColor(TPsColor& color) const {
  color.fill(0);
  const int a = RangeFromA > 0 ? RangeFromA : RangeToA < 0 ? RangeToA : 0;
  const int b = RangeFromB > 0 ? RangeFromB : RangeToB < 0 ? RangeToB : 0;
  color[1] = uint8_t(a & 0xFF);
  color[2] = uint8_t(b & 0xFF);
}

void TPsColorSpaceLab::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(3, input.size()), color.begin());
}

TColor TPsColorSpaceLab::DoRenderColor(const TPsColor& input) {
  // For a single colour the first byte is L* itself, 0 to 100, and not a fraction of 255 as in
  // image rows.
  const float l = std::clamp(float(input[0]), 0.0f, 100.0f);
  // a* and b* are signed: a colour holds them as two's-complement bytes (the default -20 is 236).
  const float a =
      std::clamp(float(int8_t(input[1])), float(RangeFromA), float(std::max(RangeFromA, RangeToA)));
  // clamp needs a lower bound that is not above the upper one, so a reversed range shrinks to its
  // first value.
  const float b =
      std::clamp(float(int8_t(input[2])), float(RangeFromB), float(std::max(RangeFromB, RangeToB)));
  const float t1 = (l + 16) / 116;
  const float t2 = t1 + a / 500;
  const float t3 = t1 - b / 200;
  // The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below it. L* 100 with
  // a* and b* 0 gives t = 1 three times, which is the white point itself.
  auto f = [](float t) { return t >= 6.0f / 29 ? t * t * t : (108.0f / 841) * (t - 4.0f / 29); };
  const float xyz[3] = {f(t2) * float(WhitePoint.X), f(t1) * float(WhitePoint.Y),
                        f(t3) * float(WhitePoint.Z)};
  float rgb[3];
  for (int row = 0; row < 3; ++row)
    rgb[row] = float(kXyzToRgb[row][0]) * xyz[0] + float(kXyzToRgb[row][1]) * xyz[1] +
               float(kXyzToRgb[row][2]) * xyz[2];
  const double k[3] = {kr_, kg_, kb_};
  uint8_t out[3];
  // The square root stands in for the display's gamma. For L* 50 on the neutral axis t is 0.569,
  // its cube 0.184 and the root of that 0.429, so each channel becomes 109; the factors k make
  // neutral colours come out gray.
  for (int ch = 0; ch < 3; ++ch)
    out[ch] = ClampByte(255 * std::sqrt(std::clamp(rgb[ch] * float(k[ch]), 0.0f, 1.0f)));
  return Rgb(out[0], out[1], out[2]);
}

// The values are the red, green and blue of the rendered colour, not L*, a*, b*; a TColor has red
// in its low byte.
int TPsColorSpaceLab::DoTransformColor(const TPsColor& input, TColorValues& values) {
  const TColor color = DoRenderColor(input);
  values[0] = uint8_t(color);
  values[1] = uint8_t(color >> 8);
  values[2] = uint8_t(color >> 16);
  return 3;
}

void TPsColorSpaceLab::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceLab>(dest);
  TPsCustomColorSpace::AssignTo(dest);
  that.WhitePoint = WhitePoint;
  that.BlackPoint = BlackPoint;
  that.RangeFromA = RangeFromA;
  that.RangeToA = RangeToA;
  that.RangeFromB = RangeFromB;
  that.RangeToB = RangeToB;
  that.kr_ = kr_;
  that.kg_ = kg_;
  that.kb_ = kb_;
}

bool TPsColorSpaceLab::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  // Row conversion requires this buffer to be large enough and does not grow it, so a row wider
  // than the width given here takes the fallback.
  labRow_.assign(size_t(std::max(width, 0)) * 3, 0);
  return TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
}

bool TPsColorSpaceLab::DoCreateColorTransform(void*, void* displayProfile, int intent) {
  SetRowTransform(nullptr);
  cmsCIExyY white;
  if (!ToXyY(WhitePoint, white)) return false;
  cmsHPROFILE profile = cmsCreateLab4Profile(&white);
  SetRowTransform(RowTransformFrom(profile, TYPE_Lab_8, displayProfile, intent));
  return rowTransform_ != nullptr;
}

bool TPsColorSpaceLab::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  // Image samples span L* 0..100 and each of a*, b* over its range; Little CMS's 8-bit Lab holds L*
  // the same way and a*, b* as value + 128.
  if (rowTransform_ && bitsPerComponent_ == 8 && width > 0 && labRow_.size() >= size_t(width) * 3) {
    // Maps a sample from its range to value + 128. With a range of -100 to 100, sample 0 gives 28,
    // sample 128 gives 128 and sample 255 gives 228.
    auto axis = [](uint8_t sample, int16_t from, int16_t to) {
      return ClampByte(from + (double(to) - from) * sample / 255.0 + 128);
    };
    for (size_t i = 0; i < size_t(width) * 3; i += 3) {
      labRow_[i] = source[i];
      labRow_[i + 1] = axis(source[i + 1], RangeFromA, RangeToA);
      labRow_[i + 2] = axis(source[i + 2], RangeFromB, RangeToB);
    }
    return TransformRow(labRow_.data(), target, width);
  }
  // Opaque blue marks a row that could not be converted, as in the CalRGB space.
  if (width > 0) std::fill_n(target, width, 0xFF0000FFu);
  return false;
}

// ---- ICC-based ----

namespace {

// The budget the profiles read on this thread draw on.
thread_local TIccProfileBudgetScope* currentProfileBudget = nullptr;

constexpr size_t kIccHeaderSize = 128;

// Reads four bytes with the highest first, as ICC profiles store numbers: 00 00 0C 48 is 3144. The
// caller must make sure that at + 3 lies within the bytes.
uint32_t IccWord(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

// The bytes of the profile, or why there are none.
TIccProfileVerdict ReadIccProfile(const TPdfStream& stream, std::vector<uint8_t>& bytes) {
  bytes.clear();
  TIccProfileBudgetScope* budget = TIccProfileBudgetScope::Current();
  if (budget && !budget->Charge(stream, kIccHeaderSize)) return ipOverBudget;
  const std::vector<uint8_t> header = stream.DecodedPrefix(kIccHeaderSize);
  if (header.size() < kIccHeaderSize) return ipUnreadable;
  const size_t size = IccWord(header, 0);
  // The declared size comes from the document, so it is checked against both limits before it
  // decides how much is decoded.
  if (size < kIccHeaderSize || size > kMaxIccProfileSize) return ipUnreadable;
  if (budget && !budget->Charge(stream, int64_t(size))) return ipOverBudget;
  // The stream may hold less than the header declares; callers compare the declared size with the
  // number of bytes they got.
  bytes = stream.DecodedPrefix(size);
  return ipUsable;
}

}  // namespace

TIccProfileBudgetScope::TIccProfileBudgetScope() {
  // Only the outermost scope on a thread takes effect. An inner one leaves it in place, and since
  // the destructor checks for itself, ending the inner one does not end the budget.
  if (!currentProfileBudget) currentProfileBudget = this;
}

TIccProfileBudgetScope::~TIccProfileBudgetScope() {
  if (currentProfileBudget == this) currentProfileBudget = nullptr;
}

TIccProfileBudgetScope* TIccProfileBudgetScope::Current() {
  return currentProfileBudget;
}

// A stream earns credit from its stored length the first time it is seen; reading it again draws
// on the same credit. With a credit of 1000 and 900 bytes read, a request for 128 is refused and
// read_ stays at 900, but spent_ remains set.
bool TIccProfileBudgetScope::Charge(const TPdfStream& stream, int64_t bytes) {
  if (counted_.insert(&stream).second) credit_ += kIccProfileBytesPerStored * stream.Length();
  if (read_ + bytes > credit_) {
    spent_ = true;
    return false;
  }
  read_ += bytes;
  return true;
}

// The verdict is dropped: an empty result can mean an unreadable profile or a spent budget.
// CheckIccProfile tells the two apart.
std::vector<uint8_t> IccProfileBytes(const TPdfStream& stream) {
  std::vector<uint8_t> bytes;
  ReadIccProfile(stream, bytes);
  return bytes;
}

// Tests run from cheap to costly: the header fields come first, and Little CMS opens the profile
// only when they fit. An exception while reading counts as unreadable and does not reach the
// caller.
TIccProfileVerdict CheckIccProfile(const TPdfStream& stream) {
  std::vector<uint8_t> bytes;
  try {
    if (const TIccProfileVerdict verdict = ReadIccProfile(stream, bytes); verdict != ipUsable) return verdict;
  } catch (const Exception&) {
    return ipUnreadable;
  }
  // The header as far as it describes what the samples are: the signature, a class that describes a
  // device or a colour space (links, abstract and named colour profiles do not), and a colour space of
  // as many components as /N gives.
  if (bytes.size() < kIccHeaderSize || IccWord(bytes, 0) > bytes.size() || IccWord(bytes, 36) != 0x61637370)
    return ipUnreadable;
  const uint32_t deviceClass = IccWord(bytes, 12);
  if (deviceClass != cmsSigInputClass && deviceClass != cmsSigDisplayClass &&
      deviceClass != cmsSigOutputClass && deviceClass != cmsSigColorSpaceClass)
    return ipUnreadable;
  // Without /N the count stays 0, which fits none of the cases below.
  int32_t n = 0;
  stream.Dictionary()->LookupInteger("N", n);
  const uint32_t space = IccWord(bytes, 16);
  const bool fits = (n == 1 && space == cmsSigGrayData) ||
                    (n == 3 && (space == cmsSigRgbData || space == cmsSigLabData)) ||
                    (n == 4 && space == cmsSigCmykData);
  if (!fits) return ipUnreadable;
  // Byte 8 is the major version. Version 4 and above is reported before the profile is opened, so
  // that verdict does not say whether Little CMS could read it.
  if (bytes[8] >= 4) return ipVersion4;
  if (bytes[8] != 2) return ipUnreadable;
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(IccWord(bytes, 0)));
  if (!profile) return ipUnreadable;
  cmsCloseProfile(profile);
  return ipUsable;
}

// Reads the profile on first use and keeps the bytes; copies of the space share this object and so
// the single read.
const std::vector<uint8_t>& TPsColorSpaceIccBased::TProfileSource::Get() {
  if (!Read && Stream) {
    // Set before the attempt, so that a profile that failed once is not decoded again.
    Read = true;
    // A profile that cannot be read leaves the space to its alternate.
    try {
      Bytes = IccProfileBytes(*Stream);
    } catch (const Exception&) {
      Bytes.clear();
    }
  }
  return Bytes;
}

TPsColorSpaceIccBased::~TPsColorSpaceIccBased() {
  DeleteTransforms();
}

// The pointers are cleared because the destructor and the next CreateIccTransform come through
// here again.
void TPsColorSpaceIccBased::DeleteTransforms() {
  if (transform_) cmsDeleteTransform(transform_);
  if (cmykToRgb_) cmsDeleteTransform(cmykToRgb_);
  transform_ = cmykToRgb_ = nullptr;
}

// Reads /N, the alternate and the ranges at once, but only keeps a copy of the profile stream; its
// data is decoded when a transform is first needed.
uint8_t TPsColorSpaceIccBased::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) {
  cacheValid_ = false;
  if (array.Count() < 2) return 0;
  TPdfBaseObject* item = ResolvedObject(array.Items(1));
  if (!item || item->ObjectType() != otStream)
    throw EColorSpaceError("Ungültiger ICC-color space (" + array.AsString() + ")");
  auto& stream = static_cast<TPdfStream&>(*item);
  profile_ = std::make_shared<TProfileSource>();
  profile_->Stream = stream.Clone();
  TPdfDictionary& dict = *stream.Dictionary();
  uint8_t result = 0;
  // Without a valid /N the space works as gray internally but reports 0 components, which TintRow
  // takes as a sign that it cannot fill a row.
  n_ = 1;
  int32_t n = 0;
  if (dict.LookupInteger("N", n) && (n == 1 || n == 3 || n == 4)) {
    n_ = uint8_t(n);
    result = n_;
  }
  alternate_.Reset();
  TPdfBaseObject* alternate = ResolvedObject(dict.Lookup("Alternate"));
  auto isDevice = [](TPsCustomColorSpace* space) { return dynamic_cast<TPsCustomDeviceColorSpace*>(space); };
  // The alternate reads the profile's samples: one of another number of components would read past
  // them, and the device space of /N takes its place.
  if (alternate && (alternate->ObjectType() == otName || alternate->ObjectType() == otArray)) {
    alternate_.Resolve(alternate, resolver);
    if (!isDevice(alternate_.Get()) || alternate_.Get()->ColorComponents() != n_) alternate_.Reset();
  }
  if (!alternate_.Get()) {
    // The device space is requested through the resolver like one named in the file. If the answer
    // is not a device space, the holder is emptied and the space has no alternate.
    TPdfName name(n_ == 3 ? "DeviceRGB" : n_ == 4 ? "DeviceCMYK" : "DeviceGray");
    alternate_.Resolve(&name, resolver);
    if (!isDevice(alternate_.Get())) alternate_.Reset();
  }
  // The range has a lower and an upper limit per component, so with /N 3 it needs exactly six
  // numbers; otherwise the ranges stay as they were.
  TPdfBaseObject* range = ResolvedObject(dict.Lookup("Range"));
  if (range && range->ObjectType() == otArray && static_cast<TPdfArray*>(range)->Count() == 2 * n_)
    for (int i = 0; i < n_; ++i)
      range_[size_t(i)] = {NumberOf(static_cast<TPdfArray*>(range)->Items(2 * i)),
                           NumberOf(static_cast<TPdfArray*>(range)->Items(2 * i + 1))};
  return result;
}

TPsColorSpaceType TPsColorSpaceIccBased::AlternateType() const {
  return n_ == 3 ? cstDeviceRgb : n_ == 4 ? cstDeviceCmyk : cstDeviceGray;
}

void TPsColorSpaceIccBased::SetAlternateType(TPsColorSpaceType type) {
  if (type == cstDeviceRgb) n_ = 3;
  if (type == cstDeviceCmyk) n_ = 4;
  if (type == cstDeviceGray) n_ = 1;
}

bool TPsColorSpaceIccBased::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceIccBased&>(other);
  if (n_ != that.n_ || !NestedEqual(alternate_.Get(), that.alternate_.Get())) return false;
  for (int i = 0; i < n_; ++i)
    if (!NearValue(range_[size_t(i)].first, that.range_[size_t(i)].first) ||
        !NearValue(range_[size_t(i)].second, that.range_[size_t(i)].second))
      return false;
  return true;
}

// A component starts at 0 unless its range begins above that; then the lower limit is used, scaled
// to a byte: 0.2 gives 51.
void TPsColorSpaceIccBased::DoGetDefaultColor(TPsColor& color) const {
  color.fill(0);
  for (int i = 0; i < n_; ++i)
    if (range_[size_t(i)].first > 0) color[size_t(i)] = ClampByte(range_[size_t(i)].first * 255);
}

void TPsColorSpaceIccBased::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  if (alternate_.Get())
    color = alternate_.Get()->GetColor(input);
  else
    std::copy_n(input.begin(), std::min<size_t>(8, input.size()), color.begin());
}

// Returns a handle the caller must close, or nullptr when the space has to do without its profile.
void* TPsColorSpaceIccBased::OpenEmbeddedProfile() const {
  // The header's size must fit in the stream's bytes; Little CMS checks the rest and refuses what
  // it cannot read.
  if (!profile_ || profile_->Get().size() < 128) return nullptr;
  const std::vector<uint8_t>& bytes = profile_->Get();
  const uint32_t declared =
      uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  if (declared < 128 || declared > bytes.size()) return nullptr;
  cmsHPROFILE embedded = cmsOpenProfileFromMem(bytes.data(), declared);
  if (!embedded) return nullptr;
  // Samples carry N components: a profile for another number of channels cannot read them.
  const cmsColorSpaceSignature space = cmsGetColorSpace(embedded);
  const bool fits = (n_ == 1 && space == cmsSigGrayData) || (n_ == 3 && space == cmsSigRgbData) ||
                    (n_ == 4 && space == cmsSigCmykData);
  if (!fits) {
    cmsCloseProfile(embedded);
    return nullptr;
  }
  return embedded;
}

// Builds the transform for single colours, from the embedded profile to the output profile. Each
// early return leaves transform_ at nullptr, which sends colours to the alternate.
void TPsColorSpaceIccBased::CreateIccTransform() {
  DeleteTransforms();
  if (!outputProfile_ || !outputProfile_->IccOutputProfile) return;
  // The cached values came from the old transform and must not be returned for the new one.
  cacheValid_ = false;
  renderingIntent_ = outputProfile_->IccRenderingIntent;
  cmsHPROFILE embedded = OpenEmbeddedProfile();
  if (!embedded) return;
  // Indexed by the output profile's rendering intent, so the order must follow its values; the
  // first and the third entry are both relative colorimetric.
  static constexpr cmsUInt32Number kIntents[] = {INTENT_RELATIVE_COLORIMETRIC, INTENT_ABSOLUTE_COLORIMETRIC,
                                                 INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION,
                                                 INTENT_PERCEPTUAL};
  cmsUInt32Number outputFormat = 0;
  switch (cmsGetColorSpace(outputProfile_->IccOutputProfile)) {
    case cmsSigGrayData:
      outComps_ = 1;
      outputFormat = TYPE_GRAY_8;
      break;
    case cmsSigRgbData:
      outComps_ = 3;
      outputFormat = TYPE_RGB_8;
      break;
    case cmsSigCmykData:
      outComps_ = 4;
      outputFormat = TYPE_CMYK_8;
      break;
    default:
      break;  // no transform: colours go through the alternate
  }
  const cmsUInt32Number inputFormat = n_ == 4 ? TYPE_CMYK_8 : n_ == 3 ? TYPE_RGB_8 : TYPE_GRAY_8;
  // One colour at a time: the exact pipeline is both quicker to build and more accurate than a
  // precalculated grid, which departs by several levels near the gamut's edge.
  if (outputFormat)
    transform_ = cmsCreateTransform(embedded, inputFormat, outputProfile_->IccOutputProfile, outputFormat,
                                    kIntents[renderingIntent_], cmsFLAGS_NOOPTIMIZE);
  cmsCloseProfile(embedded);
  // Colours in the inks of a CMYK output are shown as that output prints them: through its profile
  // to sRGB.
  if (transform_ && outComps_ == 4) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (srgb) {
      cmykToRgb_ = cmsCreateTransform(outputProfile_->IccOutputProfile, TYPE_CMYK_8, srgb, TYPE_RGB_8,
                                      kIntents[renderingIntent_], cmsFLAGS_NOOPTIMIZE);
      cmsCloseProfile(srgb);
    }
  }
}

// Image rows go straight from the embedded profile to the display, without the output profile. The
// intent here is already a Little CMS number and does not pass through kIntents.
bool TPsColorSpaceIccBased::DoCreateColorTransform(void*, void* displayProfile, int intent) {
  SetRowTransform(nullptr);
  if (!displayProfile) return true;  // rows go through the alternate
  cmsHPROFILE embedded = OpenEmbeddedProfile();
  if (!embedded) return false;
  const cmsUInt32Number format = n_ == 4 ? TYPE_CMYK_8 : n_ == 3 ? TYPE_RGB_8 : TYPE_GRAY_8;
  SetRowTransform(RowTransformFrom(embedded, format, displayProfile, intent));
  return rowTransform_ != nullptr;
}

bool TPsColorSpaceIccBased::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  // The alternate gets the same format because it converts the rows whenever there is no
  // transform.
  if (alternate_.Get()) alternate_.Get()->SetImageFormat(width, bitsPerComponent, alpha);
  return TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
}

void TPsColorSpaceIccBased::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceIccBased>(dest);
  // Copying onto itself would first empty the alternate and then copy from the emptied holder.
  if (&that == this) return;
  TPsCustomColorSpace::AssignTo(dest);
  that.n_ = n_;
  that.range_ = range_;
  that.alternate_.CopyFrom(alternate_);
  // The copy shares the profile bytes and builds its own transform when it first converts, for
  // the output profile it has then.
  that.profile_ = profile_;
  that.DeleteTransforms();
  that.cacheValid_ = false;
}

std::unique_ptr<TPsCustomColorSpace> TPsColorSpaceIccBased::DoClone() const {
  // The output profile is given to the constructor, as AssignTo does not copy it.
  auto copy = std::make_unique<TPsColorSpaceIccBased>(outputProfile_);
  AssignTo(*copy);
  return copy;
}

// Makes the transform on the first colour and again when the output profile's intent has changed
// since. False means that no transform could be made and values is unchanged.
bool TPsColorSpaceIccBased::Convert(const TPsColor& input, TColorValues& values) {
  if (!transform_ || (outputProfile_ && renderingIntent_ != outputProfile_->IccRenderingIntent))
    CreateIccTransform();
  if (!transform_) return false;
  // The transform writes only as many bytes as the output has components; the rest would keep old
  // values.
  values.fill(0);
  cmsDoTransform(transform_, input.data(), values.data(), 1);
  return true;
}

// Shows the colour as the output device would give it, so the result depends on the number of its
// components. Without transform and alternate the answer is the fixed colour 0x800080.
TColor TPsColorSpaceIccBased::DoRenderColor(const TPsColor& input) {
  TColorValues values{};
  if (Convert(input, values)) {
    if (outComps_ == 1) return values.Gray() * 0x010101u;
    if (outComps_ == 3) return Rgb(values.Red(), values.Green(), values.Blue());
    // Four inks: never the alternate, whose components are those of the input (an RGB alternate
    // would read cyan, magenta and yellow as red, green and blue).
    if (cmykToRgb_) {
      TPsColor rgb{};
      cmsDoTransform(cmykToRgb_, values.data(), rgb.data(), 1);
      return Rgb(rgb.Red(), rgb.Green(), rgb.Blue());
    }
    // Without the transform to sRGB the inks are converted by the corner table of the device CMYK
    // space.
    return TPsColorSpaceDevCmyk().RenderColor(values);
  }
  return alternate_.Get() ? alternate_.Get()->RenderColor(input) : 0x800080;
}

int TPsColorSpaceIccBased::DoTransformColor(const TPsColor& input, TColorValues& values) {
  // Remembers the last converted colour, so that a run of equal colours does not call Little CMS
  // each time. Only the first n_ bytes are compared, since the transform reads no others.
  if (cacheValid_ && std::equal(input.begin(), input.begin() + n_, cacheInput_.begin())) {
    values = cacheValues_;
    return outComps_;
  }
  if (Convert(input, values)) {
    cacheInput_ = input;
    cacheValues_ = values;
    cacheValid_ = true;
    return outComps_;
  }
  return alternate_.Get() ? alternate_.Get()->TransformColor(input, values) : 0;
}

bool TPsColorSpaceIccBased::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  // The alternate can read the same samples because DoParse accepts only one with as many
  // components as the profile.
  if (TransformRow(source, target, width)) return true;
  if (!alternate_.Get()) return false;
  return alternate_.Get()->RenderColorRowToRGBA(source, target, width);
}

// ---- Separation ----

uint8_t TPsColorSpaceSeparation::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) {
  // The four items are the family name, the colorant, the alternate space and the tint function.
  if (array.Count() != 4) throw EColorSpaceError("Ungültiger Separation Color Space");
  TPdfBaseObject* name = ResolvedObject(array.Items(1));
  if (!name || name->ObjectType() != otName)
    throw EColorSpaceError("Ungültiger Name für Separation Color Space");
  colorantName_ = static_cast<TPdfName*>(name)->Name();
  // Compares without regard to case, so "ALL" counts as "All".
  auto same = [&](std::string_view text) {
    return colorantName_.size() == text.size() &&
           std::equal(text.begin(), text.end(), colorantName_.begin(),
                      [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
  };
  isAll_ = same("All");
  isNone_ = same("None");
  // The item itself is passed on, not the object it resolves to, so that the resolver sees a
  // reference as such. Resolving it here only tests whether there is anything to pass.
  alternate_.Resolve(ResolvedObject(array.Items(2)) ? array.Items(2) : nullptr, resolver);
  function_.reset();
  // The table holds results of the previous function.
  tintTable_.clear();
  if (ResolvedObject(array.Items(3))) {
    function_ = CreatePdfFunction(array.Items(3));
    if (function_ && !function_->isOk()) function_.reset();
  }
  return 1;
}

bool TPsColorSpaceSeparation::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceSeparation&>(other);
  if (colorantName_ != that.colorantName_ || !NestedEqual(alternate_.Get(), that.alternate_.Get()))
    return false;
  // With at least one function missing the comparison is of the pointers, which are then equal
  // only when both are missing.
  if (!function_ || !that.function_) return function_ == that.function_;
  return function_->IsEqual(*that.function_);
}

void TPsColorSpaceSeparation::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(colorComponents_, input.size()), color.begin());
}

// False when function or alternate is missing; after true, callers may use the alternate without a
// test.
bool TPsColorSpaceSeparation::Tint(const TPsColor& input, TPsColor& alternateColor) {
  if (!function_ || !alternate_.Get()) return false;
  EvaluateTint(*function_, input, alternateColor);
  return true;
}

// The colorant "None" produces no mark, so it gives kNoColor, as does a space that cannot tint.
TColor TPsColorSpaceSeparation::DoRenderColor(const TPsColor& input) {
  TPsColor tinted;
  if (isNone_ || !Tint(input, tinted)) return kNoColor;
  return alternate_.Get()->RenderColor(tinted);
}

TColor TPsColorSpaceSeparation::DoRenderColorImage(const TPsColor& input) {
  if (isAll_) return 0xFFFFFF;
  return DoRenderColor(input);
}

int TPsColorSpaceSeparation::DoTransformColor(const TPsColor& input, TColorValues& values) {
  TPsColor tinted;
  if (!Tint(input, tinted)) return 0;
  return alternate_.Get()->TransformColor(tinted, values);
}

// Asks the alternate for its own base, so that a chain of spaces is followed to its end. A space
// without an alternate is its own base.
TPsCustomColorSpace* TPsColorSpaceSeparation::GetBaseColorSpace() {
  return alternate_.Get() ? alternate_.Get()->BaseColorSpace() : this;
}

void TPsColorSpaceSeparation::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceSeparation>(dest);
  if (&that == this) return;
  TPsCustomColorSpace::AssignTo(dest);
  that.colorantName_ = colorantName_;
  that.isAll_ = isAll_;
  that.isNone_ = isNone_;
  that.alternate_.CopyFrom(alternate_);
  that.function_ = function_ ? function_->Copy() : nullptr;
  // The copy fills its own table at its first row.
  that.tintTable_.clear();
}

bool TPsColorSpaceSeparation::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  SetTintRowFormat(alternate_.Get(), tempRow_, width, bitsPerComponent, alpha);
  return TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
}

// Rows end in the alternate, so its transform is the one that counts.
bool TPsColorSpaceSeparation::DoCreateColorTransform(void* outputIntentProfile, void* displayProfile,
                                                     int intent) {
  if (TPsCustomColorSpace* alternate = alternate_.Get())
    return alternate->CreateColorTransform(outputIntentProfile, displayProfile, intent);
  return TPsCustomColorSpace::DoCreateColorTransform(outputIntentProfile, displayProfile, intent);
}

bool TPsColorSpaceSeparation::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (isNone_) {
    // A pixel of 0 has alpha 0, so "None" leaves the image fully transparent.
    if (width > 0) std::fill_n(target, width, 0u);
    return true;
  }
  // Reports success without touching the row, so the target keeps what the caller put there.
  if (!function_ || !alternate_.Get()) return true;
  // One byte is one tint; packed samples would be read past the row.
  if (bitsPerComponent_ != 8) return false;
  if (width <= 0) return true;
  TPsCustomColorSpace& alternate = *alternate_.Get();
  const size_t components = std::min<size_t>(alternate.ColorComponents(), 8);
  // A tint is one of 256 bytes: the function runs once per byte value, not once per pixel.
  if (tintTable_.size() != 256 * components) {
    tintTable_.assign(256 * components, 0);
    TPsColor input{};
    TPsColor output{};
    for (size_t tint = 0; tint < 256; ++tint) {
      input[0] = uint8_t(tint);
      EvaluateTint(*function_, input, output);
      std::copy_n(output.begin(), components, tintTable_.begin() + ptrdiff_t(tint * components));
    }
  }
  if (tempRow_.size() < size_t(width) * components) tempRow_.resize(size_t(width) * components);
  // Gathers the alternate's components for the row from the table; the alternate then applies its
  // own conversion, alpha included.
  for (size_t i = 0; i < size_t(width); ++i)
    std::copy_n(tintTable_.begin() + ptrdiff_t(source[i] * components), components,
                tempRow_.begin() + ptrdiff_t(i * components));
  return alternate.RenderColorRowToRGBA(tempRow_.data(), target, width);
}

// ---- DeviceN ----

uint8_t TPsColorSpaceDeviceN::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) {
  // Unlike the Separation space, a faulty array here is not an exception: it returns 0 components.
  names_.clear();
  tintTransform_.reset();
  if (array.Count() < 4 || array.Count() > 5) return 0;
  TPdfBaseObject* kind = array.Items(0);
  if (kind->ObjectType() != otName || static_cast<TPdfName*>(kind)->Name() != "DeviceN") return 0;
  TPdfBaseObject* names = ResolvedObject(array.Items(1));
  if (!names || names->ObjectType() != otArray) return 0;
  for (const auto& item : static_cast<TPdfArray*>(names)->ItemList()) {
    if (item->ObjectType() != otName) return 0;
    names_.push_back(static_cast<TPdfName&>(*item).Name());
  }
  // Names beyond the eighth stay in names_ and count for equality, but colours have at most 8
  // components.
  const uint8_t result = uint8_t(std::min<size_t>(names_.size(), 8));
  TPdfBaseObject* alternate = ResolvedObject(array.Items(2));
  if (!alternate) return result;
  if (alternate->ObjectType() == otName || alternate->ObjectType() == otArray)
    alternate_.Resolve(alternate, resolver);
  if (!ResolvedObject(array.Items(3))) return result;
  tintTransform_ = CreatePdfFunction(array.Items(3));
  if (tintTransform_ && !tintTransform_->isOk()) tintTransform_.reset();
  if (array.Count() == 5)
    if (TPdfBaseObject* attributes = ResolvedObject(array.Items(4));
        attributes && attributes->ObjectType() == otDictionary) {
      TPdfDictionary* colorants = nullptr;
      if (static_cast<TPdfDictionary*>(attributes)->LookupDictionary("Colorants", colorants)) {
        colorants_ = std::make_unique<TPdfDictionary>();
        colorants_->Assign(*colorants, true);
      }
    }
  return result;
}

bool TPsColorSpaceDeviceN::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceDeviceN&>(other);
  if (names_ != that.names_ || !NestedEqual(alternate_.Get(), that.alternate_.Get())) return false;
  // If a function is missing on either side the pointers are compared, and they differ unless both
  // are missing; otherwise the functions compare themselves.
  if (!tintTransform_ || !that.tintTransform_ ? tintTransform_ != that.tintTransform_
                                              : !tintTransform_->IsEqual(*that.tintTransform_))
    return false;
  if (!colorants_ || !that.colorants_) return colorants_ == that.colorants_;
  // Dictionaries have no equality of their own; their text holds every entry, nested ones included.
  return colorants_->AsString() == that.colorants_->AsString();
}

void TPsColorSpaceDeviceN::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  std::copy_n(input.begin(), std::min<size_t>(8, input.size()), color.begin());
}

// Also leaves the tinted components in transformedValues_. That buffer has a size only between
// PrepareRender and CleanUpRender; outside of that nothing is copied.
bool TPsColorSpaceDeviceN::Tint(const TPsColor& input, TPsColor& alternateColor) {
  if (!alternate_.Get() || !tintTransform_) return false;
  EvaluateTint(*tintTransform_, input, alternateColor);
  std::copy_n(alternateColor.begin(), std::min(transformedValues_.size(), alternateColor.size()),
              transformedValues_.begin());
  return true;
}

void TPsColorSpaceDeviceN::PrepareRender() {
  transformedValues_.assign(alternate_.Get() ? std::min<size_t>(alternate_.Get()->ColorComponents(), 8) : 0,
                            0);
}

void TPsColorSpaceDeviceN::CleanUpRender() {
  transformedValues_.clear();
  transformedValues_.shrink_to_fit();
}

// A space that cannot tint shows the fixed colour 0x00FF00.
TColor TPsColorSpaceDeviceN::DoRenderColor(const TPsColor& input) {
  TPsColor tinted;
  return Tint(input, tinted) ? alternate_.Get()->RenderColor(tinted) : 0x00FF00;
}

int TPsColorSpaceDeviceN::DoTransformColor(const TPsColor& input, TColorValues& values) {
  TPsColor tinted;
  return Tint(input, tinted) ? alternate_.Get()->TransformColor(tinted, values) : 0;
}

void TPsColorSpaceDeviceN::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceDeviceN>(dest);
  if (&that == this) return;
  TPsCustomColorSpace::AssignTo(dest);
  that.names_ = names_;
  that.alternate_.CopyFrom(alternate_);
  that.tintTransform_ = tintTransform_ ? tintTransform_->Copy() : nullptr;
  that.colorants_ = colorants_ ? colorants_->Clone() : nullptr;
}

bool TPsColorSpaceDeviceN::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  SetTintRowFormat(alternate_.Get(), tempRow_, width, bitsPerComponent, alpha);
  return TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
}

bool TPsColorSpaceDeviceN::DoCreateColorTransform(void* outputIntentProfile, void* displayProfile,
                                                  int intent) {
  TPsCustomColorSpace* alternate = alternate_.Get();
  // Rows end in the alternate, so it needs the transform; without an alternate there is nothing to
  // prepare and the result is false.
  return alternate && alternate->CreateColorTransform(outputIntentProfile, displayProfile, intent);
}

bool TPsColorSpaceDeviceN::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  if (!tintTransform_ || !alternate_.Get()) return true;
  if (bitsPerComponent_ != 8) return false;
  // Several inks have too many combinations for a table like the one in the Separation space, so
  // the function runs for each pixel. The number of components is also the number of bytes per
  // sample.
  return TintRow(*tintTransform_, *alternate_.Get(), tempRow_, colorComponents_, source, target, width);
}

// ---- Indexed ----

uint8_t TPsColorSpaceIndexed::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) {
  if (array.Count() != 4)
    throw EColorSpaceError("Invalid indexed color space parameter count (4 params expected, " +
                           std::to_string(array.Count()) + " found).\r\n" + array.AsString());
  // The four items are the family name, the base space, the highest index and the table.
  TPdfBaseObject* hival = array.Items(2);
  if (hival->ObjectType() != otNumber) throw EColorSpaceError("Bad indexed color space (Hival)");
  hiValue_ = uint8_t(std::clamp(static_cast<TPdfNumber*>(hival)->AsInteger(), 0, 255));
  base_.Resolve(ResolvedObject(array.Items(1)), resolver);
  if (!base_.Get()) throw EColorSpaceError("Invalid Base color space");
  if (base_.Get()->ColorSpaceType() == cstIndexed || base_.Get()->ColorSpaceType() == cstPattern)
    throw EColorSpaceError("Invalid Base color space");
  // Entries past hival are never looked up: the table is read, kept and rendered only as far as
  // hival + 1 entries go, however long the data (a stream may inflate to hundreds of MB).
  const size_t expected = size_t(hiValue_ + 1) * base_.Get()->ColorComponents();
  TPdfBaseObject* table = ResolvedObject(array.Items(3));
  if (table && table->ObjectType() == otStream) {
    lookup_ = static_cast<TPdfStream&>(*table).DecodedPrefix(expected);
  } else if (table && table->ObjectType() == otString) {
    // A string longer than needed is cut to the expected size, and the resize below fills up a
    // shorter one.
    const std::string& bytes = static_cast<TPdfString*>(table)->TextAsByteString();
    lookup_.assign(bytes.begin(), bytes.begin() + ptrdiff_t(std::min(bytes.size(), expected)));
  } else {
    throw EColorSpaceError("Bad indexed color space (Lookup)");
  }
  // A short table reads black for the entries it lacks.
  lookup_.resize(expected, 0);
  // The rendered colours belong to the old table, so they must be computed again.
  lookupColor_.clear();
  decoded_ = false;
  return 1;
}

bool TPsColorSpaceIndexed::DoIsEqual(const TPsCustomColorSpace& other) const {
  if (!SameKind(other)) return false;
  const auto& that = static_cast<const TPsColorSpaceIndexed&>(other);
  return hiValue_ == that.hiValue_ && NestedEqual(base_.Get(), that.base_.Get()) && lookup_ == that.lookup_;
}

// 0 when there is no base or the base has no components, which avoids a division by zero and tells
// callers that there is nothing to look up.
size_t TPsColorSpaceIndexed::EntryCount() const {
  const size_t components = base_.Get() ? base_.Get()->ColorComponents() : 0;
  return components ? lookup_.size() / components : 0;
}

void TPsColorSpaceIndexed::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color.fill(0);
  if (input.size() != 1 || !base_.Get()) return;
  const size_t components = base_.Get()->ColorComponents();
  if (base_.Get()->ColorSpaceType() == cstDeviceN || components == 0) return;
  const size_t index = std::min<size_t>(input[0], hiValue_);
  for (size_t c = 0; c < components && c < 8 && index * components + c < lookup_.size(); ++c)
    color[c] = lookup_[index * components + c];
}

// Renders each table entry through the base once and keeps the colours; later calls return at once
// until DoParse resets decoded_.
void TPsColorSpaceIndexed::DecodeLookup() {
  if (decoded_ || !base_.Get()) return;
  const size_t components = base_.Get()->ColorComponents();
  lookupColor_.clear();
  for (size_t entry = 0; entry < EntryCount(); ++entry) {
    TPsColor color{};
    for (size_t c = 0; c < components && c < 8; ++c)
      color[c] = lookup_[entry * components + c];
    lookupColor_.push_back(base_.Get()->RenderColor(color));
  }
  decoded_ = true;
}

// The first byte is the index. One beyond the table takes the last entry, and an empty table gives
// 0, which is black.
TColor TPsColorSpaceIndexed::DoRenderColor(const TPsColor& input) {
  DecodeLookup();
  if (lookupColor_.empty()) return 0;
  return lookupColor_[std::min<size_t>(input[0], lookupColor_.size() - 1)];
}

// Looks the entry up and lets the base transform it, so the result and its count are those of the
// base space. 0 means that no entry was available.
int TPsColorSpaceIndexed::DoTransformColor(const TPsColor& input, TColorValues& values) {
  const size_t entries = EntryCount();
  if (!base_.Get() || entries == 0) return 0;
  const size_t components = base_.Get()->ColorComponents();
  const size_t index = std::min<size_t>(input[0], entries - 1);
  TPsColor color{};
  for (size_t c = 0; c < components && c < 8; ++c)
    color[c] = lookup_[index * components + c];
  return base_.Get()->TransformColor(color, values);
}

void TPsColorSpaceIndexed::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpaceIndexed>(dest);
  if (&that == this) return;
  TPsCustomColorSpace::AssignTo(dest);
  that.hiValue_ = hiValue_;
  that.lookup_ = lookup_;
  that.base_.CopyFrom(base_);
  that.lookupColor_ = lookupColor_;
  that.decoded_ = decoded_;
  // The palette holds alpha and display conversion of one image format, so the copy must prepare
  // its own.
  that.palette_.clear();
  that.paletteReady_ = false;
}

void TPsColorSpaceIndexed::PrepareRender() {
  if (base_.Get()) base_.Get()->PrepareRender();
}

void TPsColorSpaceIndexed::CleanUpRender() {
  if (base_.Get()) base_.Get()->CleanUpRender();
}

bool TPsColorSpaceIndexed::DoSetImageFormat(int32_t width, int32_t bitsPerComponent, uint8_t alpha) {
  TPsCustomColorSpace::DoSetImageFormat(width, bitsPerComponent, alpha);
  paletteReady_ = false;
  if (!base_.Get()) return false;
  const size_t entries = EntryCount();
  palette_.assign(std::max<size_t>(size_t(hiValue_) + 1, entries), 0);
  // The base is set up for the table, not for the image: one row as wide as the table has entries,
  // with 8 bits per component whatever the depth of the indices.
  return base_.Get()->SetImageFormat(int32_t(entries), 8, alpha);
}

// Converts the table into target pixels once, so that image rows need only look them up.
// SetImageFormat must have run before, since it gives the base its format and this space its
// alpha.
bool TPsColorSpaceIndexed::DoCreateColorTransform(void* outputIntentProfile, void* displayProfile,
                                                  int intent) {
  paletteReady_ = false;
  TPsCustomColorSpace* base = base_.Get();
  if (!base || !base->CreateColorTransform(outputIntentProfile, displayProfile, intent)) return false;
  // The whole table is one row of the base space.
  const size_t entries = EntryCount();
  palette_.assign(std::max<size_t>(size_t(hiValue_) + 1, entries), uint32_t(alpha_) << 24);
  if (entries == 0) return true;
  // A base that cannot convert rows leaves the table to be rendered colour by colour.
  paletteReady_ = base->RenderColorRowToRGBA(lookup_.data(), palette_.data(), int32_t(entries));
  // Any palette places beyond the converted entries repeat the last colour.
  std::fill(palette_.begin() + ptrdiff_t(entries), palette_.end(), palette_[entries - 1]);
  return true;
}

bool TPsColorSpaceIndexed::DoRenderColorRowToRGBA(const uint8_t* source, uint32_t* target, int32_t width) {
  // Without a palette from the base's row conversion, the table's colours rendered one by one.
  if (!paletteReady_) {
    DecodeLookup();
    if (lookupColor_.empty()) return false;
    palette_.resize(lookupColor_.size());
    for (size_t i = 0; i < lookupColor_.size(); ++i) {
      const TColor color = lookupColor_[i];
      // Swaps a TColor, with red lowest, into the pixel form with blue lowest: 0x0080FF with alpha
      // 0xFF becomes 0xFFFF8000.
      palette_[i] = uint32_t(alpha_) << 24 | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
    }
    paletteReady_ = true;
  }
  const int bits = bitsPerComponent_;
  // Other depths leave the target untouched and still return true. With these four, whole samples
  // fit in a byte.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return true;
  const int perByte = 8 / bits;
  for (int32_t i = 0; i < width; ++i) {
    const uint8_t byte = source[i / perByte];
    // Samples are packed from the highest bit down. At 2 bits, pixel 5 is in byte 1 as its second
    // sample, so the shift is 8 - 2 * 2 = 4.
    const int shift = 8 - bits * (i % perByte + 1);
    // Samples beyond the last entry take the last entry.
    target[i] = palette_[std::min<size_t>((byte >> shift) & ((1 << bits) - 1), palette_.size() - 1)];
  }
  return true;
}

// ---- Pattern ----

uint8_t TPsColorSpacePattern::DoParse(TPdfArray& array, const TAddColorSpaceResourceCB& resolver) {
  if (array.Count() < 1 || array.Count() > 2)
    throw EColorSpaceError("Ungültiges Color Space Array (" + array.AsString() + ")");
  if (!resolver) return 0;  // a pattern space only borrows
  if (array.Count() == 2) {
    underlying_ = resolver(ResolvedObject(array.Items(1)));
  } else if (!underlying_) {
    TPdfName gray("DeviceGray");
    underlying_ = resolver(&gray);
  }
  return underlying_ ? underlying_->ColorComponents() : 0;
}

// The space is borrowed, not owned. nullptr removes it but leaves the number of components as it
// was.
void TPsColorSpacePattern::SetUnderlyingColorSpace(TPsCustomColorSpace* space) {
  underlying_ = space;
  if (space) colorComponents_ = space->ColorComponents();
}

// The copy points to the same underlying space, which must outlive both.
void TPsColorSpacePattern::AssignTo(TPsCustomColorSpace& dest) const {
  auto& that = AssignTarget<TPsColorSpacePattern>(dest);
  TPsCustomColorSpace::AssignTo(dest);
  that.SetUnderlyingColorSpace(underlying_);
}

bool TPsColorSpacePattern::DoIsEqual(const TPsCustomColorSpace& other) const {
  return SameKind(other) &&
         NestedEqual(underlying_, static_cast<const TPsColorSpacePattern&>(other).underlying_);
}

void TPsColorSpacePattern::DoGetDefaultColor(TPsColor& color) const {
  color = underlying_ ? underlying_->GetDefaultColor() : TPsColor{};
}

void TPsColorSpacePattern::DoGetColor(std::span<const uint8_t> input, TPsColor& color) const {
  color = underlying_ ? underlying_->GetColor(input) : TPsColor{};
}

TColor TPsColorSpacePattern::DoRenderColor(const TPsColor& input) {
  return underlying_ ? underlying_->RenderColor(input) : 0;
}

// Without an underlying space the result is -1, which sets it apart from the 0 that other spaces
// return when they cannot convert.
int TPsColorSpacePattern::DoTransformColor(const TPsColor& input, TColorValues& values) {
  return underlying_ ? underlying_->TransformColor(input, values) : -1;
}

// ---- factory ----

TPsColorSpaceType ColorSpaceTypeFromName(std::string_view name, bool& found) {
  found = true;
  for (const auto* table : {kFullNames, kShortNames})
    for (size_t i = 0; i < std::size(kFullNames); ++i)
      if (table[i] == name) return TPsColorSpaceType(i);
  found = false;
  return cstDeviceGray;
}

// The output profile matters to the ICC space alone, which keeps the pointer, so the profile must
// outlive the space. A value outside the enumeration gives nullptr.
std::unique_ptr<TPsCustomColorSpace> CreateColorSpaceOfType(TPsColorSpaceType type,
                                                            const TPsCmsProfile* outputProfile) {
  switch (type) {
    case cstCalRgb:
      return std::make_unique<TPsColorSpaceCalRgb>();
    case cstCalGray:
      return std::make_unique<TPsColorSpaceCalGray>();
    case cstLab:
      return std::make_unique<TPsColorSpaceLab>();
    case cstIccBased:
      return std::make_unique<TPsColorSpaceIccBased>(outputProfile);
    case cstDeviceRgb:
      return std::make_unique<TPsColorSpaceDevRgb>();
    case cstDeviceCmyk:
      return std::make_unique<TPsColorSpaceDevCmyk>();
    case cstDeviceGray:
      return std::make_unique<TPsColorSpaceDevGray>();
    case cstSeparation:
      return std::make_unique<TPsColorSpaceSeparation>();
    case cstDeviceN:
      return std::make_unique<TPsColorSpaceDeviceN>();
    case cstIndexed:
      return std::make_unique<TPsColorSpaceIndexed>();
    case cstPattern:
      return std::make_unique<TPsColorSpacePattern>();
  }
  return nullptr;
}

// Accepts a name, an array that starts with a name or a dictionary with a "Colorspace" entry;
// anything else throws EColorSpaceError. Nested spaces created without a resolver come back here
// through TNestedColorSpace::Resolve.
std::unique_ptr<TPsCustomColorSpace> CreateColorSpace(TPdfBaseObject* colorSpaceObj,
                                                      const TPsCmsProfile* outputProfile,
                                                      const TAddColorSpaceResourceCB& resolver) {
  // Must stay alive until Parse has returned, since nested spaces are created during that call.
  TNestingScope scope;
  TPdfBaseObject* object = ResolvedObject(colorSpaceObj);
  if (!object) throw EColorSpaceError("Ungültiger Color Space Typ (nil)");
  std::string name;
  switch (object->ObjectType()) {
    case otName:
      name = static_cast<TPdfName*>(object)->Name();
      break;
    case otArray: {
      auto& array = static_cast<TPdfArray&>(*object);
      if (array.Count() < 1 || array.Items(0)->ObjectType() != otName)
        throw EColorSpaceError("Ungültiges Color Space Array (TPdfArray)");
      name = static_cast<TPdfName*>(array.Items(0))->Name();
      break;
    }
    case otDictionary:
      if (!static_cast<TPdfDictionary*>(object)->LookupName("Colorspace", name))
        throw EColorSpaceError("Ungültiges Color Space Array (TPdfDictionary)");
      break;
    default: {
      static constexpr const char* kClasses[] = {
          "TPdfBaseObject", "TPdfBoolean", "TPdfNumber", "TPdfString",         "TPdfName",     "TPdfArray",
          "TPdfDictionary", "TPdfStream",  "TPdfNull",   "TPdfIndirectObject", "TPdfReference"};
      // The index is the object's type number, so the names follow the order of that enumeration;
      // a number beyond the list takes the first name.
      const size_t kind = size_t(object->ObjectType());
      throw EColorSpaceError(std::string("Ungültiger Color Space Typ (") +
                             (kind < std::size(kClasses) ? kClasses[kind] : "TPdfBaseObject") + ")");
    }
  }
  bool found = false;
  const TPsColorSpaceType type = ColorSpaceTypeFromName(name, found);
  if (!found) throw EColorSpaceError("Ungültiger Color Space (" + name + ")");
  std::unique_ptr<TPsCustomColorSpace> space = CreateColorSpaceOfType(type, outputProfile);
  // Parameters are read only from an array, so for a name or a dictionary this call changes
  // nothing. If it throws, the space is released.
  space->Parse(object, resolver);
  return space;
}

// Never passes on a colour space error: a missing, faulty or unknown space gives found = false
// together with cstDeviceRgb.
TPsColorSpaceType GetBaseColorSpaceType(TPdfBaseObject* colorSpaceObj, bool& found,
                                        const TAddColorSpaceResourceCB& resolver) {
  found = false;
  if (!colorSpaceObj) return cstDeviceRgb;
  try {
    TPdfBaseObject* object = ResolvedObject(colorSpaceObj);
    // A plain name needs no space object, only the table lookup.
    if (object && object->ObjectType() == otName)
      return ColorSpaceTypeFromName(static_cast<TPdfName*>(object)->Name(), found);
    std::unique_ptr<TPsCustomColorSpace> space = CreateColorSpace(object, nullptr, resolver);
    if (space && space->BaseColorSpace()) {
      found = true;
      // The type is copied out before the temporary space, which may own its base, is destroyed.
      return space->BaseColorSpace()->ColorSpaceType();
    }
  } catch (const Exception&) {
  }
  found = false;
  return cstDeviceRgb;
}
