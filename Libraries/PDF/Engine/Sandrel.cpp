#include "Libraries/PDF/Engine/Sandrel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "Common/Numbers.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/ImagePagePipeline.h"
#include "Libraries/PDF/Engine/Jbig2Encoder.h"
#include "Libraries/PDF/Engine/ListedSources.h"
#include "Libraries/PDF/Engine/SourceCheck.h"
#include "Libraries/PDF/Engine/StreamedJoin.h"
#include "Libraries/PDF/File/DocumentSource.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/Objects/StreamBodySource.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

TPercent PercentOf(int64_t position, int64_t total) {
  if (total == 0) return 0;
  const int64_t scaled = position * 100;
  int64_t quotient = scaled / total;
  const int64_t twiceRest = (scaled % total) * 2;
  if (twiceRest > total || (twiceRest == total && quotient % 2 != 0)) ++quotient;
  return TPercent(quotient);
}

namespace {

// Names of named destinations a warning shows; the others are counted.
constexpr size_t kShownDestinationNames = 5;

// The largest file read ahead whole (a larger one may be taken for a page or two).
constexpr int64_t kMergeReadAheadBytes = 64 * 1024 * 1024;

using TMergeVersion = std::pair<int32_t, int32_t>;  // major, minor

// A catalog /Version of the form "2.0" (a digit, a point, a digit); anything else is no version.
std::optional<TMergeVersion> CatalogVersionOf(TPdfDocument& source) {
  std::string name;
  if (!source.Catalog().LookupName("Version", name)) return std::nullopt;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.size() != 3 || !digit(name[0]) || name[1] != '.' || !digit(name[2]) || name[0] == '0')
    return std::nullopt;
  return TMergeVersion{name[0] - '0', name[2] - '0'};
}

// The version a source stands for: its header's, or its catalog's where that is higher (an update
// raises the version there without rewriting the header); at least 1.3.
TMergeVersion SourceVersionOf(TPdfDocument& source) {
  TMergeVersion version = std::max(TMergeVersion{1, 3}, {source.Version().Major(), source.Version().Minor()});
  if (const std::optional<TMergeVersion> catalog = CatalogVersionOf(source))
    version = std::max(version, *catalog);
  return version;
}

}  // namespace

std::string DestinationsLeftOutText(const std::string& input, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string shown;
  for (size_t i = 0; i < std::min(names.size(), kShownDestinationNames); ++i)
    shown += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
  if (names.size() > kShownDestinationNames) shown += ", …";
  return FormatMessageText(kMergeDestinationsLeftOut, {input, IntToStr(int64_t(names.size())), shown});
}

TSandrel::TSandrel(TPdfDocument* document) {
  if (document) {
    FDocument = document;
  } else {
    FOwnedDocument = std::make_unique<TPdfDocument>();
    FOwnedDocument->NewDocument();
    FDocument = FOwnedDocument.get();
  }
  // The picture formats are registered once per process; the engine needs them for its image inputs.
  RegisterRasterFormats();
  std::error_code error;
  FJBIG2Compression = fs::is_regular_file(Jbig2LibraryPath(), error);
  FSaveOptions = TPdfSaveOptions{soRemoveUnusedObjects};
  FPasswords.OnAsk = [this](std::string& password, bool& cancel) {
    if (OnPassword)
      OnPassword(this, std::string(), password, cancel);
    else
      cancel = true;
  };
}

TSandrel::~TSandrel() = default;

void TSandrel::DoStatus(const std::string& text) {
  if (OnStatus) OnStatus(this, text);
}

void TSandrel::DoProgress(int64_t position, int64_t total) {
  if (OnProgress) OnProgress(this, PercentOf(position, total));
}

void TSandrel::BeginJoinProgress(const TDocumentList& inputFiles) {
  FJoinScale = TJoinScale{};
  FJoinScale.Active = true;
  FJoinScale.Item = -1;
  // Written as the join goes, the file has little left to write at the end; held in memory, it is all
  // written then.
  FJoinScale.SaveShare = FStreamedJoin ? 0.05 : 0.25;
  FJoinScale.Pages.assign(size_t(inputFiles.Count()), -1);
  for (int32_t i = 0; i < inputFiles.Count(); ++i) {
    const TDocumentItem& item = inputFiles[i];
    if (item.PageCount() <= 0) continue;
    const TPageSelection selection = item.PageRange().empty()
                                         ? TPageSelection::AllPages()
                                         : ParsePageRange(item.PageRange(), item.PageCount());
    const int64_t pages = selection.All ? item.PageCount() : int64_t(selection.Indexes.size());
    FJoinScale.Pages[size_t(i)] = std::max<int64_t>(pages, 1);
    ++FJoinScale.KnownItems;
    FJoinScale.KnownPages += FJoinScale.Pages[size_t(i)];
  }
}

void TSandrel::BeginJoinItem(int32_t item) {
  TJoinScale& scale = FJoinScale;
  if (!scale.Active) return;
  // The item before is done; one that never said how many pages it gives counts as estimated.
  if (scale.Item >= 0 && size_t(scale.Item) < scale.Pages.size()) {
    int64_t& pages = scale.Pages[size_t(scale.Item)];
    if (pages < 0) {
      pages = std::max<int64_t>(int64_t(scale.Unknown() + 0.5), 1);
      ++scale.KnownItems;
      scale.KnownPages += pages;
    }
    scale.DonePages += pages;
  }
  scale.Item = item;
  ReportJoinPosition(0, 0);
}

void TSandrel::SetJoinItemPages(int64_t pages) {
  TJoinScale& scale = FJoinScale;
  if (!scale.Active || scale.Item < 0 || size_t(scale.Item) >= scale.Pages.size()) return;
  pages = std::max<int64_t>(pages, 1);
  int64_t& known = scale.Pages[size_t(scale.Item)];
  if (known < 0) {
    ++scale.KnownItems;
    scale.KnownPages += pages;
  } else {
    scale.KnownPages += pages - known;
  }
  known = pages;
}

void TSandrel::ReportItemProgress(double fraction, int64_t position, int64_t total) {
  if (FJoinScale.Active)
    ReportJoinPosition(fraction, 0);
  else
    DoProgress(position, total);
}

void TSandrel::ReportJoinSave(double fraction) {
  ReportJoinPosition(0, fraction);
}

void TSandrel::ReportJoinPosition(double itemFraction, double saveFraction) {
  TJoinScale& scale = FJoinScale;
  const int64_t items = int64_t(scale.Pages.size());
  const double total = double(scale.KnownPages) + double(items - scale.KnownItems) * scale.Unknown();
  double current = 0;
  if (scale.Item >= 0 && scale.Item < items) {
    const int64_t pages = scale.Pages[size_t(scale.Item)];
    current = std::clamp(itemFraction, 0.0, 1.0) * (pages >= 0 ? double(pages) : scale.Unknown());
  }
  const double itemsDone = total > 0 ? std::min((double(scale.DonePages) + current) / total, 1.0) : 1.0;
  const double position =
      (1 - scale.SaveShare) * itemsDone + scale.SaveShare * std::clamp(saveFraction, 0.0, 1.0);
  const TPercent percent = TPercent(std::lround(position * 100));
  if (scale.Reported && percent <= scale.Shown) return;
  scale.Reported = true;
  scale.Shown = std::max(percent, scale.Shown);
  if (OnProgress) OnProgress(this, scale.Shown);
}

void TSandrel::DoError(const std::string& text) {
  if (OnError) OnError(this, text);
}

void TSandrel::DoWarning(const std::string& text) {
  // A split names what its parts leave behind once for the source: a part says nothing an earlier part
  // (or the opening of the source) said.
  if (FSplitWarnings) {
    if (FSplitWarnings->Told.count(text)) return;
    FSplitWarnings->Said.push_back(text);
  }
  if (OnWarning) OnWarning(this, text);
}

const std::string& TSandrel::InputName(const TPdfDocument& source) const {
  return FConvertedFrom.empty() ? source.FileName() : FConvertedFrom;
}

void TSandrel::WarnOfStandIn(TPdfDocument& source, int32_t page) {
  if (!source.Pages().GetPageAttributes(page)->IsStandIn()) return;
  DoWarning(FormatMessageText(kMergePageUnreadable, {IntToStr(int64_t(page) + 1), InputName(source)}));
}

void TSandrel::WarnOfPagesLeftOut(TPdfDocument& source) {
  const int32_t leftOut = source.Pages().PagesLeftOut();
  if (leftOut == 0) return;
  DoWarning(FormatMessageText(kMergePagesLeftOut, {IntToStr(leftOut), InputName(source)}));
}

void TSandrel::WarnOfUncarried(TPdfDocument& source, const std::vector<std::string>& parts) {
  // Of a PDF the join converted itself no part is named (JoinCarriedKeys.h): what it holds beyond the
  // pages is the converter's own writing, not the user's.
  if (FConvertedFrom.empty())
    for (const std::string& text : CatalogPartTexts(parts))
      DoWarning(FormatMessageText(kMergeNotCarried, {InputName(source), text}));
}

void TSandrel::WarnOfSignatures(TPdfDocument& source, const char* signatureText,
                                const TPdfObjectIdMap* taken) {
  for (const std::string& field : SignedFieldNames(source, taken))
    DoWarning(FormatMessageText(signatureText, {field, InputName(source)}));
}

void TSandrel::HookPasswordHandler(TPdfDocument& document) {
  document.PasswordHandler().OnPassword = [this](TObject*, std::string& password, bool& cancel) {
    FPasswords.Answer(password, cancel);
  };
  FPasswords.Begin();
}

void TSandrel::DecryptSource(TPdfDocument& document) {
  // Attachments may have a password of their own, which the document opened without: it is asked for
  // (known passwords first). Those still locked stay out of the join, each named in a warning; their
  // encrypted bytes would otherwise be copied as if they were the file.
  if (!UndecryptableEmbeddedFiles(document, false).empty()) {
    if (document.PdfObjectManager().Authenticate(amAccessEmbeddedFile)) FPasswords.Remember();
    // A prompt the owner cancelled marks the document's progress aborted; the join of its pages goes on.
    if (document.Progress()) document.Progress()->ResetAbortFlag();
    for (const std::string& name : UndecryptableEmbeddedFiles(document, true))
      DoWarning(FormatMessageText(kMergeAttachmentLeftOut, {name, document.FileName()}));
  }
  document.Decrypt();
  // Decrypting loads every object of the file, which can replace the page objects the page tree
  // handed out on open; the tree is walked again so that no page copy reads a freed object.
  document.Pages().Clear();
  document.Pages().InitPageTree();
}

bool TSandrel::OpenAndAuthenticate(TPdfDocument& document, const std::string& fileName,
                                   std::unique_ptr<TStream> opened) {
  HookPasswordHandler(document);
  if (!document.OpenDocument(fileName, std::move(opened), true))
    throw EMergerException(FormatMessageText(kMergeOpenFailed, {fileName, document.LastError()}));
  if (FCancelFlag) return false;
  if (!document.AuthenticateWithPermissions({}))
    throw EMergerException(FormatMessageText(kMergeEncrypted, {fileName}));
  FPasswords.Remember();
  if (FCancelFlag) return false;
  if (document.IsEncrypted()) DecryptSource(document);
  return !FCancelFlag;
}

void TSandrel::AppendPDFDocument(const std::string& fileName, const std::string& pageRange,
                                 std::unique_ptr<TStream> opened) {
  DoStatus(FormatMessageText(kMergeStatusPdf, {ExtractFileName(fileName)}));
  // A file the list names again stays open from its first listing to its last (ListedSources.h); any
  // other source lives only inside this call: its objects are freed before the next input is opened.
  TListedSource* listed = FListedSources ? FListedSources->Listing(fileName) : nullptr;
  struct TListingDone {
    TListedSources* Sources;
    TListedSource*& Listed;
    ~TListingDone() {
      if (Listed) Sources->Done(*Listed);
    }
  } listingDone{FListedSources.get(), listed};
  std::unique_ptr<TPdfDocument> owned;
  struct TCloseOwned {
    std::unique_ptr<TPdfDocument>& Document;
    ~TCloseOwned() {
      if (Document) Document->CloseDocument();
    }
  } closer{owned};
  TPdfDocument* source = listed ? listed->Document.get() : nullptr;
  if (!source) {
    owned = std::make_unique<TPdfDocument>();
    // The copies of repeated pages count over the whole join: the same file on many lines of a list
    // must not make its repeats anew for every line.
    if (!FRepeatBudget) FRepeatBudget = std::make_shared<TPageRepeatBudget>();
    owned->Pages().SetRepeatBudget(FRepeatBudget);
    if (!OpenAndAuthenticate(*owned, fileName, std::move(opened))) return;
    // Kept for the listings to come only when it is the file that was counted (not one that took its
    // name while it was opened), and one whose page tree repeats no page: the copies of repeated pages
    // are bounded over the whole join, so each listing of such a file makes its own.
    const TPageRepeatBudget& repeats = owned->Pages().RepeatsDrawn();
    if (listed && InputIdentity(fileName) == listed->Identity && repeats.Copies == 0 &&
        owned->Pages().PagesLeftOut() == 0) {
      listed->Document = std::move(owned);
    } else if (listed) {
      listed->Listings = 0;
      FListedSources->Done(*std::exchange(listed, nullptr));
    }
    source = listed ? listed->Document.get() : owned.get();
  }
  if (listed) FListedSources->Opened(*listed);
  if (FCurrentOutcome) {
    FCurrentOutcome->Available = source->PageCount();
    FCurrentOutcome->PageRange = pageRange;
  }
  struct TListedNow {
    TListedSource*& Now;
    ~TListedNow() { Now = nullptr; }
  } listedNow{FListedNow};
  FListedNow = listed;
  SayPageRange(FConvertedFrom.empty() ? fileName : FConvertedFrom, pageRange, source->PageCount());
  AppendDocument(*source, ParsePageRange(pageRange, source->PageCount()));
}

void TSandrel::AppendDocument(TPdfDocument& source, const TPageIndexArray& pages) {
  TPageSelection selection;
  selection.All = pages.empty();
  selection.Indexes = pages;
  std::sort(selection.Indexes.begin(), selection.Indexes.end());
  AppendDocument(source, selection);
}

void TSandrel::AppendDocument(TPdfDocument& source, const TPageSelection& selection) {
  DoStatus(FormatMessageText(kMergeStatusDocument, {source.FileName()}));
  // The bodies this copy leaves in their files are read from files checked unchanged since.
  TStreamBodySource::CheckAgain();
  if (!source.AuthenticateWithPermissions({}))
    throw EMergerException(FormatMessageText(kMergeEncrypted, {source.FileName()}));
  if (source.IsEncrypted()) DecryptSource(source);
  // A file listed again shares with its copy here what its earlier copies share (ListedSources.h), and
  // this copy tells what it takes.
  FVisitedRefs.clear();
  if (FListedNow) {
    FVisitedRefs = FListedNow->Shared.Shared();
    FVisitedRefs.Recorder = &FListedNow->Shared;
  }
  struct TForgetRecorder {
    TVisitedRefs& Map;
    ~TForgetRecorder() { Map.Recorder = nullptr; }
  } forgetRecorder{FVisitedRefs};
  WarnOfPagesLeftOut(source);

  TPdfDocument& target = *FDocument;
  if (!FMerging) {
    FPageLabels.Begin(target);
    FNamedDestinations.Begin(target);
  }
  int32_t nextPage = target.PageCount();
  int32_t copied = 0;
  const int32_t pageCount = source.PageCount();
  SetJoinItemPages(selection.All ? pageCount : int64_t(selection.Indexes.size()));
  // Of the item's work the first pass is a small share, the copy in the second the rest.
  constexpr double kFirstPassShare = 0.2;
  // First pass: a placeholder page per selected page, so that outline and form references to any
  // selected page (also a later one) find their target page.
  for (int32_t i = 0; i < pageCount; ++i) {
    if (FCancelFlag) return;
    ReportItemProgress(kFirstPassShare * (i + 1) / pageCount, int64_t(i) + 1, pageCount);
    if (!IsPageSelected(i, selection)) continue;
    DoStatus(FormatMessageText(kMergeStatusPage, {IntToStr(int64_t(i) + 1)}));
    AddPlaceholderPage(source, i, target, FPageLabels);
  }
  // A document that gives no page gives nothing else either (the join names it as giving none).
  if (target.PageCount() == nextPage) {
    DoStatus(std::string());
    ReportItemProgress(1, 0, 0);
    return;
  }
  std::shared_ptr<const std::vector<uint8_t>> intent;
  if (IsPdfA1Mode(FSaveOptions))
    intent = NotePdfAIntent(source, target, nextPage, target.PageCount() - nextPage);
  // Every key of the source's catalog is carried or named (JoinCarriedKeys.h); an output intent a
  // PDF/A-1 save may keep is named once the save has decided.
  std::vector<std::string> notCarried = UncarriedCatalogParts(source);
  if (intent && FConvertedFrom.empty() && std::erase(notCarried, "/OutputIntents") > 0)
    FPdfAIntentsToName.emplace_back(InputName(source), intent);
  // What of the source its file lost is named once it is copied, with what its reader mended.
  // The check of a file listed again goes on with what its walk read before.
  std::unique_ptr<TSourceCheck> ownCheck;
  TSourceCheck* check = FListedNow ? FListedNow->Check.get() : nullptr;
  if (check) {
    check->BeginCopy();
  } else {
    ownCheck = NewSourceCheck(source);
    check = ownCheck.get();
    if (FListedNow) FListedNow->Check = std::move(ownCheck);
  }
  check->CheckDocumentParts(source, !IsPdfA1Mode(FSaveOptions));
  ::AppendOutline(target, source, FVisitedRefs, nullptr, nullptr, &notCarried);
  TRenamedFields renamed;
  ::AppendAcroForm(target, source, FVisitedRefs, &notCarried, &renamed);
  // Attachments and layers belong to the document, not to a page: without them a hidden layer shows.
  // The description is the first input's that has one; a PDF/A-1 save writes one of its own instead.
  TDocumentParts parts = kAllDocumentParts;
  if (IsPdfA1Mode(FSaveOptions)) {
    // It keeps the title, author and subject the description of the first input that has one gives, as a
    // join carrying it keeps them, and names only what else it said.
    parts.Exclude(TDocumentPart::dpMetadata);
    if (!FMetadataTaken && source.Catalog().ContainsKey("Metadata") &&
        !target.Catalog().ContainsKey("Metadata")) {
      TakeMetadataInformation(target, source);
      NoteMetadataNotRestated(source, notCarried);
      FMetadataTaken = true;
    }
  }
  // The attachments of a file listed again went with its first listing, the same objects.
  if (FListedNow && FListedNow->PartsCarried) parts.Exclude(TDocumentPart::dpAttachments);
  std::vector<int32_t> attachments;
  AppendDocumentParts(target, source, FVisitedRefs, parts, notCarried, &attachments);
  if (FListedNow) FListedNow->PartsCarried = true;
  for (const int32_t attachment : attachments)
    FAttachmentSources.try_emplace(attachment, InputName(source));
  const std::vector<std::string> namesLeftOut = FNamedDestinations.Add(source, target, FVisitedRefs);
  // Second pass: fill the placeholders.
  for (int32_t i = 0; i < pageCount; ++i) {
    if (FCancelFlag) return;
    ReportItemProgress(kFirstPassShare + (1 - kFirstPassShare) * (i + 1) / pageCount, int64_t(i) + 1,
                       pageCount);
    if (!IsPageSelected(i, selection)) continue;
    DoStatus(FormatMessageText(kMergeStatusPage, {IntToStr(int64_t(i) + 1)}));
    AddUncarriedPageParts(*source.Pages().GetPageAttributes(i), notCarried);
    check->CheckPage(source, i);
    InsertPage(source, *source.Pages().GetPageAttributes(i), target.PageCount());
    // The page's placeholder is the next one of this source's: what it holds goes out now, and the
    // source's streams read for it (copied now) are let go every few pages.
    if (FStreamedJoin) {
      FStreamedJoin->WritePages(nextPage++, 1);
      if (++copied % 16 == 0) source.PdfObjectManager().ReleaseUnchangedStreams();
    }
  }

  check->Note(source);
  if (FListedNow) FListedNow->Shared.Learn(source, FVisitedRefs);
  ReportSourceCheck(*check, {target.Version().Major(), target.Version().Minor()});
  WarnOfUncarried(source, notCarried);
  for (const auto& [name, newName] : renamed)
    DoWarning(FormatMessageText(kMergeFieldRenamed, {name, InputName(source), newName}));
  if (FConvertedFrom.empty() && !namesLeftOut.empty())
    DoWarning(DestinationsLeftOutText(InputName(source), namesLeftOut));
  // A field on pages not taken is not in the target: there is nothing to say of it.
  WarnOfSignatures(source, kMergeSignatureRemoved, &FVisitedRefs);
  AppendKeyword(ExtractFileName(InputName(source)));
  if (!FMerging) {
    FPageLabels.WriteTo(target);
    FNamedDestinations.WriteTo(target);
  }
  DoStatus(std::string());
  ReportItemProgress(1, 0, 0);
  RaiseToSourceVersion(source, target);
  target.SetNeedsFullSave(true);
}

std::shared_ptr<const std::vector<uint8_t>> TSandrel::NotePdfAIntent(TPdfDocument& source,
                                                                     TPdfDocument& target, int32_t firstPage,
                                                                     int32_t pageCount) {
  TPdfOutputIntents& intents = source.Catalog().OutputIntents();
  TPdfStream* stream = intents.GetICCStream("GTS_PDFA1");
  if (!stream) return nullptr;
  std::vector<uint8_t> bytes;
  try {
    bytes = IccProfileBytes(*stream);
  } catch (const Exception&) {
    return nullptr;  // a profile that cannot be read is no intent to keep
  }
  if (bytes.empty()) return nullptr;
  const size_t hash =
      std::hash<std::string_view>()({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::shared_ptr<const std::vector<uint8_t>> profile;
  for (auto [at, end] = FIntentProfiles.equal_range(hash); at != end && !profile; ++at)
    if (*at->second == bytes) profile = at->second;
  if (!profile)
    profile =
        FIntentProfiles.emplace(hash, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)))->second;
  std::string condition;
  if (TPdfDictionary* intent = intents.Profiles("GTS_PDFA1"))
    intent->LookupString("OutputConditionIdentifier", condition);
  target.AddPdfAIntentSource({firstPage, pageCount, profile, std::move(condition)});
  // Intents beside it (of other standards) go whatever the save decides.
  TPdfArray* list = nullptr;
  return source.Catalog().LookupArray("OutputIntents", list) && list->Count() == 1 ? profile : nullptr;
}

void TSandrel::WarnOfReplacedIntents(TPdfDocument& document) {
  std::vector<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> inputs;
  std::swap(inputs, FPdfAIntentsToName);
  if (inputs.empty()) return;
  std::vector<uint8_t> written;
  if (TPdfStream* profile = document.Catalog().OutputIntents().GetICCStream("GTS_PDFA1")) try {
      written = IccProfileBytes(*profile);
    } catch (const Exception&) {
      written.clear();
    }
  for (const auto& [input, profile] : inputs)
    if (written != *profile)
      DoWarning(FormatMessageText(kMergeNotCarried, {input, CatalogPartText("/OutputIntents")}));
}

void TSandrel::RaiseToSourceVersion(TPdfDocument& source, TPdfDocument& target) {
  // A version the owner chose is the version written; what the source holds beyond it is named.
  if (FForcedVersion) return;
  // The target stands for the highest version of what it holds, major version included.
  const TMergeVersion versionFloor = SourceVersionOf(source);
  if (TMergeVersion{target.Version().Major(), target.Version().Minor()} < versionFloor) {
    target.Version().SetMajor(versionFloor.first);
    target.Version().SetMinor(versionFloor.second);
  }
}

std::unique_ptr<TSourceCheck> TSandrel::NewSourceCheck(TPdfDocument& source) {
  auto check = std::make_unique<TSourceCheck>(InputName(source));
  StartSourceWalk(*check, source);
  return check;
}

void TSandrel::StartSourceWalk(TSourceCheck& check, TPdfDocument& source) {
  // What a source holds that the version chosen does not know is named whatever version its header
  // states: a file may hold what came after the version it claims.
  check.StartWalk(source, FForcedVersion);
}

void TSandrel::ReportSourceCheck(const TSourceCheck& check, const TPdfVersionPair& written) {
  for (const std::string& text : check.Warnings(written))
    DoWarning(text);
}

std::string RepairText(TPdfRepair repair) {
  static constexpr std::pair<TPdfRepair, const char*> kRepairTexts[] = {
      {TPdfRepair::prCutShort, "die Datei endet vorzeitig"},
      {TPdfRepair::prStartXRef, "der Verweis auf die Querverweistabelle fehlte oder war falsch"},
      {TPdfRepair::prXRefRebuilt,
       "die Querverweistabelle wurde ausgebessert oder aus den Objekten der Datei neu aufgebaut"},
      {TPdfRepair::prTrailerMade, "der Trailer fehlte und wurde aus dem Katalog neu erstellt"},
      {TPdfRepair::prUpdateCut,
       "eine unvollständige Änderung am Ende der Datei wurde übernommen, soweit sie ganz ist"},
      {TPdfRepair::prObjectsMoved,
       "Objekte fehlten in der Querverweistabelle oder standen an anderer Stelle"},
      {TPdfRepair::prObjectsLost, "Objekte fehlen oder sind nicht lesbar"},
      {TPdfRepair::prStreamLengths, "Längenangaben oder Enden von Streams waren falsch"},
      {TPdfRepair::prOther, "weitere beschädigte Angaben wurden übergangen"}};
  for (const auto& [kind, text] : kRepairTexts)
    if (kind == repair) return text;
  return {};
}

std::string PageListText(const std::vector<int32_t>& pages) {
  std::string text;
  for (size_t i = 0; i < pages.size();) {
    size_t last = i;
    while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1)
      ++last;
    if (!text.empty()) text += ", ";
    text += IntToStr(int64_t(pages[i]) + 1);
    if (last > i) text += "-" + IntToStr(int64_t(pages[last]) + 1);
    i = last + 1;
  }
  return text;
}

bool TSandrel::WrittenWithRc4InPdf20(TPdfDocument& document) const {
  // Known only once written: the save chose the method of encryption asked for as "compatible" by the
  // version.
  const auto* manager = dynamic_cast<const TPdfObjectManagerImpl*>(&document.PdfObjectManager());
  const TPdfCustomSecurityHandler* security = manager ? manager->SecurityHandler() : nullptr;
  return security && document.Version().Major() >= 2 && security->GetStreamAlgorithm() == cmRC4;
}

void TSandrel::AddPlaceholderPage(TPdfDocument& source, int32_t page, TPdfDocument& target,
                                  TPageLabelCopy& labels) {
  WarnOfStandIn(source, page);
  TPdfObjPageAttributes* placeholder = target.Pages().InsertPage(target.PageCount());
  FVisitedRefs[source.Pages().GetPageAttributes(page)->ObjectID()] = placeholder->ObjectID();
  labels.AddPage(source, page, target.PageCount() - 1);
}

void TSandrel::AppendKeyword(const std::string& name) {
  if (!FKeywords) FKeywords = TrimSpaceAndControls(FDocument->Info().Keywords());
  std::string& keywords = *FKeywords;
  // The text is trimmed before every append, as if it had been read back from the dictionary.
  while (!keywords.empty() && uint8_t(keywords.back()) <= 0x20)
    keywords.pop_back();
  if (!keywords.empty() && uint8_t(keywords.front()) <= 0x20) keywords = TrimSpaceAndControls(keywords);
  keywords += keywords.empty() ? name : ", " + name;
  if (!FMerging) FlushKeywords();
}

void TSandrel::FlushKeywords() {
  if (FKeywords) FDocument->Info().SetKeywords(*FKeywords);
  FKeywords.reset();
}

bool TSandrel::AppendPage(TPdfObjPageAttributes& page) {
  return InsertPage(page, FDocument->PageCount());
}

bool TSandrel::InsertPage(TPdfObjPageAttributes& page, int32_t pageIndex) {
  auto* owner = dynamic_cast<TPdfDocument*>(page.PdfDocument());
  if (!owner) throw EMergerException(kDocNotOpen);
  return InsertPage(*owner, page, pageIndex);
}

bool TSandrel::InsertPage(TPdfDocument& source, TPdfObjPageAttributes& page, int32_t pageIndex) {
  return CopyPage(source, page, *FDocument, pageIndex);
}

bool TSandrel::CopyPage(TPdfDocument& source, TPdfObjPageAttributes& page, TPdfDocument& target,
                        int32_t pageIndex) {
  return ::CopyPageTo(source, page, target, pageIndex, FVisitedRefs) != nullptr;
}

void TSandrel::MergeItem(const TDocumentItem& item) {
  const std::string& fileName = item.FileName();
  FCurrentFilename = fileName;
  const int32_t pagesBefore = FDocument->PageCount();
  // What stands at the name instead of a file (a pipe, a folder) is said as the batch says it.
  struct stat info {};
  if (const std::optional<TFileObstacle> why = ReadableFileObstacle(fileName, info))
    throw EMergerException(why->Text(fileName, kMergeNotFound));
  std::error_code error;
  // The file is opened once: its first bytes tell a PDF, which is then read from the same descriptor
  // (opened ahead when it was the file at the name still). A file listed again whose document is open
  // still is not read at all.
  const bool heldOpen = FListedSources && FListedSources->HoldsOpen(InputIdentity(info));
  std::unique_ptr<TFileStream> file = FInputsAhead ? FInputsAhead->Take(FItemIndex, fileName, info) : nullptr;
  if (heldOpen) {
    file.reset();
  } else if (!file) {
    try {
      file = std::make_unique<TFileStream>(fileName, TFileMode::OpenRead);
    } catch (const Exception&) {
      // Said by the reader, as for a file that cannot be read.
    }
  }
  std::unique_ptr<TStream> opened = file ? TFileProtocolHandler::SourceStream(std::move(file)) : nullptr;
  // A scan saved under a .pdf name is a picture; a file named .pdf whose content shows nothing known
  // goes to the reader, which repairs what it can and otherwise names the cause, where "type not
  // supported" would tell the user nothing.
  const TMergeInputKind kind =
      heldOpen || (opened && StreamShowsPdf(*opened)) ? TMergeInputKind::mikPdf : MergeInputKind(fileName);
  if (kind == TMergeInputKind::mikPdf) {
    AppendPDFDocument(fileName, item.PageRange(), std::move(opened));
  } else if (kind == TMergeInputKind::mikPicture) {
    DoStatus(FormatMessageText(kMergeStatusImage, {ExtractFileName(fileName)}));
    AppendImages(fileName, item.PageRange());
  } else {
    std::string pdfFileName;
    std::string pageRange = item.PageRange();
    if (OnNeedPDFConversion) OnNeedPDFConversion(this, fileName, pdfFileName, pageRange);
    if (pdfFileName.empty() || !fs::is_regular_file(pdfFileName, error))
      throw EMergerException(FormatMessageText(kMergeUnsupportedType, {ExtractFileExt(fileName)}));
    FConvertedFrom = fileName;
    struct TForget {
      std::string& Name;
      ~TForget() { Name.clear(); }
    } forget{FConvertedFrom};
    AppendPDFDocument(pdfFileName, pageRange);
  }
  // Named, so that the user learns which input gave nothing, wherever it stands in the list.
  if (!FCancelFlag && FDocument->PageCount() == pagesBefore)
    throw EMergerException(FormatMessageText(kMergeItemNoPages, {fileName}));
}

TPageRangeFinding PageRangeFinding(const std::string& input, std::string_view range, int32_t pageCount) {
  TPageRangeFinding finding;
  const std::vector<std::string> parts = RangePartsSelectingNothing(range, pageCount);
  if (parts.empty()) return finding;
  const std::string pages = IntToStr(int64_t(pageCount));
  if (ParsePageRange(range, pageCount).IsEmpty()) {
    finding.Error = FormatMessageText(kMergeRangeSelectsNothing, {std::string(range), input, pages});
    return finding;
  }
  // The message names the first parts; a range typed or pasted with thousands of them names no more.
  constexpr size_t kPartsNamed = 20;
  std::string named;
  for (size_t i = 0; i < parts.size() && i < kPartsNamed; ++i)
    named += (i == 0 ? "\"" : ", \"") + parts[i] + "\"";
  if (parts.size() > kPartsNamed) named += ", …";
  finding.Warning = FormatMessageText(kMergeRangePartsSelectNothing, {input, named, pages});
  return finding;
}

void TSandrel::SayPageRange(const std::string& input, const std::string& range, int32_t pageCount) {
  const TPageRangeFinding finding = PageRangeFinding(input, range, pageCount);
  if (!finding.Error.empty()) throw EMergerException(finding.Error);
  if (!finding.Warning.empty()) DoWarning(finding.Warning);
}

std::string OutputRefusalText(const std::string& outputFile) {
  // Said as what it is; a file that cannot be deleted with the system's cause (a read-only file system,
  // a folder the user may not write to), which no waiting mends.
  static constexpr std::pair<TOutputRefusal, const char*> kRefusals[] = {
      {TOutputRefusal::orFolder, kMergeOutputIsFolder},
      {TOutputRefusal::orDanglingLink, kMergeOutputIsDanglingLink},
      {TOutputRefusal::orLink, kMergeOutputIsLink},
      {TOutputRefusal::orNoRegularFile, kMergeOutputIsNoRegularFile}};
  const TOutputRefusal refusal = OutputRefusal(outputFile);
  if (refusal == TOutputRefusal::orNotDeletable)
    return FormatMessageText(kMergeOutputNotReplaceable,
                             {outputFile, SystemErrorText(OutputFolderError(outputFile))});
  for (const auto& [kind, text] : kRefusals)
    if (kind == refusal) return FormatMessageText(text, {outputFile});
  return {};
}

void TSandrel::CheckOutputFile(const TDocumentList& inputFiles,
                               const std::vector<std::optional<TInputIdentity>>& identities,
                               const std::string& outputFile) const {
  if (std::string text = OutputRefusalText(outputFile); !text.empty())
    throw EMergerException(std::move(text));
  const TSameFileAs isOutput(outputFile);
  for (int32_t i = 0; i < inputFiles.Count(); ++i)
    if (isOutput(inputFiles[i].FileName(), identities[size_t(i)]))
      throw EMergerException(FormatMessageText(kMergeOutputIsInput, {outputFile}));
}

bool TSandrel::SaveDocument(TPdfDocument& document, const std::string& outputFile) {
  document.SetNeedsFullSave(true);
  if (FFontEmbedding != TFontEmbeddingMode::feDoNotChange && document.PdfFontManager())
    document.PdfFontManager()->SetFontEmbedding(FFontEmbedding);
  // The save's progress passes through, and a cancel stops it; the handler is removed again so that a
  // document the caller keeps never calls into a freed engine.
  IPdfProgress* progress = document.Progress().get();
  if (progress) {
    progress->SetOnProgressDetail([this](TObject*, int32_t percent, bool& abort) {
      ReportSaveProgress(percent);
      abort = FCancelFlag;
    });
  }
  struct TUnhook {
    IPdfProgress* Progress;
    ~TUnhook() {
      if (Progress) Progress->SetOnProgressDetail(nullptr);
    }
  } unhook{progress};
  const bool streamed = FStreamedJoin && &document == FDocument;
  // Once the new file is complete: a cancel that came while it was written drops it and the old target
  // stays; otherwise the owner has the last word before the new file takes its place.
  bool placed = false;
  const auto readyToReplace = [&](const std::string& written) {
    if (FCancelFlag) return false;
    if (OnReplaceTarget) OnReplaceTarget(this, outputFile, written);
    placed = true;
    return true;
  };
  try {
    if (streamed) {
      FStreamedJoin->Finish(FSaveOptions);
      if (readyToReplace(FStreamedJoin->WrittenFile())) FStreamedJoin->Commit();
    } else {
      document.SaveToFile(outputFile, FSaveOptions, {TargetFileOptions(outputFile), readyToReplace});
    }
    if (placed && &document == FDocument) FTargetPlaced = true;
  } catch (const std::exception&) {
    // A save stopped by a cancel is a cancelled run, not a failure.
    if (FCancelFlag) return false;
    throw;
  }
  if (!placed) return false;
  ReportPdfA(document);
  if (&document == FDocument) WarnOfReplacedIntents(document);
  return true;
}

TAtomicWriteOptions TSandrel::TargetFileOptions(const std::string& outputFile) {
  TAtomicWriteOptions options = EngineOutputOptions();
  if (OnReplacedFile)
    options.KeepReplaced = [this, outputFile](const TReplacedFile& replaced) {
      std::function<void()> undo = OnReplacedFile(this, outputFile, replaced);
      FReplacedExisting = true;
      return undo;
    };
  return options;
}

std::string TSandrel::InputOfPage(const TPdfDocument& document, int32_t page) const {
  // The parts of a split come from the one open source.
  if (&document != FDocument) return FDocument && FDocument->IsOpen() ? FDocument->FileName() : std::string();
  const auto after = std::upper_bound(FPageSources.begin(), FPageSources.end(), page,
                                      [](int32_t value, const auto& source) { return value < source.first; });
  return after == FPageSources.begin() ? std::string() : std::prev(after)->second;
}

void TSandrel::ReportPdfA(const TPdfDocument& document) {
  const TPdfASaveReport& report = document.PdfAReport();
  if (!report.Asked) return;
  // A finding is told once, however often the checker met it; findings of two objects (two files of
  // one name) are two.
  std::vector<std::pair<std::string, int32_t>> told;
  for (const TConformanceFinding& finding : report.Findings) {
    if (finding.Fixed && !ConformanceFixDropsSomething(finding)) continue;
    const auto attachment =
        &document == FDocument ? FAttachmentSources.find(finding.Object) : FAttachmentSources.end();
    const std::string input = attachment != FAttachmentSources.end() ? ExtractFileName(attachment->second)
                              : finding.Page >= 0 || &document != FDocument
                                  ? ExtractFileName(InputOfPage(document, std::max(finding.Page, 0)))
                                  : std::string();
    // A part's page is named by its number in the source the part was split from.
    const bool inPart =
        &document != FDocument && finding.Page >= 0 && size_t(finding.Page) < FSplitPartPages.size();
    const std::string page =
        IntToStr(int64_t(inPart ? FSplitPartPages[size_t(finding.Page)] : finding.Page) + 1);
    const std::string what = ConformanceFindingText(finding);
    const std::string located = finding.Page >= 0 && !input.empty()
                                    ? FormatMessageText(kMergePdfAAtPageOfInput, {what, page, input})
                                : finding.Page >= 0 ? FormatMessageText(kMergePdfAAtPage, {what, page})
                                : !input.empty()    ? FormatMessageText(kMergePdfAAtInput, {what, input})
                                                    : what;
    const char* pattern = !finding.Fixed                         ? kMergePdfANotMet
                          : finding.Code == kConfAnnotationFlags ? kMergePdfAChanged
                                                                 : kMergePdfARemoved;
    std::pair<std::string, int32_t> said{FormatMessageText(pattern, {located}), finding.Object};
    if (std::find(told.begin(), told.end(), said) != told.end()) continue;
    DoWarning(said.first);
    told.push_back(std::move(said));
  }
}

bool TSandrel::MergeFiles(const TDocumentList& inputFiles, const std::string& outputFile, bool abortOnError) {
  if (outputFile.empty()) throw EMergerException(kMergeNoOutputFile);
  if (inputFiles.Count() == 0) throw EMergerException(kMergeNoInputFiles);
  FTargetPlaced = false;
  std::vector<std::string> inputNames;
  for (int32_t i = 0; i < inputFiles.Count(); ++i)
    inputNames.push_back(inputFiles[i].FileName());
  // Each name of the list is looked at once before the join starts.
  const std::vector<std::optional<TInputIdentity>> identities = InputIdentities(inputNames);
  CheckOutputFile(inputFiles, identities, outputFile);
  FPageSources.clear();
  FIntentProfiles.clear();
  FPdfAIntentsToName.clear();
  FAttachmentSources.clear();
  FMetadataTaken = false;
  FRepeatBudget = std::make_shared<TPageRepeatBudget>();
  FPageLabels.Begin(*FDocument);
  FNamedDestinations.Begin(*FDocument);
  FListedSources = std::make_unique<TListedSources>(identities);
  struct TEndListedSources {
    std::unique_ptr<TListedSources>& Sources;
    ~TEndListedSources() { Sources.reset(); }
  } endListedSources{FListedSources};
  // The new file lives as long as the run; a run that fails or is cancelled leaves none behind.
  struct TEndStreamedJoin {
    std::unique_ptr<TStreamedJoin>& Join;
    ~TEndStreamedJoin() { Join.reset(); }
  } endStreamedJoin{FStreamedJoin};
  if (FStreamedSave && FOwnedDocument && !OnPostProcessing &&
      FFontEmbedding == TFontEmbeddingMode::feDoNotChange &&
      TStreamedJoin::CanStream(*FDocument, FSaveOptions))
    FStreamedJoin =
        std::make_unique<TStreamedJoin>(*FDocument, outputFile, FSaveOptions, TargetFileOptions(outputFile));

  // The keywords collect one name per input; they are written to the dictionary once, after the
  // loop, since rewriting a text that grows with every input would cost time in the square of the
  // number of inputs.
  FMerging = true;
  struct TFlush {
    TSandrel& Engine;
    ~TFlush() {
      Engine.FMerging = false;
      Engine.FlushKeywords();
    }
  } flush{*this};
  const std::unique_ptr<TImagePagePipeline> pipeline = StartImagePipeline(inputFiles);
  FImagePipeline = pipeline.get();
  struct TEndPipeline {
    TImagePagePipeline*& Pipeline;
    ~TEndPipeline() { Pipeline = nullptr; }
  } endPipeline{FImagePipeline};
  const int32_t count = inputFiles.Count();
  BeginJoinProgress(inputFiles);
  struct TEndJoinProgress {
    TJoinScale& Scale;
    ~TEndJoinProgress() { Scale.Active = false; }
  } endJoinProgress{FJoinScale};
  // The system reads the next few inputs while this one is joined.
  TInputsAhead ahead(kMergeReadAheadBytes);
  struct TEndAhead {
    TInputsAhead*& Ahead;
    ~TEndAhead() { Ahead = nullptr; }
  } endAhead{FInputsAhead};
  FInputsAhead = &ahead;
  for (int32_t i = 0; i < std::min(count, kMergeReadAheadItems); ++i)
    ahead.Open(i, inputFiles[i].FileName());
  FItemOutcomes.assign(size_t(count), TMergeItemOutcome{});
  struct TForgetOutcome {
    TMergeItemOutcome*& Current;
    ~TForgetOutcome() { Current = nullptr; }
  } forgetOutcome{FCurrentOutcome};
  for (int32_t i = 0; i < count; ++i) {
    if (FCancelFlag) return false;
    if (i + kMergeReadAheadItems < count)
      ahead.Open(i + kMergeReadAheadItems, inputFiles[i + kMergeReadAheadItems].FileName());
    BeginJoinItem(i);
    FItemIndex = i;
    const TDocumentItem& item = inputFiles[i];
    TMergeItemOutcome& outcome = FItemOutcomes[size_t(i)];
    outcome.PageRange = item.PageRange();
    FCurrentOutcome = &outcome;
    const int32_t firstPage = FDocument->PageCount();
    try {
      MergeItem(item);
    } catch (const std::exception& error) {
      outcome.Failed = true;
      // An output that cannot be written ends the join: every later item would fail the same way.
      if (FStreamedJoin && FStreamedJoin->OutputFailed()) throw;
      // Part of the item is in the target already and would stand there without the rest: the join
      // ends, and writes nothing.
      const std::string& fileName = item.FileName();
      // Memory that ran out is said in the run's words, with the input that needed it; what the input
      // held is freed by now, and the join goes on with the next.
      const bool noMemory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
      const std::string message = noMemory ? FormatMessageText(kMergeNoMemory, {fileName}) : error.what();
      if (FDocument->PageCount() > firstPage)
        throw EMergerException(FormatMessageText(kMergeItemPartlyRead, {fileName, message}));
      // A message of the library (a damaged object, a failed check) is told with the item it is about;
      // the engine's own say what they are about.
      const bool named = noMemory || dynamic_cast<const EMergerException*>(&error) != nullptr ||
                         message.find(fileName) != std::string::npos ||
                         message.find(ExtractFileName(fileName)) != std::string::npos;
      if (abortOnError) {
        if (named) throw;
        throw EMergerException(FormatMessageText(kMergeItemFailed, {fileName, message}));
      }
      DoError(named ? message : FormatMessageText(kMergeItemFailed, {fileName, message}));
    }
    outcome.Taken = FDocument->PageCount() - firstPage;
    if (outcome.Taken > 0) FPageSources.emplace_back(firstPage, item.FileName());
  }
  if (FCancelFlag) return false;
  BeginJoinItem(count);
  FMerging = false;
  FlushKeywords();
  // Every item failed or was passed over: nothing worth writing.
  if (FDocument->PageCount() == 0) throw EMergerException(kMergeNoPages);
  FPageLabels.WriteTo(*FDocument);
  FNamedDestinations.WriteTo(*FDocument);

  DoStatus(kMergeStatusSaving);
  FDocument->Info().SetModified();
  if (OnPostProcessing) OnPostProcessing(this, *FDocument);
  if (!SaveDocument(*FDocument, outputFile)) return false;
  ReportJoinSave(1);
  if (WrittenWithRc4InPdf20(*FDocument)) DoWarning(kMergeRc4InPdf20);
  return true;
}
