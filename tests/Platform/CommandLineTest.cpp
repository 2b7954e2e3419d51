#include <gtest/gtest.h>

#include "Platform/CommandLine.h"

namespace {

struct TSwitchCase {
  const char* name;
  std::vector<std::string> args;  // without the program
  const char* value;
};

TEST(CommandLine, SwitchValueTable) {
  const TSwitchCase cases[] = {
      {"/mode", {"-MODE", "Split"}, "Split"},
      {"mode", {"-MODE", "Split"}, "Split"},
      {"-Mode", {"/mode", "Merge"}, "Merge"},
      {"mode", {"x", "-MODE"}, ""},                                  // the last argument has no value
      {"mode", {}, ""},                                              // no arguments at all
      {"input", {"-SETLANG", "7", "/Input", "a b.txt"}, "a b.txt"},  // blanks kept in the value
      {"mode", {"-MODE", "Split", "-MODE", "Merge"}, "Split"},       // the first match wins
      {"mode", {"xmode", "Split"}, "Split"},                         // any first character
      {"mode", {"-mod", "Split"}, ""},
      {"mode", {"-modes", "Split"}, ""},
      {"mode", {"Split", "-MODE"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"/opt/prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(GetCmdLineSwitchValue(c.name, args), c.value) << c.name << " #args " << c.args.size();
  }
}

TEST(CommandLine, HasSwitchTable) {
  const std::vector<std::string> args{"/opt/prog", "-Silent", "/OPEN", "xmode", "file.pdf"};
  EXPECT_TRUE(HasCmdLineSwitch("silent", args));
  EXPECT_TRUE(HasCmdLineSwitch("Open", args));
  EXPECT_FALSE(HasCmdLineSwitch("mode", args));  // "x" is no switch character
  EXPECT_FALSE(HasCmdLineSwitch("file.pdf", args));
  EXPECT_FALSE(HasCmdLineSwitch("prog", {"-prog"}));  // the program itself is not an argument
}

TEST(CommandLine, OwnArgumentsStartWithTheProgram) {
  const auto& args = ProgramArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
