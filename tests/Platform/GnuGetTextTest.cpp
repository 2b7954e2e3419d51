#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/GnuGetText.h"
#include "PlatformTestSupport.h"

namespace {

// A message catalogue of the given pairs, in the layout msgfmt writes (little-endian, no hash table).
std::string MoCatalogueBytes(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string bytes;
  const auto word = [&bytes](uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes += char(value >> (8 * i));
  };
  const uint32_t count = uint32_t(pairs.size());
  const uint32_t originals = 28, translations = originals + 8 * count;
  uint32_t offset = translations + 8 * count;
  std::string strings;
  std::vector<uint32_t> table;
  for (int side = 0; side < 2; ++side)
    for (const auto& pair : pairs) {
      const std::string& text = side == 0 ? pair.first : pair.second;
      table.push_back(uint32_t(text.size()));
      table.push_back(offset + uint32_t(strings.size()));
      strings += text + '\0';
    }
  for (uint32_t value : {0x950412DEu, 0u, count, originals, translations, 0u, 0u})
    word(value);
  for (uint32_t value : table)
    word(value);
  return bytes + strings;
}

TEST(GnuGetTextFilled, FilledPatternsLinesAndNestedTexts) {
  TMoCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFromBytes(MoCatalogueBytes({
      {"Dokument ist signiert", "Document is signed"},
      {"Seite %d wird angefügt.", "Adding page %d."},
      {"PDF-Dokument \"%s\" wird zusammengeführt.", "Merging PDF document \"%s\"."},
      {"Fehler beim Zusammenführen: %s", "Error while merging: %s"},
      {"Fehler beim %s", "Error in %s"},
      {"Datei ist beschädigt", "File is damaged"},
      {"%s: %s", "%s - %s"},
      {"%s (%s)", "mismatched"},
      {"%s%s", "adjacent"},
      {"Zu %s", "extra %s %s"},
      {"Datei kann nicht repariert werden (%s)", "File cannot be repaired (%s)"},
      {"Stammobjekt nicht gefunden", "Root object not found"},
      {"Fehler beim Einlesen eines Objektes (%d %d obj)", "Error while reading an object (%d %d obj)"},
      {"Fehler.\r\nMeldung: \"%s\"", "Error.\r\nMessage: \"%s\""},
  })));
  struct TCase {
    std::string Text, Expected;
  };
  for (const TCase& test : std::vector<TCase>{
           {"Dokument ist signiert", "Document is signed"},
           {"Seite 12 wird angefügt.", "Adding page 12."},
           // %d takes whole numbers only.
           {"Seite zwölf wird angefügt.", "Seite zwölf wird angefügt."},
           {"PDF-Dokument \"a \"b\".pdf\" wird zusammengeführt.", "Merging PDF document \"a \"b\".pdf\"."},
           // The longer pattern wins, and the filled-in text is translated too.
           {"Fehler beim Zusammenführen: Datei ist beschädigt", "Error while merging: File is damaged"},
           {"Fehler beim Auftrennen", "Error in Auftrennen"},
           // Each line on its own when the whole fits nothing.
           {"Dokument ist signiert\r\nDatei ist beschädigt\r\nanderes",
            "Document is signed\r\nFile is damaged\r\nanderes"},
           // A one-line pattern takes no value of several lines, where its pieces would pair parts of
           // two lines; a pattern of several lines may.
           {"Datei kann nicht repariert werden (Stammobjekt nicht gefunden)\r\nFehler beim Einlesen eines "
            "Objektes (1 0 obj)",
            "File cannot be repaired (Root object not found)\r\nError while reading an object (1 0 obj)"},
           {"Fehler.\r\nMeldung: \"Datei ist beschädigt\r\nDokument ist signiert\"",
            "Error.\r\nMessage: \"File is damaged\r\nDocument is signed\""},
           // Patterns without enough words, with adjacent or mismatched placeholders are not used.
           {"a: b", "a: b"},
           {"x (y)", "x (y)"},
           {"ab", "ab"},
           {"Zu viel", "Zu viel"},
           {"", ""},
       }) {
    EXPECT_EQ(catalogue.FindFilled(test.Text), test.Expected) << test.Text;
  }
  // A value of any length is filled in as a short one is, a name of a megabyte too.
  const std::string name(1 << 20, 'n');
  EXPECT_EQ(catalogue.FindFilled("PDF-Dokument \"" + name + "\" wird zusammengeführt."),
            "Merging PDF document \"" + name + "\".");
  EXPECT_EQ(
      catalogue.FindFilled("Fehler beim Zusammenführen: Datei kann nicht repariert werden (" + name + ")"),
      "Error while merging: File cannot be repaired (" + name + ")");
  // A text of many lines is translated line by line up to 16384 lines; the lines after them stay.
  std::string lines;
  for (int i = 0; i < 20000; ++i)
    lines += "Dokument ist signiert\n";
  const std::string translatedLines = catalogue.FindFilled(lines);
  const auto count = [&translatedLines](const std::string& what) {
    size_t found = 0;
    for (size_t at = translatedLines.find(what); at != std::string::npos;
         at = translatedLines.find(what, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count("Document is signed\n"), 16384u);
  EXPECT_EQ(count("Dokument ist signiert\n"), 20000u - 16384u);
  // Filled-in texts nest only a few levels deep, however long the chain.
  std::string nested = "Datei ist beschädigt";
  for (int i = 0; i < 50; ++i)
    nested = "Fehler beim Zusammenführen: " + nested;
  const std::string translated = catalogue.FindFilled(nested);
  EXPECT_EQ(translated.rfind("Error while merging: Error while merging: Error while merging: ", 0), 0u);
  EXPECT_NE(translated.find("Fehler beim Zusammenführen: "), std::string::npos);
}

// A plural entry of the catalogue format: the German singular and plural, and every form.
std::pair<std::string, std::string> PluralEntry(const std::string& singular, const std::string& plural,
                                                const std::vector<std::string>& forms) {
  std::string joined;
  for (const std::string& form : forms)
    joined += (joined.empty() ? "" : std::string(1, '\0')) + form;
  return {singular + '\0' + plural, joined};
}

std::pair<std::string, std::string> HeaderWithRule(const std::string& rule) {
  return {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=3; plural=" + rule + ";\n"};
}

// A count picks its form by the catalogue's rule, read as gettext reads it; a catalogue without a rule,
// or with one that cannot be read, takes that of English and German.
TEST(GnuGetTextPlural, CountsPickTheirFormByTheCataloguesRule) {
  const std::string slavic = "(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)";
  struct TCase {
    std::string rule;  // "" for no header
    std::vector<std::pair<uint64_t, size_t>> counts;
  };
  const std::vector<TCase> cases{
      {"", {{0, 1}, {1, 0}, {2, 1}}},
      {slavic, {{0, 2}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {12, 2}, {22, 1}, {111, 2}, {1004, 1}}},
      {"n > 1", {{0, 0}, {1, 0}, {2, 1}}},
      {"0", {{1, 0}, {7, 0}}},
      {" ! ( n != 1 ) ", {{1, 1}, {3, 0}}},
      {"n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", {{1, 0}, {11, 1}, {21, 0}, {0, 2}}},
      // A division by zero gives 0.
      {"n==1 ? 1/0 : n - 2 ? 2 : 5 % (n - 2)", {{1, 0}, {2, 0}, {3, 2}}},
      // Not read: the rule of English and German.
      {"n ==", {{1, 0}, {2, 1}}},
      {"(n", {{1, 0}, {2, 1}}},
      {"n ? 1", {{0, 1}, {1, 0}}},
      {"m != 1", {{1, 0}, {2, 1}}},
      {"99999999999999999999999", {{1, 0}, {2, 1}}},
      // Longer than a rule is read, or nested deeper.
      {std::string(1200, ' ') + "0", {{1, 0}, {2, 1}}},
      {std::string(100, '(') + "0" + std::string(100, ')'), {{1, 0}, {2, 1}}},
      {std::string(100, '!') + "n", {{1, 0}, {2, 1}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.rule.substr(0, 60));
    std::vector<std::pair<std::string, std::string>> entries;
    if (!test.rule.empty()) entries.push_back(HeaderWithRule(test.rule));
    TMoCatalogue catalogue;
    ASSERT_TRUE(catalogue.LoadFromBytes(MoCatalogueBytes(entries)));
    for (const auto& [count, index] : test.counts)
      EXPECT_EQ(catalogue.PluralIndex(count), index) << count;
  }
}

// The bound catalogue's form for the count; without a catalogue, an entry or the form the count takes,
// the German singular for 1 and the plural otherwise. The singular alone finds the first form.
TEST(GnuGetTextPlural, TranslatePluralFallsBackToGerman) {
  TScratchDir dir;
  WriteBytes(dir / "catalogue.mo",
             MoCatalogueBytes({HeaderWithRule("(n==1 ? 0 : n%10>=2 && n%10<=4 ? 1 : 2)"),
                               PluralEntry("%d Datei", "%d Dateien", {"%d plik", "%d pliki", "%d plików"}),
                               PluralEntry("%d Seite", "%d Seiten", {"%d strona", "%d strony"})}));
  EXPECT_EQ(TranslatePlural("%d Datei", "%d Dateien", 1), "%d Datei");
  EXPECT_EQ(TranslatePlural("%d Datei", "%d Dateien", 3), "%d Dateien");
  ASSERT_TRUE(BindTextDomainFile(dir / "catalogue.mo", "pl"));
  EXPECT_EQ(TranslatePlural("%d Datei", "%d Dateien", 1), "%d plik");
  EXPECT_EQ(TranslatePlural("%d Datei", "%d Dateien", 3), "%d pliki");
  EXPECT_EQ(TranslatePlural("%d Datei", "%d Dateien", 5), "%d plików");
  EXPECT_EQ(TranslatePlural("%d Seite", "%d Seiten", 3), "%d strony");
  EXPECT_EQ(TranslatePlural("%d Seite", "%d Seiten", 5), "%d Seiten");  // no third form
  EXPECT_EQ(TranslatePlural("%d Bild", "%d Bilder", 1), "%d Bild");
  EXPECT_EQ(TranslatePlural("%d Bild", "%d Bilder", 2), "%d Bilder");
  EXPECT_EQ(TranslateText("%d Datei"), "%d plik");
  // A filled-in count is not matched to a plural's first form, which would say it in the singular.
  EXPECT_EQ(TranslateFilledText("5 Datei"), "5 Datei");
  BindTextDomainFile({}, "de");
}

// A program started in an environment binds the catalogue of the first language asked for that has one
// beside it, or stays German when German comes first or none has one; LANGUAGE, when set, alone says
// which languages are asked for, else LC_ALL, LC_MESSAGES or LANG.
TEST(GnuGetTextEnvironment, BindsTheFirstLanguageAskedForThatHasACatalogue) {
  TScratchDir dir;
  WriteBytes(dir / "server.en", MoCatalogueBytes({{"Betreff", "Subject"}}));
  WriteBytes(dir / "server.fr", MoCatalogueBytes({{"Betreff", "Objet"}}));
  WriteBytes(dir / "server.it", "not a catalogue");
  struct TCase {
    std::optional<std::string> language, lcAll, lang;
    std::string bound, subject;
  };
  const std::vector<TCase> cases{
      {"en", std::nullopt, "fr_FR.UTF-8", "en", "Subject"},
      {"es:fr_CA:en", std::nullopt, std::nullopt, "fr", "Objet"},
      {"es:de:en", std::nullopt, std::nullopt, "de", "Betreff"},
      {"it:en", std::nullopt, std::nullopt, "en", "Subject"},  // a damaged catalogue is passed over
      {"es", std::nullopt, "en_GB.UTF-8", "de", "Betreff"},    // LANGUAGE alone decides
      {std::nullopt, "fr_FR.UTF-8", "en_GB.UTF-8", "fr", "Objet"},
      {std::nullopt, std::nullopt, "en_GB.UTF-8", "en", "Subject"},
      {std::nullopt, std::nullopt, "C.UTF-8", "de", "Betreff"},
      {std::nullopt, std::nullopt, std::nullopt, "de", "Betreff"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.language.value_or("-") + " " + test.lcAll.value_or("-") + " " +
                 test.lang.value_or("-"));
    TScopedEnv language("LANGUAGE", test.language), lcAll("LC_ALL", test.lcAll),
        lcMessages("LC_MESSAGES", std::nullopt), lang("LANG", test.lang);
    EXPECT_EQ(BindEnvironmentCatalogue(dir.Path(), "server"), test.bound);
    EXPECT_EQ(CurrentLanguageCode(), test.bound);
    EXPECT_EQ(TranslateText("Betreff"), test.subject);
  }
  BindTextDomainFile({}, "de");
}

}  // namespace
