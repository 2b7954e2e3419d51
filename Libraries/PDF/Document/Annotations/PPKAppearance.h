// The appearance object of a signature field. For an existing field it finds the field's normal
// appearance stream. For a new field it builds the layered form of signature appearances: the normal
// appearance draws one form XObject /FRM, which draws the layers /n0 to /n4 that were filled: n0 the
// background, border and logo, n2 the graphic, n4 the text lines (n1 and n3 are never made). On a
// rotated page /FRM is turned by the page rotation, so the appearance reads upright on screen.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// The colour value that means "no background".
inline constexpr uint32_t kNoSignatureColor = 0x1FFFFFFF;

// One layer of a signature appearance. Boxes are in the layer's space, Top the upper edge.
class TPdfAnnotationLayer {
 public:
  void AddImage(const TPdfImageData& image, const TRect& box);
  void AddText(const std::vector<std::string>& lines, const TRect& box, const std::string& fontName);
  void AddPostscript(const std::string& fragment, const TRect& box, double proportions);
  void SetBorder(const TRect& box) { border_ = box; }
  void SetBorderColor(uint32_t color) { borderColor_ = color; }
  void SetBorderWidth(double width) { borderWidth_ = width; }
  void SetBackground(const TRect& box, uint32_t color) {
    backgroundRect_ = box;
    backgroundColor_ = color;
  }
  // The content of the layer into the stream (decoded data), with its form-XObject dictionary.
  void SaveToPdfStream(TPdfStream& stream, const TRect& box, const TFontManagerPtr& fontManager,
                       TPdfObjectManager* objectManager);

 private:
  TRect textBox_;
  TRect graphicBox_;
  TRect postscriptBox_;
  TRect border_;
  uint32_t borderColor_ = 0xC0C0C0;
  double borderWidth_ = 0.5;
  std::string postscript_;
  std::vector<std::string> text_;
  std::unique_ptr<TPdfImageData> image_;
  std::string fontName_ = "Helvetica";
  double postscriptProportions_ = 0;
  uint32_t backgroundColor_ = kNoSignatureColor;
  TRect backgroundRect_;
};

// The five layer slots; a slot is filled on first use, an index outside 0..4 is ignored.
class TPdfAppearanceLayerSet {
 public:
  void AddImage(int layer, const TPdfImageData& image, const TRect& box);
  void AddText(int layer, const std::vector<std::string>& lines, const TRect& box,
               const std::string& fontName);
  void AddPostscript(int layer, const std::string& fragment, const TRect& box, double proportions);
  void SetBorder(int layer, const TRect& box);
  void SetBorderColor(int layer, uint32_t color);
  void SetBorderWidth(int layer, double width);
  void SetBackground(int layer, const TRect& box, uint32_t color);
  // Every filled layer as its own Flate stream /n<i>, drawn in order by the set's stream.
  void SaveToPdfStream(TPdfStream& stream, const TRect& box, const TFontManagerPtr& fontManager,
                       TPdfObjectManager* objectManager);

 private:
  TPdfAnnotationLayer* Layer(int layer);
  std::array<std::unique_ptr<TPdfAnnotationLayer>, 5> layers_;
};

class TPdfAppearance {
 public:
  TPdfAppearance();

  // Finds the normal appearance stream in the field's /AP dictionary: /N itself when it is a stream,
  // else, when /N is a dictionary of states, the stream of the state named appearanceState. Nothing
  // else changes; without such a stream the appearance keeps what it had.
  void Initialize(const TPdfDictionary& appearanceDictionary, std::string_view appearanceState);

  // Not owned: it lives in the document. A stream reached through a reference is looked up anew at
  // every call, so a table entry that is reloaded or replaced never leaves a dangling pointer here.
  TPdfStream* AppearanceStream() const;
  // True until content is added.
  bool IsEmpty() const { return isEmpty_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

  void AddImage(int layer, const TPdfImageData* image, const TRect& box);
  void AddText(int layer, const std::vector<std::string>& lines, const TRect& box,
               const std::string& fontName);
  void AddPostscript(int layer, const std::string& fragment, const TRect& box, double proportions);
  void SetBorder(int layer, const TRect& box) { layers_.SetBorder(layer, box); }
  void SetBorderColor(int layer, uint32_t color) { layers_.SetBorderColor(layer, color); }
  void SetBorderWidth(int layer, double width) { layers_.SetBorderWidth(layer, width); }
  void SetBackground(int layer, const TRect& box, uint32_t color) {
    layers_.SetBackground(layer, box, color);
  }

  // Writes the appearance into the stream (a registered indirect object): fieldBox is the field
  // rectangle as drawn on screen, rotatedBox the widget's rectangle in default user space, rotate the
  // page rotation (0, 90, 180 or 270; any other value draws /FRM unturned).
  void SaveToPdfStream(TPdfStream& stream, const TRect& fieldBox, const TRect& rotatedBox, int32_t rotate,
                       const TFontManagerPtr& fontManager, TPdfObjectManager* objectManager);

 private:
  // Where the stream was found: a reference to it, or (for a direct stream) the stream itself.
  std::unique_ptr<TPdfReference> streamReference_;
  TPdfStream* directStream_ = nullptr;
  bool isEmpty_ = true;
  std::shared_ptr<IPdfProgress> progress_;
  TPdfAppearanceLayerSet layers_;
};

// "%.4f" of one colour component (0..255) without the locale.
std::string SignatureColorComponent(uint32_t component);
