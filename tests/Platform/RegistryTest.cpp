/*
 * Tests the registry store, the App Paths lookups built on it and the special folders, each test
 * in its own scratch folder. The store tests name their file outright, so two objects can share it
 * and damaged content can be planted. The App Paths and folder tests go through
 * default-constructed registries and free functions that take no path, so they set up a private
 * home before the first call.
 */
#include <gtest/gtest.h>

#include "Platform/Registry.h"
#include "Platform/SystemUtils.h"
#include "PlatformTestSupport.h"

namespace {

// Ends in a backslash so that a program's name can be appended directly to give its key.
constexpr const char* kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

TEST(Registry, ValuesRoundTripThroughTheFile) {
  TScratchDir dir;
  TRegistry registry(dir / "cfg/registry.ini");
  // Holds characters the store's text format uses itself (line breaks, backslashes, quotes, "="
  // and "]"), so a missing escape would change the value or split its line.
  const std::string hostile = "line1\nline2\r\\path\\ \"quoted\" =x ]";
  ASSERT_TRUE(registry.WriteString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", "", "default"));
  ASSERT_TRUE(
      registry.WriteString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", "Name \"q\"", hostile));
  // The same key and name under another root, with different data, so that mixing up the roots
  // would show in the reads below.
  ASSERT_TRUE(
      registry.WriteString(TRegistryRoot::LocalMachine, "Software\\Korvalen\\Test", "Name \"q\"", "machine"));

  const TRegistry reader(dir / "cfg/registry.ini");  // a second object reads the same file
  // Keys and value names match in any letter case, outer backslashes on a key are ignored, and an
  // empty name means the key's default value.
  EXPECT_EQ(reader.ReadString(TRegistryRoot::CurrentUser, "software\\KORVALEN\\test", "name \"Q\""), hostile);
  EXPECT_EQ(reader.ReadString(TRegistryRoot::CurrentUser, "\\Software\\Korvalen\\Test\\", ""), "default");
  EXPECT_EQ(reader.ReadString(TRegistryRoot::LocalMachine, "Software\\Korvalen\\Test", "Name \"q\""),
            "machine");
  EXPECT_FALSE(reader.ReadString(TRegistryRoot::ClassesRoot, "Software\\Korvalen\\Test", ""));
  EXPECT_FALSE(reader.ReadString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", "missing"));
  EXPECT_TRUE(
      reader.KeyExists(TRegistryRoot::CurrentUser, "Software\\Korvalen"));  // a parent of a written key
  // A textual prefix of a written key is not a key: parents match only at whole path components.
  EXPECT_FALSE(reader.KeyExists(TRegistryRoot::CurrentUser, "Software\\Korv"));

  // Overwriting keeps one value; only the store and its lock file are left in the folder.
  ASSERT_TRUE(
      registry.WriteString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", "NAME \"q\"", "new"));
  // The reader was created before this write and still sees it, so reads must not rest on a copy
  // taken at construction.
  EXPECT_EQ(reader.ReadString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", "Name \"q\""), "new");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "cfg"))
    files.push_back(entry.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"registry.ini", "registry.ini.lock"}));

  // A line break is refused in a key although value data may hold one.
  EXPECT_FALSE(registry.WriteString(TRegistryRoot::CurrentUser, "Bad\nKey", "", "x"));
  EXPECT_TRUE(registry.DeleteValue(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", ""));
  EXPECT_FALSE(reader.ReadString(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test", ""));
  // Deleting a key takes its subkeys along but leaves the same path under the other root; a second
  // delete reports failure.
  EXPECT_TRUE(registry.DeleteKey(TRegistryRoot::CurrentUser, "Software\\Korvalen"));
  EXPECT_FALSE(reader.KeyExists(TRegistryRoot::CurrentUser, "Software\\Korvalen\\Test"));
  EXPECT_TRUE(reader.KeyExists(TRegistryRoot::LocalMachine, "Software\\Korvalen\\Test"));
  EXPECT_FALSE(registry.DeleteKey(TRegistryRoot::CurrentUser, "Software\\Korvalen"));
}

TEST(Registry, SkipsDamagedLines) {
  TScratchDir dir;
  // The bad lines must not stop the reading: the values after them still count, "@" being the
  // default one.
  WriteBytes(dir / "registry.ini",
             "\"orphan\"=before any key\n[HKEY_CURRENT_USER\\K]\ngarbage\n\"unterminated=x\n\"ok\"=1\n@=d\n");
  const TRegistry registry(dir / "registry.ini");
  EXPECT_EQ(registry.ReadString(TRegistryRoot::CurrentUser, "K", "ok"), "1");
  EXPECT_EQ(registry.ReadString(TRegistryRoot::CurrentUser, "K", ""), "d");
  EXPECT_FALSE(registry.ReadString(TRegistryRoot::CurrentUser, "K", "orphan"));
}

TEST(AppPaths, RegisterThenFind) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  const auto programDir = dir / "opt/updater";
  std::filesystem::create_directories(programDir);
  WriteBytes(programDir / "Mendrake", "#!/bin/sh\n");

  EXPECT_EQ(GetAppPathsDir("Mendrake"), "");
  ASSERT_TRUE(RegisterAppPath((programDir / "Mendrake").string()));
  EXPECT_EQ(GetAppPathsDir("Mendrake"), programDir.string() + "/");
  // Registering stores the folder, with its trailing slash, under the local-machine root.
  EXPECT_EQ(TRegistry().ReadString(TRegistryRoot::LocalMachine, std::string(kAppPaths) + "Mendrake", "Path"),
            programDir.string() + "/");
  EXPECT_FALSE(RegisterAppPath(""));
}

TEST(AppPaths, DefaultValueFolderWhenItHoldsTheProgram) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  std::filesystem::create_directories(dir / "real");
  WriteBytes(dir / "real/tool", "x");
  TRegistry registry;
  const std::string key = std::string(kAppPaths) + "tool";
  registry.WriteString(TRegistryRoot::CurrentUser, key, "", (dir / "real/tool").string());
  registry.WriteString(TRegistryRoot::CurrentUser, key, "Path", "/elsewhere");
  // Both values are set; the default one wins because its folder really holds the program.
  EXPECT_EQ(GetAppPathsDir("tool"), (dir / "real").string() + "/");

  // The default value's folder does not hold the program: the "Path" value counts.
  registry.WriteString(TRegistryRoot::CurrentUser, key, "", "/nowhere/tool");
  EXPECT_EQ(GetAppPathsDir("tool"), "/elsewhere/");

  // The local-machine key ends the search, even when it gives nothing usable.
  registry.CreateKey(TRegistryRoot::LocalMachine, key);
  // The current-user key still has its usable "Path", but the empty local-machine key hides it.
  EXPECT_EQ(GetAppPathsDir("tool"), "");
}

TEST(Folders, AppDataAndSpecialFoldersFollowXdg) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  // The variable is a colon-separated list; the first entry is the one expected back.
  TScopedEnv configDirs("XDG_CONFIG_DIRS", (dir / "etc-xdg").string() + ":/etc/xdg");
  EXPECT_EQ(FindAppDataFolder(), home.Config().string() + "/");
  EXPECT_EQ(GetSpecialFolder(TSpecialFolder::LocalAppData), home.Data().string() + "/");
  EXPECT_EQ(GetSpecialFolder(TSpecialFolder::CommonAppData), (dir / "etc-xdg").string() + "/");
  EXPECT_EQ(GetSpecialFolder(TSpecialFolder::Documents), "");  // not set and no ~/Documents

  std::filesystem::create_directories(home.Home() / "Dokumente");
  // The folder's localized name proves that the entry is read and its $HOME expanded, as no fixed
  // "Documents" would match.
  WriteBytes(home.Config() / "user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(GetSpecialFolder(TSpecialFolder::Documents), (home.Home() / "Dokumente").string() + "/");

  EXPECT_FALSE(GetAppDataDir().empty());
}

}  // namespace
