#include "JoinerTestSupport.h"
#include "apps/joiner/Startup.h"
#include "apps/joiner/Switches.h"

namespace {

TTallowinCommandLine Line(std::vector<std::string> args) {
  args.insert(args.begin(), "Tallowin");
  return TTallowinCommandLine(std::move(args));
}

TEST(SwitchesTest, LanguageSwitches) {
  using C = TLanguageChoice;
  struct TCase {
    std::vector<std::string> args;
    TLanguageChoice expected;
  };
  const std::vector<TCase> cases = {
      {{"-SETLANG", "Native"}, {C::lcUserInterface, 0}},
      {{"/LANGID", "System"}, {C::lcUserInterface, 0}},
      {{"-setlang", "nAtIvE"}, {C::lcUserInterface, 0}},
      {{"-SETLANG", "1.031"}, {C::lcId, 1031}},
      {{"-SETLANG", "1036"}, {C::lcId, 1036}},
      {{"/SetLang", "de-1031x"}, {C::lcId, 1031}},
      // A blank SETLANG value falls back to LANGID.
      {{"-SETLANG", "", "-LANGID", "1033"}, {C::lcId, 1033}},
      {{"-SETLANG", "  ", "-LANGID", "System"}, {C::lcUserInterface, 0}},
      {{"-SETLANG", "1031", "-LANGID", "1033"}, {C::lcId, 1031}},
      // Values without digits, out of range, or no switch keep the language as loaded.
      {{"-SETLANG", "Deutsch"}, {}},
      {{"-SETLANG", "99999999999"}, {}},
      {{"-SETLANG"}, {}},
      {{"--SETLANG", "1031"}, {}},
      {{"-Mode", "Split"}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TLanguageChoice choice = ReadLanguageSwitch(Line(test.args));
    EXPECT_EQ(choice.Kind, test.expected.Kind);
    EXPECT_EQ(choice.Id, test.expected.Id);
  }
}

TEST(SwitchesTest, FontEmbeddingAndModeSwitches) {
  using F = TMergeFontEmbedding;
  struct TCase {
    std::vector<std::string> args;
    F expected;
  };
  const std::vector<TCase> cases = {
      {{"-FontEmbedding", "None"}, F::mfeNone},
      {{"/FONTEMBEDDING", "subset"}, F::mfeSubset},
      {{"-fontembedding", "FULL"}, F::mfeFull},
      {{"-FontEmbedding", "Bold"}, F::mfeDoNotChange},
      {{"-FontEmbedding"}, F::mfeDoNotChange},
      {{}, F::mfeDoNotChange},
      // The switch reader strips exactly one lead character, so "--FontEmbedding" is no switch.
      {{"--FontEmbedding", "Full"}, F::mfeDoNotChange},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    EXPECT_EQ(ParseFontEmbedding(Line(test.args).SwitchValue("FontEmbedding")), test.expected);
  }
  EXPECT_EQ(ReadModeSwitch(Line({"-mode", "SPLIT"})), TMergeSplitMode::msmSplit);
  EXPECT_EQ(ReadModeSwitch(Line({"/MODE", "merge"})), TMergeSplitMode::msmMerge);
  EXPECT_EQ(ReadModeSwitch(Line({"-MODE", "Join"})), std::nullopt);
}

TEST(SwitchesTest, BatchDetection) {
  TScratchDir dir;
  const std::string jobs = (dir / "jobs.txt").string();
  const std::string other = (dir / "other.txt").string();
  const std::string list = (dir / "list.txt").string();
  for (const std::string& file : {jobs, other, list})
    WriteBytes(file, "x");
  const std::string missing = (dir / "missing.txt").string();
  struct TCase {
    std::vector<std::string> args;
    TBatchKind kind;
    std::string batchFile;
  };
  const std::vector<TCase> cases = {
      {{"-Input", list, "-Output", "out.pdf"}, TBatchKind::bkListFile, list},
      {{jobs}, TBatchKind::bkLinesFile, jobs},
      {{"\"" + jobs + "\""}, TBatchKind::bkLinesFile, jobs},
      {{"  " + jobs + " "}, TBatchKind::bkLinesFile, jobs},
      {{"-Open", jobs, "/Silent"}, TBatchKind::bkLinesFile, jobs},
      // Input naming a missing file, and no other file: the window shows.
      {{"-Input", missing}, TBatchKind::bkNone, ""},
      // Two existing plain files: no batch; the value of a switch counts as well.
      {{jobs, other}, TBatchKind::bkNone, ""},
      {{"-Output", other, jobs}, TBatchKind::bkNone, ""},
      {{"-Input", missing, jobs}, TBatchKind::bkLinesFile, jobs},
      {{dir.Path().string()}, TBatchKind::bkNone, ""},
      {{}, TBatchKind::bkNone, ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TTallowinCommandLine line = Line(test.args);
    EXPECT_EQ(DetectBatchKind(line), test.kind);
    if (test.kind != TBatchKind::bkListFile) {
      EXPECT_EQ(GetBatchFileName(line), test.batchFile);
    }
  }
}

TEST(SwitchesTest, StartupAppliesLanguageAndMode) {
  TScratchDir dir;
  TTallowinConfiguration config;
  config.SetFileName(dir / "Tallowin.xml");
  config.SetSecretStore(nullptr);
  config.Language = 1;
  config.Save();
  EXPECT_EQ(StartupSettings(config, Line({"-SETLANG", "1.031", "-mode", "SPLIT"})), TBatchKind::bkNone);
  EXPECT_EQ(config.Language, 1031);
  EXPECT_EQ(config.Mode, TMergeSplitMode::msmSplit);
  StartupSettings(config, Line({"-LANGID", "System", "-MODE", "Other"}));
  EXPECT_EQ(config.Language, GetSystemPlatform().GetUserUILanguage());
  EXPECT_EQ(config.Mode, TMergeSplitMode::msmMerge);  // as loaded
  StartupSettings(config, Line({"-SETLANG", "keine"}));
  EXPECT_EQ(config.Language, 1);  // as loaded
}

}  // namespace
