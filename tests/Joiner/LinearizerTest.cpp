// The linearizer, a process of its own: it writes a linearized copy that takes the output's name once
// complete, says why it cannot (naming the file), and a cancel stops it at once, the output as it was,
// no file of it left and no linearizer process.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "Common/Exceptions.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "support/ChildProcesses.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(Linearizer, CopiesSaysWhyNotAndStopsAtOnceWhenCancelled) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TScratchDir dir;
  const fs::path input = dir / "book.pdf", output = dir / "lin.pdf";
  WriteBytes(input, BuildPagesPdf(40));
  WriteBytes(output, "old");

  // Cancelled as it starts: asked once, stopped; the output keeps what it had.
  int asked = 0;
  EXPECT_THROW(LinearizeInOwnProcess(input.string(), output.string(), "",
                                     [&asked] {
                                       ++asked;
                                       return true;
                                     }),
               EAbort);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadFileText(output), "old");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"book.pdf", "lin.pdf"}));
  EXPECT_EQ(ChildProcessesNamed(kLinearizerName), 0);

  // Let run, it replaces the output with the linearized copy; asked until it is done.
  asked = 0;
  LinearizeInOwnProcess(input.string(), output.string(), "", [&asked] {
    ++asked;
    return false;
  });
  EXPECT_GE(asked, 1);
  std::string check;
  RunProgram({"qpdf", "--check-linearization", output.string()}, &check);
  EXPECT_EQ(check, output.string() + ": no linearization errors\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"book.pdf", "lin.pdf"}));

  // What it cannot read is said, naming the file.
  const fs::path text = dir / "letter.pdf";
  WriteBytes(text, "Dear reader,\n");
  try {
    LinearizeInOwnProcess(text.string(), (dir / "letter-lin.pdf").string(), "");
    ADD_FAILURE() << "a text linearized";
  } catch (const EAbort&) {
    ADD_FAILURE() << "not cancelled";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find(text.string()), std::string::npos) << error.Message();
  }
  EXPECT_FALSE(fs::exists(dir / "letter-lin.pdf"));
  EXPECT_EQ(ChildProcessesNamed(kLinearizerName), 0);
}

}  // namespace
