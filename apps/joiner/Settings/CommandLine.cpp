#include "apps/joiner/Settings/CommandLine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/XMLStorage/Storage.h"
#include "Platform/CommandLine.h"

namespace {

struct TSwitchSpec {
  std::string_view Name;
  bool TakesValue;
};

constexpr TSwitchSpec kSwitchSpecs[] = {{"SetLang", true}, {"LangId", true}, {"Mode", true},
                                        {"Input", true},   {"Output", true}, {"FontEmbedding", true},
                                        {"Open", false},   {"Silent", false}};

// The switches that only a batch run uses.
constexpr std::string_view kBatchOnlySwitches[] = {"Input", "Output", "FontEmbedding", "Open", "Silent"};
// The switches whose value names a file: a blank name names none.
constexpr std::string_view kFileSwitches[] = {"Input", "Output"};

// "--help" or "--version", in any case.
TInformationSwitch InformationNamed(std::string_view word) {
  word = TrimStorageText(word);
  if (SameTextAscii(word, "--help")) return TInformationSwitch::isHelp;
  if (SameTextAscii(word, "--version")) return TInformationSwitch::isVersion;
  return TInformationSwitch::isNone;
}

// The switch a word names: "-" or "/" and a switch's name, in any case; nullptr for any other word.
const TSwitchSpec* SwitchNamed(std::string_view word) {
  word = TrimStorageText(word);
  if (word.size() < 2 || (word.front() != '-' && word.front() != '/')) return nullptr;
  for (const TSwitchSpec& spec : kSwitchSpecs)
    if (SameTextAscii(word.substr(1), spec.Name)) return &spec;
  return nullptr;
}

// A word that is a switch rather than a value: "--" and a name (no switch of the program is spelt so,
// and "--Silent" means one), or a lone "-".
bool LooksLikeSwitch(std::string_view word) {
  word = TrimStorageText(word);
  return word == "-" || (word.size() > 2 && word.starts_with("--"));
}

// A plain argument as the lines batch reads it: trimmed, without enclosing double quotes.
std::string_view PlainWord(std::string_view word) {
  word = TrimStorageText(word);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  return word;
}

template <class T>
struct TNamedValue {
  std::string_view Name;
  T Value;
};

// The value given to a switch among the allowed ones, compared without case; else a refusal naming the
// value and the allowed ones.
template <class T, size_t N>
std::optional<T> ChosenValue(std::string_view text, std::string_view switchName,
                             const TNamedValue<T> (&values)[N], std::vector<std::string>& refusals) {
  std::string allowed;
  for (const auto& [name, value] : values) {
    if (SameTextAscii(text, name)) return value;
    allowed += (allowed.empty() ? "" : ", ") + std::string(name);
  }
  refusals.push_back(FormatMessageText(kCmdValueNotAllowed, {text, switchName, allowed}));
  return std::nullopt;
}

constexpr TNamedValue<TMergeSplitMode> kModeValues[] = {{"Merge", TMergeSplitMode::msmMerge},
                                                        {"Split", TMergeSplitMode::msmSplit}};
constexpr TNamedValue<TMergeFontEmbedding> kFontEmbeddingValues[] = {
    {"None", TMergeFontEmbedding::mfeNone},
    {"Subset", TMergeFontEmbedding::mfeSubset},
    {"Full", TMergeFontEmbedding::mfeFull}};

// A language value: "Native" or "System", else the decimal number its ASCII digits make.
std::optional<TLanguageChoice> ParseLanguageValue(std::string_view value) {
  if (SameTextAscii(value, "Native") || SameTextAscii(value, "System"))
    return TLanguageChoice{TLanguageChoice::lcUserInterface, 0};
  std::string digits;
  for (char c : value)
    if (c >= '0' && c <= '9') digits += c;
  const std::optional<int64_t> id = ParseInt(digits);
  if (!id || *id > INT32_MAX) return std::nullopt;
  return TLanguageChoice{TLanguageChoice::lcId, int32_t(*id)};
}

}  // namespace

TTallowinCommandLine::TTallowinCommandLine(std::vector<std::string> args) : args_(std::move(args)) {
  Read();
}

TTallowinCommandLine TTallowinCommandLine::FromProcess() {
  return TTallowinCommandLine(ProgramArguments());
}

void TTallowinCommandLine::Read() {
  std::vector<std::string> plainWords;
  std::string_view informationWord;
  for (size_t i = 1; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    if (const TInformationSwitch information = InformationNamed(word);
        information != TInformationSwitch::isNone) {
      if (information_ == TInformationSwitch::isNone) {
        informationWord = TrimStorageText(word);
        information_ = information;
      }
      continue;
    }
    const TSwitchSpec* spec = SwitchNamed(word);
    if (!spec) {
      // "-" always leads a switch; "/" leads one only before a switch's name, else an absolute path.
      if (TrimStorageText(word).starts_with('-')) {
        refusals_.push_back(FormatMessageText(kCmdUnknownSwitch, {word}));
      } else if (const std::string_view plain = PlainWord(word); !plain.empty()) {
        plainWords.emplace_back(plain);
      }
      continue;
    }
    TGiven given{spec->Name, {}, false};
    if (spec->TakesValue) {
      // The next word is the value, unless it is a switch itself: then the value was left out.
      if (i + 1 >= args_.size() || SwitchNamed(args_[i + 1]) ||
          InformationNamed(args_[i + 1]) != TInformationSwitch::isNone) {
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdSwitchWithoutValue, {spec->Name}));
      } else if (const std::string& value = args_[++i]; LooksLikeSwitch(value)) {
        // Taken for a value it would name a file "--Silent"; taken for a switch it is none of ours.
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdValueIsSwitch, {value, spec->Name}));
      } else if (TrimStorageText(value).empty() &&
                 std::ranges::any_of(kFileSwitches,
                                     [&](std::string_view name) { return name == spec->Name; })) {
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdSwitchWithoutValue, {spec->Name}));
      } else {
        given.Value = value;
      }
    }
    if (Given(spec->Name))
      refusals_.push_back(FormatMessageText(kCmdSwitchRepeated, {spec->Name}));
    else
      given_.push_back(std::move(given));
  }
  // "--help" and "--version" print and end: whatever else the line asks would not be done.
  if (information_ != TInformationSwitch::isNone && args_.size() > 2)
    refusals_.push_back(FormatMessageText(kCmdInformationAlone, {informationWord}));
  CheckValues();
  CheckForm(plainWords);
}

void TTallowinCommandLine::CheckValues() {
  // A switch without a value it can take is refused already.
  const auto valueOf = [this](std::string_view name) {
    const TGiven* given = Given(name);
    return given && !given->ValueRefused ? given : nullptr;
  };
  if (const TGiven* mode = valueOf("Mode"))
    mode_ = ChosenValue(mode->Value, mode->Name, kModeValues, refusals_);
  if (const TGiven* embedding = valueOf("FontEmbedding"))
    fontEmbedding_ = ChosenValue(embedding->Value, embedding->Name, kFontEmbeddingValues, refusals_)
                         .value_or(TMergeFontEmbedding::mfeDoNotChange);
  // A blank SETLANG leaves the language to LANGID; two languages would drop one of them.
  const TGiven* setLang = valueOf("SetLang");
  const TGiven* langId = valueOf("LangId");
  const bool setLangBlank = !setLang || TrimStorageText(setLang->Value).empty();
  if (!setLangBlank && langId && !TrimStorageText(langId->Value).empty()) {
    refusals_.push_back(kCmdLanguageTwice);
  } else if (setLang || langId) {
    const TGiven& language = setLangBlank && langId ? *langId : *setLang;
    if (const std::optional<TLanguageChoice> choice = ParseLanguageValue(language.Value))
      language_ = *choice;
    else
      refusals_.push_back(FormatMessageText(
          kCmdValueNotAllowed, {language.Value, language.Name, "Native, System oder eine Sprachnummer"}));
  }
}

void TTallowinCommandLine::CheckForm(const std::vector<std::string>& plainWords) {
  if (Given("Input")) {
    batchKind_ = TBatchKind::bkListFile;
    for (const std::string& word : plainWords)
      refusals_.push_back(FormatMessageText(kCmdWordBesideList, {word}));
    return;
  }
  if (!plainWords.empty()) {
    batchKind_ = TBatchKind::bkLinesFile;
    linesFile_ = plainWords.front();
    for (size_t i = 1; i < plainWords.size(); ++i)
      refusals_.push_back(FormatMessageText(kCmdSecondLinesFile, {plainWords[i], linesFile_}));
    // The lines name the outputs, and the settings' font embedding serves their conversions.
    for (std::string_view name : {"Output", "FontEmbedding"})
      if (Given(name)) refusals_.push_back(FormatMessageText(kCmdSwitchNotForLinesFile, {name}));
    return;
  }
  for (std::string_view name : kBatchOnlySwitches)
    if (Given(name)) {
      refusals_.push_back(kCmdNoInput);
      return;
    }
}

const TTallowinCommandLine::TGiven* TTallowinCommandLine::Given(std::string_view name) const {
  for (const TGiven& given : given_)
    if (SameTextAscii(given.Name, name)) return &given;
  return nullptr;
}

bool TTallowinCommandLine::HasSwitch(std::string_view name) const {
  return Given(name) != nullptr;
}

std::string TTallowinCommandLine::SwitchValue(std::string_view name) const {
  const TGiven* given = Given(name);
  return given ? given->Value : std::string();
}
