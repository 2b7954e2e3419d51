#include "Libraries/PDF/Document/Conformance/ContentUse.h"

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsObjects.h"
#include "Libraries/PDF/Document/Conformance/ContentSyntax.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

namespace {

// Text render mode 3 paints nothing.
constexpr int32_t kInvisibleText = 3;

// A resource name as content writes it: "/" and "#xx" escapes taken off.
std::string ResourceName(const std::string& operand) {
  std::string name = UnescapeName(TrimOperand(operand));
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

TPdfDictionary* SubDictionary(TPdfDictionary* resources, const char* key) {
  TPdfDictionary* sub = nullptr;
  if (resources) resources->LookupDictionary(key, sub);
  return sub;
}

TPdfStream* StreamEntry(TPdfDictionary* dictionary, const std::string& key) {
  TPdfStream* stream = nullptr;
  if (dictionary) dictionary->LookupStream(key, stream);
  return stream;
}

TPdfDictionary* DictionaryEntry(TPdfDictionary* dictionary, const std::string& key) {
  TPdfDictionary* value = nullptr;
  if (dictionary) dictionary->LookupDictionary(key, value);
  return value;
}

std::string XObjectKind(TPdfStream& stream) {
  std::string subtype;
  if (stream.Dictionary()) stream.Dictionary()->LookupName("Subtype", subtype);
  return subtype;
}

bool IsIntentName(std::string_view intent) {
  return intent == "RelativeColorimetric" || intent == "AbsoluteColorimetric" || intent == "Perceptual" ||
         intent == "Saturation";
}

// The device family of a device colour space's name (its abbreviation in inline images too); 0 for
// any other name.
uint8_t DeviceFamilyOfName(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name == "DeviceGray" || name == "G") return TContentUse::kDeviceGray;
  if (name == "DeviceRGB" || name == "RGB") return TContentUse::kDeviceRgb;
  if (name == "DeviceCMYK" || name == "CMYK") return TContentUse::kDeviceCmyk;
  return 0;
}

// The device family a colour space object paints in: a device space by name, the alternate of a
// separation or DeviceN space, the base of an indexed or pattern space; 0 for CIE-based and ICC-based
// spaces, which need no output intent of a family. Followed a few levels at most.
uint8_t DeviceFamilyOfSpace(const TPdfBaseObject* space) {
  for (int depth = 0; depth < 4; ++depth) {
    space = ResolvedObject(space);
    if (!space) return 0;
    if (space->ObjectType() == otName) return DeviceFamilyOfName(static_cast<const TPdfName*>(space)->Name());
    if (space->ObjectType() != otArray) return 0;
    const auto& array = static_cast<const TPdfArray&>(*space);
    std::string kind;
    if (array.Count() == 0 || !array.GetNameValue(0, kind)) return 0;
    const int32_t next = kind == "Separation" || kind == "DeviceN"               ? 2
                         : kind == "Indexed" || kind == "I" || kind == "Pattern" ? 1
                                                                                 : -1;
    if (next < 0 || array.Count() <= next) return 0;
    space = array.Items(next);
  }
  return 0;
}

std::unique_ptr<TPSObjectList> ParseContent(std::span<const uint8_t> bytes) {
  TPostScriptParser parser(nullptr, nullptr);
  try {
    parser.LoadFromBytes(bytes);
  } catch (const Exception&) {
    return nullptr;
  }
  if (parser.ObjectList().HasError()) return nullptr;
  return std::make_unique<TPSObjectList>(std::move(parser.ObjectList()));
}

}  // namespace

TContentParseCache::TContentParseCache() = default;
TContentParseCache::~TContentParseCache() = default;

bool TContentParseCache::ReadContent(TPdfStream& stream, std::vector<uint8_t>& into) {
  if (counted_.insert(&stream).second) bytesRead_ += stream.Length();
  if (Spent()) return false;
  // Content is text: a filter that no decoder here undoes (an image filter, a name no reader knows)
  // leaves bytes nobody can read as content.
  for (int32_t i = 0; i < stream.FilterList().Count(); ++i)
    if (!IsDecodableStreamFilter(stream.FilterList().GetFilter(i).FilterType()))
      throw Exception("content filter " + stream.FilterList().GetFilter(i).FilterName());
  stream.DecodeInPieces([&](std::span<const uint8_t> piece) {
    const int64_t room = Limit() - operators_;
    const size_t take = size_t(std::min<int64_t>(room, int64_t(piece.size())));
    into.insert(into.end(), piece.begin(), piece.begin() + ptrdiff_t(take));
    operators_ += int64_t(piece.size());
    return !Spent();
  });
  if (Spent()) return false;
  // A filter of a chain that failed half way, or Flate data that turned bad: what follows is lost.
  // (Flate data that only stop short of their end marker are read as far as they go, as every reader
  // does: writers leave it out.)
  if (!stream.LastError().empty()) throw Exception(stream.LastError());
  if (stream.FlateDataBroken()) throw Exception("content Flate data broken");
  return true;
}

const TPSObjectList* TContentParseCache::Parse(TPdfStream& form, uint16_t& syntaxFaults) {
  auto found = parsed_.find(&form);
  if (found == parsed_.end()) {
    TParsed parsed;
    try {
      std::vector<uint8_t> content;
      // Content cut off by the budget is not parsed: a walk of the part would look complete.
      if (ReadContent(form, content)) {
        parsed.SyntaxFaults = ContentSyntaxFaults(content);
        parsed.Operators = ParseContent(content);
      }
    } catch (const Exception&) {
      parsed.Operators = nullptr;
    }
    found = parsed_.emplace(&form, std::move(parsed)).first;
  }
  syntaxFaults = found->second.SyntaxFaults;
  return found->second.Operators.get();
}

TContentUse::TContentUse(TContentParseCache& cache) : cache_(cache) {}
TContentUse::~TContentUse() = default;

void TContentUse::GiveUp(TIncomplete reason) {
  if (reason == icOverBudget) overBudget_ = true;
  if (incomplete_ == icNone) incomplete_ = reason;
}

bool TContentUse::TooDeep(int depth) {
  if (depth <= kMaxFormDepth) return false;
  GiveUp(icTooDeep);
  return true;
}

void TContentUse::Use(TPdfBaseObject* object) {
  if (object && usedSet_.insert(object).second) used_.push_back(object);
}

uint8_t TContentUse::FamilyOfSpace(std::string_view name, TPdfDictionary* resources) const {
  TPdfDictionary* spaces = SubDictionary(resources, "ColorSpace");
  uint8_t family = DeviceFamilyOfName(name);
  if (!family && spaces) family = DeviceFamilyOfSpace(spaces->LookupAndResolve(std::string(name)));
  if (!spaces || !family) return family;
  // A default colour space of the resources stands in for its device space, when it is one that needs
  // no output intent of a device family itself.
  for (const auto& [bit, key] : {std::pair{kDeviceGray, "DefaultGray"}, std::pair{kDeviceRgb, "DefaultRGB"},
                                 std::pair{kDeviceCmyk, "DefaultCMYK"}})
    if (family == bit && DeviceFamilyOfName(name) == bit) {
      const TPdfBaseObject* standIn = spaces->LookupAndResolve(key);
      if (standIn && !DeviceFamilyOfSpace(standIn)) return 0;
    }
  return family;
}

void TContentUse::NoteStandIn(const TPdfBaseObject* object, const TPdfDictionary& dictionary,
                              TPdfDictionary* resources) {
  const TPdfBaseObject* space = ResolvedObject(dictionary.Lookup("ColorSpace"));
  const std::string_view name = space && space->ObjectType() == otName
                                    ? static_cast<const TPdfName*>(space)->Name()
                                    : std::string_view();
  const bool standsIn = DeviceFamilyOfName(name) != 0 && FamilyOfSpace(name, resources) == 0;
  const auto [at, fresh] = standIns_.emplace(object, standsIn);
  if (!fresh) at->second = at->second && standsIn;
}

void TContentUse::NoteResources(TPdfDictionary* resources) {
  if (!resources || !resourceSet_.insert(resources).second) return;
  resources_.push_back(resources);
}

void TContentUse::ShowText(const TState& state, TPdfDictionary* resources, int depth) {
  if (!state.Font) return;
  if (state.TextMode == kInvisibleText) {
    invisibleSet_.insert(state.Font);
    return;
  }
  if (visibleSet_.insert(state.Font).second) visibleFonts_.push_back(state.Font);
  std::string subtype;
  if (state.Font->LookupName("Subtype", subtype) && subtype == "Type3")
    WalkGlyphs(*state.Font, resources, depth);
}

// The glyphs of a Type 3 font are content of their own: what they paint is painted wherever the font
// shows text. They draw with the font's resources, else with those of the content that shows the text.
void TContentUse::WalkGlyphs(TPdfDictionary& font, TPdfDictionary* inherited, int depth) {
  TPdfDictionary* resources = SubDictionary(&font, "Resources");
  if (!resources) resources = inherited;
  if (!walkedGlyphs_.emplace(&font, resources).second) return;
  TPdfDictionary* procedures = SubDictionary(&font, "CharProcs");
  if (!procedures) return;
  for (const TPdfDictionary::TEntry& entry : procedures->Entries()) {
    if (Incomplete()) return;
    if (TPdfBaseObject* glyph = ResolvedObject(entry.Value.get()); glyph && glyph->ObjectType() == otStream)
      WalkContentIn(*static_cast<TPdfStream*>(glyph), resources, {}, depth);
  }
}

void TContentUse::NoteInlineImage(const TPSInLineImage& image, TPdfDictionary* resources) {
  deviceColours_ |= FamilyOfSpace(image.ColorSpaceName(), resources);
  if (image.Interpolate()) inlineImageFaults_ |= kInlineInterpolate;
  if (image.Filters().Contains(sfLZW)) inlineImageFaults_ |= kInlineLzw;
  if (std::string intent = image.ValueOf("/Intent", "/Intent");
      !intent.empty() && !IsIntentName(ResourceName(intent)))
    inlineImageFaults_ |= kInlineIntent;
  // An image mask has one bit a sample; other images 1, 2, 4 or 8 (JPEG pictures tell their own).
  const int32_t bits = image.BitsPerComponent();
  if (!image.ValueOf("/BPC", "/BitsPerComponent").empty() &&
      (image.IsImageMask() ? bits != 1 : bits != 1 && bits != 2 && bits != 4 && bits != 8))
    inlineImageFaults_ |= kInlineBitDepth;
}

void TContentUse::WalkPage(TPdfDictionary& page) {
  TPdfDictionary* resources = SubDictionary(&page, "Resources");
  NoteResources(resources);
  std::vector<uint8_t> content;
  bool whole = true;
  const auto append = [&](TPdfStream& stream) {
    if (whole) whole = cache_.ReadContent(stream, content);
    content.push_back('\n');
  };
  try {
    TPdfBaseObject* contents = page.LookupAndResolve("Contents");
    if (contents && contents->ObjectType() == otStream) {
      append(*static_cast<TPdfStream*>(contents));
    } else if (contents && contents->ObjectType() == otArray) {
      const auto& parts = *static_cast<TPdfArray*>(contents);
      for (int32_t i = 0; i < parts.Count(); ++i)
        if (TPdfBaseObject* part = ResolvedObject(parts.Items(i)); part && part->ObjectType() == otStream)
          append(*static_cast<TPdfStream*>(part));
    }
  } catch (const Exception&) {
    GiveUp(icUnreadable);
    return;
  }
  if (!whole) {
    GiveUp(icOverBudget);
    return;
  }
  // What the bytes break is told also where they do not parse: the unknown word is the cause then.
  syntaxFaults_ |= ContentSyntaxFaults(content);
  pageOperators_ = ParseContent(content);
  if (!pageOperators_) {
    GiveUp(icUnreadable);
    return;
  }
  WalkPatterns(resources, 0);
  Walk(*pageOperators_, resources, {}, 0, false);
}

void TContentUse::WalkForm(TPdfStream& form) {
  Use(&form);
  WalkFormIn(form, nullptr, {}, 0);
}

bool TContentUse::FirstWalkOf(const TPdfStream& form, const TState& state) {
  // Past the limit every drawing goes too deep: deeper ones tell nothing new.
  const int32_t saves = std::min(state.Saves, pdfa_limits::kMaxSaveDepth + 1);
  const auto [at, fresh] =
      walkedForms_.emplace(std::make_tuple(&form, state.TextMode == kInvisibleText, state.Font), saves);
  if (fresh) return true;
  // Drawn in more saved states than before, the form may save beyond the limit where it did not.
  if (saves <= at->second) return false;
  at->second = saves;
  return true;
}

void TContentUse::WalkFormIn(TPdfStream& form, TPdfDictionary* inherited, const TState& state, int depth) {
  if (Incomplete() || TooDeep(depth)) return;
  if (!FirstWalkOf(form, state)) return;
  // A form without resources of its own draws with those of the content that calls it.
  TPdfDictionary* resources = SubDictionary(form.Dictionary(), "Resources");
  if (!resources) resources = inherited;
  WalkContentIn(form, resources, state, depth);
}

void TContentUse::WalkContentIn(TPdfStream& form, TPdfDictionary* resources, const TState& state, int depth) {
  if (Incomplete() || TooDeep(depth)) return;
  NoteResources(resources);
  uint16_t syntaxFaults = 0;
  const TPSObjectList* operators = cache_.Parse(form, syntaxFaults);
  syntaxFaults_ |= syntaxFaults;
  if (!operators) {
    GiveUp(cache_.Spent() ? icOverBudget : icUnreadable);
    return;
  }
  WalkPatterns(resources, depth + 1);
  Walk(*operators, resources, state, depth + 1, true);
}

// Patterns paint wherever a fill or stroke names them; every pattern of the resources counts as drawn,
// a tiling pattern's cell with text visible and with the patterns of its own resources, which its
// cell may paint with in turn. A shading pattern is used with the graphics state it carries.
void TContentUse::WalkPatterns(TPdfDictionary* resources, int depth) {
  TPdfDictionary* patterns = SubDictionary(resources, "Pattern");
  if (!patterns) return;
  for (const TPdfDictionary::TEntry& entry : patterns->Entries()) {
    if (Incomplete()) return;
    TPdfBaseObject* pattern = ResolvedObject(entry.Value.get());
    Use(pattern);
    if (!pattern || pattern->ObjectType() != otStream) continue;
    auto& tiling = *static_cast<TPdfStream*>(pattern);
    if (FirstWalkOf(tiling, {}))
      WalkContentIn(tiling, SubDictionary(tiling.Dictionary(), "Resources"), {}, depth);
  }
}

void TContentUse::NoteShown(const TState& state, const std::string& bytes, bool lasting) {
  if (state.Font && state.TextMode != kInvisibleText && shownSet_.emplace(state.Font, &bytes).second)
    shown_.push_back({state.Font, &bytes, lasting});
}

void TContentUse::Walk(const TPSObjectList& operators, TPdfDictionary* resources, TState state, int depth,
                       bool lasting) {
  TPdfDictionary* fonts = SubDictionary(resources, "Font");
  TPdfDictionary* states = SubDictionary(resources, "ExtGState");
  TPdfDictionary* xobjects = SubDictionary(resources, "XObject");
  TPdfDictionary* shadings = SubDictionary(resources, "Shading");
  std::vector<TState> saved;
  for (const std::unique_ptr<TPSObjectWrapper>& item : operators.List()) {
    if (Incomplete()) return;
    ++operators_;
    if (!cache_.CountOperator()) {
      GiveUp(icOverBudget);
      return;
    }
    switch (item->PostScriptType()) {
      case psGraphicStateSave:
        saved.push_back(state);
        if (++state.Saves > pdfa_limits::kMaxSaveDepth) savesTooDeep_ = true;
        break;
      case psGraphicStateRestore:
        if (!saved.empty()) {
          state = saved.back();
          saved.pop_back();
        }
        break;
      case psTextRendering:
        state.TextMode = static_cast<const TPSTextSetRenderingMode&>(*item).TextRendering();
        break;
      case psFontNameSize:
        state.Font =
            DictionaryEntry(fonts, ResourceName(static_cast<const TPSTextSetFont&>(*item).FontName()));
        if (!state.Font) unresolved_ = true;
        break;
      case psGraphicState:
        if (TPdfDictionary* graphics = DictionaryEntry(
                states, ResourceName(static_cast<const TPSSetGraphicStateParam&>(*item).Name()))) {
          Use(graphics);
          TPdfArray* font = nullptr;
          if (graphics->LookupArray("Font", font) && font->Count() > 0)
            state.Font = DictionaryOf(font->Items(0));
        } else {
          unresolved_ = true;
        }
        break;
      case psText:
      case psTextNextLine:
        ShowText(state, resources, depth);
        NoteShown(state, static_cast<const TPSTextShowPosition&>(*item).Text(), lasting);
        break;
      case psTextSpacing:
        ShowText(state, resources, depth);
        NoteShown(state, static_cast<const TPSTextNextLineShowSpacing&>(*item).Text(), lasting);
        break;
      case psTextExt:
        ShowText(state, resources, depth);
        for (const TPSTextItem& part : static_cast<const TPSTextExt&>(*item).Items())
          NoteShown(state, part.Text, lasting);
        break;
      case psInvokeXObject:
        if (TPdfStream* xobject =
                StreamEntry(xobjects, ResourceName(static_cast<const TPSInvokeXObject&>(*item).XObject()))) {
          Use(xobject);
          // Pictures and PostScript are judged by their dictionaries; what another kind draws is not
          // known.
          const std::string kind = XObjectKind(*xobject);
          if (kind == "Form")
            WalkFormIn(*xobject, resources, state, depth);
          else if (kind == "Image")
            NoteStandIn(xobject, *xobject->Dictionary(), resources);
          else if (kind != "PS")
            GiveUp(icUnknownKind);
        } else {
          unresolved_ = true;
        }
        break;
      case psGrayFill:
      case psGrayStroke:
        deviceColours_ |= FamilyOfSpace("DeviceGray", resources);
        break;
      case psRgbColorFill:
      case psRgbColorStroke:
        deviceColours_ |= FamilyOfSpace("DeviceRGB", resources);
        break;
      case psCmykColorFill:
      case psCmykColorStroke:
        deviceColours_ |= FamilyOfSpace("DeviceCMYK", resources);
        break;
      case psColorSpaceStroking:
      case psColorSpaceNonStroking:
        deviceColours_ |=
            FamilyOfSpace(ResourceName(static_cast<const TPSSetColorSpace&>(*item).Name()), resources);
        break;
      case psRenderingIntent:
        if (!IsIntentName(ResourceName(static_cast<const TPSSetColorRenderingIntent&>(*item).Intent())))
          unknownIntent_ = true;
        break;
      case psImageData:
        NoteInlineImage(static_cast<const TPSInLineImage&>(*item), resources);
        break;
      case psSmoothShading:
        if (TPdfDictionary* shading =
                DictionaryEntry(shadings, ResourceName(static_cast<const TPSPaintFill&>(*item).Name()))) {
          Use(shading);
          NoteStandIn(shading, *shading, resources);
        } else if (TPdfBaseObject* other = shadings ? shadings->LookupAndResolve(ResourceName(
                                                          static_cast<const TPSPaintFill&>(*item).Name()))
                                                    : nullptr) {
          Use(other);
        } else {
          unresolved_ = true;
        }
        break;
      default:
        break;
    }
  }
}
