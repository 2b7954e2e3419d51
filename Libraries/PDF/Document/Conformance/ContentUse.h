// What content draws, as far as the rules for archival files care: the fonts its visible text shows
// (text in render mode 3 is invisible), the graphics states, XObjects, patterns and shadings it calls,
// with every form it draws followed into (and the glyph procedures of the Type 3 fonts of its visible
// text), and every resource dictionary it drew with; the device colour families it paints in; and what
// its operators and their operands break of the limits and syntax of archival files (ContentSyntax.h,
// saved graphics states counted through the forms drawn, rendering intents).
//
// Content is followed wherever it draws: forms in forms, the cells of tiling patterns and the patterns
// of their resources, the glyph procedures of Type 3 fonts, and (through WalkForm) annotation
// appearances.
//
// The walk is bounded: forms and pattern cells nest at most kMaxFormDepth deep, a form is walked once
// for each state of text it is drawn in (visible or not, and the font in force) and again only when
// drawn in more saved graphics states (up to one beyond their limit), and the operators
// walked are counted against the budget of the document's walks (TContentParseCache), which grows with
// the bytes of content read. Content that does not parse, nesting too deep, a spent budget and an
// XObject of a kind the walk does not know leave the walk Incomplete, with the first such reason: what
// lies beyond was not seen, so nothing may be claimed of it. The caller may still count every font and
// every entry of the resource dictionaries met as used, which is never less than the content uses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPSObjectList;
class TPSInLineImage;

// What the walks of one document share: the parsed content of the forms drawn, so that a form drawn on
// every page is read once, and the budget of operators all walks together may take: kBaseOperatorBudget
// and kOperatorsPerByte for every byte of content as the file holds it (each stream counted once), so
// that a small file of many pages cannot make the walks of all its pages together run without end.
// Content is decoded a piece at a time and every decoded byte is charged to the budget before it is
// parsed (an operator takes at least one), so a few kilobytes that inflate to gigabytes of operators
// cost no more than the budget: decoding stops where it is spent.
class TContentParseCache {
 public:
  static constexpr int64_t kBaseOperatorBudget = 1 << 22;
  static constexpr int64_t kOperatorsPerByte = 16;

  TContentParseCache();
  ~TContentParseCache();
  // The operators of the form's content; nullptr when it does not parse, cannot be decoded or the
  // budget was spent before it was read through (Spent tells). syntaxFaults gets what its bytes break
  // of the syntax and limits of archival files (ContentSyntax.h).
  const TPSObjectList* Parse(TPdfStream& form, uint16_t& syntaxFaults);
  // Appends the decoded content of the stream to into, charged to the budget; false when the budget
  // was spent before its end (into then holds what was read). Raises when the stream cannot be decoded
  // whole: a filter that fails or that content cannot have.
  bool ReadContent(TPdfStream& stream, std::vector<uint8_t>& into);
  // Counts one operator walked; False once the budget is spent.
  bool CountOperator() { return ++operators_ <= Limit(); }
  bool Spent() const { return operators_ > Limit(); }
  // The bytes of content as the file holds them, each stream counted once.
  int64_t BytesRead() const { return bytesRead_; }

 private:
  int64_t Limit() const { return kBaseOperatorBudget + kOperatorsPerByte * bytesRead_; }

  struct TParsed {
    std::unique_ptr<TPSObjectList> Operators;
    uint16_t SyntaxFaults = 0;
  };
  std::unordered_map<const TPdfStream*, TParsed> parsed_;
  std::unordered_set<const TPdfStream*> counted_;
  int64_t operators_ = 0;
  int64_t bytesRead_ = 0;
};

class TContentUse {
 public:
  static constexpr int kMaxFormDepth = 32;

  // Why a walk did not see all the content draws.
  enum TIncomplete : uint8_t {
    icNone,
    icTooDeep,      // forms or pattern cells nested deeper than kMaxFormDepth
    icUnreadable,   // content that cannot be decoded or does not parse
    icOverBudget,   // the document's budget was spent
    icUnknownKind,  // an XObject of a kind the walk does not know
  };

  explicit TContentUse(TContentParseCache& cache);
  ~TContentUse();

  // The page's /Contents (the streams of an array joined) drawn with the page's resources.
  void WalkPage(TPdfDictionary& page);
  // A form drawn by itself, such as an annotation's appearance: its own resources, text visible.
  void WalkForm(TPdfStream& form);

  // Fonts of visible text, each once, in the order first shown.
  const std::vector<TPdfDictionary*>& VisibleFonts() const { return visibleFonts_; }
  // A string visible text shows, with its font. The bytes belong to the parsed content: those of a
  // form, pattern cell or glyph procedure (Lasting) live as long as the parse cache, those of the page's
  // own content as long as this walk.
  struct TShown {
    TPdfDictionary* Font;
    const std::string* Bytes;
    bool Lasting;
  };
  // The strings visible text shows, each string of the content once per font.
  const std::vector<TShown>& ShownStrings() const { return shown_; }
  // Whether the font shows invisible text somewhere (it may show visible text as well).
  bool ShowsInvisibleText(const TPdfDictionary* font) const { return invisibleSet_.contains(font); }
  // Graphics states, XObjects, patterns and shadings called, each once, in the order first called.
  const std::vector<TPdfBaseObject*>& Used() const { return used_; }
  bool Uses(const TPdfBaseObject* object) const { return usedSet_.contains(object); }
  const std::vector<TPdfDictionary*>& ResourceDictionaries() const { return resources_; }
  bool Incomplete() const { return incomplete_ != icNone; }
  // The first reason the walk stopped short; icNone when it saw everything.
  TIncomplete IncompleteReason() const { return incomplete_; }
  // The document's budget was spent before this walk was through: it is incomplete, and what the
  // content draws beyond is not known.
  bool OverBudget() const { return overBudget_; }
  // The content names a font, graphics state, XObject or shading its resources do not give (a damaged
  // file may have lost it).
  bool Unresolved() const { return unresolved_; }
  // The operators this walk went through, form contents counted at every walk.
  int64_t OperatorsWalked() const { return operators_; }

  // The device colour families the content paints in (kDeviceGray and so on) by colour operators and
  // the colour spaces it selects (cs, CS, inline images) through its resources: a device space, unless a
  // default colour space of the resources stands in for it, the alternate of a separation or DeviceN
  // space, the base of an indexed or pattern space. Those of images and shadings are their own
  // business.
  static constexpr uint8_t kDeviceGray = 1, kDeviceRgb = 2, kDeviceCmyk = 4;
  uint8_t DeviceColours() const { return deviceColours_; }
  // Whether every drawing of the picture or shading (by "Do" or "sh") had a default colour space of the
  // resources standing in for the device space its /ColorSpace names, so that its colours belong to no
  // device family; false for one the content never drew so.
  bool ColoursStandIn(const TPdfBaseObject* object) const {
    const auto found = standIns_.find(object);
    return found != standIns_.end() && found->second;
  }

  // What inline images carry that an archival file may not (kInlineInterpolate and so on): their
  // dictionaries live in the content, out of reach of the checks of stream objects.
  static constexpr uint8_t kInlineInterpolate = 1, kInlineLzw = 2, kInlineIntent = 4, kInlineBitDepth = 8;
  uint8_t InlineImageFaults() const { return inlineImageFaults_; }

  // What the content's operators break: the TContentSyntaxFault bits of its bytes (ContentSyntax.h).
  uint16_t SyntaxFaults() const { return syntaxFaults_; }
  // The graphics state saved ("q") more than pdfa_limits::kMaxSaveDepth deep, counted through the
  // forms the content draws.
  bool SavesTooDeep() const { return savesTooDeep_; }
  // A rendering intent ("ri") that is none of the four PDF knows.
  bool UnknownIntent() const { return unknownIntent_; }

 private:
  struct TState {
    int32_t TextMode = 0;
    TPdfDictionary* Font = nullptr;
    int32_t Saves = 0;  // graphics states saved, through the forms that draw this content
  };
  // lasting: the operators belong to the parse cache (not to the page's own content).
  void Walk(const TPSObjectList& operators, TPdfDictionary* resources, TState state, int depth, bool lasting);
  void WalkFormIn(TPdfStream& form, TPdfDictionary* inherited, const TState& state, int depth);
  void WalkPatterns(TPdfDictionary* resources, int depth);
  void NoteResources(TPdfDictionary* resources);
  void Use(TPdfBaseObject* object);
  void ShowText(const TState& state, TPdfDictionary* resources, int depth);
  void NoteShown(const TState& state, const std::string& bytes, bool lasting);
  void WalkGlyphs(TPdfDictionary& font, TPdfDictionary* inherited, int depth);
  void WalkContentIn(TPdfStream& stream, TPdfDictionary* resources, const TState& state, int depth);
  void NoteInlineImage(const TPSInLineImage& image, TPdfDictionary* resources);
  // The device family (kDeviceGray and so on) content paints in when it selects the colour space of
  // that name in the resources: a device space (unless a default colour space of the resources stands
  // in for it), the alternate of a separation or DeviceN space, the base of an indexed or pattern space.
  uint8_t FamilyOfSpace(std::string_view name, TPdfDictionary* resources) const;
  // Notes whether a default colour space of the resources stands in for the device space the
  // /ColorSpace of a picture or shading drawn with them names (ColoursStandIn).
  void NoteStandIn(const TPdfBaseObject* object, const TPdfDictionary& dictionary, TPdfDictionary* resources);
  // Whether the form is to be walked: not yet walked in this state of text, or only at fewer saves
  // (counted up to one beyond the limit), so a form is walked at most kMaxSaveDepth + 2 times a state.
  bool FirstWalkOf(const TPdfStream& form, const TState& state);
  // Records why the walk stops short (the first reason stays).
  void GiveUp(TIncomplete reason);
  bool TooDeep(int depth);

  TContentParseCache& cache_;
  std::vector<TPdfDictionary*> visibleFonts_;
  std::unordered_set<const TPdfDictionary*> visibleSet_;
  std::unordered_set<const TPdfDictionary*> invisibleSet_;
  std::vector<TShown> shown_;
  std::set<std::pair<const TPdfDictionary*, const std::string*>> shownSet_;
  // The page's own content, kept while the walk lives: the strings shown point into it.
  std::unique_ptr<TPSObjectList> pageOperators_;
  std::vector<TPdfBaseObject*> used_;
  std::unordered_set<const TPdfBaseObject*> usedSet_;
  std::vector<TPdfDictionary*> resources_;
  std::unordered_set<const TPdfDictionary*> resourceSet_;
  // Forms walked, by state of text, with the most saves they were walked in.
  std::map<std::tuple<const TPdfStream*, bool, const TPdfDictionary*>, int32_t> walkedForms_;
  // Type 3 fonts whose glyph procedures were walked, with the resources they drew with.
  std::set<std::pair<const TPdfDictionary*, const TPdfDictionary*>> walkedGlyphs_;
  // Pictures and shadings drawn, with whether a default colour space stood in at every drawing.
  std::unordered_map<const TPdfBaseObject*, bool> standIns_;
  int64_t operators_ = 0;
  uint8_t deviceColours_ = 0;
  uint8_t inlineImageFaults_ = 0;
  uint16_t syntaxFaults_ = 0;
  bool savesTooDeep_ = false;
  bool unknownIntent_ = false;
  TIncomplete incomplete_ = icNone;
  bool overBudget_ = false;
  bool unresolved_ = false;
};
