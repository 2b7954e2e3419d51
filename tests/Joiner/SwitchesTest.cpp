#include <string>
#include <utility>
#include <vector>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Settings/CommandLine.h"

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
      {{"-Mode", "Split"}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TTallowinCommandLine line = Line(test.args);
    EXPECT_EQ(line.Refusals(), std::vector<std::string>{});
    EXPECT_EQ(line.Language(), test.expected);
  }
}

// Every word of a command line is a switch, a switch's value or a plain argument; whatever the run
// would not use refuses the whole command line, naming the switch, the value or the word.
TEST(SwitchesTest, CommandLinesAsTypedAreReadOrRefused) {
  TScratchDir dir;
  const std::string jobs = (dir / "jobs.txt").string();
  const std::string other = (dir / "other.txt").string();
  for (const std::string& file : {jobs, other})
    WriteBytes(file, "x");
  using K = TBatchKind;
  const auto format = [](const char* pattern, std::initializer_list<std::string_view> values) {
    return FormatMessageText(pattern, values);
  };
  struct TCase {
    std::vector<std::string> args;
    K kind;
    std::vector<std::string> refusals;
    std::string linesFile = "";
  };
  const std::vector<TCase> cases = {
      // Sound command lines.
      {{}, K::bkNone, {}},
      {{"-Mode", "Split"}, K::bkNone, {}},
      {{"-Mode", "Merge", "-Input", "l.txt", "-Output", "o.pdf"}, K::bkListFile, {}},
      {{"/INPUT", "l.txt", "/output", "o.pdf", "-FontEmbedding", "subset", "-Open", "-Silent"},
       K::bkListFile,
       {}},
      // A list that is not there still asks for the list join, which names it.
      {{"-Input", "fehlt.txt", "-Output", "o.pdf"}, K::bkListFile, {}},
      {{jobs}, K::bkLinesFile, {}, jobs},
      {{"\"" + jobs + "\""}, K::bkLinesFile, {}, jobs},
      {{"  " + jobs + " "}, K::bkLinesFile, {}, jobs},
      {{"-Open", jobs, "/Silent"}, K::bkLinesFile, {}, jobs},
      {{"fehlt.txt"}, K::bkLinesFile, {}, "fehlt.txt"},
      // An absolute path is a plain argument unless it names a switch.
      {{"/Open", jobs}, K::bkLinesFile, {}, jobs},
      // A value is never a jobs file, whatever file it names.
      {{"-Mode", "Merge", "-Output", other}, K::bkNone, {kCmdNoInput}},
      {{"-Output", other, "-Open"}, K::bkNone, {kCmdNoInput}},
      {{"-Silent"}, K::bkNone, {kCmdNoInput}},
      {{"-FontEmbedding", "Full"}, K::bkNone, {kCmdNoInput}},
      // Repeated and competing switches.
      {{"-Input", "l1.txt", "-Input", "l2.txt", "-Output", "o.pdf"},
       K::bkListFile,
       {format(kCmdSwitchRepeated, {"Input"})}},
      {{"-Input", "l.txt", "-Output", "a.pdf", "/OUTPUT", "b.pdf"},
       K::bkListFile,
       {format(kCmdSwitchRepeated, {"Output"})}},
      {{"-Open", "-open", jobs}, K::bkLinesFile, {format(kCmdSwitchRepeated, {"Open"})}, jobs},
      {{"-Input", "l.txt", "-Output", "o.pdf", jobs}, K::bkListFile, {format(kCmdWordBesideList, {jobs})}},
      {{jobs, other}, K::bkLinesFile, {format(kCmdSecondLinesFile, {other, jobs})}, jobs},
      {{jobs, "-Output", "o.pdf"}, K::bkLinesFile, {format(kCmdSwitchNotForLinesFile, {"Output"})}, jobs},
      {{"-FontEmbedding", "None", jobs},
       K::bkLinesFile,
       {format(kCmdSwitchNotForLinesFile, {"FontEmbedding"})},
       jobs},
      {{"-SETLANG", "1031", "-LANGID", "1033"}, K::bkNone, {kCmdLanguageTwice}},
      // Values outside the allowed ones, switches without their value, unknown switches.
      {{"-Mode", "Foo"}, K::bkNone, {format(kCmdValueNotAllowed, {"Foo", "Mode", "Merge, Split"})}},
      {{"-Input", "l.txt", "-Output", "o.pdf", "-FontEmbedding", "Bogus"},
       K::bkListFile,
       {format(kCmdValueNotAllowed, {"Bogus", "FontEmbedding", "None, Subset, Full"})}},
      {{"-SETLANG", "Deutsch"},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"Deutsch", "SetLang", "Native, System oder eine Sprachnummer"})}},
      {{"-LANGID", "99999999999"},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"99999999999", "LangId", "Native, System oder eine Sprachnummer"})}},
      {{"-SETLANG", ""},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"", "SetLang", "Native, System oder eine Sprachnummer"})}},
      {{"-Input", "-Output", "o.pdf"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Input"})}},
      {{"-Mode"}, K::bkNone, {format(kCmdSwitchWithoutValue, {"Mode"})}},
      {{"-Input", "l.txt", "-Output"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Output"})}},
      {{"--SETLANG", "1031"}, K::bkLinesFile, {format(kCmdUnknownSwitch, {"--SETLANG"})}, "1031"},
      {{"-Inptu", "l.txt"}, K::bkLinesFile, {format(kCmdUnknownSwitch, {"-Inptu"})}, "l.txt"},
      {{"-"}, K::bkNone, {format(kCmdUnknownSwitch, {"-"})}},
      // A value is a value: one that is a switch of another spelling, or blanks where a file is named,
      // is refused, and "--help" or "--version" stands alone.
      {{"-Input", "l.txt", "-Output", "--Silent"},
       K::bkListFile,
       {format(kCmdValueIsSwitch, {"--Silent", "Output"})}},
      {{"-Input", "l.txt", "-Output", "-"}, K::bkListFile, {format(kCmdValueIsSwitch, {"-", "Output"})}},
      {{"-Mode", "--Split"}, K::bkNone, {format(kCmdValueIsSwitch, {"--Split", "Mode"})}},
      {{"-Input", "l.txt", "-Output", "   "}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Output"})}},
      {{"-Input", "", "-Output", "o.pdf"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Input"})}},
      {{"-Input", "l.txt", "-Output", "--help"},
       K::bkListFile,
       {format(kCmdSwitchWithoutValue, {"Output"}), format(kCmdInformationAlone, {"--help"})}},
      {{"-Output", "o.pdf", "--version"},
       K::bkNone,
       {format(kCmdInformationAlone, {"--version"}), kCmdNoInput}},
      {{jobs, "--help"}, K::bkLinesFile, {format(kCmdInformationAlone, {"--help"})}, jobs},
      {{"--help", "--version"}, K::bkNone, {format(kCmdInformationAlone, {"--help"})}},
      // The toolkit's own words are not the program's.
      {{"-platform", "xcb", "-Input", "l.txt", "-Output", "o.pdf"},
       K::bkListFile,
       {format(kCmdUnknownSwitch, {"-platform"}), format(kCmdWordBesideList, {"xcb"})}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TTallowinCommandLine line = Line(test.args);
    EXPECT_EQ(line.Refusals(), test.refusals);
    EXPECT_EQ(line.BatchKind(), test.kind);
    EXPECT_EQ(line.LinesFile(), test.linesFile);
  }
  // The values of a sound command line.
  const TTallowinCommandLine line =
      Line({"/MODE", "split", "-input", "l.txt", "-Output", "-o.pdf", "-fontembedding", "FULL"});
  EXPECT_TRUE(line.Refusals().empty());
  EXPECT_EQ(line.Mode(), TMergeSplitMode::msmSplit);
  EXPECT_EQ(line.SwitchValue("Input"), "l.txt");
  EXPECT_EQ(line.SwitchValue("OUTPUT"), "-o.pdf");
  EXPECT_EQ(line.FontEmbedding(), TMergeFontEmbedding::mfeFull);
  EXPECT_FALSE(line.Open());
  EXPECT_EQ(line.Information(), TInformationSwitch::isNone);
  EXPECT_EQ(Line({}).FontEmbedding(), TMergeFontEmbedding::mfeDoNotChange);
  // Alone, "--help" and "--version" are sound and ask for their answer.
  for (const auto& [word, information] : std::vector<std::pair<std::string, TInformationSwitch>>{
           {"--help", TInformationSwitch::isHelp}, {"--VERSION", TInformationSwitch::isVersion}}) {
    const TTallowinCommandLine alone = Line({word});
    EXPECT_TRUE(alone.Refusals().empty()) << word;
    EXPECT_EQ(alone.Information(), information) << word;
    EXPECT_EQ(alone.BatchKind(), K::bkNone) << word;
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
  // A refused command line asks for no batch; a language it names well is still taken, to say why.
  EXPECT_EQ(StartupSettings(config, Line({"-LANGID", "System", "-MODE", "Other", "-Input", "l.txt"})),
            TBatchKind::bkNone);
  EXPECT_EQ(config.Language, GetSystemPlatform().GetUserUILanguage());
  EXPECT_EQ(config.Mode, TMergeSplitMode::msmMerge);  // as loaded
  StartupSettings(config, Line({"-SETLANG", "keine"}));
  EXPECT_EQ(config.Language, 1);  // as loaded
}

}  // namespace
