// The program's English catalogue as it is built: the texts that code fills in with names of its own
// come out whole in English, so does the status a cancelled join leaves, and no English text keeps a
// German word or unit.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/GnuGetText.h"
#include "Platform/Trash.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Runs/JoinContract.h"
#include "apps/joiner/Runs/Runners.h"
#include "apps/joiner/Settings/SecretStore.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path BuiltEnglishCatalogue() {
  // The test program lives in <build>/tests, the program and its catalogues in <build>/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Language" / "Tallowin.en";
}

// The built English catalogue is bound for the test; German comes back when it ends, also when a check
// ends it early, so that no other test of the process runs in English.
class EnglishCatalogue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BindTextDomainFile(BuiltEnglishCatalogue(), "en")); }
  void TearDown() override { BindTextDomainFile({}, "de"); }
};

// A password character outside PDFDocEncoding is named with the method that cannot take it, the
// method's name in English too.
TEST_F(EnglishCatalogue, EncryptionMethodsAreNamedInEnglish) {
  for (const auto& [method, name] : std::vector<std::pair<TEncryptionMethod, std::string>>{
           {emRC4_40, "RC4 40 bit"}, {emRC4_128, "RC4 128 bit"}, {emAES_128, "AES 128 bit"}}) {
    EXPECT_EQ(TranslateFilledText(PasswordMethodError("\xd0\xb6", "", method)),
              "The password holds the character \"\xd0\xb6\", which " + name +
                  " cannot encrypt: only AES 256 bit takes every character");
  }
}

// The status a cancelled join or split leaves is the catalogue's text, so it follows the language, the
// parts a split kept included.
TEST_F(EnglishCatalogue, ACancelledJoinIsSaidInEnglish) {
  EXPECT_EQ(TranslateText(kMergeCancelledText), "Merging was cancelled");
  EXPECT_EQ(
      TStatusText(std::vector<std::string>{kSplitCancelledText,
                                           FormatMessageText(kSplitPartsKept, {"308", "/home/anna/Teile"})})
          .Translated(),
      "Splitting was cancelled; Parts written and kept: 308, in \"/home/anna/Teile\"");
  EXPECT_EQ(TStatusText(std::vector<std::string>{kSplitCancelledText,
                                                 FormatMessageText(kSplitPartsKeptBeside, {"2"})})
                .Translated(),
            "Splitting was cancelled; Parts written and kept: 2, each beside its document");
  EXPECT_EQ(TStatusText(std::vector<std::string>{kSplitCancelledText, kSplitNoPartKept}).Translated(),
            "Splitting was cancelled; No part was written");
}

// A message filled with a name of any length comes out in English as one with a short name does: the
// processor's refusal to start with its cause inside it, and a name not found.
TEST_F(EnglishCatalogue, MessagesWithLongNamesAreTranslatedAsWithShortOnes) {
  for (const size_t length : {size_t(10), size_t(1) << 20}) {
    const std::string name = "/tmp/" + std::string(length, 'x') + ".pdf";
    EXPECT_EQ(
        TranslateFilledText(FormatMessageText(kProcessorCannotStartText, {"Datei nicht gefunden: " + name})),
        "\"Korvalen PDF processor\" could not be initialised: \"File not found: " + name +
            "\" \"Korvalen Vendrel 7\" must be installed correctly.");
    EXPECT_EQ(TranslateFilledText(FormatMessageText("Datei nicht gefunden: \"%s\"", {name})),
              "File not found: \"" + name + "\"");
  }
}

// The processor's refusal to replace an output that no trash takes is English through and through: the
// processor's error around the refusal, around the reason of each trash tried; the system's causes in
// it are the C library's English ones, whatever language the environment asks the library for.
TEST_F(EnglishCatalogue, TheProcessorsTrashRefusalIsSaidWhollyInEnglish) {
  const std::string cause = SystemErrorText(ENOTDIR);
  EXPECT_EQ(cause, "Not a directory");
  std::string reason = FormatMessageText(kTrashRefusedText, {"/disk/.Trash/0", cause});
  for (const char* trash : {"/disk/.Trash-0", "/home/anna/.local/share/Trash"})
    reason = FormatMessageText(kTrashAlsoRefusedText, {reason, trash, cause});
  const std::string refusal = FormatMessageText(
      kProcessorErrorText, {FormatMessageText(OutputNotTrashedText, {"/disk/out.pdf", reason})});
  EXPECT_EQ(
      TranslateFilledText(refusal),
      "\"Korvalen PDF processor\" error. Error message: \"The existing output file could not be moved "
      "to the trash: \"/disk/out.pdf\" (trash \"/disk/.Trash/0\": Not a directory; trash "
      "\"/disk/.Trash-0\": Not a directory; trash \"/home/anna/.local/share/Trash\": Not a directory)\"");
}

// The refusals of a join's settings and of its written file are in the catalogue.
TEST_F(EnglishCatalogue, RefusalsOfSettingsAndWrittenFilesAreTranslated) {
  EXPECT_EQ(TranslateFilledText(FormatMessageText(kOutputFolderMissing, {"/tmp/x"})),
            "The output file's folder does not exist: \"/tmp/x\"");
  for (const auto& [text, english] : std::vector<std::pair<const char*, std::string>>{
           {kPasswordsWithoutEncryption,
            "Passwords are set, but no encryption method (setting EncryptionMethod: emNoEncryption)."},
           {kJoinWrittenOpensWithoutPassword, "The written file opens without a password."},
           {kJoinWrittenOwnsWithoutPassword, "The written file opens with every right without a password."},
           {kJoinWrittenUserPasswordOwns, "The user password opens the written file with every right."},
           {kJoinWrittenOwnerPassword,
            "The owner password does not open the written file with every right."}})
    EXPECT_EQ(TranslateText(text), english);
}

// What a run says of its settings comes out wholly in English, with the causes filled into it: the
// passwords it cannot have, a value it passed over, a file it could not save or read.
TEST_F(EnglishCatalogue, WhatIsSaidOfTheSettingsIsWhollyEnglish) {
  const std::string file = "/home/anna/.config/Tallowin.xml";
  for (const auto& [german, english] : std::vector<std::pair<std::string, std::string>>{
           {FormatMessageText(kPasswordsUnavailable,
                              {FormatMessageText(kKeyringUnreachableBecause, {kSecretNoSessionBus})}),
            "The passwords of the output options cannot be had: the desktop's keyring cannot be reached (no "
            "desktop session (no session bus)); nothing is written until they are set again in the output "
            "options"},
           {FormatMessageText(kPasswordsLost, {"PDF zusammenführen", kKeyringHoldsNone}),
            "The passwords of the output options of \"Merge PDF\" cannot be had: the desktop's keyring has "
            "not "
            "kept them. Until they are set again in the output options, nothing is written with them."},
           {FormatMessageText(kSettingValueIgnored, {"Mode", file, "Ungültiges Eigenschaftselement: maybe"}),
            "Setting \"Mode\" in \"" + file +
                "\" not read (Invalid property element: maybe); its default holds"},
           {FormatMessageText(kSettingsNotRead, {FormatMessageText(kFileIsPipe, {file})}),
            "Settings not read, the defaults hold: A pipe, not a file: \"" + file + "\""},
           {FormatMessageText(kSettingsNotSaved, {FormatMessageText(kSettingsFileLocked, {file, "4"})}),
            "The settings were not saved: \"" + file +
                "\" has been locked by another program for more than 4 s"},
       }) {
    EXPECT_EQ(TranslateFilledText(german), english);
  }
}

// The entries of a catalogue: each text with its translations (the forms of a plural one by one), the
// continued lines of each joined and their escapes read.
std::vector<std::pair<std::string, std::vector<std::string>>> CatalogueEntries(const fs::path& po) {
  std::ifstream in(po);
  EXPECT_TRUE(in) << po;
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::string* text = nullptr;
  const auto unquoted = [](const std::string& quoted) {
    std::string value;
    for (size_t i = quoted.find('"') + 1; i + 1 < quoted.size(); ++i) {
      if (quoted[i] != '\\') {
        value += quoted[i];
        continue;
      }
      const char escaped = quoted[++i];
      value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    }
    return value;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("msgid ")) {
      entries.emplace_back();
      text = &entries.back().first;
    } else if (line.starts_with("msgstr") && !entries.empty()) {
      text = &entries.back().second.emplace_back();
    } else if (!line.starts_with('"')) {
      text = nullptr;
      continue;
    }
    if (text) *text += unquoted(line);
  }
  return entries;
}

// Every entry of every catalogue goes from a German text to an English one: a text that reads the same
// in both is a name, a code or a pattern; no English text, no form of a plural, keeps a German word or
// letter, nor the German unit "Bit" (English says "bit").
TEST(EnglishCatalogueFiles, EveryEntryTurnsGermanIntoEnglish) {
  static const std::regex german(
      "ä|ö|ü|ß|Ä|Ö|Ü|\\b(der|die|das|und|nicht|wird|wurde|ist|kann|Datei|Fehler|Bit)\\b");
  static const std::set<std::string> same = {
      "&OK",        "Hindi",           "Afrikaans", "Telugu", "Tamil",    "Kannada", "Malayalam", "Esperanto",
      "%s: \"%s\"", "%s: \"%s\" (%s)", "Desktop",   "PDF",    "PDF/A-1b", "JPEG",    "Cc"};
  size_t entries = 0, plurals = 0;
  for (const char* po :
       {"apps/joiner/Language/Tallowin.en.po", "apps/shared/Language/Common.en.po",
        "apps/monitor/Language/Vendrelwatch.en.po", "printer/Language/vendrel-printer.en.po"}) {
    for (const auto& [original, translations] : CatalogueEntries(TestSourceDir().parent_path() / po)) {
      if (original.empty()) continue;  // the header
      ++entries;
      plurals += translations.size() > 1 ? 1 : 0;
      ASSERT_FALSE(translations.empty()) << po << ": \"" << original << "\"";
      if (original == translations[0])
        EXPECT_TRUE(same.contains(original)) << po << ": \"" << original << "\"";
      for (const std::string& translation : translations)
        EXPECT_FALSE(std::regex_search(translation, german)) << po << ": \"" << translation << "\"";
    }
  }
  EXPECT_GT(entries, 1000u);
  EXPECT_GT(plurals, 0u);
}

}  // namespace
