#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Parent fields followed at most when an entry is inherited, and fields walked at most in one form.
constexpr int kMaxAppearanceParentDepth = 64;
constexpr size_t kMaxAppearanceFields = 1 << 20;
// Field flags.
constexpr int32_t kFlagMultiline = 1 << 12, kFlagPassword = 1 << 13, kFlagCombo = 1 << 17,
                  kFlagComb = 1 << 24;
// Space between the box and the text, and the size of a font whose default appearance says 0.
constexpr double kFieldTextPadding = 2;
constexpr double kFieldAutoSizeLimit = 12;
// The smallest size a single line of automatic size shrinks to so that it fits its box: a longer text
// runs out of the box, where it is not drawn.
constexpr double kFieldAutoSizeFloor = 4;
// The share of the size between two lines, and the colour under a chosen item of a list.
constexpr double kFieldLineLeading = 1.15;
constexpr const char* kFieldSelectionColour = "0.6 0.75 0.85 rg";

// The entry of the widget, else of the nearest parent field that has it.
TPdfBaseObject* InheritedEntry(const TPdfDictionary& widget, std::string_view key) {
  const TPdfDictionary* node = &widget;
  for (int depth = 0; node && depth < kMaxAppearanceParentDepth; ++depth) {
    if (TPdfBaseObject* value = node->LookupAndResolve(key)) return value;
    TPdfDictionary* parent = nullptr;
    if (!node->LookupDictionary("Parent", parent) || parent == node) break;
    node = parent;
  }
  return nullptr;
}

}  // namespace

std::string InheritedFieldName(const TPdfDictionary& widget, std::string_view key) {
  const TPdfBaseObject* value = InheritedEntry(widget, key);
  return value && value->ObjectType() == otName ? static_cast<const TPdfName*>(value)->Name() : std::string();
}

bool WidgetHasNormalAppearance(const TPdfDictionary& widget) {
  TPdfDictionary* appearance = nullptr;
  if (!widget.LookupDictionary("AP", appearance)) return false;
  const TPdfBaseObject* normal = appearance->LookupAndResolve("N");
  return normal && (normal->ObjectType() == otStream || normal->ObjectType() == otDictionary);
}

namespace {

int32_t InheritedInteger(const TPdfDictionary& widget, std::string_view key) {
  const TPdfBaseObject* value = InheritedEntry(widget, key);
  return value && value->ObjectType() == otNumber ? static_cast<const TPdfNumber*>(value)->AsInteger() : 0;
}

std::string FieldText(const TPdfBaseObject* value) {
  value = ResolvedObject(value);
  if (value && value->ObjectType() == otString) return static_cast<const TPdfString*>(value)->TextAsUnicode();
  if (value && value->ObjectType() == otName) return static_cast<const TPdfName*>(value)->Name();
  return {};
}

std::string FieldNumber(double value) {
  if (std::abs(value) < 0.0005) return "0";
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
  std::string text(buffer, end);
  while (text.back() == '0')
    text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// A colour array of /MK as a fill ("rg") or stroke operator; empty for no colour.
std::string ColourOperator(const TPdfBaseObject* value, bool stroke) {
  value = ResolvedObject(value);
  if (!value || value->ObjectType() != otArray) return {};
  const auto& components = static_cast<const TPdfArray&>(*value);
  std::string text;
  for (int32_t i = 0; i < components.Count(); ++i) {
    double component = 0;
    if (!components.GetDoubleValue(i, component)) return {};
    text += FieldNumber(component) + " ";
  }
  switch (components.Count()) {
    case 1:
      return text + (stroke ? "G" : "g");
    case 3:
      return text + (stroke ? "RG" : "rg");
    case 4:
      return text + (stroke ? "K" : "k");
    default:
      return {};
  }
}

// The font the default appearance sets, with its size and the rest of the appearance text.
struct TAppearanceFont {
  std::string Name;
  double Size = 0;
  std::vector<std::string> Tokens;  // the default appearance, "Tf" and its operands taken out
};

TAppearanceFont ParseDefaultAppearance(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream words(text);
  for (std::string word; words >> word;)
    tokens.push_back(word);
  TAppearanceFont font;
  for (size_t i = tokens.size(); i-- > 2;)
    if (tokens[i] == "Tf") {
      font.Name = tokens[i - 2].starts_with('/') ? tokens[i - 2].substr(1) : tokens[i - 2];
      std::from_chars(tokens[i - 1].data(), tokens[i - 1].data() + tokens[i - 1].size(), font.Size);
      tokens.erase(tokens.begin() + ptrdiff_t(i - 2), tokens.begin() + ptrdiff_t(i + 1));
      break;
    }
  font.Tokens = std::move(tokens);
  return font;
}

// Whether a character is one a field's text draws (control characters, such as a tab, are not).
bool DrawnCharacter(char32_t ch) {
  return ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) && ch != 0xFEFF;
}

// Whether the code page (which Latin fonts of forms use) has the character.
bool InCodePage(char32_t ch) {
  if (ch >= 0xD800 && ch <= 0xDFFF) return false;
  std::string utf8;
  AppendUtf8(utf8, ch);
  bool lossless = true;
  return Utf8ToCodePage(utf8, &lossless).size() == 1 && lossless;
}

// The font a field's text is drawn in and what drawing text in it takes: a simple font of the form's
// resources (one byte per character, in the code page) or a Type 0 font of an installed face (two-byte
// glyph indices); the code of each character and its width.
class TFieldFont {
 public:
  // estimating: a character the font cannot show counts at the average width (what another font that
  // has it may take).
  explicit TFieldFont(const TPdfDictionary* font, bool estimating = false) : estimating_(estimating) {
    if (!font) return;
    TPdfArray* widths = nullptr;
    if (font->LookupArray("Widths", widths)) {
      font->LookupInteger("FirstChar", firstChar_);
      for (int32_t i = 0; i < widths->Count(); ++i) {
        double width = 0;
        widths->GetDoubleValue(i, width);
        widths_.push_back(width);
      }
    }
  }
  explicit TFieldFont(const TType0FontSubset& subset)
      : glyphs_(&subset.Glyphs), glyphWidths_(&subset.Widths) {}

  // Appends the code of a character drawn; false (nothing appended) for one the font cannot show.
  bool AppendCode(char32_t ch, std::string& into) const {
    if (glyphs_) {
      const auto found = glyphs_->find(ch);
      if (found == glyphs_->end()) return false;
      into += char(found->second >> 8);
      into += char(found->second & 0xFF);
      return true;
    }
    const int32_t byte = CodePageByte(ch);
    if (byte < 0) return false;
    into += char(byte);
    return true;
  }

  // The width of a character drawn in thousandths of the size; 0 for one the font cannot show.
  double Width(char32_t ch) const {
    if (glyphs_) {
      const auto found = glyphs_->find(ch);
      if (found == glyphs_->end()) return 0;
      const auto width = glyphWidths_->find(found->second);
      return width != glyphWidths_->end() ? width->second : kAverageWidth;
    }
    const int32_t byte = CodePageByte(ch);
    if (byte < 0) return estimating_ ? kAverageWidth : 0;
    const int32_t index = byte - firstChar_;
    return index >= 0 && size_t(index) < widths_.size() && widths_[size_t(index)] > 0 ? widths_[size_t(index)]
                                                                                      : kAverageWidth;
  }
  // The width of the characters of a text that a field draws.
  double Width(std::string_view utf8) const {
    double total = 0;
    for (size_t pos = 0; pos < utf8.size();)
      if (const char32_t ch = NextUtf8Char(utf8, pos); DrawnCharacter(ch)) total += Width(ch);
    return total;
  }

 private:
  // The byte of the code page for the character, -1 for none; each character looked up once.
  int32_t CodePageByte(char32_t ch) const {
    if (ch < 0x80) return int32_t(ch);
    if (const auto found = codePage_.find(ch); found != codePage_.end()) return found->second;
    int32_t byte = -1;
    if (InCodePage(ch)) {
      std::string utf8Char;
      AppendUtf8(utf8Char, ch);
      byte = uint8_t(Utf8ToCodePage(utf8Char)[0]);
    }
    codePage_.emplace(ch, byte);
    return byte;
  }

  static constexpr double kAverageWidth = 556;
  bool estimating_ = false;
  int32_t firstChar_ = 0;
  std::vector<double> widths_;
  const std::map<char32_t, uint16_t>* glyphs_ = nullptr;
  const std::map<uint16_t, int32_t>* glyphWidths_ = nullptr;
  mutable std::unordered_map<char32_t, int32_t> codePage_;
};

// The part of a line of text that shows in a box of that width (widened by the margin on either side):
// the bytes of the line from First to Last, and where the first of their characters starts. Found by walking
// the line once (twice when it is centred or right-justified, to learn its width), without keeping anything
// per character.
struct TLineWindow {
  size_t First = 0, Last = 0;
  double X = 0;
};

TLineWindow VisibleWindow(std::string_view utf8, const TFieldFont& font, double size, int32_t quadding,
                          double width, double padding, double margin) {
  const double scale = size / 1000;
  double x = padding;
  if (quadding == 1 || quadding == 2) {
    const double textWidth = font.Width(utf8) * scale;
    x = quadding == 1 ? (width - textWidth) / 2 : width - padding - textWidth;
  }
  TLineWindow window{utf8.size(), utf8.size(), x};
  for (size_t pos = 0; pos < utf8.size();) {
    const size_t at = pos;
    const char32_t ch = NextUtf8Char(utf8, pos);
    if (!DrawnCharacter(ch)) continue;
    if (x >= width + margin) {
      window.Last = at;
      break;
    }
    const double advance = font.Width(ch) * scale;
    if (window.First == utf8.size() && x + advance > -margin) {
      window.First = at;
      window.X = x;
    }
    x += advance;
  }
  if (window.First > window.Last) window.First = window.Last;
  return window;
}

std::string FieldStringOperand(std::string_view bytes) {
  std::string text = "(";
  for (const char c : bytes) {
    const auto byte = uint8_t(c);
    if (c == '(' || c == ')' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", byte);
      text += octal;
    } else {
      text += c;
    }
  }
  return text + ")";
}

// The options of a choice field: what each shows and the value it stands for.
struct TChoiceOption {
  std::string Shown, Value;
};

std::vector<TChoiceOption> ChoiceOptions(const TPdfDictionary& widget) {
  std::vector<TChoiceOption> options;
  const TPdfBaseObject* list = InheritedEntry(widget, "Opt");
  if (!list || list->ObjectType() != otArray) return options;
  const auto& items = static_cast<const TPdfArray&>(*list);
  for (int32_t i = 0; i < items.Count(); ++i) {
    const TPdfBaseObject* item = ResolvedObject(items.Items(i));
    TPdfArray* pair = nullptr;
    if (items.GetArrayValue(i, pair) && pair->Count() >= 2)
      options.push_back({FieldText(pair->Items(1)), FieldText(pair->Items(0))});
    else if (item)
      options.push_back({FieldText(item), FieldText(item)});
  }
  return options;
}

// The values the field holds: one text, or the texts of an array.
std::vector<std::string> FieldValues(const TPdfDictionary& widget) {
  std::vector<std::string> values;
  const TPdfBaseObject* value = InheritedEntry(widget, "V");
  if (value && value->ObjectType() == otArray) {
    const auto& items = static_cast<const TPdfArray&>(*value);
    for (int32_t i = 0; i < items.Count(); ++i)
      values.push_back(FieldText(items.Items(i)));
  } else if (value) {
    values.push_back(FieldText(value));
  }
  return values;
}

// The first `most` lines of a text (CR, LF or CR LF ends one).
std::vector<std::string> FieldLines(std::string_view text, size_t most) {
  std::vector<std::string> lines;
  for (size_t start = 0; lines.size() < most;) {
    const size_t end = text.find_first_of("\r\n", start);
    lines.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// The font resource the appearance draws with: the one the default appearance names, found in the
// widget's, the fields' or the form's resources; a simple font only, since the text is written in
// single bytes. Helvetica stands in where there is none.
const TPdfBaseObject* FindFontEntry(const TPdfDictionary& widget, const TPdfDictionary* resources,
                                    const std::string& name) {
  if (name.empty()) return nullptr;
  std::vector<const TPdfDictionary*> places;
  const TPdfDictionary* node = &widget;
  for (int depth = 0; node && depth < kMaxAppearanceParentDepth; ++depth) {
    if (TPdfDictionary* own = nullptr; node->LookupDictionary("DR", own)) places.push_back(own);
    TPdfDictionary* parent = nullptr;
    if (!node->LookupDictionary("Parent", parent) || parent == node) break;
    node = parent;
  }
  if (resources) places.push_back(resources);
  for (const TPdfDictionary* place : places) {
    TPdfDictionary* fonts = nullptr;
    if (!place->LookupDictionary("Font", fonts)) continue;
    const TPdfBaseObject* entry = fonts->Lookup(name);
    const TPdfDictionary* font = DictionaryOf(entry);
    std::string subtype;
    if (font && font->LookupName("Subtype", subtype) &&
        (subtype == "Type1" || subtype == "TrueType" || subtype == "MMType1"))
      return entry;
  }
  return nullptr;
}

// Searches for an installed face with the characters of field values, at most, in one form: each
// reads a few font files.
constexpr size_t kMaxFaceSearches = 16;
// Field flags of buttons.
constexpr int32_t kFlagRadio = 1 << 15, kFlagPushButton = 1 << 16;
// The ZapfDingbats characters of a check box's and a radio button's mark when /MK /CA gives none: a
// check and a filled circle.
constexpr char kCheckMark = '4', kRadioMark = 'l';
// The share of the box a mark of automatic size fills, and the width of a ZapfDingbats mark in
// thousandths of its size (the marks of /MK /CA are about as wide as high).
constexpr double kMarkShareOfBox = 0.8, kMarkWidth = 800;

// The widget's box as width and height; false without a box that has an area.
bool WidgetBox(const TPdfDictionary& widget, double& width, double& height) {
  TPdfRect box;
  if (!widget.LookupRect("Rect", box)) return false;
  width = std::abs(box.Right - box.Left);
  height = std::abs(box.Bottom - box.Top);
  return width > 0 && height > 0;
}

// The default appearance that applies to the widget: its own or its fields', else the form's.
std::string WidgetDefaultAppearance(const TPdfDictionary& widget, std::string_view defaultAppearance) {
  if (const TPdfBaseObject* own = InheritedEntry(widget, "DA"); own && own->ObjectType() == otString)
    return static_cast<const TPdfString*>(own)->Text();
  return std::string(defaultAppearance);
}

// The background and border /MK asks for, as content of a box of that size.
std::string BoxDecoration(const TPdfDictionary& widget, double width, double height) {
  TPdfDictionary* look = nullptr;
  if (!widget.LookupDictionary("MK", look)) return {};
  std::string content;
  if (const std::string fill = ColourOperator(look->LookupAndResolve("BG"), false); !fill.empty())
    content += fill + " 0 0 " + FieldNumber(width) + " " + FieldNumber(height) + " re f\n";
  if (const std::string stroke = ColourOperator(look->LookupAndResolve("BC"), true); !stroke.empty()) {
    double lineWidth = 1;
    if (TPdfDictionary* style = nullptr; widget.LookupDictionary("BS", style))
      style->LookupReal("W", lineWidth);
    if (lineWidth > 0)
      content += stroke + " " + FieldNumber(lineWidth) + " w " + FieldNumber(lineWidth / 2) + " " +
                 FieldNumber(lineWidth / 2) + " " + FieldNumber(width - lineWidth) + " " +
                 FieldNumber(height - lineWidth) + " re S\n";
  }
  return content;
}

// A form XObject of the box's size drawing the content with one font resource, registered with the
// object manager.
std::unique_ptr<TPdfReference> AppearanceForm(TPdfObjectManager& objectManager, const std::string& content,
                                              double width, double height, const std::string& fontName,
                                              std::unique_ptr<TPdfBaseObject> font) {
  std::unique_ptr<TPdfStream> stream = FlateStream(std::vector<uint8_t>(content.begin(), content.end()));
  TPdfDictionary& dictionary = *stream->Dictionary();
  dictionary.AddName("Type", "XObject");
  dictionary.AddName("Subtype", "Form");
  dictionary.AddRect("BBox", TPdfRect{0, height, width, 0});
  TPdfDictionary* resources = dictionary.AddDictionary("Resources");
  if (font) resources->AddDictionary("Font")->Add(fontName, std::move(font));
  return objectManager.AddObjectRef(std::move(stream));
}

// The widget's /AP, made when missing or not a dictionary.
TPdfDictionary& AppearanceDictionary(TPdfDictionary& widget) {
  TPdfDictionary* appearance = nullptr;
  if (!widget.LookupDictionary("AP", appearance)) appearance = widget.AddDictionary("AP");
  return *appearance;
}

// What a text or choice field shows, worked out before anything is drawn: the lines of its value (or of
// its options), the ones chosen, and the font its default appearance names.
struct TFieldText {
  TPdfDictionary* Widget = nullptr;
  std::string Kind;
  int32_t Flags = 0;
  double Width = 0, Height = 0;
  TAppearanceFont Font;
  const TPdfBaseObject* FontEntry = nullptr;  // nullptr: Helvetica stands in
  std::vector<std::string> Lines;
  std::vector<bool> Chosen;
  bool List = false, Multiline = false;
  // The characters drawn, each once; when the simple font's encoding lacks one of them, the text is
  // drawn in a Type 0 font.
  std::u32string Characters;
  bool NeedsType0 = false;
};

// The size the text is drawn in: the default appearance's; where that says 0, one that fits the box,
// a single line also by its width in the font given, down to kFieldAutoSizeFloor.
double FieldTextSize(const TFieldText& plan, const TFieldFont& metrics) {
  if (plan.Font.Size > 0) return plan.Font.Size;
  if (plan.Multiline) return kFieldAutoSizeLimit;
  double size =
      std::clamp((plan.Height - 2 * kFieldTextPadding) / kFieldLineLeading, 1.0, kFieldAutoSizeLimit);
  if (const double textWidth = plan.Lines.empty() ? 0 : metrics.Width(plan.Lines.front()); textWidth > 0)
    size = std::min(size,
                    std::max((plan.Width - 2 * kFieldTextPadding) * 1000 / textWidth, kFieldAutoSizeFloor));
  return size;
}

// The lines of text a box of that height shows at that size: those whose baseline lies above the
// box's foot by less than the size.
size_t VisibleLineCount(double height, double size) {
  const double lines = (height - kFieldTextPadding + size * 0.2) / (size * kFieldLineLeading);
  return lines >= 0 && lines < double(kMaxAppearanceFields) ? size_t(lines) + 1 : kMaxAppearanceFields;
}

// Whether the field's text is drawn in cells, one character each: a comb field of MaxLen cells.
int32_t CombCells(const TFieldText& plan) {
  const int32_t maxLength = InheritedInteger(*plan.Widget, "MaxLen");
  return plan.Kind == "Tx" && (plan.Flags & kFlagComb) && !plan.Multiline && maxLength > 0 ? maxLength : 0;
}

int32_t FieldQuadding(const TPdfDictionary& widget) {
  const TPdfBaseObject* q = InheritedEntry(widget, "Q");
  return q && q->ObjectType() == otNumber ? static_cast<const TPdfNumber*>(q)->AsInteger() : 0;
}

// False for fields that are not text or choice fields, and for a widget without a box.
bool PlanFieldText(TPdfDictionary& widget, const TPdfDictionary* resources,
                   std::string_view defaultAppearance, TFieldText& plan) {
  plan.Kind = InheritedFieldName(widget, "FT");
  if (plan.Kind != "Tx" && plan.Kind != "Ch") return false;
  if (!WidgetBox(widget, plan.Width, plan.Height)) return false;
  plan.Widget = &widget;
  plan.Flags = InheritedInteger(widget, "Ff");
  plan.Font = ParseDefaultAppearance(WidgetDefaultAppearance(widget, defaultAppearance));
  plan.FontEntry = FindFontEntry(widget, resources, plan.Font.Name);

  std::vector<std::string> values = FieldValues(widget);
  plan.List = plan.Kind == "Ch" && !(plan.Flags & kFlagCombo);
  if (plan.List) {
    const int32_t top = std::max(InheritedInteger(widget, "TI"), 0);
    std::unordered_set<int32_t> indices;
    if (const TPdfBaseObject* marked = InheritedEntry(widget, "I"); marked && marked->ObjectType() == otArray)
      for (int32_t i = 0; i < static_cast<const TPdfArray*>(marked)->Count(); ++i)
        if (int32_t index = 0; static_cast<const TPdfArray*>(marked)->GetIntValue(i, index))
          indices.insert(index);
    const std::vector<TChoiceOption> options = ChoiceOptions(widget);
    for (int32_t i = top; i < int32_t(options.size()); ++i) {
      plan.Lines.push_back(options[size_t(i)].Shown);
      plan.Chosen.push_back(indices.contains(i) || std::find(values.begin(), values.end(),
                                                             options[size_t(i)].Value) != values.end());
    }
  } else if (!(plan.Flags & kFlagPassword) && !values.empty()) {
    std::string shown = std::move(values.front());
    if (plan.Kind == "Ch")
      for (const TChoiceOption& option : ChoiceOptions(widget))
        if (option.Value == shown) {
          shown = option.Shown;
          break;
        }
    if (plan.Kind == "Tx" && (plan.Flags & kFlagMultiline))
      plan.Lines = FieldLines(shown, kMaxAppearanceFields);
    else
      plan.Lines.push_back(std::move(shown));
  }
  plan.Multiline = plan.List || (plan.Kind == "Tx" && (plan.Flags & kFlagMultiline));
  // Only what shows in the box is drawn: the lines that fit its height, and of each the characters that
  // fit its width. The simple font tells the widths here; a Type 0 font drawn instead has widths of its
  // own, so a box's width on either side is taken in as well.
  const TFieldFont simple(DictionaryOf(plan.FontEntry), true);
  const double size = FieldTextSize(plan, simple);
  if (plan.Multiline && plan.Lines.size() > VisibleLineCount(plan.Height, size)) {
    plan.Lines.resize(VisibleLineCount(plan.Height, size));
    if (plan.Chosen.size() > plan.Lines.size()) plan.Chosen.resize(plan.Lines.size());
  }
  const int32_t cells = CombCells(plan);
  std::set<char32_t> characters;
  for (const std::string& line : plan.Lines) {
    TLineWindow window{0, line.size(), 0};
    if (!cells)
      window =
          VisibleWindow(line, simple, size, FieldQuadding(widget), plan.Width, kFieldTextPadding, plan.Width);
    int32_t taken = 0;
    for (size_t pos = window.First; pos < window.Last && (!cells || taken < cells);)
      if (const char32_t ch = NextUtf8Char(line, pos); DrawnCharacter(ch)) {
        ++taken;
        if (characters.insert(ch).second) plan.NeedsType0 = plan.NeedsType0 || !InCodePage(ch);
      }
  }
  plan.Characters.assign(characters.begin(), characters.end());
  return true;
}

// The base font of the font the field names, for finding an installed face like it.
std::string PlannedBaseFont(const TFieldText& plan) {
  std::string name = "Helvetica";
  if (const TPdfDictionary* font = DictionaryOf(plan.FontEntry)) font->LookupName("BaseFont", name);
  return name;
}

// Draws the field's text in the font given (a Type 0 font: `type0`, else the simple font of the plan).
void DrawFieldText(TPdfObjectManager& objectManager, const TFieldText& plan, const TType0FontSubset* type0) {
  TAppearanceFont font = plan.Font;
  std::unique_ptr<TPdfBaseObject> fontResource;
  std::optional<TFieldFont> metrics;
  if (type0) {
    fontResource = type0->FontRef->Clone();
    font.Name = "FU0";
    metrics.emplace(*type0);
  } else if (plan.FontEntry) {
    fontResource = plan.FontEntry->Clone();
    metrics.emplace(DictionaryOf(plan.FontEntry));
  } else {
    auto helvetica = std::make_unique<TPdfDictionary>();
    helvetica->AddName("Type", "Font");
    helvetica->AddName("Subtype", "Type1");
    helvetica->AddName("BaseFont", "Helvetica");
    helvetica->AddName("Encoding", "WinAnsiEncoding");
    fontResource = std::move(helvetica);
    font.Name = "Helv";
    metrics.emplace(nullptr);
  }
  const double width = plan.Width, height = plan.Height;
  const double size = FieldTextSize(plan, *metrics);

  std::string content = "/Tx BMC\nq\n" + BoxDecoration(*plan.Widget, width, height);
  content += "1 1 " + FieldNumber(std::max(width - 2, 0.0)) + " " + FieldNumber(std::max(height - 2, 0.0)) +
             " re W n\n";
  const double leading = size * kFieldLineLeading;
  if (plan.List)
    for (size_t i = 0; i < plan.Chosen.size(); ++i)
      if (plan.Chosen[i])
        content += std::string(kFieldSelectionColour) + " 1 " +
                   FieldNumber(height - 1 - leading * double(i + 1)) + " " + FieldNumber(width - 2) + " " +
                   FieldNumber(leading) + " re f\n";

  const int32_t quadding = FieldQuadding(*plan.Widget);
  const int32_t cells = CombCells(plan);
  // What each line shows, as text operators: only the characters in the box are encoded.
  std::string shown;
  for (size_t i = 0; i < plan.Lines.size(); ++i) {
    const std::string& line = plan.Lines[i];
    // Single lines sit in the middle of the box; several go down from its top.
    const double baseline = plan.Multiline ? height - kFieldTextPadding - leading * double(i) - size * 0.8
                                           : height / 2 - size * 0.35;
    if (plan.Multiline && baseline < -size) break;
    if (cells) {
      const double cell = width / cells;
      int32_t c = 0;
      for (size_t pos = 0; pos < line.size() && c < cells;) {
        std::string code;
        const char32_t ch = NextUtf8Char(line, pos);
        if (!DrawnCharacter(ch) || !metrics->AppendCode(ch, code)) continue;
        const double x = cell * (double(c++) + 0.5) - metrics->Width(ch) * size / 2000;
        shown += "1 0 0 1 " + FieldNumber(x) + " " + FieldNumber(baseline) + " Tm " +
                 FieldStringOperand(code) + " Tj\n";
      }
      continue;
    }
    const TLineWindow window = VisibleWindow(line, *metrics, size, quadding, width, kFieldTextPadding, 0);
    std::string bytes;
    for (size_t pos = window.First; pos < window.Last;)
      if (const char32_t ch = NextUtf8Char(line, pos); DrawnCharacter(ch)) metrics->AppendCode(ch, bytes);
    if (bytes.empty()) continue;
    shown += "1 0 0 1 " + FieldNumber(window.X) + " " + FieldNumber(baseline) + " Tm " +
             FieldStringOperand(bytes) + " Tj\n";
  }
  if (!shown.empty()) {
    content += "BT\n";
    for (const std::string& token : font.Tokens)
      content += token + " ";
    content += "/" + font.Name + " " + FieldNumber(size) + " Tf\n" + shown + "ET\n";
  }
  content += "Q\nEMC\n";

  TPdfDictionary& appearance = AppearanceDictionary(*plan.Widget);
  appearance.Add("N",
                 AppearanceForm(objectManager, content, width, height, font.Name, std::move(fontResource)));
  appearance.SetModified(true);
  plan.Widget->SetModified(true);
}

// The mark of a checked check box or chosen radio button: the /MK character in ZapfDingbats, in the
// colour of the default appearance, over the box's background.
std::unique_ptr<TPdfReference> DrawButtonMark(TPdfObjectManager& objectManager, const TPdfDictionary& widget,
                                              const TPdfDictionary* resources,
                                              std::string_view defaultAppearance, bool radio, double width,
                                              double height) {
  std::string mark(1, radio ? kRadioMark : kCheckMark);
  if (TPdfDictionary* look = nullptr; widget.LookupDictionary("MK", look))
    if (std::string caption; look->LookupUnicodeString("CA", caption) && !caption.empty())
      mark = caption.substr(0, 1);
  TAppearanceFont font = ParseDefaultAppearance(WidgetDefaultAppearance(widget, defaultAppearance));
  const double size =
      font.Size > 0 ? font.Size : std::min(height, width * 1000 / kMarkWidth) * kMarkShareOfBox;
  std::unique_ptr<TPdfBaseObject> fontResource;
  const TPdfBaseObject* entry = FindFontEntry(widget, resources, "ZaDb");
  std::string baseFont;
  if (const TPdfDictionary* found = DictionaryOf(entry);
      found && found->LookupName("BaseFont", baseFont) && baseFont == "ZapfDingbats") {
    fontResource = entry->Clone();
  } else {
    auto dingbats = std::make_unique<TPdfDictionary>();
    dingbats->AddName("Type", "Font");
    dingbats->AddName("Subtype", "Type1");
    dingbats->AddName("BaseFont", "ZapfDingbats");
    fontResource = std::move(dingbats);
  }
  std::string content = "q\n" + BoxDecoration(widget, width, height) + "BT\n";
  for (const std::string& token : font.Tokens)
    content += token + " ";
  content += "/ZaDb " + FieldNumber(size) + " Tf " + FieldNumber((width - size * kMarkWidth / 1000) / 2) +
             " " + FieldNumber((height - size * 0.7) / 2) + " Td " + FieldStringOperand(mark) +
             " Tj\nET\nQ\n";
  return AppearanceForm(objectManager, content, width, height, "ZaDb", std::move(fontResource));
}

// Gives a check box or radio button the state its field's value selects (without an object manager
// only tells whether it can). False where that cannot be shown: a radio button without a drawing of its
// chosen state (its export value is not known), a widget without a box that has no drawing.
bool RebuildButtonState(TPdfObjectManager* objectManager, TPdfDictionary& widget,
                        const TPdfDictionary* resources, std::string_view defaultAppearance, bool radio) {
  const std::string value = FieldText(InheritedEntry(widget, "V"));
  const bool off = value.empty() || value == "Off";
  // The state of the widget that shows it chosen: its drawing's state that is not Off.
  TPdfDictionary* states = nullptr;
  std::string onState;
  if (TPdfDictionary* appearance = nullptr;
      widget.LookupDictionary("AP", appearance) && appearance->LookupDictionary("N", states))
    for (const TPdfDictionary::TEntry& entry : states->Entries())
      if (entry.Key != "Off") {
        onState = entry.Key;
        break;
      }
  bool on = !onState.empty() && value == onState;
  if (onState.empty() && !off) {
    // A check box without a drawing of its checked state is checked by its value.
    if (radio) return false;
    onState = value;
    on = true;
  }
  if (on && (!states || !states->LookupAndResolve(onState) ||
             states->LookupAndResolve(onState)->ObjectType() != otStream)) {
    double width = 0, height = 0;
    if (!WidgetBox(widget, width, height)) return WidgetHasNormalAppearance(widget);
    if (!objectManager) return true;
    TPdfDictionary& appearance = AppearanceDictionary(widget);
    if (!appearance.LookupDictionary("N", states)) states = appearance.AddDictionary("N");
    states->Add(onState,
                DrawButtonMark(*objectManager, widget, resources, defaultAppearance, radio, width, height));
    states->SetModified(true);
    appearance.SetModified(true);
  }
  const std::string shown = on ? onState : "Off";
  if (std::string current; objectManager && (!widget.LookupName("AS", current) || current != shown)) {
    widget.AddName("AS", shown);
    widget.SetModified(true);
  }
  return true;
}

// RebuildFieldAppearances; without an object manager nothing is drawn or changed, and the widgets that
// it would leave are found.
std::vector<TUndrawnField> RedrawFields(TPdfObjectManager* objectManager, IFontManager* fonts,
                                        const TPdfArray& fields, const TPdfDictionary* resources,
                                        std::string_view defaultAppearance,
                                        std::span<TPdfDictionary* const> more) {
  std::vector<TUndrawnField> undrawn;
  // The widgets: terminal fields, each once.
  std::vector<TPdfDictionary*> widgets;
  std::unordered_set<const TPdfDictionary*> seen;
  std::vector<TPdfDictionary*> stack;
  for (int32_t i = fields.Count(); i-- > 0;)
    if (TPdfDictionary* field = DictionaryOf(fields.Items(i))) stack.push_back(field);
  while (!stack.empty() && seen.size() < kMaxAppearanceFields) {
    TPdfDictionary* field = stack.back();
    stack.pop_back();
    if (!seen.insert(field).second) continue;
    TPdfArray* kids = nullptr;
    if (field->LookupArray("Kids", kids) && kids->Count() > 0) {
      for (int32_t i = kids->Count(); i-- > 0;)
        if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) stack.push_back(kid);
      continue;
    }
    widgets.push_back(field);
  }
  // Widgets found elsewhere (on the pages) that the walk of the fields did not reach as widgets (a widget
  // whose /Kids names itself is reached as a field with kids).
  std::unordered_set<const TPdfDictionary*> listed(widgets.begin(), widgets.end());
  for (TPdfDictionary* widget : more)
    if (widget && widgets.size() < kMaxAppearanceFields && listed.insert(widget).second)
      widgets.push_back(widget);

  std::vector<TFieldText> texts;
  for (TPdfDictionary* widget : widgets) {
    const std::string kind = InheritedFieldName(*widget, "FT");
    const int32_t flags = InheritedInteger(*widget, "Ff");
    bool drawn = false;
    if (kind == "Tx" || kind == "Ch") {
      TFieldText plan;
      if (PlanFieldText(*widget, resources, defaultAppearance, plan)) {
        texts.push_back(std::move(plan));
        continue;
      }
    } else if (kind == "Btn" && !(flags & kFlagPushButton)) {
      drawn = RebuildButtonState(objectManager, *widget, resources, defaultAppearance, flags & kFlagRadio);
    }
    // Push buttons and signature fields show no value: their drawings stay.
    if (!drawn && !WidgetHasNormalAppearance(*widget)) undrawn.push_back({widget, false});
  }

  // Text outside the code page is drawn in one Type 0 font for all such fields, of a face that has
  // every character; failing that, each field in a face of its own.
  std::shared_ptr<IFontManager> ownFonts;
  size_t searches = 0;
  const auto type0Font = [&](const std::string& baseFont, const std::u32string& characters,
                             TType0FontSubset& subset) {
    if (++searches > kMaxFaceSearches) return false;
    const std::string face = InstalledFaceWithCharacters(baseFont, characters);
    if (face.empty()) return false;
    if (!objectManager) return true;
    if (!fonts) {
      if (!ownFonts) ownFonts = CreateFontManager();
      fonts = ownFonts.get();
    }
    return fonts->CreateType0TrueTypeSubset(*objectManager, face, characters, subset) &&
           subset.Glyphs.size() == characters.size();
  };
  std::set<char32_t> shared;
  std::string sharedBase;
  for (const TFieldText& plan : texts)
    if (plan.NeedsType0) {
      if (sharedBase.empty()) sharedBase = PlannedBaseFont(plan);
      shared.insert(plan.Characters.begin(), plan.Characters.end());
    }
  // Fonts by the characters they were made for; nullptr where no face was found.
  std::map<std::u32string, std::shared_ptr<TType0FontSubset>> made;
  const auto fontFor = [&](const std::string& baseFont, const std::u32string& characters) {
    auto [entry, added] = made.try_emplace(characters);
    if (added) {
      auto font = std::make_shared<TType0FontSubset>();
      if (type0Font(baseFont, characters, *font)) entry->second = std::move(font);
    }
    return entry->second.get();
  };
  const std::u32string all(shared.begin(), shared.end());
  const TType0FontSubset* sharedFont = all.empty() ? nullptr : fontFor(sharedBase, all);
  for (const TFieldText& plan : texts) {
    const TType0FontSubset* font = nullptr;
    if (plan.NeedsType0) {
      font = sharedFont ? sharedFont : fontFor(PlannedBaseFont(plan), plan.Characters);
      if (!font) {
        undrawn.push_back({plan.Widget, true});
        continue;
      }
    }
    if (objectManager) DrawFieldText(*objectManager, plan, font);
  }
  return undrawn;
}

}  // namespace

std::vector<TUndrawnField> RebuildFieldAppearances(TPdfObjectManager& objectManager, IFontManager* fonts,
                                                   const TPdfArray& fields, const TPdfDictionary* resources,
                                                   std::string_view defaultAppearance,
                                                   std::span<TPdfDictionary* const> more) {
  return RedrawFields(&objectManager, fonts, fields, resources, defaultAppearance, more);
}

std::vector<TUndrawnField> UndrawableFields(const TPdfArray& fields, const TPdfDictionary* resources,
                                            std::string_view defaultAppearance,
                                            std::span<TPdfDictionary* const> more) {
  return RedrawFields(nullptr, nullptr, fields, resources, defaultAppearance, more);
}
