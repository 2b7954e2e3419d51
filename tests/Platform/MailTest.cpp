/*
 * Checks which arguments the mail functions hand to xdg-email and how its exit code comes back as
 * an error text or an exception. The fixture puts a folder of fake programs first on PATH; a test
 * adds a fake xdg-email there, sends through SendEMail, SendMapiMail or SendFilesToMailRecipient,
 * and compares the arguments the fake recorded. The fake has to be added before the call that is
 * meant to find it.
 */
#include <gtest/gtest.h>

#include "Common/Exceptions.h"
#include "Platform/Mail.h"
#include "Platform/SystemPlatformLinux.h"
#include "PlatformTestSupport.h"

namespace {

class MailTest : public ::testing::Test {
 protected:
  // Creates the file as well as naming it, because an attachment that does not exist is refused
  // before the mail program starts.
  std::string File(const std::string& name) {
    WriteBytes(dir_ / name, "attachment");
    return (dir_ / name).string();
  }
  TScratchDir dir_;
  // Declared after dir_ because it needs that path; being destroyed first, it also restores PATH
  // before dir_ goes.
  TFakePrograms fakes_{dir_ / "bin"};
  TSystemPlatformLinux platform_;
};

TEST_F(MailTest, SendEMailHandsEveryFieldAsOneArgument) {
  fakes_.Add("xdg-email");
  // The names hold what a shell would expand or split: a command substitution, quotes, blanks and
  // a line break. They arrive unchanged only if no shell parses them on the way.
  const std::string a = File("result $(rm -rf ~).pdf");
  const std::string b = File("it's\nnew \"line\".pdf");
  const std::vector<std::string> files{a, b};
  std::string error = "untouched";
  ASSERT_TRUE(platform_.SendEMail("me@example.org", "you@example.org", "Betreff; $(id) `x`",
                                  "Zeile 1\nZeile 2 = ok", &files, &error));
  EXPECT_EQ(error, "untouched");
  // The recipient comes last, after all options, and the sender is not passed on. Success leaves
  // the error text as it was.
  EXPECT_EQ(fakes_.Args("xdg-email"), (std::vector<std::string>{"--utf8", "--subject", "Betreff; $(id) `x`",
                                                                "--body", "Zeile 1\nZeile 2 = ok", "--attach",
                                                                a, "--attach", b, "you@example.org"}));
}

TEST_F(MailTest, EmptyFieldsAndNoAttachmentsAreLeftOut) {
  fakes_.Add("xdg-email");
  ASSERT_TRUE(platform_.SendEMail("", "", "Nur Betreff", "", nullptr));
  EXPECT_EQ(fakes_.Args("xdg-email"), (std::vector<std::string>{"--utf8", "--subject", "Nur Betreff"}));
}

TEST_F(MailTest, AttachmentSequenceEndsAtTheFirstGap) {
  fakes_.Add("xdg-email");
  TMyStringList values;
  values.AddPair("to", "a@example.org");
  // Attachments are numbered from 0 and read until a number is missing: attachment0 is sent,
  // attachment1 does not exist, so attachment2 is never reached although its file does.
  values.AddPair("attachment0", File("first.pdf"));
  values.AddPair("attachment2", File("third.pdf"));
  ASSERT_TRUE(SendMapiMail(values));
  EXPECT_EQ(fakes_.Args("xdg-email"),
            (std::vector<std::string>{"--utf8", "--attach", (dir_ / "first.pdf").string(), "a@example.org"}));
}

TEST_F(MailTest, ReportsTheMailProgramsRealOutcome) {
  const std::string file = File("r.pdf");
  const std::vector<std::string> files{file};
  struct TCase {
    int exitCode;
    const char* text;
  } cases[] = {{3, "User cancelled request or MAPI is not installed correctly"},
               {4, "General MAPI failure"},
               {5, "Failed to open attachment"}};
  // The exit code is not itself a MAPI code: exit code 3 gives the text of MAPI error 1, whereas
  // MAPI error 3 reads "Logon failure". Adding the fake again overwrites the script with the next
  // exit code.
  for (const auto& c : cases) {
    fakes_.Add("xdg-email", c.exitCode);
    std::string error;
    EXPECT_FALSE(platform_.SendEMail("", "a@example.org", "s", "b", &files, &error)) << c.exitCode;
    EXPECT_EQ(error, std::string("Fehler beim Versenden der EMail\r\n") + c.text);
  }
}

TEST_F(MailTest, RefusesWhatWouldBecomeOptionsOrExtraFields) {
  fakes_.Add("xdg-email");
  std::string error;
  // A leading dash would be read as an option, a question mark would open further mailto fields
  // such as an attachment, and a line break could start another header.
  for (const char* to : {"-x@example.org", "a@example.org?attach=/etc/passwd", "a@example.org\nBcc: b@x"}) {
    EXPECT_FALSE(platform_.SendEMail("", to, "s", "b", nullptr, &error)) << to;
    EXPECT_EQ(error, "Fehler beim Versenden der EMail\r\nUnknown recipient");
  }
  const std::vector<std::string> dashed{"-attach.pdf"};
  EXPECT_FALSE(platform_.SendEMail("", "a@example.org", "s", "b", &dashed, &error));
  const std::vector<std::string> missing{(dir_ / "missing.pdf").string()};
  EXPECT_FALSE(platform_.SendEMail("", "a@example.org", "s", "b", &missing, &error));
  EXPECT_EQ(error, "Fehler beim Versenden der EMail\r\nAttachment not found");
  // One check at the end covers every refusal above, since a single run would have left a record.
  EXPECT_FALSE(fakes_.Args("xdg-email")) << "the mail program must not have run";
}

TEST_F(MailTest, NoMailProgramIsAFailure) {
  // Replaces the longer PATH for this test; the folder on it is empty because no fake was added.
  // The result is the same text as for exit code 3.
  TScopedEnv path("PATH", fakes_.Folder().string());  // nothing else on PATH
  std::string error;
  EXPECT_FALSE(platform_.SendEMail("", "a@example.org", "s", "b", nullptr, &error));
  EXPECT_EQ(error,
            "Fehler beim Versenden der EMail\r\nUser cancelled request or MAPI is not installed correctly");
}

TEST_F(MailTest, SendFilesToMailRecipient) {
  // Tried without a fake and then with one, as only a fake can show by its missing record that
  // nothing was started.
  SendFilesToMailRecipient({});
  fakes_.Add("xdg-email");
  SendFilesToMailRecipient({});
  EXPECT_FALSE(fakes_.Args("xdg-email")) << "an empty list does nothing";
  const std::string a = File("a b.pdf"), b = File("c.pdf");
  SendFilesToMailRecipient({a, b});
  EXPECT_EQ(fakes_.Args("xdg-email"), (std::vector<std::string>{"--utf8", "--attach", a, "--attach", b}));
  // A failure reaches the caller as an exception here, not as a return value.
  fakes_.Add("xdg-email", 4);
  EXPECT_THROW(SendFilesToMailRecipient({a}), Exception);
}

TEST(MailErrors, TextTable) {
  EXPECT_EQ(GetMapiErrorText(1), "User cancelled request or MAPI is not installed correctly");
  EXPECT_EQ(GetMapiErrorText(3), "Logon failure");
  EXPECT_EQ(GetMapiErrorText(18), "Text too large.");
  EXPECT_EQ(GetMapiErrorText(26), "Not supported");
  // 7 lies between known codes but has no text of its own; 0 and 27 lie just outside the known
  // ones, 1 and 26.
  EXPECT_EQ(GetMapiErrorText(7), "Unknown Error Code: 7");
  EXPECT_EQ(GetMapiErrorText(0), "Unknown Error Code: 0");
  EXPECT_EQ(GetMapiErrorText(27), "Unknown Error Code: 27");
  EXPECT_EQ(GetMapiErrorText(-1), "Unknown Error Code: -1");
}

}  // namespace
