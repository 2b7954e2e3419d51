#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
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

std::string InheritedName(const TPdfDictionary& widget, std::string_view key) {
  const TPdfBaseObject* value = InheritedEntry(widget, key);
  return value && value->ObjectType() == otName ? static_cast<const TPdfName*>(value)->Name() : std::string();
}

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

// A simple font of a form's resources and what drawing text in it takes: the bytes of a text in its
// encoding (taken as the code page, which Latin fonts of forms use) and their widths.
class TFieldFont {
 public:
  TFieldFont(const TPdfDictionary* font) : font_(font) {
    if (!font_) return;
    TPdfArray* widths = nullptr;
    if (font_->LookupArray("Widths", widths)) {
      font_->LookupInteger("FirstChar", firstChar_);
      for (int32_t i = 0; i < widths->Count(); ++i) {
        double width = 0;
        widths->GetDoubleValue(i, width);
        widths_.push_back(width);
      }
    }
  }

  // The characters the code page has, each a byte; the others are left out, as readers do when a font
  // has no glyph for them.
  static std::string Encode(std::string_view utf8) {
    std::string bytes;
    for (const char16_t unit : Utf8ToUtf16(utf8)) {
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;
      bool lossless = true;
      const std::string byte = Utf8ToCodePage(Utf16ToUtf8(std::u16string(1, unit)), &lossless);
      if (lossless && byte.size() == 1) bytes += byte;
    }
    return bytes;
  }

  // The width of the bytes in thousandths of the size.
  double Width(std::string_view bytes) const {
    double total = 0;
    for (const char c : bytes) {
      const int32_t index = int32_t(uint8_t(c)) - firstChar_;
      total += index >= 0 && size_t(index) < widths_.size() && widths_[size_t(index)] > 0
                   ? widths_[size_t(index)]
                   : kAverageWidth;
    }
    return total;
  }

 private:
  static constexpr double kAverageWidth = 556;
  const TPdfDictionary* font_;
  int32_t firstChar_ = 0;
  std::vector<double> widths_;
};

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

std::vector<std::string> FieldLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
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

// Content that shows no text and draws no form or picture: a background at most, and an empty
// marked-content pair where an editor left the value to the reader.
bool ShowsNoText(std::string_view content) {
  std::string text(content);
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (word.starts_with('%')) {
      std::string rest;
      std::getline(words, rest);
      continue;
    }
    if (word == "Tj" || word == "TJ" || word == "'" || word == "\"" || word == "Do" || word == "BI" ||
        word.ends_with(")Tj") || word.ends_with("]TJ"))
      return false;
  }
  return true;
}

}  // namespace

bool FieldAppearanceShowsNothing(const TPdfDictionary& widget) {
  TPdfDictionary* appearance = nullptr;
  if (!widget.LookupDictionary("AP", appearance)) return true;
  TPdfBaseObject* normal = appearance->LookupAndResolve("N");
  if (!normal) return true;
  if (normal->ObjectType() != otStream) return normal->ObjectType() != otDictionary;
  try {
    const TMemoryStream& content = static_cast<TPdfStream*>(normal)->DecodedStream();
    const std::span<const uint8_t> bytes = content.View();
    return ShowsNoText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const Exception&) {
    // Content that cannot be read is left as it is.
    return false;
  }
}

bool BuildFieldAppearance(TPdfObjectManager& objectManager, TPdfDictionary& widget,
                          const TPdfDictionary* resources, std::string_view defaultAppearance) {
  const std::string kind = InheritedName(widget, "FT");
  if (kind != "Tx" && kind != "Ch") return false;
  TPdfRect box;
  if (!widget.LookupRect("Rect", box)) return false;
  const double width = std::abs(box.Right - box.Left), height = std::abs(box.Bottom - box.Top);
  if (!(width > 0) || !(height > 0)) return false;
  const int32_t flags = InheritedInteger(widget, "Ff");

  std::string appearanceText(defaultAppearance);
  if (const TPdfBaseObject* own = InheritedEntry(widget, "DA"); own && own->ObjectType() == otString)
    appearanceText = static_cast<const TPdfString*>(own)->Text();
  TAppearanceFont font = ParseDefaultAppearance(appearanceText);
  const TPdfBaseObject* fontEntry = FindFontEntry(widget, resources, font.Name);
  std::unique_ptr<TPdfBaseObject> fontResource;
  if (fontEntry) {
    fontResource = fontEntry->Clone();
  } else {
    auto helvetica = std::make_unique<TPdfDictionary>();
    helvetica->AddName("Type", "Font");
    helvetica->AddName("Subtype", "Type1");
    helvetica->AddName("BaseFont", "Helvetica");
    helvetica->AddName("Encoding", "WinAnsiEncoding");
    fontResource = std::move(helvetica);
    font.Name = "Helv";
  }
  const TFieldFont metrics(DictionaryOf(fontEntry));

  // What the field shows, line by line, with the lines that are chosen (list boxes).
  std::vector<std::string> lines;
  std::vector<bool> chosen;
  const std::vector<std::string> values = FieldValues(widget);
  const bool list = kind == "Ch" && !(flags & kFlagCombo);
  if (list) {
    const int32_t top = std::max(InheritedInteger(widget, "TI"), 0);
    std::unordered_set<int32_t> indices;
    if (const TPdfBaseObject* marked = InheritedEntry(widget, "I"); marked && marked->ObjectType() == otArray)
      for (int32_t i = 0; i < static_cast<const TPdfArray*>(marked)->Count(); ++i)
        if (int32_t index = 0; static_cast<const TPdfArray*>(marked)->GetIntValue(i, index))
          indices.insert(index);
    const std::vector<TChoiceOption> options = ChoiceOptions(widget);
    for (int32_t i = top; i < int32_t(options.size()); ++i) {
      lines.push_back(options[size_t(i)].Shown);
      chosen.push_back(indices.contains(i) ||
                       std::find(values.begin(), values.end(), options[size_t(i)].Value) != values.end());
    }
  } else if (!(flags & kFlagPassword) && !values.empty()) {
    std::string shown = values.front();
    if (kind == "Ch")
      for (const TChoiceOption& option : ChoiceOptions(widget))
        if (option.Value == shown) {
          shown = option.Shown;
          break;
        }
    lines = kind == "Tx" && (flags & kFlagMultiline) ? FieldLines(shown) : std::vector<std::string>{shown};
  }
  std::vector<std::string> encoded;
  for (const std::string& line : lines)
    encoded.push_back(TFieldFont::Encode(line));

  const bool multiline = list || (kind == "Tx" && (flags & kFlagMultiline));
  double size = font.Size;
  if (!(size > 0)) {
    size = multiline
               ? kFieldAutoSizeLimit
               : std::clamp((height - 2 * kFieldTextPadding) / kFieldLineLeading, 1.0, kFieldAutoSizeLimit);
    if (!multiline && !encoded.empty() && metrics.Width(encoded.front()) > 0)
      size = std::min(size, (width - 2 * kFieldTextPadding) * 1000 / metrics.Width(encoded.front()));
  }

  TPdfDictionary* look = nullptr;
  widget.LookupDictionary("MK", look);
  std::string content = "/Tx BMC\nq\n";
  if (look)
    if (const std::string fill = ColourOperator(look->LookupAndResolve("BG"), false); !fill.empty())
      content += fill + " 0 0 " + FieldNumber(width) + " " + FieldNumber(height) + " re f\n";
  if (look)
    if (const std::string stroke = ColourOperator(look->LookupAndResolve("BC"), true); !stroke.empty()) {
      double lineWidth = 1;
      if (TPdfDictionary* style = nullptr; widget.LookupDictionary("BS", style))
        style->LookupReal("W", lineWidth);
      if (lineWidth > 0)
        content += stroke + " " + FieldNumber(lineWidth) + " w " + FieldNumber(lineWidth / 2) + " " +
                   FieldNumber(lineWidth / 2) + " " + FieldNumber(width - lineWidth) + " " +
                   FieldNumber(height - lineWidth) + " re S\n";
    }
  content += "1 1 " + FieldNumber(std::max(width - 2, 0.0)) + " " + FieldNumber(std::max(height - 2, 0.0)) +
             " re W n\n";
  const double leading = size * kFieldLineLeading;
  if (list)
    for (size_t i = 0; i < chosen.size(); ++i)
      if (chosen[i])
        content += std::string(kFieldSelectionColour) + " 1 " +
                   FieldNumber(height - 1 - leading * double(i + 1)) + " " + FieldNumber(width - 2) + " " +
                   FieldNumber(leading) + " re f\n";

  int32_t quadding = 0;
  if (const TPdfBaseObject* q = InheritedEntry(widget, "Q"); q && q->ObjectType() == otNumber)
    quadding = static_cast<const TPdfNumber*>(q)->AsInteger();
  const int32_t maxLength = InheritedInteger(widget, "MaxLen");
  const bool comb = kind == "Tx" && (flags & kFlagComb) && !multiline && maxLength > 0;
  bool anyText = false;
  for (const std::string& line : encoded)
    anyText = anyText || !line.empty();
  if (anyText) {
    content += "BT\n";
    for (const std::string& token : font.Tokens)
      content += token + " ";
    content += "/" + font.Name + " " + FieldNumber(size) + " Tf\n";
    for (size_t i = 0; i < encoded.size(); ++i) {
      const std::string& line = encoded[i];
      if (line.empty()) continue;
      // Single lines sit in the middle of the box; several go down from its top.
      const double baseline = multiline ? height - kFieldTextPadding - leading * double(i) - size * 0.8
                                        : height / 2 - size * 0.35;
      if (comb) {
        const double cell = width / maxLength;
        for (size_t c = 0; c < line.size() && c < size_t(maxLength); ++c) {
          const double x = cell * (double(c) + 0.5) - metrics.Width(line.substr(c, 1)) * size / 2000;
          content += "1 0 0 1 " + FieldNumber(x) + " " + FieldNumber(baseline) + " Tm " +
                     FieldStringOperand(line.substr(c, 1)) + " Tj\n";
        }
        continue;
      }
      const double textWidth = metrics.Width(line) * size / 1000;
      const double x = quadding == 1   ? (width - textWidth) / 2
                       : quadding == 2 ? width - kFieldTextPadding - textWidth
                                       : kFieldTextPadding;
      content += "1 0 0 1 " + FieldNumber(x) + " " + FieldNumber(baseline) + " Tm " +
                 FieldStringOperand(line) + " Tj\n";
    }
    content += "ET\n";
  }
  content += "Q\nEMC\n";

  std::unique_ptr<TPdfStream> stream = FlateStream(std::vector<uint8_t>(content.begin(), content.end()));
  TPdfDictionary& dictionary = *stream->Dictionary();
  dictionary.AddName("Type", "XObject");
  dictionary.AddName("Subtype", "Form");
  dictionary.AddRect("BBox", TPdfRect{0, height, width, 0});
  dictionary.AddDictionary("Resources")->AddDictionary("Font")->Add(font.Name, std::move(fontResource));
  std::unique_ptr<TPdfReference> reference = objectManager.AddObjectRef(std::move(stream));
  TPdfDictionary* appearance = nullptr;
  if (!widget.LookupDictionary("AP", appearance)) appearance = widget.AddDictionary("AP");
  appearance->Add("N", std::move(reference));
  appearance->SetModified(true);
  widget.SetModified(true);
  return true;
}

int32_t BuildMissingFieldAppearances(TPdfObjectManager& objectManager, const TPdfArray& fields,
                                     const TPdfDictionary* resources, std::string_view defaultAppearance) {
  int32_t left = 0;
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
    if (!FieldAppearanceShowsNothing(*field)) continue;
    if (BuildFieldAppearance(objectManager, *field, resources, defaultAppearance)) continue;
    TPdfDictionary* appearance = nullptr;
    if (!field->LookupDictionary("AP", appearance) || !appearance->LookupAndResolve("N")) ++left;
  }
  return left;
}
