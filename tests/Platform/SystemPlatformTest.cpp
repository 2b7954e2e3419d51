/*
 * Tests the Linux platform object: its single shared instance, temp files, screen size comparison,
 * MIME types, versions, paths and sound. Apart from the first test, each builds its own platform
 * object, so its lifetime can be part of the check. Environment variables, scratch folders and
 * fake programs take the place of the user's real settings and players; they are set before the
 * calls that depend on them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "Common/TempFileManager.h"
#include "Platform/Registry.h"
#include "Platform/SystemPlatformLinux.h"
#include "Platform/SystemUtils.h"
#include "PlatformTestSupport.h"

namespace {

TEST(SystemPlatform, OneObjectForAllThreads) {
  // Sized up front so that each thread writes only its own slot; no lock is needed, and the joins
  // come before the reads.
  std::vector<TSystemPlatform*> seen(16, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &GetSystemPlatform(); });
  for (auto& t : threads)
    t.join();
  for (auto* p : seen)
    EXPECT_EQ(p, seen[0]);
  EXPECT_NE(dynamic_cast<TSystemPlatformLinux*>(seen[0]), nullptr);
  EXPECT_FALSE(SetSystemPlatformFactory([] { return std::make_unique<TSystemPlatformLinux>(); }))
      << "too late once the object exists";
}

TEST(SystemPlatform, TempFileNameIsNewPrivateAndUnique) {
  TScratchDir dir;
  TScopedEnv tmp("TMPDIR", dir.Path().string());
  TSystemPlatformLinux platform;
  const std::string a = platform.GetTempFileName();
  const std::string b = platform.GetTempFileName();
  EXPECT_NE(a, b);
  for (const auto& name : {a, b}) {
    const std::filesystem::path path(name);
    // The name comes back with links resolved, so it is compared with the canonical folder.
    EXPECT_EQ(path.parent_path(), std::filesystem::canonical(dir.Path()));
    EXPECT_EQ(path.filename().string().rfind("tmp", 0), 0u) << name;
    struct stat info {};
    // lstat does not follow links, so a symbolic link would fail the regular-file check.
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
  }
  // An unusable temp folder throws instead of giving an empty name or falling back to another
  // folder.
  TScopedEnv gone("TMPDIR", (dir / "no/such/folder").string());
  EXPECT_THROW(platform.GetTempFileName(), EAssertionFailed);
}

// The caller owns a temp-file name's file and deletes it when done; what it leaves goes with the
// platform object at the end of the program, or with a signal that ends it. A file that another took
// the name of after the caller deleted it is not the platform's to take.
TEST(SystemPlatform, TempFileNamesGoWithTheProgramHoweverItEnds) {
  TScratchDir dir;
  TScopedEnv tmp("TMPDIR", dir.Path().string());
  // Gives the text of every file in the folder: the count shows how many are left, the text tells
  // a foreign file from the platform's empty ones.
  const auto contents = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      found.push_back(ReadFileText(entry.path()));
    return found;
  };
  std::string left;
  {
    TSystemPlatformLinux platform;
    left = platform.GetTempFileName();
    const std::string done = platform.GetTempFileName();
    std::filesystem::remove(done);
    EXPECT_EQ(contents().size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(left));

  const int status = StatusOfChildEndedBySignal(
      SIGTERM,
      [] {
        // Static, so that it is not destroyed when the lambda returns; otherwise its destructor
        // would remove the files and the signal's cleanup would go untested.
        static TSystemPlatformLinux platform;
        platform.GetTempFileName();
        const std::string reused = platform.GetTempFileName();
        std::filesystem::remove(reused);
        platform.GetTempFileName();  // the caller's deletion is seen here
        WriteBytes(reused, "another's");
      },
      [&] { EXPECT_EQ(contents().size(), 3u); });
  // The cleanup must not swallow the signal: the child still has to end by SIGTERM, not by a
  // normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Of the three files before the signal, the first and third names' are removed; the second
  // name's, written anew after its deletion, stays.
  EXPECT_EQ(contents(), std::vector<std::string>{"another's"});
}

// Fixes the screen size through the virtual getters, so that IsLargeSize is compared with known
// numbers whatever display the machine has.
class TScreen : public TSystemPlatformLinux {
 public:
  TScreen(int width, int height) : width_(width), height_(height) {}
  int GetScreenWidth() override { return width_; }
  int GetScreenHeight() override { return height_; }

 private:
  int width_, height_;
};

// A size is large when its area exceeds the screen's: 1920 × 1080 = 2,073,600 is above 1280 × 1024
// = 1,310,720, while an equal area is not large.
TEST(SystemPlatform, IsLargeSizeMultipliesIn64Bits) {
  TScreen screen(1280, 1024);
  EXPECT_TRUE(screen.IsLargeSize(1920, 1080));
  EXPECT_FALSE(screen.IsLargeSize(1280, 1024));
  EXPECT_FALSE(screen.IsLargeSize(640, 480));
  // 70000 × 70000 overflows 32 bits (and would wrap to a small or negative number).
  EXPECT_TRUE(screen.IsLargeSize(70000, 70000));
  // The product is 2^32 + 65,536; cut to 32 bits it would be 65,536, less than the screen's area,
  // and the answer would flip.
  EXPECT_TRUE(screen.IsLargeSize(65536, 65537));
  TScreen huge(50000, 50000);
  // The screen's own area must not overflow either: 2,500,000,000 as a signed 32-bit number would
  // be negative, and 1,600,000,000 would wrongly count as larger.
  EXPECT_FALSE(huge.IsLargeSize(40000, 40000));
}

TEST(SystemPlatform, FileExtensionForMimeType) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  TSystemPlatformLinux platform;
  std::string ext;
  ASSERT_TRUE(platform.GetFileExtForMimeType("application/pdf", ext));
  EXPECT_EQ(ext, ".pdf");
  ASSERT_TRUE(platform.GetFileExtForMimeType("AUDIO/WAV", ext));  // an alias of audio/x-wav, any case
  EXPECT_EQ(ext, ".wav");
  // A failed lookup must leave the caller's string untouched.
  ext = "kept";
  EXPECT_FALSE(platform.GetFileExtForMimeType("application/x-no-such-type", ext));
  EXPECT_FALSE(platform.GetFileExtForMimeType("", ext));
  EXPECT_EQ(ext, "kept");
  // A registered extension wins over the database.
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "MIME\\Database\\Content Type\\application/pdf",
                          "Extension", ".acro");
  // The same object answered ".pdf" for this type before, so an earlier answer must not outlive a
  // change in the registry.
  ASSERT_TRUE(platform.GetFileExtForMimeType("application/pdf", ext));
  EXPECT_EQ(ext, ".acro");
}

TEST(SystemPlatform, VersionsAndPaths) {
  TSystemPlatformLinux platform;
  const std::string own = FormatBuildInfo(TFileVersionInfo{});
  EXPECT_EQ(own, "0.0.0.0");
  EXPECT_EQ(FormatBuildInfo({1, 2, 3, 4, true}), "1.2.3.4 Beta");
  const std::string build = platform.GetBuildInfo("");
  EXPECT_EQ(build, GetFileVersionString(""));
  // An empty name stands for the running program. Its numbers vary by build, so only the four-part
  // form is checked.
  EXPECT_EQ(std::count(build.begin(), build.end(), '.'), 3) << build;
  EXPECT_EQ(platform.GetBuildInfo(ProgramFileName()), build);
  TScratchDir dir;
  WriteBytes(dir / "other", "x");
  // For a file without version information the two functions differ: one gives an empty string,
  // the other zeros.
  EXPECT_EQ(platform.GetBuildInfo((dir / "other").string()), "");
  EXPECT_EQ(GetFileVersionString((dir / "other").string()), "0.0.0.0");

  const std::string program = platform.GetProgramPath();
  EXPECT_EQ(program, ExtractFilePath(ProgramFileName()));
  EXPECT_EQ(program.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(program + "platform_tests"));
  EXPECT_THROW(platform.GetUserLoginName(), EAssertionFailed);
  EXPECT_FALSE(platform.GetComputerUserName().empty());
  EXPECT_FALSE(IsWindows64());  // a 64-bit build
}

TEST(SystemPlatform, DocumentsPathFallsBackToTheOutputFolder) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  TSystemPlatformLinux platform;
  // The fallback has no trailing slash, unlike the real folder below. The folder is looked up on
  // each call, as the same object gives both answers.
  EXPECT_EQ(platform.GetDocumentsPath(), platform.GetProgramPath() + "Output");
  std::filesystem::create_directories(home.Home() / "Documents");
  EXPECT_EQ(platform.GetDocumentsPath(), (home.Home() / "Documents").string() + "/");
  EXPECT_EQ(platform.GetSystemAppSettingsPath(), home.Config().string() + "/");
}

// The order of the members matters: the home and the fakes are built from dir_, and platform_,
// declared last, is destroyed first, while their folders still exist.
class SoundTest : public ::testing::Test {
 protected:
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path()};
  TFakePrograms fakes_{dir_ / "bin"};
  TSystemPlatformLinux platform_;
};

TEST_F(SoundTest, MemorySoundPlaysExactlyTheGivenBytesFromAPrivateFile) {
  const std::string copy = (dir_ / "played.bin").string();
  const std::string mode = (dir_ / "played.mode").string();
  // The fake player copies the file and notes its mode while it runs, because the file is gone
  // once the call returns.
  fakes_.Add("paplay", 0, "cat \"$1\" > '" + copy + "'; stat -c %a \"$1\" > '" + mode + "'");
  // The explicit length keeps the zero bytes; without it the string would end after "RIFF".
  const std::string bytes("RIFF\0\0\0\0WAVEdata-and-more-beyond-size", 36);
  // Only 20 bytes are given, up to "data-and", so the rest must not be played. Without SND_ASYNC
  // the call waits for the player, so its arguments can be read at once.
  ASSERT_TRUE(platform_.PlaySoundMem(bytes.data(), 20, SND_MEMORY));  // synchronous
  const auto args = fakes_.Args("paplay");
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 1u);
  EXPECT_EQ(ReadBytes(copy), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20));
  EXPECT_EQ(ReadBytes(mode), std::vector<uint8_t>({'6', '0', '0', '\n'}));
  EXPECT_FALSE(std::filesystem::exists((*args)[0])) << "the sound file is removed after playing";
  EXPECT_FALSE(platform_.PlaySoundMem(nullptr, 20, SND_MEMORY));
  EXPECT_FALSE(platform_.PlaySoundMem(bytes.data(), 0, SND_MEMORY));
}

TEST_F(SoundTest, FileSoundPlaysInTheBackground) {
  fakes_.Add("paplay");
  const std::string file = (dir_ / "ding $(x).wav").string();
  WriteBytes(file, "RIFF");
  ASSERT_TRUE(platform_.PlaySoundFile(file));
  // The call may return before the player has run, hence the wait. The "$(x)" must arrive
  // unexpanded, in one argument.
  EXPECT_EQ(fakes_.WaitForArgs("paplay"), std::vector<std::string>{file});
  EXPECT_FALSE(platform_.PlaySoundFile("-x.wav"));
}

TEST_F(SoundTest, NoPlayerMeansSilence) {
  // Only the fakes' folder is searched, and no fake was added, so a player installed on the
  // machine cannot be found.
  TScopedEnv path("PATH", fakes_.Folder().string());
  const char bytes[] = "RIFF....WAVE";
  EXPECT_FALSE(platform_.PlaySoundMem(bytes, sizeof bytes, SND_MEMORY | SND_ASYNC));
  EXPECT_FALSE(platform_.PlaySoundFile((dir_ / "x.wav").string()));
  // Nothing is left behind in the private temp folder.
  const auto folder = home_.Temp() / PrivateTempFolderName();
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

}  // namespace
