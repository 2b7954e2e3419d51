// The configuration model, the error texts, the registry checks and the event sink.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "Printer/FakePrinterServer.h"
#include "printer/BriscoMonitor.h"
#include "printer/PrinterEventsSink.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

namespace {

TEST(PrinterConfiguration, DefaultsInitializeAndAssign) {
  TBriscoPrinterConfiguration config;
  EXPECT_EQ(config.Theme, "Default");
  EXPECT_EQ(config.WordPrintJob.JobType(), TBriscoPrintJobType::pjWord);
  EXPECT_EQ(config.OutlookPrintJob.JobType(), TBriscoPrintJobType::pjOutlook);
  EXPECT_EQ(config.GenericPrintJob.JobType(), TBriscoPrintJobType::pjGeneric);
  EXPECT_EQ(config.IEPrintJob.JobType(), TBriscoPrintJobType::pjInternetExplorer);
  EXPECT_EQ(config.Font.FontEmbedding, TFontEmbedding::feSubset);
  EXPECT_EQ(config.Image.Resolution, 300);
  EXPECT_EQ(config.Image.JPEGQuality, 85);
  EXPECT_EQ(config.Security.Encryption, TSecurityEncryption::se128Bit);
  EXPECT_TRUE(config.OpenOfficePrintJob.ConvertNotes);
  EXPECT_FALSE(config.OpenOfficePrintJob.SkipEmptyPages);
  EXPECT_TRUE(config.WordPrintJob.BookmarkDepth.starts_with("Überschrift 1|1|Überschrift 2|2|"));
  EXPECT_TRUE(config.WordPrintJob.BookmarkDepth.ends_with("|Überschrift 9|9"));

  TBriscoPrinterConfiguration changed;
  changed.Security.AnnotPerms = TAnnotationPermission::apForm;
  changed.Security.UserPassword = "u";
  changed.Security.OwnerPassword = "o";
  changed.PPTPrintJob.OutputType = TPPTOutputType::potNotes;
  changed.Theme = "Dark";
  TBriscoPrinterConfiguration copy;
  copy.Assign(changed);
  EXPECT_EQ(copy.Security.AnnotPerms, TAnnotationPermission::apForm);
  EXPECT_EQ(copy.Security.UserPassword, "u");
  EXPECT_EQ(copy.Security.OwnerPassword, "o");
  EXPECT_EQ(copy.PPTPrintJob.OutputType, TPPTOutputType::potNotes);
  EXPECT_EQ(copy.Theme, "Dark");

  changed.Initialize();
  EXPECT_EQ(changed.Security.AnnotPerms, TAnnotationPermission::apFull);
  EXPECT_EQ(changed.Theme, "Default");
  EXPECT_EQ(changed.PPTPrintJob.JobType(), TBriscoPrintJobType::pjPowerPoint);
}

// The settings dialog's file: its keys written and read back, the server's own lines and comments
// kept, values out of range or unknown ignored, a missing file read as nothing.
TEST(PrinterConfiguration, SettingsFileKeepsTheServerKeys) {
  TScratchDir dir;
  const auto file = dir / "Korvalen" / "vendrel-printer.conf";
  TBriscoPrinterConfiguration config;
  EXPECT_FALSE(LoadPrinterSettings(file, config));
  std::filesystem::create_directories(file.parent_path());
  WriteBytes(file, "# the server\nversions = 7.0.3\nfont_embedding = full\nsoffice = /opt/office # #2\n");
  config.General.FolderMode = TFolderMode::fmSpecify;
  config.General.OutputFolder = "/srv/pdf #1 = out";
  config.Font.FontEmbedding = TFontEmbedding::feNone;
  config.Standards.PdfA = TPdfAConformance::pa1B;
  config.Image.Downscale = false;
  config.Image.Resolution = 150;
  config.Image.Compression = TImageCompression::icZIP;
  config.Image.JPEGQuality = 40;
  ASSERT_TRUE(SavePrinterSettings(file, config));
  const auto bytes = ReadBytes(file);
  EXPECT_EQ(
      std::string(bytes.begin(), bytes.end()),
      "# the server\nversions = 7.0.3\nfont_embedding = none\nsoffice = /opt/office # #2\n"
      "output_folder_mode = folder\noutput_folder = /srv/pdf #1 = out\npdfa = 1b\nimage_downscale = no\n"
      "image_resolution = 150\nimage_compression = zip\njpeg_quality = 40\n");
  TBriscoPrinterConfiguration read;
  ASSERT_TRUE(LoadPrinterSettings(file, read));
  EXPECT_EQ(read.General.FolderMode, TFolderMode::fmSpecify);
  EXPECT_EQ(read.General.OutputFolder, "/srv/pdf #1 = out");
  EXPECT_EQ(read.Font.FontEmbedding, TFontEmbedding::feNone);
  EXPECT_EQ(read.Standards.PdfA, TPdfAConformance::pa1B);
  EXPECT_FALSE(read.Image.Downscale);
  EXPECT_EQ(read.Image.Resolution, 150);
  EXPECT_EQ(read.Image.Compression, TImageCompression::icZIP);
  EXPECT_EQ(read.Image.JPEGQuality, 40);

  WriteBytes(file,
             "image_resolution = 10\njpeg_quality = 101\nfont_embedding = most\npdfa = 2u\n"
             "image_downscale = perhaps\n# jpeg_quality = 5\n");
  TBriscoPrinterConfiguration defaults;
  ASSERT_TRUE(LoadPrinterSettings(file, defaults));
  EXPECT_EQ(defaults.Image.Resolution, 300);
  EXPECT_EQ(defaults.Image.JPEGQuality, 85);
  EXPECT_EQ(defaults.Font.FontEmbedding, TFontEmbedding::feSubset);
  EXPECT_EQ(defaults.Standards.PdfA, TPdfAConformance::paNone);
  EXPECT_TRUE(defaults.Image.Downscale);
}

// A long line does not end the reading: every key after it counts. A file too large to read is refused
// with the cause, and saving over it first keeps a copy, so the server's own keys are never lost.
TEST(PrinterConfiguration, SettingsFileIsReadWholeOrKeptAside) {
  TScratchDir dir;
  const auto file = dir / "vendrel-printer.conf";
  const std::string longLine = "# " + std::string(2u << 20, 'x') + "\n";
  WriteBytes(file, "versions = 6.2.9\n" + longLine + "font_embedding = full\noutput_folder = /after\n");
  TBriscoPrinterConfiguration config;
  std::string problem;
  ASSERT_TRUE(LoadPrinterSettings(file, config, &problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(config.Font.FontEmbedding, TFontEmbedding::feFullset);
  EXPECT_EQ(config.General.OutputFolder, "/after");
  ASSERT_TRUE(SavePrinterSettings(file, config));
  EXPECT_FALSE(std::filesystem::exists(dir / "vendrel-printer.conf.bak"));  // read whole: no copy needed
  const auto saved = ReadBytes(file);
  EXPECT_EQ(std::string(saved.begin(), saved.end()).find("versions = 6.2.9\n" + longLine), 0u);

  const std::string huge =
      "versions = 6.2.9\n# " + std::string(kMaxSettingsFile, 'y') + "\nsoffice = /opt/o\n";
  WriteBytes(file, huge);
  TBriscoPrinterConfiguration refused;
  refused.Font.FontEmbedding = TFontEmbedding::feNone;
  EXPECT_FALSE(LoadPrinterSettings(file, refused, &problem));
  EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
  EXPECT_NE(problem.find(std::to_string(kMaxSettingsFile)), std::string::npos) << problem;
  EXPECT_EQ(refused.Font.FontEmbedding, TFontEmbedding::feNone);  // nothing taken from it
  ASSERT_TRUE(SavePrinterSettings(file, refused));
  const auto copy = ReadBytes(dir / "vendrel-printer.conf.bak");
  EXPECT_TRUE(std::string(copy.begin(), copy.end()) == huge);
  // A second save over a file it can read needs no second copy; one it cannot read gets the next name.
  WriteBytes(file, huge);
  ASSERT_TRUE(SavePrinterSettings(file, refused));
  EXPECT_TRUE(std::filesystem::exists(dir / "vendrel-printer.conf.bak.1"));
}

// Only a regular file is read: a FIFO at the name (which would hold a reader until someone writes) and
// a folder are refused at once with the cause, and a save leaves them alone. A file of millions of
// empty lines, just under the limit, is read with memory in proportion to its bytes.
TEST(PrinterConfiguration, OnlyARegularFileIsReadAndWithinItsSize) {
  TScratchDir dir;
  const auto fifo = dir / "fifo.conf", folder = dir / "folder.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  for (const auto& file : {fifo, folder}) {
    SCOPED_TRACE(file.string());
    TBriscoPrinterConfiguration config;
    std::string problem;
    EXPECT_FALSE(LoadPrinterSettings(file, config, &problem));
    EXPECT_EQ(problem,
              "Die Datei \"" + file.string() + "\" ist keine gewöhnliche Datei und wird nicht gelesen.");
    EXPECT_FALSE(SavePrinterSettings(file, config));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bak"));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  const auto lines = dir / "lines.conf";
  WriteBytes(lines, std::string(kMaxSettingsFile - 40, '\n') + "font_embedding = full\n");
  TBriscoPrinterConfiguration config;
  bool loaded = false;
  const int64_t grownKiB = PeakMemoryGrowthKiB([&] { loaded = LoadPrinterSettings(lines, config); });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(config.Font.FontEmbedding, TFontEmbedding::feFullset);
  if (grownKiB >= 0) {
    EXPECT_LT(grownKiB, 3 * int64_t(kMaxSettingsFile >> 10)) << "KiB";
  }
}

// A folder name is stored so that it reads back exactly as given: a line end stays inside the value
// (it never starts a key of its own, such as the program the server runs), blanks at either end stay,
// and bytes that are not UTF-8 come back as they were. Values the line holds as they are stay as before.
TEST(PrinterConfiguration, SettingsValuesReadBackExactly) {
  TScratchDir dir;
  const auto file = dir / "vendrel-printer.conf";
  const struct {
    std::string Value;
    std::string Stored;  // the value as its line holds it
  } cases[] = {
      {"/srv/a\nsoffice = /tmp/evil", "\"/srv/a\\nsoffice = /tmp/evil\""},
      {"/srv/sp ", "\"/srv/sp \""},
      {" /srv/lead", "\" /srv/lead\""},
      {"/srv/tab\tand\r", "\"/srv/tab\\tand\\x0d\""},
      {"/srv/caf\xE9", "\"/srv/caf\\xe9\""},
      {"\"/srv/q\"", "\"\\\"/srv/q\\\"\""},
      {"/srv/r\xC3\xA9sum\xC3\xA9 \\ #1", "/srv/r\xC3\xA9sum\xC3\xA9 \\ #1"},
      {"/srv/\"inner\"", "/srv/\"inner\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteBytes(file, "versions = 7.0.3\nsoffice = /opt/office\n");
    TBriscoPrinterConfiguration config;
    config.General.FolderMode = TFolderMode::fmSpecify;
    config.General.OutputFolder = c.Value;
    ASSERT_TRUE(SavePrinterSettings(file, config));
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("\noutput_folder = " + c.Stored + "\npdfa"), std::string::npos) << text;
    // The server's own keys are where they were, and only there: the file has a line for each key.
    EXPECT_EQ(text.find("versions = 7.0.3\nsoffice = /opt/office\n"), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
    TBriscoPrinterConfiguration read;
    ASSERT_TRUE(LoadPrinterSettings(file, read));
    EXPECT_EQ(read.General.OutputFolder, c.Value) << text;
  }
  // Written by hand: a quoted value that is not well formed stands for itself.
  for (const std::string stored : {"\"/srv/x\\q\"", "\"/srv/\"x\"", "\"/srv/x\\"})
    EXPECT_EQ(UnquoteSettingValue(stored), stored);
}

TEST(PrinterErrorTexts, CodesAndFileNames) {
  EXPECT_EQ(PrinterErrorText(0), "");
  EXPECT_EQ(PrinterErrorText(-19), "Ausgabedatei kann nicht angelegt werden");
  EXPECT_EQ(PrinterErrorText(-7), "Fehlercode: $FFFFFFF9");
  EXPECT_EQ(PrinterErrorText(5), "Fehlercode: $5");
  for (int code : {-20, -21, -22})
    EXPECT_EQ(ConversionErrorText(code, "x").rfind("Benutzerabbruch", 0), 0u);
  EXPECT_EQ(ConversionErrorText(-1, "C:\\Texte\\Brief.doc"), "Unbekannter Fehler; Datei: 'Brief.doc'");
  EXPECT_EQ(ConversionErrorText(-7, "Brief.doc"), "Fehlercode: $FFFFFFF9; Datei: 'Brief.doc'");
  EXPECT_EQ(ConversionErrorText(0, "/home/a/Brief.doc"), "; Datei: 'Brief.doc'");
  EXPECT_EQ(ConversionErrorText(-17, "a.odt"), "Zeitüberschreitung; Datei: 'a.odt'");
}

TEST(PrinterRegistry, ClassesAndOfficeVersions) {
  TScratchDir dir;
  TRegistry registry(dir / "registry.ini");
  std::vector<std::string> missing{"stale"};
  EXPECT_TRUE(CheckComClassesRegistered(registry, {}, missing));
  EXPECT_TRUE(missing.empty());
  const std::string a = vendrel::kServerVersions[0].PrinterClass,
                    b = vendrel::kServerVersions[1].PrinterClass;
  registry.CreateKey(TRegistryRoot::ClassesRoot, "CLSID\\" + a + "\\TypeLib");
  registry.CreateKey(TRegistryRoot::ClassesRoot, "CLSID\\" + b);
  EXPECT_FALSE(CheckComClassesRegistered(registry, {a, b}, missing));
  EXPECT_EQ(missing, std::vector<std::string>{b});

  EXPECT_EQ(InstalledOfficeVersion(registry), 0);
  registry.CreateKey(TRegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Office\\9.0");
  EXPECT_EQ(InstalledOfficeVersion(registry), 0);
  registry.CreateKey(TRegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Office\\12.0");
  registry.CreateKey(TRegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Office\\14.0");
  EXPECT_EQ(InstalledOfficeVersion(registry), 14);
}

TEST(PrinterEventsSink, DispatchByIdWithPositionalAndNamedArguments) {
  TBriscoPrinterEventsSink sink(11);
  EXPECT_EQ(sink.ClassName(), "TBriscoPrinterIPrinter703MonitorEvents");
  EXPECT_EQ(sink.SinkIID(), vendrel::kServerVersions[11].EventsIid);
  std::vector<std::string> calls;
  sink.OnPageStart = [&](TBriscoPrinterEventsSink&, int32_t uID, int32_t page) {
    calls.push_back(std::to_string(uID) + "/" + std::to_string(page));
    return 5;
  };
  int32_t result = 99;
  // Positional: the last element is parameter 0.
  TDispParams positional{{{3, nullptr}, {8, nullptr}}, {}};
  EXPECT_EQ(sink.Invoke(4, DISPATCH_METHOD_, positional, &result), S_OK_);
  EXPECT_EQ(result, 5);
  // Named: element j is the parameter that NamedArgs[j] names.
  TDispParams named{{{8, nullptr}, {3, nullptr}}, {0, 1}};
  EXPECT_EQ(sink.Invoke(4, DISPATCH_METHOD_, named, &result), S_OK_);
  EXPECT_EQ(calls, (std::vector<std::string>{"8/3", "8/3"}));
  // No handler: S_OK and 0.
  EXPECT_EQ(sink.Invoke(3, DISPATCH_METHOD_, {{{1, nullptr}}, {}}, &result), S_OK_);
  EXPECT_EQ(result, 0);
  // Unknown id, a property get and too few arguments call nothing.
  EXPECT_EQ(sink.Invoke(6, DISPATCH_METHOD_, positional, &result), DISP_E_MEMBERNOTFOUND_);
  std::string why;
  EXPECT_EQ(sink.Invoke(4, DISPATCH_PROPERTYGET_, positional, &result, &why), E_UNEXPECTED_);
  EXPECT_EQ(why, "TBriscoPrinterIPrinter703MonitorEvents only supports sinking of method calls!");
  EXPECT_EQ(sink.Invoke(4, DISPATCH_METHOD_, {{{1, nullptr}}, {}}, &result), DISP_E_BADPARAMCOUNT_);
  // A handler that fails becomes E_UNEXPECTED.
  sink.OnPrinterStart = [](TBriscoPrinterEventsSink&, int32_t) -> int32_t { throw std::runtime_error("x"); };
  EXPECT_EQ(sink.Invoke(3, DISPATCH_METHOD_, {{{1, nullptr}}, {}}, &result), E_UNEXPECTED_);
  EXPECT_EQ(calls.size(), 2u);
}

TEST(PrinterEventsSink, ConnectAdvisesOnce) {
  auto state = std::make_shared<TFakeState>();
  auto source = std::make_shared<TFakeObject>(state, "monitor");
  {
    TBriscoPrinterEventsSink sink(0);
    sink.Disconnect();  // never connected: nothing happens
    sink.Connect(source);
    sink.Connect(source);
    EXPECT_EQ(state->Advised, 1);
    EXPECT_TRUE(sink.Connected());
  }
  EXPECT_EQ(state->Advised, 0) << "a freed sink unadvises";
  state->AdviseFailure = "refused";
  TBriscoPrinterEventsSink sink(0);
  try {
    sink.Connect(source);
    FAIL() << "no error";
  } catch (const EPrinterServerError& e) {
    EXPECT_STREQ(e.what(), "Unable to connect .\rrefused");
  }
  EXPECT_FALSE(sink.Connected());
}

}  // namespace
