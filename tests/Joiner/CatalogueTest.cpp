// The program's English catalogue as it is built: the texts that code fills in with names of its own
// come out whole in English, so does the status a cancelled join leaves, and no English text keeps a
// German unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Common/TextFormat.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/GnuGetText.h"
#include "apps/joiner/JoinContract.h"
#include "apps/joiner/ProcessorClient.h"
#include "apps/joiner/Runners.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path BuiltEnglishCatalogue() {
  // The test program lives in <build>/tests, the program and its catalogues in <build>/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Language" / "Tallowin.en";
}

// A password character outside PDFDocEncoding is named with the method that cannot take it, the
// method's name in English too.
TEST(EnglishCatalogue, EncryptionMethodsAreNamedInEnglish) {
  ASSERT_TRUE(BindTextDomainFile(BuiltEnglishCatalogue(), "en"));
  for (const auto& [method, name] : std::vector<std::pair<TEncryptionMethod, std::string>>{
           {emRC4_40, "RC4 40 bit"}, {emRC4_128, "RC4 128 bit"}, {emAES_128, "AES 128 bit"}}) {
    EXPECT_EQ(TranslateFilledText(PasswordMethodError("\xd0\xb6", "", method)),
              "The password holds the character \"\xd0\xb6\", which " + name +
                  " cannot encrypt: only AES 256 bit takes every character");
  }
  BindTextDomainFile({}, "de");
}

// The status a cancelled join leaves is the catalogue's text, so it follows the language.
TEST(EnglishCatalogue, ACancelledJoinIsSaidInEnglish) {
  ASSERT_TRUE(BindTextDomainFile(BuiltEnglishCatalogue(), "en"));
  EXPECT_EQ(TranslateText(kMergeCancelledText), "Merging was cancelled");
  BindTextDomainFile({}, "de");
}

// A message filled with a name of any length comes out in English as one with a short name does: the
// processor's refusal to start with its cause inside it, and a name not found.
TEST(EnglishCatalogue, MessagesWithLongNamesAreTranslatedAsWithShortOnes) {
  ASSERT_TRUE(BindTextDomainFile(BuiltEnglishCatalogue(), "en"));
  for (const size_t length : {size_t(10), size_t(1) << 20}) {
    const std::string name = "/tmp/" + std::string(length, 'x') + ".pdf";
    EXPECT_EQ(
        TranslateFilledText(FormatMessageText(kProcessorCannotStartText, {"Datei nicht gefunden: " + name})),
        "\"Korvalen PDF processor\" could not be initialised: \"File not found: " + name +
            "\"\r\n\"Korvalen Vendrel 7\" must be installed correctly.");
    EXPECT_EQ(TranslateFilledText(FormatMessageText("Datei nicht gefunden: \"%s\"", {name})),
              "File not found: \"" + name + "\"");
  }
  BindTextDomainFile({}, "de");
}

// The refusals of a join's settings and of its written file are in the catalogue.
TEST(EnglishCatalogue, RefusalsOfSettingsAndWrittenFilesAreTranslated) {
  ASSERT_TRUE(BindTextDomainFile(BuiltEnglishCatalogue(), "en"));
  EXPECT_EQ(TranslateFilledText(FormatMessageText(kOutputFolderMissing, {"/tmp/x"})),
            "The output file's folder does not exist: \"/tmp/x\"");
  for (const char* text :
       {kPasswordsWithoutEncryption, kJoinWrittenOpensWithoutPassword, kJoinWrittenOwnsWithoutPassword,
        kJoinWrittenUserPasswordOwns, kJoinWrittenOwnerPassword})
    EXPECT_NE(TranslateText(text), text);
  BindTextDomainFile({}, "de");
}

// English says "bit", not the German "Bit", in every catalogue of the programs.
TEST(EnglishCatalogue, NoEnglishTextSaysBitAsGermanDoes) {
  static const std::regex germanUnit("\\bBit\\b");
  for (const char* po :
       {"apps/joiner/Language/Tallowin.en.po", "apps/joiner/Language/Common.en.po",
        "apps/monitor/Language/Vendrelwatch.en.po", "printer/Language/vendrel-printer.en.po"}) {
    std::ifstream in(TestSourceDir().parent_path() / po);
    ASSERT_TRUE(in) << po;
    bool translation = false;  // in a msgstr and its continued lines
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.starts_with("msgstr"))
        translation = true;
      else if (!line.starts_with('"'))
        translation = false;
      if (translation) {
        EXPECT_FALSE(std::regex_search(line, germanUnit)) << po << ":" << number << ": " << line;
      }
    }
  }
}

}  // namespace
