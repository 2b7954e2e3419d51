#include "Libraries/PDF/Document/Conformance/ContentUse.h"

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsObjects.h"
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
  stream.DecodeInPieces([&](std::span<const uint8_t> piece) {
    const int64_t room = Limit() - operators_;
    const size_t take = size_t(std::min<int64_t>(room, int64_t(piece.size())));
    into.insert(into.end(), piece.begin(), piece.begin() + ptrdiff_t(take));
    operators_ += int64_t(piece.size());
    return !Spent();
  });
  return !Spent();
}

const TPSObjectList* TContentParseCache::Parse(TPdfStream& form) {
  if (const auto found = parsed_.find(&form); found != parsed_.end()) return found->second.get();
  std::unique_ptr<TPSObjectList> list;
  try {
    std::vector<uint8_t> content;
    // Content cut off by the budget is not parsed: a walk of the part would look complete.
    if (ReadContent(form, content)) list = ParseContent(content);
  } catch (const Exception&) {
    list = nullptr;
  }
  return parsed_.emplace(&form, std::move(list)).first->second.get();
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

void TContentUse::NoteColourSpaceName(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name == "DeviceGray" || name == "G") deviceColours_ |= kDeviceGray;
  if (name == "DeviceRGB" || name == "RGB") deviceColours_ |= kDeviceRgb;
  if (name == "DeviceCMYK" || name == "CMYK") deviceColours_ |= kDeviceCmyk;
}

void TContentUse::NoteResources(TPdfDictionary* resources) {
  if (!resources || !resourceSet_.insert(resources).second) return;
  resources_.push_back(resources);
  // A colour space resource that is a device space by name paints in it wherever it is set.
  if (TPdfDictionary* spaces = SubDictionary(resources, "ColorSpace"))
    for (const TPdfDictionary::TEntry& entry : spaces->Entries())
      if (const TPdfBaseObject* value = ResolvedObject(entry.Value.get());
          value && value->ObjectType() == otName)
        NoteColourSpaceName(static_cast<const TPdfName*>(value)->Name());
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

void TContentUse::NoteInlineImage(const TPSInLineImage& image) {
  NoteColourSpaceName(image.ColorSpaceName());
  if (image.Interpolate()) inlineImageFaults_ |= kInlineInterpolate;
  if (image.Filters().Contains(sfLZW)) inlineImageFaults_ |= kInlineLzw;
  if (std::string intent = image.ValueOf("/Intent", "/Intent"); !intent.empty()) {
    intent = ResourceName(intent);
    if (intent != "RelativeColorimetric" && intent != "AbsoluteColorimetric" && intent != "Perceptual" &&
        intent != "Saturation")
      inlineImageFaults_ |= kInlineIntent;
  }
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

void TContentUse::WalkFormIn(TPdfStream& form, TPdfDictionary* inherited, const TState& state, int depth) {
  if (Incomplete() || TooDeep(depth)) return;
  if (!walkedForms_.emplace(&form, state.TextMode == kInvisibleText, state.Font).second) return;
  // A form without resources of its own draws with those of the content that calls it.
  TPdfDictionary* resources = SubDictionary(form.Dictionary(), "Resources");
  if (!resources) resources = inherited;
  WalkContentIn(form, resources, state, depth);
}

void TContentUse::WalkContentIn(TPdfStream& form, TPdfDictionary* resources, const TState& state, int depth) {
  if (Incomplete() || TooDeep(depth)) return;
  NoteResources(resources);
  const TPSObjectList* operators = cache_.Parse(form);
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
    if (walkedForms_.emplace(&tiling, false, nullptr).second)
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
        break;
      case psGraphicState:
        if (TPdfDictionary* graphics = DictionaryEntry(
                states, ResourceName(static_cast<const TPSSetGraphicStateParam&>(*item).Name()))) {
          Use(graphics);
          TPdfArray* font = nullptr;
          if (graphics->LookupArray("Font", font) && font->Count() > 0)
            state.Font = DictionaryOf(font->Items(0));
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
          else if (kind != "Image" && kind != "PS")
            GiveUp(icUnknownKind);
        }
        break;
      case psGrayFill:
      case psGrayStroke:
        deviceColours_ |= kDeviceGray;
        break;
      case psRgbColorFill:
      case psRgbColorStroke:
        deviceColours_ |= kDeviceRgb;
        break;
      case psCmykColorFill:
      case psCmykColorStroke:
        deviceColours_ |= kDeviceCmyk;
        break;
      case psColorSpaceStroking:
      case psColorSpaceNonStroking:
        NoteColourSpaceName(ResourceName(static_cast<const TPSSetColorSpace&>(*item).Name()));
        break;
      case psImageData:
        NoteInlineImage(static_cast<const TPSInLineImage&>(*item));
        break;
      case psSmoothShading:
        if (shadings)
          Use(shadings->LookupAndResolve(ResourceName(static_cast<const TPSPaintFill&>(*item).Name())));
        break;
      default:
        break;
    }
  }
}
