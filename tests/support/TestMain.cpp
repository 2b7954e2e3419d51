// The main function of every test program: GoogleTest's, and at the end a list of the cases that were
// skipped for something the machine lacks (KV_SKIP_MISSING, MachineHas), with what each lacked. A run
// whose cases passed but some of them so skipped exits with kMissingExitCode, which ctest reports as
// skipped rather than passed; a failure exits as GoogleTest says.
#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

class TMissingReport : public ::testing::EmptyTestEventListener {
 public:
  bool Any() const { return !lines_.empty(); }

  void OnTestStart(const ::testing::TestInfo& test) override {
    test_ = std::string(test.test_suite_name()) + "." + test.name();
  }

  // Called while GoogleTest holds its lock: nothing here may ask it for the current test.
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    const std::string message = result.message();
    if (result.type() != ::testing::TestPartResult::kSkip || !message.starts_with(kMissingOnMachine)) return;
    lines_.push_back(test_ + ": " + message.substr(std::string(kMissingOnMachine).size()));
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (lines_.empty()) return;
    std::printf(
        "[ MISSING  ] %zu skipped for what this machine lacks (scripts/setup.sh installs it; "
        "KV_TESTS_REQUIRE_ALL=1 makes each a failure):\n",
        lines_.size());
    for (const std::string& line : lines_)
      std::printf("[ MISSING  ] %s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  std::string test_ = "?";
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* report = new TMissingReport;  // the listener list owns it
  ::testing::UnitTest::GetInstance()->listeners().Append(report);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  return report->Any() ? kMissingExitCode : 0;
}
