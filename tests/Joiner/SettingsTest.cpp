#include <sys/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

auto OutputFields(const TPdfOutputOptions& o) {
  return std::tie(o.Title, o.Author, o.Subject, o.Keywords, o.OwnerPassword, o.Userpassword, o.Permissions,
                  o.CryptAlgorithm, o.EncryptionMethod, o.SaveAsPDFA, o.SaveLevel, o.Linearize);
}
auto MergeFields(const TMergeOptions& m) {
  return std::tie(m.Engine, m.ErrorMode, m.Action, m.ImageOCR, m.OcrLanguage, m.LanguageServer);
}
auto SplitFields(const TSplitOptions& s) {
  return std::tie(s.Mode, s.ErrorMode, s.Action, s.SaveInSameFolder, s.OutputDir, s.AtPage, s.AfterNPages);
}
// How often the calling thread gave up the processor while work ran (it slept or waited for something):
// the kernel's count of its voluntary context switches, which a thread that spins never makes.
int64_t SleepsDuring(const std::function<void()>& work) {
  const auto sleeps = [] {
    std::ifstream status("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
    return -1LL;
  };
  const int64_t before = sleeps();
  work();
  const int64_t after = sleeps();
  return before < 0 || after < 0 ? -1 : after - before;
}

bool SameSettings(const TTallowinConfiguration& a, const TTallowinConfiguration& b) {
  return a.Language == b.Language && a.Mode == b.Mode && a.SavePasswords == b.SavePasswords &&
         a.Passwords.Strings() == b.Passwords.Strings() &&
         MergeFields(a.MergeOptions) == MergeFields(b.MergeOptions) &&
         OutputFields(a.MergeOptions.OutputOptions) == OutputFields(b.MergeOptions.OutputOptions) &&
         SplitFields(a.SplitOptions) == SplitFields(b.SplitOptions) &&
         OutputFields(a.SplitOptions.OutputOptions) == OutputFields(b.SplitOptions.OutputOptions);
}

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    secrets_ = std::make_shared<TMemorySecretStore>();
    Prepare(config_);
  }
  void Prepare(TTallowinConfiguration& config) {
    config.SetFileName(file_);
    config.SetSecretStore(secrets_);
    config.SetLockTimeout(std::chrono::milliseconds(300));
  }
  // A fresh object that has read the file.
  std::unique_ptr<TTallowinConfiguration> Reloaded() {
    auto loaded = std::make_unique<TTallowinConfiguration>();
    Prepare(*loaded);
    loaded->Load();
    return loaded;
  }

  TScratchDir dir_;
  fs::path file_ = dir_.Path() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  std::shared_ptr<TMemorySecretStore> secrets_;
  TTallowinConfiguration config_;
};

TEST_F(SettingsTest, DefaultsAreTheDocumentedOnes) {
  const TTallowinConfiguration& c = config_;
  EXPECT_EQ(c.Mode, TMergeSplitMode::msmMerge);
  EXPECT_TRUE(c.SavePasswords);
  EXPECT_TRUE(c.Passwords.CaseSensitive);
  EXPECT_EQ(c.MergeOptions.Action, TMergeAction::maOpenFile);
  EXPECT_EQ(c.SplitOptions.Action, TSplitAction::saOpenFolder);
  EXPECT_TRUE(c.SplitOptions.SaveInSameFolder);
  EXPECT_EQ(c.SplitOptions.AtPage, 1);
  EXPECT_EQ(c.SplitOptions.AfterNPages, 1);
  EXPECT_EQ(c.MergeOptions.OutputOptions.Permissions.Bits(), 7u);
  EXPECT_EQ(c.MergeOptions.LanguageServer, "");  // no server: missing OCR languages are never fetched
  EXPECT_EQ(c.MergeOptions.OutputOptions.CryptAlgorithm, cmRC4);
  EXPECT_EQ(c.MergeOptions.OutputOptions.EncryptionMethod, emRC4_128);
  EXPECT_EQ(c.Language, GetSystemPlatform().GetUserUILanguage());
}

// Each row changes one property away from its default; it must come back from the file, and where
// it is no password the file must show it under its own element.
struct TRoundTripCase {
  const char* name;
  std::function<void(TTallowinConfiguration&)> change;
  const char* xml;  // nullptr: a password, which the file must not hold
};

TEST_F(SettingsTest, EveryPropertyRoundTrips) {
  const std::vector<TRoundTripCase> cases = {
      {"Language", [](auto& c) { c.Language = 1036; }, "<Language>1036</Language>"},
      {"Mode", [](auto& c) { c.Mode = TMergeSplitMode::msmSplit; }, "<Mode>msmSplit</Mode>"},
      {"SavePasswords", [](auto& c) { c.SavePasswords = false; }, "<SavePasswords>False</SavePasswords>"},
      {"Passwords",
       [](auto& c) {
         c.Passwords.Add("geheim\xc3\xa4");
         c.Passwords.Add("Geheim");
       },
       nullptr},
      {"Engine", [](auto& c) { c.MergeOptions.Engine = TMergeEngine::meBrisco; },
       "<Engine>meBrisco</Engine>"},
      {"Merge ErrorMode", [](auto& c) { c.MergeOptions.ErrorMode = TMergeErrorMode::emRaise; },
       "<ErrorMode>emRaise</ErrorMode>"},
      {"Merge Action", [](auto& c) { c.MergeOptions.Action = TMergeAction::maPlaySound; },
       "<Action>maPlaySound</Action>"},
      {"ImageOCR", [](auto& c) { c.MergeOptions.ImageOCR = true; }, "<ImageOCR>True</ImageOCR>"},
      {"OcrLanguage", [](auto& c) { c.MergeOptions.OcrLanguage = 1031; }, "<OcrLanguage>1031</OcrLanguage>"},
      {"LanguageServer", [](auto& c) { c.MergeOptions.LanguageServer = "https://example.org/a?b=1&c"; },
       "<LanguageServer>https://example.org/a?b=1&amp;c</LanguageServer>"},
      {"Title", [](auto& c) { c.MergeOptions.OutputOptions.Title = "A <b> & \"c\""; },
       "<Title>A &lt;b&gt; &amp; &quot;c&quot;</Title>"},
      {"Author", [](auto& c) { c.MergeOptions.OutputOptions.Author = "M\xc3\xbcller"; },
       "<Author>M\xc3\xbcller</Author>"},
      {"Subject", [](auto& c) { c.MergeOptions.OutputOptions.Subject = "Betreff"; },
       "<Subject>Betreff</Subject>"},
      {"Keywords", [](auto& c) { c.MergeOptions.OutputOptions.Keywords = "a, b"; },
       "<Keywords>a, b</Keywords>"},
      {"Merge OwnerPassword", [](auto& c) { c.MergeOptions.OutputOptions.OwnerPassword = "owner1"; },
       nullptr},
      {"Merge Userpassword", [](auto& c) { c.MergeOptions.OutputOptions.Userpassword = "user1"; }, nullptr},
      {"Permissions",
       [](auto& c) {
         c.MergeOptions.OutputOptions.Permissions = {uaFillFormFields, uaOwnerAccessOnly};
       },
       "<Permissions>[uaFillFormFields,uaOwnerAccessOnly]</Permissions>"},
      {"CryptAlgorithm", [](auto& c) { c.MergeOptions.OutputOptions.CryptAlgorithm = cmAESV3; },
       "<CryptAlgorithm>cmAESV3</CryptAlgorithm>"},
      {"EncryptionMethod", [](auto& c) { c.MergeOptions.OutputOptions.EncryptionMethod = emAES_256; },
       "<EncryptionMethod>emAES_256</EncryptionMethod>"},
      {"SaveAsPDFA", [](auto& c) { c.MergeOptions.OutputOptions.SaveAsPDFA = true; },
       "<SaveAsPDFA>True</SaveAsPDFA>"},
      {"SaveLevel", [](auto& c) { c.MergeOptions.OutputOptions.SaveLevel = TPdfVersionLevel::vlForcePDF16; },
       "<SaveLevel>vlForcePDF16</SaveLevel>"},
      {"Linearize", [](auto& c) { c.MergeOptions.OutputOptions.Linearize = true; },
       "<Linearize>True</Linearize>"},
      {"Split Mode", [](auto& c) { c.SplitOptions.Mode = TSplitMode::smEvenOdd; }, "<Mode>smEvenOdd</Mode>"},
      {"Split ErrorMode", [](auto& c) { c.SplitOptions.ErrorMode = TMergeErrorMode::emRaise; },
       "<ErrorMode>emRaise</ErrorMode>"},
      {"Split Action", [](auto& c) { c.SplitOptions.Action = TSplitAction::saEMail; },
       "<Action>saEMail</Action>"},
      {"SaveInSameFolder", [](auto& c) { c.SplitOptions.SaveInSameFolder = false; },
       "<SaveInSameFolder>False</SaveInSameFolder>"},
      {"OutputDir", [](auto& c) { c.SplitOptions.OutputDir = "/tmp/teile"; },
       "<OutputDir>/tmp/teile</OutputDir>"},
      // A folder whose name is not UTF-8 keeps its bytes, in a file that stays UTF-8.
      {"OutputDir in Latin-1", [](auto& c) { c.SplitOptions.OutputDir = "/home/u/out-caf\xE9"; },
       "<OutputDir>/home/u/out-caf&#xFDD0;&#xE9;</OutputDir>"},
      {"AtPage", [](auto& c) { c.SplitOptions.AtPage = 17; }, "<AtPage>17</AtPage>"},
      {"AfterNPages", [](auto& c) { c.SplitOptions.AfterNPages = 3; }, "<AfterNPages>3</AfterNPages>"},
      {"Split OwnerPassword", [](auto& c) { c.SplitOptions.OutputOptions.OwnerPassword = "owner2"; },
       nullptr},
      {"Split Userpassword", [](auto& c) { c.SplitOptions.OutputOptions.Userpassword = "user2\nzwei"; },
       nullptr},
      {"Split Title", [](auto& c) { c.SplitOptions.OutputOptions.Title = "Teil"; }, "<Title>Teil</Title>"},
      {"Split SaveLevel",
       [](auto& c) { c.SplitOptions.OutputOptions.SaveLevel = TPdfVersionLevel::vlForcePDF14; },
       "<SaveLevel>vlForcePDF14</SaveLevel>"},
  };
  const TTallowinConfiguration defaults;
  for (const TRoundTripCase& test : cases) {
    SCOPED_TRACE(test.name);
    TTallowinConfiguration changed;
    Prepare(changed);
    test.change(changed);
    ASSERT_FALSE(SameSettings(changed, defaults));
    changed.Save();
    const std::string xml = ReadFileText(file_);
    if (test.xml) {
      EXPECT_NE(xml.find(test.xml), std::string::npos) << xml;
    }
    EXPECT_TRUE(SameSettings(*Reloaded(), changed));
    fs::remove(file_);
    secrets_->secrets.clear();
  }
}

TEST_F(SettingsTest, FileFormatHasTheRootAndNestedElements) {
  config_.Save();
  const std::string xml = ReadFileText(file_);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>", 0), 0u);
  EXPECT_NE(xml.find("<Sandrel>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("  <MergeOptions>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("    <OutputOptions>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("</Sandrel>"), std::string::npos);
}

TEST_F(SettingsTest, PasswordsNeverReachTheFile) {
  config_.Passwords.Add("listpw");
  config_.MergeOptions.OutputOptions.OwnerPassword = "ownerpw";
  config_.SplitOptions.OutputOptions.Userpassword = "userpw";
  config_.Save();
  const std::string xml = ReadFileText(file_);
  for (const std::string password : {"listpw", "ownerpw", "userpw"}) {
    EXPECT_EQ(xml.find(password), std::string::npos) << password;
    EXPECT_EQ(xml.find(Utf16ToUtf8(ScramblePassword(Utf8ToUtf16(password)))), std::string::npos) << password;
  }
  // In memory they stay plain; a second save hands the store the same text.
  EXPECT_EQ(config_.Passwords.Strings(), std::vector<std::string>{"listpw"});
  EXPECT_EQ(config_.MergeOptions.OutputOptions.OwnerPassword, "ownerpw");
  const std::string first = secrets_->secrets.at(file_.string());
  config_.Save();
  EXPECT_EQ(secrets_->secrets.at(file_.string()), first);
  EXPECT_EQ(ReadFileText(file_), xml);
  EXPECT_EQ(Reloaded()->SplitOptions.OutputOptions.Userpassword, "userpw");
}

// Passwords outside the Basic Multilingual Plane, and the euro sign, are kept whole.
TEST_F(SettingsTest, PasswordsOfAnyCharacterAreKept) {
  const std::string euro = "pr\xe2\x82\xac is", clef = "\xf0\x9d\x84\x9e key \xf0\x9f\x98\x80";
  config_.Passwords.Add(euro);
  config_.MergeOptions.OutputOptions.OwnerPassword = clef;
  config_.SplitOptions.OutputOptions.Userpassword = euro + clef;
  config_.Save();
  const auto loaded = Reloaded();
  EXPECT_EQ(loaded->Passwords.Strings(), std::vector<std::string>{euro});
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.OwnerPassword, clef);
  EXPECT_EQ(loaded->SplitOptions.OutputOptions.Userpassword, euro + clef);
  EXPECT_FALSE(loaded->MergeOptions.OutputOptions.PasswordsLost);
  EXPECT_TRUE(loaded->KeepsPasswords());
}

// Without a store that answers the passwords are not kept, and the next start knows which options
// lost theirs and why: the store that answers holds none, or no store answers (cron, ssh). Saves keep
// that record, also those of a program that could not have them either, until the user sets the
// options anew; a run with them refuses to start.
TEST_F(SettingsTest, WithoutAnsweringStorePasswordsAreNotKept) {
  secrets_->answers = false;
  config_.Passwords.Add("listpw");
  config_.MergeOptions.OutputOptions.Userpassword = "userpw";
  EXPECT_FALSE(config_.KeepsPasswords());
  config_.Save();
  EXPECT_EQ(ReadFileText(file_).find("listpw"), std::string::npos);
  EXPECT_EQ(ReadFileText(file_).find("userpw"), std::string::npos);
  EXPECT_EQ(config_.MergeOptions.OutputOptions.Userpassword, "userpw");
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers);
    secrets_->answers = answers;
    auto loaded = Reloaded();
    EXPECT_EQ(loaded->Passwords.Count(), 0);
    EXPECT_EQ(loaded->MergeOptions.OutputOptions.Userpassword, "");
    EXPECT_TRUE(loaded->MergeOptions.OutputOptions.PasswordsLost);
    EXPECT_FALSE(loaded->SplitOptions.OutputOptions.PasswordsLost);
    const std::string cause = answers ? kKeyringHoldsNone : kKeyringUnreachable;
    EXPECT_EQ(LostPasswordsTexts(*loaded, false),
              std::vector<std::string>{FormatMessageText(kPasswordsLost, {"PDF zusammenführen", cause})});
    EXPECT_EQ(OutputPasswordError(loaded->MergeOptions.OutputOptions, false),
              FormatMessageText(kPasswordsUnavailable, {cause}));
    EXPECT_EQ(OutputPasswordError(loaded->SplitOptions.OutputOptions, false), "");
    // Saved again, by a program that took nothing of them, they stay lost.
    loaded->Mode = TMergeSplitMode::msmSplit;
    loaded->Save();
    EXPECT_TRUE(Reloaded()->MergeOptions.OutputOptions.PasswordsLost);
  }
  // The user confirms the options without them: nothing is lost any more.
  auto loaded = Reloaded();
  loaded->MergeOptions.OutputOptions.PasswordsLost = false;
  loaded->Save();
  EXPECT_FALSE(Reloaded()->MergeOptions.OutputOptions.PasswordsLost);
}

TEST_F(SettingsTest, ClearingAllPasswordsClearsTheStoredSecret) {
  config_.Passwords.Add("x");
  config_.Save();
  ASSERT_EQ(secrets_->secrets.count(file_.string()), 1u);
  config_.Passwords.Clear();
  config_.Save();
  EXPECT_EQ(secrets_->secrets.count(file_.string()), 0u);
}

TEST_F(SettingsTest, SecretTextSurvivesSeparatorsInPasswords) {
  config_.Passwords.Add("a=b\\n\nc\r");
  config_.Passwords.Add(std::string("nul\0byte", 8));
  config_.MergeOptions.OutputOptions.OwnerPassword = "Password=x";
  TTallowinConfiguration other;
  DecodeSettingsSecrets(EncodeSettingsSecrets(config_), other);
  EXPECT_EQ(other.Passwords.Strings(), config_.Passwords.Strings());
  EXPECT_EQ(other.MergeOptions.OutputOptions.OwnerPassword, "Password=x");
  EXPECT_EQ(other.SplitOptions.OutputOptions.OwnerPassword, "");
}

TEST_F(SettingsTest, OlderFilesWithScrambledPasswordsAreRead) {
  const std::u16string scrambled = ScramblePassword(u"abc");
  EXPECT_EQ(scrambled, (std::u16string{u'\xFF9E', u'\xFF9D', u'\xFF9C'}));
  fs::create_directories(file_.parent_path());
  WriteBytes(
      file_,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Sandrel>\r\n  <Passwords>\r\n"
      "    <String>" +
          Utf16ToUtf8(scrambled) + "</String>\r\n  </Passwords>\r\n</Sandrel>\r\n");
  EXPECT_EQ(Reloaded()->Passwords.Strings(), std::vector<std::string>{"abc"});
}

// A character reference is its character, the title a hand wrote as in any XML file; a folder whose
// name is not UTF-8, written by an earlier version as "&#xHH;" alone, keeps its bytes where a C1 control
// tells that form apart. Saved again, both come back the same.
TEST_F(SettingsTest, CharacterReferencesAreCharactersAndOldByteEscapesBytes) {
  fs::create_directories(file_.parent_path());
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Sandrel>\r\n"
             "  <MergeOptions>\r\n    <OutputOptions>\r\n      <Title>a&#xA0;b|&#xE4;</Title>\r\n"
             "    </OutputOptions>\r\n  </MergeOptions>\r\n  <SplitOptions>\r\n"
             "    <OutputDir>/home/u/&#x80;-caf&#xE9;</OutputDir>\r\n  </SplitOptions>\r\n</Sandrel>\r\n");
  const auto loaded = Reloaded();
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.Title, "a\u00A0b|\u00E4");
  EXPECT_EQ(loaded->SplitOptions.OutputDir, "/home/u/\x80-caf\xE9");
  loaded->Save();
  const std::string xml = ReadFileText(file_);
  EXPECT_NE(xml.find("<Title>a\u00A0b|\u00E4</Title>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<OutputDir>/home/u/&#xFDD0;&#x80;-caf&#xFDD0;&#xE9;</OutputDir>"), std::string::npos)
      << xml;
  EXPECT_TRUE(SameSettings(*Reloaded(), *loaded));
}

TEST(ScramblePasswordTest, IsItsOwnInverseAndKeepsTheLength) {
  EXPECT_EQ(ScramblePassword(u""), u"");
  const std::u16string text = u"P\u00e4ss \U0001F600 \u2000";
  EXPECT_EQ(ScramblePassword(text).size(), text.size());
  EXPECT_EQ(ScramblePassword(ScramblePassword(text)), text);
}

// A settings file of 100 bytes or fewer is a stub and gives the defaults; from 101 bytes on it is read.
TEST_F(SettingsTest, ShortFilesGiveTheDefaults) {
  fs::create_directories(file_.parent_path());
  const std::string head = "<Sandrel><Mode>msmSplit</Mode><!--";
  const std::string tail = "--></Sandrel>";
  for (size_t size : {size_t(100), size_t(101)}) {
    SCOPED_TRACE(size);
    WriteBytes(file_, head + std::string(size - head.size() - tail.size(), 'x') + tail);
    ASSERT_EQ(fs::file_size(file_), size);
    const auto loaded = Reloaded();
    EXPECT_EQ(loaded->Mode, size == 100 ? TMergeSplitMode::msmMerge : TMergeSplitMode::msmSplit);
    EXPECT_EQ(loaded->LoadNotes(), size == 100 ? std::vector<std::string>{FormatMessageText(
                                                     kSettingsTooShort, {file_.string(), "100"})}
                                               : std::vector<std::string>{});
  }
}

TEST_F(SettingsTest, AbsentElementsKeepTheirDefaults) {
  fs::create_directories(file_.parent_path());
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Sandrel>\r\n"
             "  <MergeOptions>\r\n    <Engine>meBrisco</Engine>\r\n    <OutputOptions>\r\n"
             "      <Title>T</Title>\r\n    </OutputOptions>\r\n  </MergeOptions>\r\n</Sandrel>\r\n");
  const auto loaded = Reloaded();
  EXPECT_EQ(loaded->MergeOptions.Engine, TMergeEngine::meBrisco);
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.Title, "T");
  // Not in the file: the defaults, not the store's zero values.
  EXPECT_EQ(loaded->MergeOptions.Action, TMergeAction::maOpenFile);
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.Permissions.Bits(), 7u);
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.EncryptionMethod, emRC4_128);
  EXPECT_TRUE(loaded->SavePasswords);
  EXPECT_EQ(loaded->SplitOptions.Action, TSplitAction::saOpenFolder);
  EXPECT_TRUE(loaded->SplitOptions.SaveInSameFolder);
  EXPECT_EQ(loaded->SplitOptions.AtPage, 1);
  EXPECT_EQ(loaded->SplitOptions.OutputOptions.CryptAlgorithm, cmRC4);
}

TEST_F(SettingsTest, DamagedFilesGiveTheDefaults) {
  fs::create_directories(file_.parent_path());
  const std::string padding(120, ' ');
  for (const std::string& content : {"<Sandrel><Mode>msmSpl" + padding, std::string(300, '\xff')}) {
    TTallowinConfiguration changed;
    Prepare(changed);
    changed.Mode = TMergeSplitMode::msmSplit;
    changed.SplitOptions.AtPage = 9;
    WriteBytes(file_, content);
    changed.Load();
    EXPECT_EQ(changed.Mode, TMergeSplitMode::msmMerge);
    EXPECT_EQ(changed.SplitOptions.AtPage, 1);
  }
}

// A value the program does not know (a name no value has, a word where a number or Boolean belongs)
// keeps its default, an element it does not know is passed over, and every other value is read; each is
// named, with its place in the file. The file itself is kept as a copy before a save first replaces it,
// as is one that could not be read at all.
TEST_F(SettingsTest, InvalidValuesKeepTheOthersAndTheFileIsCopiedBeforeASave) {
  fs::create_directories(file_.parent_path());
  const std::string text =
      "<Sandrel>\r\n  <Mode>keinWert</Mode>\r\n  <SavePasswords>False</SavePasswords>\r\n  <SplitOptions>\r\n"
      "    <Mode>smAtPage</Mode>\r\n    <AtPage>9</AtPage>\r\n    <OutputDir>/home/anna/Teile</OutputDir>\r\n"
      "    <AfterNPages>zwölf</AfterNPages>\r\n  </SplitOptions>\r\n  <MergeOptions>\r\n"
      "    <Action>maPlaySound</Action>\r\n    <ErrorMode>emNirgends</ErrorMode>\r\n    <OutputOptions>\r\n"
      "      <SaveAsPDFA>maybe</SaveAsPDFA>\r\n      <Title>Bericht</Title>\r\n    </OutputOptions>\r\n"
      "  </MergeOptions>\r\n  <Farbe><Ton>rot</Ton></Farbe>\r\n</Sandrel>\r\n";
  WriteBytes(file_, text);
  auto loaded = Reloaded();
  EXPECT_EQ(loaded->Mode, TMergeSplitMode::msmMerge);
  EXPECT_FALSE(loaded->SavePasswords);
  EXPECT_EQ(loaded->SplitOptions.Mode, TSplitMode::smAtPage);
  EXPECT_EQ(loaded->SplitOptions.AtPage, 9);
  EXPECT_EQ(loaded->SplitOptions.AfterNPages, 1);
  EXPECT_EQ(loaded->SplitOptions.OutputDir, "/home/anna/Teile");
  EXPECT_EQ(loaded->MergeOptions.Action, TMergeAction::maPlaySound);
  EXPECT_EQ(loaded->MergeOptions.ErrorMode, TMergeErrorMode::emIgnore);
  EXPECT_FALSE(loaded->MergeOptions.OutputOptions.SaveAsPDFA);
  EXPECT_EQ(loaded->MergeOptions.OutputOptions.Title, "Bericht");
  const auto ignored = [this](const char* name, const char* value) {
    return FormatMessageText(kSettingValueIgnored,
                             {name, file_.string(), "Ungültiges Eigenschaftselement: " + std::string(value)});
  };
  EXPECT_EQ(
      loaded->LoadNotes(),
      (std::vector<std::string>{ignored("Mode", "keinWert"), ignored("SplitOptions.AfterNPages", "zwölf"),
                                ignored("MergeOptions.ErrorMode", "emNirgends"),
                                ignored("MergeOptions.OutputOptions.SaveAsPDFA", "maybe"),
                                FormatMessageText(kSettingUnknown, {"Farbe", file_.string()})}));

  // Closing saves over it: the user's file stays beside the new one.
  ClosingSettings(*loaded, TMergeSplitMode::msmSplit, false);
  EXPECT_EQ(ReadFileText(file_.string() + ".bak"), text);
  auto again = Reloaded();
  EXPECT_EQ(again->Mode, TMergeSplitMode::msmSplit);
  EXPECT_EQ(again->SplitOptions.AtPage, 9);
  // A file read whole is saved over without a copy.
  again->Save();
  again->Save();
  EXPECT_FALSE(fs::exists(file_.string() + ".bak.1"));

  // Nothing readable in it (no settings at all): its copy takes the next free name.
  WriteBytes(file_, std::string(300, '\xff'));
  auto damaged = Reloaded();
  EXPECT_EQ(damaged->LoadNotes(),
            std::vector<std::string>{FormatMessageText(kSettingsNone, {file_.string()})});
  damaged->Save();
  EXPECT_EQ(ReadBytes(file_.string() + ".bak.1").size(), 300u);
  EXPECT_EQ(ReadFileText(file_.string() + ".bak"), text);
  EXPECT_EQ(Reloaded()->Mode, TMergeSplitMode::msmMerge);
}

TEST_F(SettingsTest, SaveCreatesTheFolderOrRaisesTheDirectoryMessage) {
  config_.Save();
  EXPECT_TRUE(fs::exists(file_));
  for (const auto& entry : fs::directory_iterator(file_.parent_path()))
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();

  const fs::path blocker = dir_.Path() / "datei";
  WriteBytes(blocker, "x");
  TTallowinConfiguration blocked;
  blocked.SetFileName(blocker / "Sandrel" / "Tallowin.xml");
  blocked.SetSecretStore(nullptr);
  try {
    blocked.Save();
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Verzeichnis: '" + (blocker / "Sandrel").string() +
                                   "'\r\n\r\nDas Verzeichnis konnte nicht angelegt werden");
  }
}

// Another instance holding the lock: loading gives the defaults and says so, and saving writes nothing
// and raises why, each after waiting out the timeout asleep, not spinning: it tries the lock every 50 ms,
// sleeping between.
TEST_F(SettingsTest, LockedFileIsWaitedForWithoutSpinning) {
  config_.Mode = TMergeSplitMode::msmSplit;
  config_.Save();
  const std::string before = ReadFileText(file_);

  const int fd = ::open((file_.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const int64_t sleeps = SleepsDuring([&] {
    const auto loaded = Reloaded();
    EXPECT_EQ(loaded->Mode, TMergeSplitMode::msmMerge);
    EXPECT_TRUE(loaded->LoadLocked());
    EXPECT_EQ(loaded->LoadNotes(),
              std::vector<std::string>{FormatMessageText(kSettingsLocked, {file_.string(), "1"})});
    config_.Mode = TMergeSplitMode::msmMerge;
    try {
      config_.Save();
      ADD_FAILURE() << "saved past the lock";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(),
                FormatMessageText(kSettingsNotSaved,
                                  {FormatMessageText(kSettingsFileLocked, {file_.string(), "1"})}));
    }
  });
  // Each slept between its tries (a busy machine makes the sleeps longer and the tries fewer, but
  // one of them sleeps however busy it is); spinning slept never.
  EXPECT_GE(sleeps, 1);
  EXPECT_EQ(ReadFileText(file_), before);

  // Released while a save waits: the save goes through, however late the release comes.
  config_.SetLockTimeout(std::chrono::milliseconds(kHangGuardMs));
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  config_.Save();
  release.join();
  EXPECT_NE(ReadFileText(file_), before);
  EXPECT_EQ(Reloaded()->Mode, TMergeSplitMode::msmMerge);
}

// Two programs on one home folder: each save writes what that program changed over the file as it is
// then, so neither loses what the other saved, whichever closes last; the known passwords each of them
// learned are kept together. Nothing changed, nothing is written.
TEST_F(SettingsTest, TwoProgramsKeepEachOthersChanges) {
  config_.SplitOptions.AtPage = 4;
  config_.Save();
  auto first = Reloaded();
  auto second = Reloaded();
  first->Language = 1033;
  first->MergeOptions.OutputOptions.Title = "Bericht";
  first->Passwords.Add("eins");
  first->Save();
  // The other, untouched, closes.
  EXPECT_EQ(ClosingSettings(*second, TMergeSplitMode::msmMerge, false), "");
  auto read = Reloaded();
  EXPECT_EQ(read->Language, 1033);
  EXPECT_EQ(read->MergeOptions.OutputOptions.Title, "Bericht");
  EXPECT_EQ(read->SplitOptions.AtPage, 4);
  EXPECT_EQ(read->Passwords.Strings(), std::vector<std::string>{"eins"});
  // Each one's change made after the other saved joins it.
  second->SplitOptions.AtPage = 7;
  second->Passwords.Add("zwei");
  second->Save();
  first->MergeOptions.ImageOCR = true;
  first->Save();
  read = Reloaded();
  EXPECT_EQ(read->Language, 1033);
  EXPECT_EQ(read->MergeOptions.OutputOptions.Title, "Bericht");
  EXPECT_EQ(read->SplitOptions.AtPage, 7);
  EXPECT_TRUE(read->MergeOptions.ImageOCR);
  EXPECT_EQ(read->Passwords.Strings(), (std::vector<std::string>{"eins", "zwei"}));
  // A known password one of them forgot goes; the other's stays.
  first->Passwords.Clear();
  first->Save();
  EXPECT_EQ(Reloaded()->Passwords.Strings(), std::vector<std::string>{"zwei"});
  const int stores = secrets_->stores;
  const std::string before = ReadFileText(file_);
  ClosingSettings(*first, TMergeSplitMode::msmMerge, false);
  EXPECT_EQ(secrets_->stores, stores);
  EXPECT_EQ(ReadFileText(file_), before);
}

// Something else than a file under the settings' name (a pipe, a link to one, a folder) is never opened
// so that it could block, never read and never replaced: the defaults hold, and both say why.
TEST_F(SettingsTest, SomethingElseThanAFileIsNeitherReadNorReplaced) {
  fs::create_directories(file_.parent_path());
  const fs::path pipe = dir_.Path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct TCase {
    const char* name;
    std::function<void()> make;
    const char* kind;
  };
  const std::vector<TCase> cases = {
      {"pipe", [this] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, kFileIsPipe},
      {"link to a pipe", [this, &pipe] { fs::create_symlink(pipe, file_); }, kFileIsPipe},
      {"folder", [this] { fs::create_directory(file_); }, kFileIsFolder}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(file_);
    test.make();
    // A read that waits in open() for a writer is let go by one, and fails the test.
    std::unique_ptr<TTallowinConfiguration> loaded;
    std::atomic<bool> done{false};
    std::atomic<pid_t> task{0};
    std::thread load([&] {
      task = pid_t(::syscall(SYS_gettid));
      loaded = Reloaded();
      done = true;
    });
    bool waited = false;
    WaitUntil([&] {
      if (task != 0 && WaitsForPipePartner("/proc/self/task/" + std::to_string(task.load()))) {
        waited = true;
        ReleasePipeReaders({pipe, file_});
      }
      return done.load();
    });
    load.join();
    EXPECT_FALSE(waited) << "the load waited for a writer";
    EXPECT_EQ(loaded->LoadNotes(), std::vector<std::string>{FormatMessageText(
                                       kSettingsNotRead, {FormatMessageText(test.kind, {file_.string()})})});
    loaded->Mode = TMergeSplitMode::msmSplit;
    try {
      loaded->Save();
      ADD_FAILURE() << "saved over it";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(),
                FormatMessageText(kSettingsNotSaved, {FormatMessageText(test.kind, {file_.string()})}));
    }
    const fs::file_status status = fs::symlink_status(file_);
    EXPECT_TRUE(test.kind == kFileIsFolder ? fs::is_directory(status)
                                           : fs::is_fifo(status) || fs::is_symlink(status));
  }
}

TEST_F(SettingsTest, ClosingSavesUnlessABatchRan) {
  ClosingSettings(config_, TMergeSplitMode::msmSplit, true);
  EXPECT_EQ(config_.Mode, TMergeSplitMode::msmSplit);
  EXPECT_FALSE(fs::exists(file_));
  ClosingSettings(config_, TMergeSplitMode::msmSplit, false);
  EXPECT_EQ(Reloaded()->Mode, TMergeSplitMode::msmSplit);
}

}  // namespace
