/*
 * Builds or finds the drawing of a signature field. The Add and Set calls just store what a layer
 * is to show; content is written when the appearance is saved, and the save runs down from the
 * appearance to the layer set to the layer. The result is nested three deep: the outer stream
 * draws /FRM, /FRM draws the layer streams, and a layer stream holds the actual operators. Content
 * has to be added before the save. Initialize is the other way in, for a field already drawn, and
 * both ways set the stream that AppearanceStream reports.
 */
#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Signatures/PdfSignature.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// Halves go to the even neighbour.
int32_t RoundHalfEven(double value) {
  // nearbyint follows the current rounding mode, which by default sends 2.5 to 2 and 3.5 to 4,
  // where std::round would give 3 and 4.
  return int32_t(std::nearbyint(value));
}

int32_t BoxWidth(const TRect& box) {
  return box.Right - box.Left;
}

int32_t BoxHeight(const TRect& box) {
  // Top is the upper edge, so the result is positive for boxes in PDF space and negative for a box
  // whose y axis runs down.
  return box.Top - box.Bottom;
}

std::string Num(double value) {
  return SignatureNumberText(value);
}

// The three components of a colour in the Windows encoding (red in the low byte).
std::string ColorOperands(uint32_t color) {
  // For example 0x0000FF gives "1.0000 0.0000 0.0000", pure red. The caller appends the operator,
  // such as rg.
  return SignatureColorComponent(color & 0xFF) + " " + SignatureColorComponent((color >> 8) & 0xFF) + " " +
         SignatureColorComponent((color >> 16) & 0xFF);
}

// Characters, not bytes, of a UTF-8 text.
size_t Utf8Length(const std::string& text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    // NextUtf8Char moves pos past the character it reads, which is why the loop header has no step
    // of its own.
    NextUtf8Char(text, pos);
    ++count;
  }
  return count;
}

// The name has to match a listed one exactly. A platform that throws while listing its fonts
// counts as not having the font, so the text still gets written, in the fallback font, instead of
// the whole save failing.
bool IsInstalledFont(const std::string& name) {
  try {
    const auto& fonts = GetFontPlatform().ScreenFonts();
    return std::find(fonts.begin(), fonts.end(), name) != fonts.end();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

std::string SignatureColorComponent(uint32_t component) {
  char buffer[32];
  // 192 gives 192 / 255 = "0.7529". Even the largest 32-bit value, 16843009.0000 after the
  // division, fits the buffer, so the error code needs no check.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, double(component) / 255.0, std::chars_format::fixed, 4);
  return std::string(buffer, result.ptr);
}

// ---- One layer ----

void TPdfAnnotationLayer::AddImage(const TPdfImageData& image, const TRect& box) {
  // The holder is made for the first image and used again afterwards: a layer shows one image, the
  // last one added, in the last box given.
  if (!image_) image_ = std::make_unique<TPdfImageData>();
  image_->Assign(image);
  graphicBox_ = box;
}

void TPdfAnnotationLayer::AddText(const std::vector<std::string>& lines, const TRect& box,
                                  const std::string& fontName) {
  text_ = lines;
  fontName_ = fontName;
  textBox_ = box;
}

void TPdfAnnotationLayer::AddPostscript(const std::string& fragment, const TRect& box, double proportions) {
  postscript_ = fragment;
  postscriptBox_ = box;
  postscriptProportions_ = proportions;
}

void TPdfAnnotationLayer::SaveToPdfStream(TPdfStream& stream, const TRect& box,
                                          const TFontManagerPtr& fontManager,
                                          TPdfObjectManager* objectManager) {
  // The dictionary is made before the content because the image and font steps below register
  // their names in these resources while the operators that use the names are put together.
  TPdfObjResourceDictionary* resources = MakeFormXObjectDictionary(stream, box, objectManager, fontManager);
  std::string content;

  // Both image sizes and the box width are divisors below, so a zero in one of them skips the
  // image.
  if (image_ && image_->Width() > 0 && image_->Height() > 0 && BoxWidth(graphicBox_) > 0) {
    const double bw = BoxWidth(graphicBox_);
    const double bh = BoxHeight(graphicBox_);
    const double iw = image_->Width();
    const double ih = image_->Height();
    double w = 0, h = 0, dx = 0, dy = 0;
    // Fits the image into the box with its proportions kept, enlarging it if need be, and centres
    // it along the side with room left. A square 100 x 100 image in a box 200 wide and 100 high
    // takes the second branch: h = 100, w = 100, dx = 50.
    if (bh / bw > ih / iw) {
      w = bw;
      h = bw / iw * ih;
      dy = RoundHalfEven((bh - h) / 2);
    } else {
      h = bh;
      w = bh / ih * iw;
      dx = RoundHalfEven((bw - w) / 2);
    }
    resources->AddImage("IM1", *image_);
    // An image XObject fills the unit square, so the matrix alone gives it its size and place. The
    // q and Q pair keeps that matrix from reaching the parts drawn after it.
    content += "q " + Num(w) + " 0 0 " + Num(h) + " " + Num(graphicBox_.Left + dx) + " " +
               Num(graphicBox_.Bottom + dy) + " cm /IM1 Do Q ";
  }

  if (!text_.empty()) {
    std::string resourceName = "F1";
    TPdfDictBaseFont* font = nullptr;
    // Standard names are tested first, so such a font is not embedded even when one of that name
    // is installed. A name that is neither standard nor installed takes the same path as a
    // standard one.
    if (IsStandardFontName(fontName_)) {
      font = resources->AddBase14Font(fontName_, resourceName);
    } else if (IsInstalledFont(fontName_)) {
      resourceName = "T1_0";
      font = resources->EmbeddOpenTypeFont(fontName_, resourceName);
    } else {
      font = resources->AddBase14Font(fontName_, resourceName);
    }
    const double lineHeight = double(BoxHeight(textBox_)) / double(text_.size());
    // One size serves all lines, so a single line is measured: the one with the most characters,
    // the first of them on a tie.
    size_t longest = 0;
    for (size_t i = 1; i < text_.size(); ++i)
      if (Utf8Length(text_[i]) > Utf8Length(text_[longest])) longest = i;
    const double longestChars = double(Utf8Length(text_[longest]));
    const double unitWidth = (font ? font->TextWidth(text_[longest]) / 1000.0 : longestChars / 0.5) + 1;
    // Width in units of the font size, with one unit to spare: a text 9 units wide in a box 200
    // wide gives 200 / (9 + 1) = 20. When all lines are empty there is nothing to measure and the
    // size starts at 1.
    double size = longestChars >= 1 ? BoxWidth(textBox_) / unitWidth : 1;
    double dy = 0;
    // The height of a line caps the size, and then the lines fill the box from the top. Otherwise
    // the block is centred: two lines of size 20 in a box 100 high leave (100 - 40) / 2 = 30 above
    // them.
    if (size >= lineHeight)
      size = lineHeight;
    else
      dy = RoundHalfEven((BoxHeight(textBox_) - double(text_.size()) * size) / 2);
    // The size sits in the matrix and the font is set at size 1, so the "0 -1 Td" after a line
    // moves down by exactly one line. The first baseline lies one size below the top of the text
    // block.
    content += "q " + Num(size) + " 0 0 " + Num(size) + " " + Num(textBox_.Left) + " " +
               Num(textBox_.Top - dy - size) + " cm BT /" + resourceName + " 1 Tf \r\n";
    // Unescaped, a parenthesis or backslash in a line could end or change the literal string and
    // spoil the content after it.
    for (const std::string& line : text_)
      content += "(" + EscapePdfLiteralUnicode(line) + ") Tj 0 -1 Td \r\n";
    content += "ET Q ";
  }

  if (backgroundColor_ != kNoSignatureColor) {
    // The fill reaches one unit beyond the box on each side: a box from 0 to 100 is filled from -1
    // with a width of 102.
    content += "q " + ColorOperands(backgroundColor_) + " rg " + IntToStr(backgroundRect_.Left - 1) + " " +
               IntToStr(backgroundRect_.Bottom - 1) + " " + IntToStr(BoxWidth(backgroundRect_) + 2) + " " +
               IntToStr(BoxHeight(backgroundRect_) + 2) + " re f Q ";
  }

  if (border_.Right > border_.Left && border_.Top > border_.Bottom) {
    content += "q " + ColorOperands(borderColor_) + " rg 0.3 G " + Num(borderWidth_) + " w " +
               IntToStr(border_.Left) + " " + IntToStr(border_.Bottom) + " " + IntToStr(BoxWidth(border_)) +
               " " + IntToStr(BoxHeight(border_)) + " re s Q ";
  }

  // The proportion is height over width. The fragment goes in unchanged between the matrix and Q,
  // so it must be valid content operators drawn in the unit square, with its own q and Q balanced.
  // In a box 200 x 100 a proportion of 0.25 gives w = 200, h = 50 and dy = 25.
  if (!postscript_.empty() && postscriptProportions_ > 0 && BoxWidth(postscriptBox_) > 0) {
    const double bw = BoxWidth(postscriptBox_);
    const double bh = BoxHeight(postscriptBox_);
    const double p = postscriptProportions_;
    double w = 0, h = 0, dx = 0, dy = 0;
    if (bh / bw > p) {
      w = bw;
      h = std::trunc(bw * p);
      dy = RoundHalfEven((bh - h) / 2);
    } else {
      h = bh;
      w = std::trunc(bh / p);
      dx = RoundHalfEven((bw - w) / 2);
    }
    content += "q " + Num(w) + " 0 0 " + Num(h) + " " + Num(postscriptBox_.Left + dx) + " " +
               Num(postscriptBox_.Bottom + dy) + " cm " + postscript_ + " Q ";
  }
  stream.DecodedData().WriteString(content);
}

// ---- The layer set ----

TPdfAnnotationLayer* TPdfAppearanceLayerSet::Layer(int layer) {
  // Asking for a slot fills it, so even setting just a border colour makes the layer exist and be
  // written. Null for an index out of range turns the calling setter into a no-op.
  if (layer < 0 || layer >= int(layers_.size())) return nullptr;
  auto& slot = layers_[size_t(layer)];
  if (!slot) slot = std::make_unique<TPdfAnnotationLayer>();
  return slot.get();
}

void TPdfAppearanceLayerSet::AddImage(int layer, const TPdfImageData& image, const TRect& box) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->AddImage(image, box);
}

void TPdfAppearanceLayerSet::AddText(int layer, const std::vector<std::string>& lines, const TRect& box,
                                     const std::string& fontName) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->AddText(lines, box, fontName);
}

void TPdfAppearanceLayerSet::AddPostscript(int layer, const std::string& fragment, const TRect& box,
                                           double proportions) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->AddPostscript(fragment, box, proportions);
}

void TPdfAppearanceLayerSet::SetBorder(int layer, const TRect& box) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->SetBorder(box);
}

void TPdfAppearanceLayerSet::SetBorderColor(int layer, uint32_t color) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->SetBorderColor(color);
}

void TPdfAppearanceLayerSet::SetBorderWidth(int layer, double width) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->SetBorderWidth(width);
}

void TPdfAppearanceLayerSet::SetBackground(int layer, const TRect& box, uint32_t color) {
  if (TPdfAnnotationLayer* target = Layer(layer)) target->SetBackground(box, color);
}

void TPdfAppearanceLayerSet::SaveToPdfStream(TPdfStream& stream, const TRect& box,
                                             const TFontManagerPtr& fontManager,
                                             TPdfObjectManager* objectManager) {
  auto xobjects = std::make_unique<TPdfDictionary>();
  std::string content;
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (!layers_[i]) continue;
    auto layerStream = std::make_unique<TPdfStream>();
    layerStream->FilterList().Add(sfFlate);
    // The object manager takes ownership in the next statement, so a plain pointer is kept to fill
    // the stream afterwards.
    TPdfStream* raw = layerStream.get();
    std::unique_ptr<TPdfReference> reference = objectManager->AddObjectRef(std::move(layerStream));
    // The name carries the slot number, not a running count: with slots 0, 2 and 4 filled the
    // names are n0, n2 and n4.
    const std::string name = "n" + IntToStr(int64_t(i));
    xobjects->Add(name, std::move(reference));
    layers_[i]->SaveToPdfStream(*raw, box, fontManager, objectManager);
    // The content was written straight into the decoded data, so the stream is marked as decoded
    // before the Flate filter added above is applied.
    raw->SetDecoded();
    raw->EncodeStream();
    content += "q /" + name + " Do Q ";
  }
  // The set's own stream is left unencoded here; TPdfAppearance::SaveToPdfStream encodes it.
  stream.DecodedData().WriteString(content);
  MakeFormXObjectDictionary(stream, box, objectManager, fontManager, std::move(xobjects));
}

// ---- The appearance ----

TPdfAppearance::TPdfAppearance() : progress_(std::make_shared<TPdfProgressObject>()) {}

void TPdfAppearance::Initialize(const TPdfDictionary& appearanceDictionary,
                                std::string_view appearanceState) {
  const TPdfDictionary* holder = &appearanceDictionary;
  std::string_view key = "N";
  TPdfBaseObject* normal = appearanceDictionary.LookupAndResolve("N");
  if (!normal) return;
  if (normal->ObjectType() == otDictionary) {
    // A dictionary of states cannot be searched without a state name, so the field is treated as
    // having no drawing to find.
    if (appearanceState.empty()) return;
    holder = static_cast<const TPdfDictionary*>(normal);
    key = appearanceState;
  }
  TPdfStream* stream = nullptr;
  if (!holder->LookupStream(key, stream)) return;
  TPdfReference* reference = nullptr;
  // A referenced stream is remembered by its reference and a direct one by its pointer. One is
  // cleared when the other is set, since AppearanceStream prefers the reference.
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

void TPdfAppearance::AddImage(int layer, const TPdfImageData* image, const TRect& box) {
  // A null image changes nothing, not even IsEmpty(). Borders and backgrounds do not clear that
  // flag either.
  if (!image) return;
  layers_.AddImage(layer, *image, box);
  isEmpty_ = false;
}

void TPdfAppearance::AddText(int layer, const std::vector<std::string>& lines, const TRect& box,
                             const std::string& fontName) {
  layers_.AddText(layer, lines, box, fontName);
  isEmpty_ = false;
}

void TPdfAppearance::AddPostscript(int layer, const std::string& fragment, const TRect& box,
                                   double proportions) {
  layers_.AddPostscript(layer, fragment, box, proportions);
  isEmpty_ = false;
}

void TPdfAppearance::SaveToPdfStream(TPdfStream& stream, const TRect& fieldBox, const TRect& rotatedBox,
                                     int32_t rotate, const TFontManagerPtr& fontManager,
                                     TPdfObjectManager* objectManager) {
  // The absolute values accept a box with its y axis in either direction. The layers are then
  // drawn in a box of that size with its lower left corner at the origin.
  const int32_t w = std::abs(fieldBox.Right - fieldBox.Left);
  const int32_t h = std::abs(fieldBox.Bottom - fieldBox.Top);
  const TRect layerBox{0, h, w, 0};
  const TRect formBox{0, std::abs(rotatedBox.Bottom - rotatedBox.Top),
                      std::abs(rotatedBox.Right - rotatedBox.Left), 0};

  auto frm = std::make_unique<TPdfStream>();
  frm->FilterList().Add(sfFlate);
  TPdfStream* frmStream = frm.get();
  auto xobjects = std::make_unique<TPdfDictionary>();
  xobjects->Add("FRM", objectManager->AddObjectRef(std::move(frm)));

  std::string matrix;
  // Each turn comes with the shift that brings the result back to the origin. For a field 200 x 50
  // at 90 degrees, the corner (0, 0) goes to (50, 0) and (200, 50) to (0, 200), which fills a form
  // 50 wide and 200 high. 360 and negative angles take the default branch.
  switch (rotate) {
    case 0:
      matrix = "1 0 0 1 0 0 ";
      break;
    case 90:
      matrix = "0 1 -1 0 " + IntToStr(h) + " 0 ";
      break;
    case 180:
      matrix = "-1 0 0 -1 " + IntToStr(w) + " " + IntToStr(h) + " ";
      break;
    case 270:
      matrix = "0 -1 1 0 0 " + IntToStr(w) + " ";
      break;
    default:
      // A rotation that is no multiple of 90 has no turn that fits the box: /FRM is drawn as it is.
      rotate = 0;
      break;
  }
  // The layers have to be written before /FRM is encoded, as its content is the list of layers to
  // draw.
  layers_.SaveToPdfStream(*frmStream, layerBox, fontManager, objectManager);
  frmStream->SetDecoded();
  frmStream->EncodeStream();

  if (rotate != 0)
    stream.DecodedData().WriteString("q\r\n" + matrix + "cm/FRM Do\r\nQ\r\n");
  else
    stream.DecodedData().WriteString("/FRM Do\r\n");
  MakeFormXObjectDictionary(stream, formBox, objectManager, fontManager, std::move(xobjects));
  stream.SetDecoded();
  stream.EncodeStream();
  // From here on AppearanceStream reports the stream just written. A reference left from
  // Initialize would take precedence, so it is dropped. The stream is not owned and must outlive
  // its use through this object.
  streamReference_.reset();
  directStream_ = &stream;
}
