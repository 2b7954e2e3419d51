// The printer configuration: the options a printer client hands to each print job. Created with its
// defaults by every client, changed field by field by the caller before printing, never stored.
#pragma once

#include <string>
#include <vector>

// Holds the print options as plain value groups inside one copyable configuration object. Default
// member initializers hold each group's defaults: a group with fields resets by assigning a
// freshly built group over itself, and the configuration's constructor and Initialize reach down
// to every group. Print-job groups also carry a job kind from their common base. Assign copies
// member by member, so changing the copy leaves its source as it was. The fields are public and
// take what the caller writes, without a check.
enum class TFolderMode { fmDesktop, fmMyDocs, fmSpecify };
enum class TPdfAConformance { paNone, pa1B, pa1BTC1 };
enum class TPdfXConformance { pxNone, px1A, px3 };
enum class TFontEmbedding { feNone, feSubset, feFullset };
enum class TFontSubstitution { fsNone, fsDevice, fsPDF };
enum class TImageCompression { icZIP, icJPEG, icJ2K };
enum class TSecurityEncryption { se40Bit, se128Bit };
enum class TAnnotationPermission { apFull, apNone, apForm };
enum class TExtractPermission { epFull, epNone, epAccessibility };
enum class TModifyPermission { mpFull, mpNone, mpAssembly };
enum class TPrintPermission { ppFull, ppNone, ppLowRes };
enum class TViewerPanelMode { vpmNone, vpmBookmark, vpmPages, vpmLayers, vpmAttachments };
enum class TViewerPageLayout { vplDefault, vplSingle, vplContinuos, vplFacing, vplContinuosFacing };
enum class TViewerMagnification { vmmDefault, vmmFitPage, vmmFitWidth, vmmFitVisible };
enum class TViewerPrintScaling { vpsDefault, vpsNone };
enum class TPaperOrientation { poAuto, poPortrait, poLandscape };
// Values count up from 0 in this order, so an entry put in the middle shifts the later ones.
// pjImage, pjInternetExplorerEx and pjXPS have no settings group below.
enum class TBriscoPrintJobType {
  pjGeneric,
  pjWord,
  pjExcel,
  pjPowerPoint,
  pjVisio,
  pjPublisher,
  pjImage,
  pjInternetExplorer,
  pjInternetExplorerEx,
  pjXPS,
  pjOpenOffice,
  pjOutlook
};
enum class TPPTColorType { pctColor, pctGrayscale, pctMonochrome };
enum class TPPTHandoutOrder { phoHorzFirst, phoVertFirst };
enum class TPPTOutputType {
  potSlides,
  potBuildSlides,
  pot2SlidesHandout,
  pot3SlidesHandout,
  pot4SlidesHandout,
  pot6SlidesHandout,
  pot9SlidesHandout,
  potNotes,
  potOutline
};
enum class TPbPrintGraphics { pbLowRes, pbHighRes, pbNone };
// Unlike TPaperOrientation this has no automatic value, so a Visio job starts as portrait.
enum class TVisPaperOrientation { vsPortrait, vsLandscape };

// Setting groups: plain values, copied with Assign; Initialize restores the defaults.
struct TGeneralSettings {
  TFolderMode FolderMode = TFolderMode::fmDesktop;
  std::string OutputFolder;
  bool RememberPath = true;
  bool OpenAfterCreation = true;
  // Builds a group from the initializers above and copies it over this one. A new field with an
  // initializer is therefore reset without a change here; the other groups with fields work the
  // same way.
  void Initialize() { *this = TGeneralSettings(); }
};

struct TStandardsSettings {
  TPdfAConformance PdfA = TPdfAConformance::paNone;
  TPdfXConformance PdfX = TPdfXConformance::pxNone;
  std::string CMYKProfile;
  void Initialize() { *this = TStandardsSettings(); }
};

struct TFontSettings {
  TFontEmbedding FontEmbedding = TFontEmbedding::feSubset;
  bool EmbedAsType0 = false;
  TFontSubstitution FontSubstitution = TFontSubstitution::fsNone;
  void Initialize() { *this = TFontSettings(); }
};

struct TImageSettings {
  bool Downscale = true;
  int Resolution = 300;
  TImageCompression Compression = TImageCompression::icJPEG;
  // Kept whatever Compression says: switching to icZIP and back to icJPEG leaves the chosen
  // quality in place.
  int JPEGQuality = 85;
  void Initialize() { *this = TImageSettings(); }
};

struct TSecuritySettings {
  // Independent of the fields below: setting a password does not turn this on, and turning it off
  // does not clear the passwords or permissions.
  bool Enabled = false;
  TSecurityEncryption Encryption = TSecurityEncryption::se128Bit;
  std::string UserPassword;
  std::string OwnerPassword;
  TAnnotationPermission AnnotPerms = TAnnotationPermission::apFull;
  TExtractPermission ExtractPerms = TExtractPermission::epFull;
  TModifyPermission ModifyPerms = TModifyPermission::mpFull;
  TPrintPermission PrintPerms = TPrintPermission::ppFull;
  void Initialize() { *this = TSecuritySettings(); }
};

struct TSignatureSettings {
  bool Enabled = false;
  void Initialize() { *this = TSignatureSettings(); }
};

struct TMetaData {
  // Filling in the texts does not set this; the caller sets both.
  bool Enabled = false;
  std::string Title, Author, Description, Keywords;
  void Initialize() { *this = TMetaData(); }
};

struct TViewerSettings {
  // The panel mode has no default entry as the three settings below do, so it starts as vpmNone.
  TViewerPanelMode Panel = TViewerPanelMode::vpmNone;
  TViewerPageLayout PageLayout = TViewerPageLayout::vplDefault;
  TViewerMagnification Magnification = TViewerMagnification::vmmDefault;
  TViewerPrintScaling PrintScaling = TViewerPrintScaling::vpsDefault;
  bool HideMenuBar = false, HideToolBar = false, HideWinControls = false;
  void Initialize() { *this = TViewerSettings(); }
};

// Print-job groups: each reports the job kind it was made for; Initialize keeps that kind.
class TCustomPrintJob {
 public:
  // Lets code that holds only the base tell which derived group it has; there is no virtual method
  // here.
  TBriscoPrintJobType JobType() const { return jobType_; }

 protected:
  // Protected, so that only a derived group can be built and each names its kind once, in its
  // constructor.
  explicit TCustomPrintJob(TBriscoPrintJobType type) : jobType_(type) {}

 private:
  // Not const, because a const member would delete the assignment that Initialize and Assign rely
  // on. Assign whole derived groups: an assignment through the base type would copy the kind of
  // another job.
  TBriscoPrintJobType jobType_;
};

struct TGenericPrintJob : TCustomPrintJob {
  TGenericPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjGeneric) {}
  // There are no options to reset. It exists so that the configuration can call Initialize on each
  // group alike; a field added here would need the reset the other groups use.
  void Initialize() {}
};

// Heading style names and the outline level their headings become.
extern const char kDefaultBookmarkDepth[];

struct TWordPrintJob : TCustomPrintJob {
  TWordPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjWord) {}
  bool ConvertHyperlinks = true;
  bool ConvertBookmarks = true;
  // Each job owns its copy of the list, so editing it changes neither the shared default nor
  // another configuration.
  std::string BookmarkDepth = kDefaultBookmarkDepth;
  bool FitInvalidMargins = true;
  bool OptimizeForScreen = false;
  bool IncludeDocProps = true;
  bool NativeOfficePDF = true;
  bool NativeOfficeDocStructureTags = true;
  // The temporary is built as pjWord too, so the assignment writes the same kind back along with
  // the default options.
  void Initialize() { *this = TWordPrintJob(); }
};

struct TExcelPrintJob : TCustomPrintJob {
  TExcelPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjExcel) {}
  bool PrintAllSheets = true;
  bool OptimizeForScreen = false;
  void Initialize() { *this = TExcelPrintJob(); }
};

struct TPPTPrintJob : TCustomPrintJob {
  TPPTPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjPowerPoint) {}
  TPPTColorType ColorType = TPPTColorType::pctColor;
  bool FitToPage = true;
  bool FrameSlides = true;
  TPPTHandoutOrder HandoutOrder = TPPTHandoutOrder::phoHorzFirst;
  TPPTOutputType OutputType = TPPTOutputType::potSlides;
  bool OptimizeForScreen = false;
  void Initialize() { *this = TPPTPrintJob(); }
};

struct TIEPrintJob : TCustomPrintJob {
  TIEPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjInternetExplorer) {}
  // Starts on while both texts below start empty; neither text changes this switch.
  bool HFEnabled = true;
  TPaperOrientation Orientation = TPaperOrientation::poAuto;
  std::string Header;
  std::string Footer;
  bool PrintBGColor = false;
  void Initialize() { *this = TIEPrintJob(); }
};

struct TPublisherPrintJob : TCustomPrintJob {
  TPublisherPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjPublisher) {}
  TPbPrintGraphics PrintGraphics = TPbPrintGraphics::pbLowRes;
  void Initialize() { *this = TPublisherPrintJob(); }
};

struct TOpenOfficePrintJob : TCustomPrintJob {
  TOpenOfficePrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjOpenOffice) {}
  bool ConvertBookmarks = true;
  bool ProduceDocStructureTags = true;
  bool ConvertFormFields = true;
  bool ConvertNotes = true;
  bool SkipEmptyPages = false;
  void Initialize() { *this = TOpenOfficePrintJob(); }
};

struct TOutlookPrintJob : TCustomPrintJob {
  TOutlookPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjOutlook) {}
  bool ConvertAttachments = true;
  bool AttachAttachments = true;
  void Initialize() { *this = TOutlookPrintJob(); }
};

struct TVisioPrintJob : TCustomPrintJob {
  TVisioPrintJob() : TCustomPrintJob(TBriscoPrintJobType::pjVisio) {}
  TVisPaperOrientation PaperOrientation = TVisPaperOrientation::vsPortrait;
  bool OptimizeForScreen = false;
  void Initialize() { *this = TVisioPrintJob(); }
};

// Copying is Assign: every field of every group and the theme.
class TBriscoPrinterConfiguration {
 public:
  // The members already have their defaults by now; the call makes a new object and a reset one go
  // through the same code.
  TBriscoPrinterConfiguration() { Initialize(); }
  void Initialize();
  // The implicit assignment copies strings by value and takes in fields added later without a
  // change here. The source may be this object itself.
  void Assign(const TBriscoPrinterConfiguration& source) { *this = source; }

  TGeneralSettings General;
  TStandardsSettings Standards;
  TFontSettings Font;
  TImageSettings Image;
  TSecuritySettings Security;
  TSignatureSettings Signature;
  TMetaData MetaData;
  TViewerSettings View;
  TGenericPrintJob GenericPrintJob;
  TWordPrintJob WordPrintJob;
  TExcelPrintJob ExcelPrintJob;
  TPPTPrintJob PPTPrintJob;
  TIEPrintJob IEPrintJob;
  // The order of the members differs from the order in Initialize, which does no harm because no
  // group's reset reads another group.
  TVisioPrintJob VisioPrintJob;
  TPublisherPrintJob PublisherPrintJob;
  TOpenOfficePrintJob OpenOfficePrintJob;
  TOutlookPrintJob OutlookPrintJob;
  // The same default is written again in Initialize, which has the last word even during
  // construction; change both together.
  std::string Theme = "Default";
};

// A reference parameter needs only the name, so users of the settings do not pull in the registry
// header.
class TRegistry;
// Whether every class id ("{XXXXXXXX-...}") has its "\CLSID\<id>\TypeLib" key below the classes root;
// the ones without it go to `missing` in input order. A key that cannot be read counts as missing.
bool CheckComClassesRegistered(const TRegistry& registry, const std::vector<std::string>& classIds,
                               std::vector<std::string>& missing);
