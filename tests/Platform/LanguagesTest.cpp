/*
 * Checks how the language variables of the environment turn into language codes, numeric locale
 * ids and a measurement unit, and how the list of languages is filled. The environment tests hold
 * a TLanguageEnv for the length of a block and question a TSystemPlatformLinux meanwhile; the
 * other tests pass fixed ids and texts. The language list is shared state behind
 * SystemLanguageList(), so BuildSystemLanguageList() has to run before it is read.
 */
#include <gtest/gtest.h>

#include <set>

#include "Platform/Languages.h"
#include "Platform/SystemPlatformLinux.h"
#include "PlatformTestSupport.h"

namespace {

// The user's language settings for one test, everything else unset.
struct TLanguageEnv {
  // A nullopt removes the variable instead of leaving it as it was, so the settings of the machine
  // that runs the tests cannot change a result.
  TLanguageEnv(std::optional<std::string> lang, std::optional<std::string> language = std::nullopt,
               std::optional<std::string> lcAll = std::nullopt)
      : language_("LANGUAGE", language),
        lcAll_("LC_ALL", lcAll),
        lcMessages_("LC_MESSAGES", std::nullopt),
        lcMeasurement_("LC_MEASUREMENT", std::nullopt),
        lang_("LANG", lang) {}
  // Each member puts its variable back when the block ends, which lets several environments follow
  // one another within one test.
  TScopedEnv language_, lcAll_, lcMessages_, lcMeasurement_, lang_;
};

TEST(Languages, GermanEnvironmentAnswersGerman) {
  TLanguageEnv env("de_DE.UTF-8");
  TSystemPlatformLinux platform;
  EXPECT_EQ(platform.GetSystemLangCode(), "de");
  EXPECT_EQ(platform.GetSystemLangCodeShort(), "de");
  EXPECT_EQ(platform.GetUserPreferedLangCode(), "de");
  EXPECT_EQ(platform.GetUserPreferedLangCodeShort(), "de");
  EXPECT_EQ(platform.GetSystemLocaleID(), 0x0407);
  // The language id is the low ten bits of the locale id, the bits above them tell the country:
  // 0x0407 is (1 << 10) + 7.
  EXPECT_EQ(platform.GetSystemLangID(), 7);
  EXPECT_EQ(platform.GetUserUILanguage(), 0x0407);
  EXPECT_EQ(platform.GetPrimaryLang(uint32_t(platform.GetSystemLocaleID())), "de");
  EXPECT_EQ(platform.GetSystemMeasurementUnit(), TMeasurementUnit::muMetric);
}

TEST(Languages, EnvironmentPrecedenceAndFallbacks) {
  // One object serves all the blocks, so its answers have to follow the variables at the time of
  // each call; a value kept from the first block would fail the second.
  TSystemPlatformLinux platform;
  {
    TLanguageEnv env("de_DE.UTF-8", "fr_CA:de");  // LANGUAGE comes first
    EXPECT_EQ(platform.GetSystemLangCode(), "fr");
    // The country counts as well: 0x0C0C is (3 << 10) + 12, French in Canada, where French in
    // France is 0x040C.
    EXPECT_EQ(platform.GetUserUILanguage(), 0x0C0C);
  }
  {
    TLanguageEnv env("de_DE.UTF-8", std::nullopt, "de_AT.UTF-8");  // LC_ALL over LANG
    EXPECT_EQ(platform.GetSystemLocaleID(), 0x0C07);
  }
  {
    TLanguageEnv env("de_LU@euro");  // a modifier after the country
    EXPECT_EQ(platform.GetSystemLocaleID(), 0x1007);
  }
  {
    TLanguageEnv env("C.UTF-8");
    // "C" names no language, so code and id fall back to American English, but the unit stays
    // unknown and does not become the inch of en_US.
    EXPECT_EQ(platform.GetSystemLangCode(), "en");
    EXPECT_EQ(platform.GetSystemLocaleID(), 0x0409);
    EXPECT_EQ(platform.GetSystemMeasurementUnit(), TMeasurementUnit::muUnknown);
  }
  {
    TLanguageEnv env("fil_PH.UTF-8");  // a three-letter ISO name
    EXPECT_EQ(platform.GetSystemLangCode(), "fil");
    // The short code has two letters, so "fil" is cut to "fi".
    EXPECT_EQ(platform.GetSystemLangCodeShort(), "fi");
    EXPECT_EQ(platform.GetUserUILanguage(), 0x0464);
  }
  {
    TLanguageEnv env("en_US.UTF-8");
    EXPECT_EQ(platform.GetSystemMeasurementUnit(), TMeasurementUnit::muInch);
  }
  {
    TLanguageEnv env(std::nullopt);
    EXPECT_EQ(platform.GetSystemLangCode(), "en");
  }
}

TEST(Languages, LanguageIdsAndCodes) {
  TSystemPlatformLinux platform;
  EXPECT_EQ(platform.GetPrimaryLang(0x0C07), "de");
  EXPECT_EQ(platform.GetPrimaryLang(0x0464), "fi");
  // An unknown id gives an empty text, and an unknown code gives 0 below.
  EXPECT_EQ(platform.GetPrimaryLang(0x7777), "");
  EXPECT_EQ(platform.GetIdOfPrimaryLang("de"), 7);
  EXPECT_EQ(platform.GetIdOfPrimaryLang("FR"), 12);
  EXPECT_EQ(platform.GetIdOfPrimaryLang("xx"), 0);
  EXPECT_EQ(GetLocaleString(0x0407, LOCALE_ILANGUAGE), "0407");
  EXPECT_EQ(GetLocaleString(0x0407, LOCALE_SABBREVLANGNAME), "DEU");
  EXPECT_EQ(GetLocaleString(0x0409, LOCALE_IMEASURE), "1");
  EXPECT_EQ(GetLocaleString(0x0407, LOCALE_SNAME), "de-DE");
  EXPECT_EQ(GetLocaleString(0x0407, 0x9999), "");
  EXPECT_EQ(GetLocaleString(0x7777, LOCALE_SNAME), "");
}

TEST(Languages, MeasurementSettingTable) {
  EXPECT_EQ(MeasurementUnitFromSetting(" 1 "), TMeasurementUnit::muInch);
  EXPECT_EQ(MeasurementUnitFromSetting("0"), TMeasurementUnit::muMetric);
  EXPECT_EQ(MeasurementUnitFromSetting("2"), TMeasurementUnit::muUnknown);
  EXPECT_EQ(MeasurementUnitFromSetting(""), TMeasurementUnit::muUnknown);
  // The whole text has to match once the blanks around it are gone, so "10" is not taken for a 1.
  EXPECT_EQ(MeasurementUnitFromSetting("10"), TMeasurementUnit::muUnknown);
}

TEST(Languages, SystemLanguageListHasOneEntryPerCode) {
  BuildSystemLanguageList();
  const TMyStringList& list = SystemLanguageList();
  std::set<std::string> codes;
  for (int i = 0; i < list.Count(); ++i)
    EXPECT_TRUE(codes.insert(list.Names(i)).second) << "twice: " << list.Names(i);
  // Several locales share these codes; the first locale of each wins.
  EXPECT_EQ(list.Values("DE"), "Deutsch");
  // Names are stored in upper case but found in any case; the object beside each name is the
  // primary language id.
  EXPECT_EQ(list.Objects(list.IndexOfName("de")), 7);
  EXPECT_EQ(list.Objects(list.IndexOfName("EN")), 9);
  EXPECT_EQ(list.Values("FR"), "Français");  // first letter made upper case
  EXPECT_EQ(list.Objects(list.IndexOfName("FR")), 12);
  EXPECT_EQ(list.Objects(list.IndexOfName("AR")), 1);
  EXPECT_EQ(list.Values("CS"), "Čeština");
  EXPECT_EQ(list.Values("RU"), "Русский");
  EXPECT_EQ(list.Names(list.IndexOfObject(7)), "DE");
  // Building again refills rather than appends.
  const int count = list.Count();
  BuildSystemLanguageList();
  EXPECT_EQ(SystemLanguageList().Count(), count);
}

TEST(Languages, UpperCaseFirstTable) {
  EXPECT_EQ(UpperCaseFirst("español"), "Español");
  // The first letter may take several bytes in UTF-8, as "í" does, so a whole character has to be
  // converted and not a byte. Scripts without case come back unchanged.
  EXPECT_EQ(UpperCaseFirst("íslenska"), "Íslenska");
  EXPECT_EQ(UpperCaseFirst("ελληνικά"), "Ελληνικά");
  EXPECT_EQ(UpperCaseFirst("łacina"), "Łacina");
  EXPECT_EQ(UpperCaseFirst("日本語"), "日本語");
  EXPECT_EQ(UpperCaseFirst(""), "");
}

}  // namespace
