// What content draws, as far as the rules for archival files care: the fonts its visible text shows
// (text in render mode 3 is invisible), the graphics states, XObjects, patterns and shadings it calls,
// with every form it draws followed into, and every resource dictionary it drew with.
//
// The walk is bounded: forms nest at most kMaxFormDepth deep, a form is walked once for each state of
// text it is drawn in (visible or not, and the font in force), and the operators walked are counted
// against a budget that grows with the bytes of content read. Content that does not parse, forms too
// deep and a spent budget leave the walk Incomplete: the caller then counts every font and every entry
// of the resource dictionaries met as used, which is never less than the content uses.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPSObjectList;

// The parsed content of the forms drawn, shared by the walks of a document so that a form drawn on every
// page is read once.
class TContentParseCache {
 public:
  TContentParseCache();
  ~TContentParseCache();
  // The operators of the form's content; nullptr when it does not parse (or cannot be decoded).
  const TPSObjectList* Parse(TPdfStream& form, int64_t& bytesRead);

 private:
  std::unordered_map<const TPdfStream*, std::unique_ptr<TPSObjectList>> parsed_;
};

class TContentUse {
 public:
  static constexpr int kMaxFormDepth = 32;

  explicit TContentUse(TContentParseCache& cache);

  // The page's /Contents (the streams of an array joined) drawn with the page's resources.
  void WalkPage(TPdfDictionary& page);
  // A form drawn by itself, such as an annotation's appearance: its own resources, text visible.
  void WalkForm(TPdfStream& form);

  // Fonts of visible text, each once, in the order first shown.
  const std::vector<TPdfDictionary*>& VisibleFonts() const { return visibleFonts_; }
  // Whether the font shows invisible text somewhere (it may show visible text as well).
  bool ShowsInvisibleText(const TPdfDictionary* font) const { return invisibleSet_.contains(font); }
  // Graphics states, XObjects, patterns and shadings called, each once, in the order first called.
  const std::vector<TPdfBaseObject*>& Used() const { return used_; }
  bool Uses(const TPdfBaseObject* object) const { return usedSet_.contains(object); }
  const std::vector<TPdfDictionary*>& ResourceDictionaries() const { return resources_; }
  bool Incomplete() const { return incomplete_; }

  // The device colour spaces the content paints in by operator or names (kDeviceGray and so on); those
  // of images are their own business.
  static constexpr uint8_t kDeviceGray = 1, kDeviceRgb = 2, kDeviceCmyk = 4;
  uint8_t DeviceColours() const { return deviceColours_; }

 private:
  struct TState {
    int32_t TextMode = 0;
    TPdfDictionary* Font = nullptr;
  };
  void Walk(const TPSObjectList& operators, TPdfDictionary* resources, TState state, int depth);
  void WalkFormIn(TPdfStream& form, TPdfDictionary* inherited, const TState& state, int depth);
  void WalkPatterns(TPdfDictionary* resources, int depth);
  void NoteResources(TPdfDictionary* resources);
  void Use(TPdfBaseObject* object);
  void ShowText(const TState& state);
  void NoteColourSpaceName(std::string_view name);
  bool Spent() const;

  TContentParseCache& cache_;
  std::vector<TPdfDictionary*> visibleFonts_;
  std::unordered_set<const TPdfDictionary*> visibleSet_;
  std::unordered_set<const TPdfDictionary*> invisibleSet_;
  std::vector<TPdfBaseObject*> used_;
  std::unordered_set<const TPdfBaseObject*> usedSet_;
  std::vector<TPdfDictionary*> resources_;
  std::unordered_set<const TPdfDictionary*> resourceSet_;
  std::set<std::tuple<const TPdfStream*, bool, const TPdfDictionary*>> walkedForms_;
  int64_t operators_ = 0;
  int64_t bytesRead_ = 0;
  uint8_t deviceColours_ = 0;
  bool incomplete_ = false;
};
