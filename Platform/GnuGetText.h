// Translating the programs' texts at run time from GNU message catalogues (".mo" files).
//
// The texts in the code are German and are their own keys. A catalogue lies beside the program (not in
// the system's locale tree), so it is read here rather than by the C library. Lookups may come from
// any thread; switching the catalogue replaces it as a whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TMoCatalogue {
 public:
  // Reads a catalogue; false (and an empty catalogue) when the file is missing, is not a message
  // catalogue or is damaged: counts, offsets and lengths are checked against the file before use.
  bool LoadFromFile(const std::filesystem::path& fileName);
  bool LoadFromBytes(std::string_view bytes);

  // The translation of a text; nullptr when the catalogue has none (or an empty one).
  const std::string* Find(std::string_view text) const;
  // The translation of a text whose placeholders were filled in before it was translated (a status
  // or an error that arrives as it is shown): the exact entry; else the entry with "%s" and "%d" that
  // the text fills, the filled-in words translated the same way; else each line on its own. The text
  // itself when nothing fits. Values of any length are taken (a name of megabytes): the work is the
  // text's length for each entry whose first and last pieces the text begins and ends with.
  std::string FindFilled(std::string_view text) const;
  // The form of a plural entry (keyed by its German singular) for the count; nullptr when the catalogue
  // has no such entry or that form is empty.
  const std::string* FindPlural(std::string_view singular, uint64_t count) const;
  // Which plural form a count takes: by the rule of the header's Plural-Forms line, or by that of
  // German and English (n != 1) when there is none or it cannot be read.
  size_t PluralIndex(uint64_t count) const;
  size_t Count() const { return texts_.size(); }

 private:
  // An entry with placeholders: the literal pieces around them and their kinds ('s' or 'd').
  struct TPattern {
    std::vector<std::string> Pieces;
    std::string Kinds;
    size_t Literal = 0;      // characters of the pieces: the longer, the more specific
    bool MultiLine = false;  // the text spans lines; only then may a value do so
    std::string Translation;
  };
  std::string FindFilled(std::string_view text, int depth) const;
  bool Match(const TPattern& pattern, std::string_view text, std::vector<std::string_view>& values) const;

  std::unordered_map<std::string, std::string> texts_;
  size_t longestText_ = 0;                                             // of the keys of texts_
  std::unordered_map<std::string, std::vector<std::string>> plurals_;  // by singular: every form
  // The header's plural rule; empty for n != 1.
  std::string pluralRule_;
  std::vector<TPattern> patterns_;
};

// Binds the programs' text domain to a catalogue file with its language code ("en"); a file that cannot
// be read leaves no catalogue, so the texts stay German. An empty file name unbinds.
bool BindTextDomainFile(const std::filesystem::path& fileName, std::string_view languageCode);
// Binds the catalogue of the environment's language, as gettext picks it (UserMessageLanguages): the
// first language asked for that is German (the texts' own) or has the catalogue <folder>/<domain>.<code>;
// German when none is. Returns the language code bound. For programs that take their language from
// the environment they were started in.
std::string BindEnvironmentCatalogue(const std::filesystem::path& folder, std::string_view domain);
// The language code of the bound catalogue ("de" when none is bound).
std::string CurrentLanguageCode();
// The translation of a German text; the text itself when the bound catalogue has none.
std::string TranslateText(std::string_view text);
// The translation of a text that depends on a count (as ngettext): the bound catalogue's form for the
// count; without one the German singular for 1 and the plural for every other count.
std::string TranslatePlural(std::string_view singular, std::string_view plural, uint64_t count);
// The translation of a text that may have its placeholders filled in already (see
// TMoCatalogue::FindFilled); for texts that reach the screen from code that formats German messages.
std::string TranslateFilledText(std::string_view text);
