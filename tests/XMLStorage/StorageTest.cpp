/*
 * Checks the store's behaviour around the XML text: property order, the reset before reading,
 * invalid values, handlers, saving to disk and nesting depth. Most tests bind a TXmlProperty to an
 * object and a root name, write a small file into a scratch folder, load it and look at the
 * object, which is changed in place. The save tests go the other way and compare the files left in
 * the folder. TFailingXmlProperty breaks off a save midway, and TNode allows data of any depth.
 */
#include "Libraries/XMLStorage/Storage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Common/Exceptions.h"
#include "XMLStorage/SampleSettings.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Overwrites in.xml on each call, so one test can load several texts through the same store.
// Exceptions of the load pass through to the caller, which some tests rely on.
void LoadSample(TXmlProperty& store, const TScratchDir& dir, const std::string& text) {
  WriteBytes(dir / "in.xml", text);
  store.LoadFromFile(dir / "in.xml");
}

// The names give different results under different orders. By plain byte value they would run
// Beta, Zeta, aB, a_b, alpha; folded to upper case they compare as AB, ALPHA, A_B, BETA, ZETA.
class TNames : public TPersistent {
 public:
  int32_t Zeta = 1, alpha = 2, Beta = 3, a_b = 4, aB = 5;
  const TPropList& Properties() const override {
    static const TPropList list = TPropListBuilder<TNames>()
                                      .Property("Zeta", &TNames::Zeta)
                                      .Property("alpha", &TNames::alpha)
                                      .Property("Beta", &TNames::Beta)
                                      .Property("a_b", &TNames::a_b)
                                      .Property("aB", &TNames::aB)
                                      .Build();
    return list;
  }
};

// Names are compared with only the ASCII letters folded to upper case, so "_" (0x5F) sorts after every
// letter: a plain case-insensitive order would put "a_b" before "aB".
TEST(SettingsStore, PropertiesInFoldedNameOrder) {
  TScratchDir dir;
  TNames names;
  TXmlProperty(&names, "N").SaveToFile(dir / "n.xml");
  const std::string text = BytesText(ReadBytes(dir / "n.xml"));
  // Searched for instead of compared as a whole, because a declaration and a comment precede the
  // root element.
  EXPECT_NE(text.find("<N>\r\n"
                      "  <aB>5</aB>\r\n"
                      "  <alpha>2</alpha>\r\n"
                      "  <a_b>4</a_b>\r\n"
                      "  <Beta>3</Beta>\r\n"
                      "  <Zeta>1</Zeta>\r\n"
                      "</N>\r\n"),
            std::string::npos)
      << text;
}

TEST(SettingsStore, NamesEqualIgnoringCaseAreRefused) {
  struct TTwice : TPersistent {
    int32_t a = 0, b = 0;
  };
  // The builder chain itself must throw, so neither an object nor a store is needed.
  EXPECT_THROW(TPropListBuilder<TTwice>().Property("Name", &TTwice::a).Property("NAME", &TTwice::b).Build(),
               EAssertionFailed);
}

// Before reading, the whole tree is reset: what the file does not mention ends at 0, empty or the
// first enumeration value, and lists and collections are emptied before their items are read.
TEST(SettingsStore, ReadingResetsWhatTheFileDoesNotMention) {
  TScratchDir dir;
  TSampleSettings settings;
  FillSample(settings);
  TXmlProperty store(&settings, "Sample");
  // The one Item is present but empty. It must replace the two filled items, and "only" must
  // replace "<tag>", instead of being added to them.
  LoadSample(store, dir, "<Sample><Tags><String>only</String></Tags><Items><Item></Item></Items></Sample>");

  EXPECT_EQ(settings.Count, 0);
  EXPECT_EQ(settings.Big, 0);
  EXPECT_EQ(settings.Letter, 0);
  EXPECT_EQ(settings.Mode, TSampleMode::smFirst);
  EXPECT_FALSE(settings.Visible);
  EXPECT_EQ(settings.Ratio, 0.0);
  EXPECT_EQ(settings.Name, "");
  EXPECT_EQ(settings.WideName, u"");
  EXPECT_TRUE(settings.Rights.Empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(settings.Extra));
  EXPECT_EQ(settings.GetTitle(), "");
  // The file has no Options element at all, yet the reset has reached into the nested object,
  // where Enabled was true and Lines held three entries.
  EXPECT_FALSE(settings.Options->Enabled);
  EXPECT_EQ(settings.Options->Lines.Count(), 0);
  EXPECT_EQ(settings.Tags.Strings(), std::vector<std::string>{"only"});
  ASSERT_EQ(settings.Items.Count(), 1);
  EXPECT_EQ(settings.Items.Item(0).Caption, "");
}

TEST(SettingsStore, UnknownEnumerationAndSetNamesRaise) {
  // An empty enumeration text counts as an unknown name. For a set, the message names the element
  // that failed, not the whole bracketed text.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"<Sample><Mode>smFourth</Mode></Sample>", "Ungültiges Eigenschaftselement: smFourth"},
      {"<Sample><Mode></Mode></Sample>", "Ungültiges Eigenschaftselement: "},
      {"<Sample><Rights>[srRead,srNope]</Rights></Sample>", "Ungültiges Eigenschaftselement: srNope"},
  };
  TScratchDir dir;
  for (const auto& c : cases) {
    TSampleSettings settings;
    TXmlProperty store(&settings, "Sample");
    try {
      LoadSample(store, dir, c.text);
      // Reached only when no exception came. ADD_FAILURE records it and lets the remaining cases
      // run.
      ADD_FAILURE() << c.text << " was read without error";
    } catch (const EPropertyConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// With a receiver for invalid values each one is reported and passed over: the values around it, the
// nested ones included, are read.
TEST(SettingsStore, InvalidValuesCanBePassedOver) {
  TScratchDir dir;
  TSampleSettings settings;
  FillSample(settings);
  TXmlProperty store(&settings, "Sample");
  std::vector<std::string> reported;
  // With this receiver set, the load no longer throws for an invalid value, as it does in the test
  // above.
  store.OnInvalidValue = [&](const std::string& name, const std::string& message) {
    reported.push_back(name + ": " + message);
  };
  LoadSample(store, dir,
             "<Sample><Count>7</Count><Mode>keinWert</Mode><Name>kept</Name><Rights>[srWrite,srNope]</Rights>"
             "<Options><Enabled>True</Enabled></Options><Visible>True</Visible></Sample>");
  EXPECT_EQ(reported, (std::vector<std::string>{"Mode: Ungültiges Eigenschaftselement: keinWert",
                                                "Rights: Ungültiges Eigenschaftselement: srNope"}));
  EXPECT_EQ(settings.Count, 7);
  EXPECT_EQ(settings.Mode, TSampleMode::smFirst);  // the value after the reset
  EXPECT_EQ(settings.Name, "kept");
  // One bad name discards the whole set: srWrite is valid but is not kept, and neither are the
  // rights from before the load.
  EXPECT_TRUE(settings.Rights.Empty());
  EXPECT_TRUE(settings.Options->Enabled);
  EXPECT_TRUE(settings.Visible);
}

TEST(SettingsStore, InMemoryStreamsAreRefused) {
  TSampleSettings settings;
  TXmlProperty store(&settings, "Sample");
  // The content is a well-formed empty sample, so the refusal can come only from the kind of
  // stream.
  TMemoryStream memory("<Sample/>");
  for (const auto& run : {std::function<void()>([&] { store.LoadFromStream(memory); }),
                          std::function<void()>([&] { store.SaveToStream(memory); })}) {
    try {
      run();
      ADD_FAILURE() << "an in-memory stream was accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(e.Message().starts_with("Buffered stream useless for TMemoryStream")) << e.Message();
    }
  }
}

// A handler's InitMethod runs after the reset, so a settings class can bring back its defaults; the
// newest registration wins, and a registration serves subclasses too.
TEST(SettingsStore, HandlersRunAfterTheReset) {
  TScratchDir dir;
  TSampleSettings settings;
  TXmlProperty store(&settings, "Sample");
  // Only the first of the three callbacks is given. The cast in it is valid because the handler is
  // called for objects of the registered class or of one derived from it.
  store.RegisterPropertyClass<TSampleOptions>(
      [](TStream*, TPersistent* o, const std::string&, const TPropInfo*, bool&) {
        static_cast<TSampleOptions*>(o)->Ratio = 2.5;
      },
      nullptr, nullptr);
  store.RegisterPropertyClass<TSampleOptions>(
      [](TStream*, TPersistent* o, const std::string&, const TPropInfo*, bool&) {
        static_cast<TSampleOptions*>(o)->Ratio = 7;
      },
      nullptr, nullptr);
  store.RegisterPropertyClass<TSampleBase>([](TStream*, TPersistent* o, const std::string&, const TPropInfo*,
                                              bool&) { static_cast<TSampleBase*>(o)->Count = 42; },
                                           nullptr, nullptr);
  LoadSample(store, dir, "<Sample><Visible>True</Visible></Sample>");
  // 7 comes from the second registration; 2.5 would mean that the older one was used or ran last.
  EXPECT_EQ(settings.Options->Ratio, 7);
  // The object is a TSampleSettings while the handler was registered for TSampleBase. The file has
  // no Count, so 42 can only come from the handler.
  EXPECT_EQ(settings.Count, 42);
  EXPECT_TRUE(settings.Visible);
}

// Writes up to a number of string values, then fails like a full disk.
class TFailingXmlProperty : public TXmlProperty {
 public:
  using TXmlProperty::TXmlProperty;
  // Counted down before the test, so 30 lets thirty strings through and the thirty-first throws.
  // Left at 0, the first string fails.
  int stringsLeft = 0;

 protected:
  void StoreString(const std::string& name, const std::string& value) override {
    if (--stringsLeft < 0) throw EWriteError("Cannot write: no space left on device");
    TXmlProperty::StoreString(name, value);
  }
};

// Returns bare names in sorted order, since directory_iterator promises no order. Comparing the
// complete list also reveals a temporary file left behind.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsStore, FailedSaveLeavesThePreviousFile) {
  TScratchDir dir;
  const std::string previous = "<Sample><Count>1</Count></Sample>";
  WriteBytes(dir / "s.xml", previous);

  TSampleSettings settings;
  for (int i = 0; i < 40; ++i)
    settings.Items.Add().Caption = std::string(300, char('a' + i % 26));
  TFailingXmlProperty store(&settings, "Sample");
  // Thirty captions of 300 characters make 9000 bytes, so part of the output has left the cache
  // when the error comes. A failure within the first 4096 bytes might never touch the disk and
  // would prove little.
  store.stringsLeft = 30;  // about 9 KB are written before the failure: past the 4096-byte cache
  EXPECT_THROW(store.SaveToFile(dir / "s.xml"), EWriteError);
  EXPECT_EQ(BytesText(ReadBytes(dir / "s.xml")), previous);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"s.xml"});

  // A folder that does not exist: an error, and nothing is created.
  EXPECT_THROW(TXmlProperty(&settings, "Sample").SaveToFile(dir / "missing" / "s.xml"), EFCreateError);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"s.xml"});
}

TEST(SettingsStore, SaveReplacesTheFileKeepingModeAndLinks) {
  TScratchDir dir;
  TSampleSettings settings;
  settings.Count = 5;
  TXmlProperty store(&settings, "Sample");

  store.SaveToFile(dir / "new.xml");
  // A file that did not exist before is readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(dir / "new.xml").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  // If the save wrote over the old bytes without shortening the file, a tail of "x" would remain
  // and the comparison with new.xml would fail.
  WriteBytes(dir / "old.xml", std::string(20000, 'x'));  // longer than the new content
  // Mode 0640 differs from the 0600 of a new file, so the test can tell a kept mode from a default
  // one.
  fs::permissions(dir / "old.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("old.xml", dir / "link.xml");
  store.SaveToFile(dir / "link.xml");
  // symlink_status looks at the link itself, where status would follow it. Replacing the link with
  // a regular file would fail here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.xml")));
  EXPECT_EQ(ReadBytes(dir / "old.xml"), ReadBytes(dir / "new.xml"));
  EXPECT_EQ(fs::status(dir / "old.xml").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"link.xml", "new.xml", "old.xml"}));
}

// A class that contains itself: the data decides how deep reading goes.
class TNode : public TCollectionItem {
 public:
  TCollectionOf<TNode> Children;
  const TPropList& Properties() const override {
    static const TPropList list = TPropListBuilder<TNode>().Property("Children", &TNode::Children).Build();
    return list;
  }
};

// Each level adds two elements: NestedNodes(1) gives
// <Tree><Children><Item></Item></Children></Tree>. The text is built in loops, so a large count
// costs no recursion here.
std::string NestedNodes(int levels) {
  std::string text = "<Tree>";
  for (int i = 0; i < levels; ++i)
    text += "<Children><Item>";
  for (int i = 0; i < levels; ++i)
    text += "</Item></Children>";
  return text + "</Tree>";
}

TEST(SettingsStore, NestingDepthIsLimited) {
  TScratchDir dir;
  TNode root;
  TXmlProperty store(&root, "Tree");
  LoadSample(store, dir, NestedNodes(20));
  const TNode* node = &root;
  for (int i = 0; i < 20; ++i) {
    // ASSERT ends the test at the first missing level, before Item(0) is asked of an empty
    // collection.
    ASSERT_EQ(node->Children.Count(), 1) << "level " << i;
    node = &node->Children.Item(0);
  }
  EXPECT_EQ(node->Children.Count(), 0);

  // Here 200000 elements lie open inside each other. The reader must give up with an exception and
  // not follow them down; the test fixes only that the limit lies above 20 levels and below
  // 100000.
  EXPECT_THROW(LoadSample(store, dir, NestedNodes(100000)), EReadError);
}

}  // namespace
