// The split operations of TSandrel: every part is a new document that receives copies of the selected
// source pages, with the outline entries, form fields, page labels and named destinations of those pages
// and what belongs to the whole source (layers, attachments, settings, description), and is written on
// its own. What the parts leave behind is named by the rule a join follows (JoinCarriedKeys.h), once for
// the source however many parts leave it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/PageLabelCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Engine/SourceCheck.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

namespace {

// Outline entries and form fields all parts of a split may visit together: a fixed allowance and a
// multiple of the entries and pages the source has. Entries that go with every part (web links,
// fields without a page) would otherwise cost the parts times the entries.
constexpr int64_t kCarryBudgetBase = 4'000'000;
constexpr int64_t kCarryBudgetPerEntry = 16;

// The copies of what belongs to the whole source (settings, layers, attachments) that all parts of a
// split may hold together: a fixed allowance and a multiple of the source file's size. A burst of a long
// document would otherwise copy a large attachment, or a great many layers, once for every page.
constexpr int64_t kPartCarryBudgetBase = int64_t(64) << 20;
constexpr int64_t kPartCarryBudgetPerByte = 4;

// The engine's document holds the source only while one split operation runs; the engine's password
// answer is taken off it too, since the caller may keep the document longer than the engine.
struct TCloseSource {
  TPdfDocument& Document;
  std::unique_ptr<TOutlineIndex>* Outline = nullptr;
  std::unique_ptr<TNamedDestinationIndex>* Names = nullptr;
  ~TCloseSource() {
    if (Outline) Outline->reset();
    if (Names) Names->reset();
    Document.CloseDocument();
    Document.PasswordHandler().OnPassword = nullptr;
  }
};

// The progress of one split operation over the given pages, from its first part to its end, whichever
// way it ends.
class TSplitProgressRun {
 public:
  TSplitProgressRun(int64_t& total, int64_t& done, int64_t& at, int64_t pages) : total_(total) {
    total = pages;
    done = 0;
    at = 0;
  }
  ~TSplitProgressRun() { total_ = 0; }
  TSplitProgressRun(const TSplitProgressRun&) = delete;
  TSplitProgressRun& operator=(const TSplitProgressRun&) = delete;

 private:
  int64_t& total_;
};

TPageSelection SinglePage(int32_t index) {
  TPageSelection selection;
  selection.All = false;
  selection.Indexes.push_back(index);
  return selection;
}

}  // namespace

class TSandrel::TSplitWarningScope {
 public:
  explicit TSplitWarningScope(TSandrel& engine) : Engine(engine), Outer(!engine.FSplitWarnings) {
    if (Outer) Engine.FSplitWarnings.emplace();
  }
  ~TSplitWarningScope() {
    if (!Outer) return;
    // What the parts met of their source is named once for it, also when a part failed.
    if (const std::unique_ptr<TSourceCheck> check = std::move(Engine.FSplitCheck)) try {
        Engine.ReportSourceCheck(*check, Engine.FSplitWrittenVersion);
      } catch (const std::exception&) {
      }
    Engine.FSplitWarnings.reset();
  }
  TSplitWarningScope(const TSplitWarningScope&) = delete;
  TSplitWarningScope& operator=(const TSplitWarningScope&) = delete;

  // What was said so far is told for the source: a new part does not say it again.
  static void NextPart(TSandrel& engine) {
    if (!engine.FSplitWarnings) return;
    for (std::string& text : engine.FSplitWarnings->Said)
      engine.FSplitWarnings->Told.insert(std::move(text));
    engine.FSplitWarnings->Said.clear();
  }

 private:
  TSandrel& Engine;
  bool Outer;
};

std::string TSandrel::PartName(const std::string& inputFile, const std::string& outputDirectory,
                               const std::string& ending) const {
  std::error_code error;
  const fs::path input(inputFile);
  const fs::path folder = !outputDirectory.empty() && fs::is_directory(outputDirectory, error)
                              ? fs::path(outputDirectory)
                              : input.parent_path();
  return (folder / (input.stem().string() + ending)).string();
}

bool TSandrel::IsWrittenPart(const std::string& name) const {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0 && FWrittenParts.contains({info.st_dev, info.st_ino});
}

bool TSandrel::WritePart(std::string& name, const TPageSelection& selection) {
  // A run never replaces a part it wrote itself: the later part takes a name of its own, one that no
  // file has, so it replaces nothing of the user's either.
  const std::string wanted = name;
  if (IsWrittenPart(wanted)) {
    const fs::path path(wanted);
    const std::string stem = (path.parent_path() / path.stem()).string();
    const std::string extension = path.extension().string();
    constexpr int kMaxNumber = 10000;
    std::error_code error;
    int number = 2;
    for (; number <= kMaxNumber; ++number) {
      name = stem + " (" + IntToStr(int64_t(number)) + ")" + extension;
      if (!fs::exists(fs::symlink_status(name, error))) break;
    }
    if (number > kMaxNumber) throw EMergerException(FormatMessageText(kSplitNoFreePartName, {wanted}));
  }
  const int32_t pageCount = FDocument->IsOpen() ? FDocument->PageCount() : 0;
  int64_t pages = 0;
  if (selection.All)
    pages = pageCount;
  else
    for (const int32_t i : selection.Indexes)
      pages += i >= 0 && i < pageCount ? 1 : 0;
  FSplitPartSize = pages;
  if (FSplitProgressTotal > 0) ReportSplitProgress(0);
  FReplacedExisting = false;
  if (!WritePagesToFile(name, selection)) return false;
  if (FSplitProgressTotal > 0) ReportSplitProgress(2 * pages);
  FSplitProgressDone += pages;
  struct stat written {};
  if (::lstat(name.c_str(), &written) == 0) FWrittenParts.insert({written.st_dev, written.st_ino});
  if (name != wanted) DoWarning(FormatMessageText(kSplitPartRenamed, {wanted, name}));
  if (FReplacedExisting) DoWarning(FormatMessageText(kSplitReplacedExisting, {name}));
  return true;
}

void TSandrel::ReportSplitProgress(int64_t units) {
  const int64_t position = std::min(2 * FSplitProgressDone + units, 2 * FSplitProgressTotal);
  if (position < FSplitProgressAt) return;
  FSplitProgressAt = position;
  DoProgress(position, 2 * FSplitProgressTotal);
}

void TSandrel::ReportSaveProgress(int32_t percent) {
  if (FJoinScale.Active) {
    ReportJoinSave(std::clamp(percent, 0, 100) / 100.0);
    return;
  }
  if (FSplitProgressTotal <= 0) {
    DoProgress(percent, 100);
    return;
  }
  // A save ends on 0, which the split's bar does not follow back.
  ReportSplitProgress(FSplitPartSize + FSplitPartSize * std::clamp(percent, 0, 100) / 100);
}

bool TSandrel::OpenSourceDocument(const std::string& fileName) {
  // The password question names the file it is for.
  FCurrentFilename = fileName;
  TSplitWarningScope::NextPart(*this);
  FDocument->CloseDocument();
  if (!OpenAndAuthenticate(*FDocument, fileName)) return false;
  // A source opened again in one split operation (a split at a page counts its pages first) keeps what
  // was found of it; the walk starts anew on the objects read now.
  FSplitWrittenVersion = FForcedVersion.value_or(TPdfVersionPair{1, 3});
  if (FSplitCheck)
    StartSourceWalk(*FSplitCheck, *FDocument);
  else
    FSplitCheck = NewSourceCheck(*FDocument);
  FSplitCheck->Note(*FDocument);
  FSplitOutline = std::make_unique<TOutlineIndex>(*FDocument);
  FSplitNames = std::make_unique<TNamedDestinationIndex>(*FDocument);
  FSplitFormFields = FormFieldCount(*FDocument);
  FCarryBudget = kCarryBudgetBase +
                 kCarryBudgetPerEntry * (FSplitOutline->Size() + FSplitFormFields + FDocument->PageCount());
  FCarryVisits = 0;
  FCarryStopped = false;
  FSplitParts = {};
  FSplitLayers.reset();
  return true;
}

void TSandrel::PlanPartCarry(int64_t parts) {
  TPdfDocument& source = *FDocument;
  WarnOfPagesLeftOut(source);
  // The parts take every key of the source's catalog a join takes, and leave behind what a join leaves
  // behind; no part's form carries a signature value (it signs the source's bytes).
  std::vector<std::string> uncarried = UncarriedCatalogParts(source);
  if (FSplitCheck) FSplitCheck->CheckDocumentParts(source, !IsPdfA1Mode(FSaveOptions));
  if (FSplitOutline && FSplitOutline->TooDeep()) uncarried.emplace_back(join_keys::kOutlineDepthPart);
  WarnOfUncarried(source, uncarried);
  WarnOfSignatures(source, kSplitSignatureRemoved);
  // Each part takes the named destinations of its pages; a name that leads to no page goes nowhere.
  if (FSplitNames && !FSplitNames->LeadingNowhere().empty())
    DoWarning(DestinationsLeftOutText(source.FileName(), FSplitNames->LeadingNowhere()));
  // What belongs to the whole source goes into every part, one part of it after the other (the
  // attachments, as a rule the largest, last) while its copies in all parts fit what is left of the
  // split's bound. The walks that count them stop at that bound too.
  parts = std::max<int64_t>(parts, 1);
  std::error_code error;
  const auto fileSize = fs::file_size(source.FileName(), error);
  int64_t left = (kPartCarryBudgetBase + kPartCarryBudgetPerByte * (error ? 0 : int64_t(fileSize))) / parts;
  FSplitParts = {};
  for (const TDocumentPart part : {TDocumentPart::dpSettings, TDocumentPart::dpMetadata,
                                   TDocumentPart::dpOptionalContent, TDocumentPart::dpAttachments}) {
    // A PDF/A-1 part writes a description of its own, with the title, author and subject of the source's
    // (CopyPagesToPart): what else that said is named.
    if (part == TDocumentPart::dpMetadata && IsPdfA1Mode(FSaveOptions)) {
      std::vector<std::string> notRestated;
      NoteMetadataNotRestated(source, notRestated);
      WarnOfUncarried(source, notRestated);
      continue;
    }
    const int64_t cost = DocumentPartCopyCost(source, part, left);
    if (cost <= left) {
      FSplitParts.Include(part);
      left -= cost;
    } else if (part == TDocumentPart::dpAttachments) {
      DoWarning(FormatMessageText(kSplitAttachmentsTooLarge, {source.FileName(), IntToStr(parts)}));
    } else {
      WarnOfUncarried(source, DocumentPartKeys(source, part));
    }
  }
  // Without the layers' configuration a part still hides what the source hid on its pages.
  if (!FSplitParts.Contains(TDocumentPart::dpOptionalContent))
    FSplitLayers = ReadOptionalContentGroups(source);
}

bool TSandrel::WritePagesToFile(const std::string& outputFile, const TPageSelection& selection) {
  if (!FDocument->IsOpen()) throw EMergerException(kDocNotOpen);
  TSplitWarningScope::NextPart(*this);
  TPdfDocument& source = *FDocument;
  DoStatus(FormatMessageText(kSplitStatus, {ExtractFileName(source.FileName())}));
  auto part = std::make_unique<TPdfDocument>();
  part->NewDocument();
  if (OnSplitPart) OnSplitPart(this, *part);
  std::vector<std::string> notCarried;
  if (!CopyPagesToPart(selection, *part, notCarried) || FCancelFlag) return false;
  if (part->PageCount() == 0)
    throw EMergerException(FormatMessageText(kMergeItemNoPages, {source.FileName()}));
  WarnOfUncarried(source, notCarried);
  RaiseToSourceVersion(source, *part);
  FSplitWrittenVersion = {part->Version().Major(), part->Version().Minor()};
  if (FSplitCheck) FSplitCheck->Note(source);
  DoStatus(kMergeStatusSaving);
  if (!SaveDocument(*part, outputFile)) return false;
  if (WrittenWithRc4InPdf20(*part)) DoWarning(kMergeRc4InPdf20);
  return true;
}

bool TSandrel::CopyPagesToPart(const TPageSelection& selection, TPdfDocument& part,
                               std::vector<std::string>& notCarried) {
  TPdfDocument& source = *FDocument;
  const int32_t pageCount = source.PageCount();
  // Only the selected pages are visited: a burst of a long document stays linear in its pages.
  std::vector<int32_t> pages;
  if (selection.All) {
    pages.resize(size_t(pageCount));
    std::iota(pages.begin(), pages.end(), 0);
  } else {
    for (const int32_t i : selection.Indexes)
      if (i >= 0 && i < pageCount) pages.push_back(i);
  }
  FVisitedRefs.clear();
  TPageLabelCopy labels;
  labels.Begin(part);
  // First pass: the part's pages, empty, so that links, bookmarks and fields that lead to any page of
  // the part, also to a later one, find theirs.
  for (const int32_t i : pages) {
    if (FCancelFlag) return false;
    AddPlaceholderPage(source, i, part, labels);
  }
  CarryOutlineAndForm(part, notCarried);
  AppendDocumentParts(part, source, FVisitedRefs, FSplitParts, notCarried);
  if (IsPdfA1Mode(FSaveOptions)) TakeMetadataInformation(part, source);
  if (FSplitNames) FSplitNames->WriteTo(part, source, FVisitedRefs);
  // Second pass: fill them.
  for (size_t k = 0; k < pages.size(); ++k) {
    if (FCancelFlag) return false;
    TPdfObjPageAttributes& page = *source.Pages().GetPageAttributes(pages[k]);
    AddUncarriedPageParts(page, notCarried);
    if (FSplitCheck) FSplitCheck->CheckPage(source, pages[k]);
    CopyPage(source, page, part, part.PageCount());
    if (FSplitProgressTotal > 0) ReportSplitProgress(int64_t(k) + 1);
  }
  if (FSplitLayers) AppendReachedOptionalContent(part, FVisitedRefs, *FSplitLayers);
  labels.WriteTo(part);
  FSplitPartPages = std::move(pages);
  return true;
}

void TSandrel::CarryOutlineAndForm(TPdfDocument& part, std::vector<std::string>& notCarried) {
  TPdfDocument& source = *FDocument;
  if (!FSplitOutline) FSplitOutline = std::make_unique<TOutlineIndex>(source);
  int64_t items = 0;
  const TOutlinePlan plan = FSplitOutline->PlanFor(FVisitedRefs, items);
  // The items the plan names are what the outline's copy visits; the form's copy walks its fields.
  const auto affordable = [&](int64_t cost) {
    if (!FCarryStopped && FCarryVisits + cost <= FCarryBudget) return true;
    if (!FCarryStopped) DoWarning(FormatMessageText(kSplitCarryTooLarge, {source.FileName()}));
    FCarryStopped = true;
    return false;
  };
  if (affordable(items)) ::AppendOutline(part, source, FVisitedRefs, &plan, &FCarryVisits, &notCarried);
  if (affordable(FSplitFormFields)) {
    FCarryVisits += FSplitFormFields;
    ::AppendAcroForm(part, source, FVisitedRefs, &notCarried);
  }
}

bool TSandrel::SplitBurst(const std::string& inputFile, const std::string& outputDirectory) {
  DoStatus(FormatMessageText(kSplitStatus, {ExtractFileName(inputFile)}));
  const TSplitWarningScope warnings{*this};
  TCloseSource closer{*FDocument, &FSplitOutline, &FSplitNames};
  if (!OpenSourceDocument(inputFile)) return false;
  FOutputFiles.clear();
  const int32_t pageCount = FDocument->PageCount();
  PlanPartCarry(pageCount);
  const TSplitProgressRun progress{FSplitProgressTotal, FSplitProgressDone, FSplitProgressAt, pageCount};
  // A part is listed as soon as it has its name; a cancel stops the parts after it, and one that comes
  // after the last part stops nothing.
  for (int32_t i = 0; i < pageCount; ++i) {
    if (FCancelFlag) return false;
    std::string name = PartName(inputFile, outputDirectory, IntToStr(int64_t(i) + 1) + ".pdf");
    if (!WritePart(name, SinglePage(i))) return false;
    FOutputFiles.push_back(name);
  }
  DoProgress(0, 0);
  return true;
}

bool TSandrel::SplitAtPage(const std::string& inputFile, const std::string& outputFile1,
                           const std::string& outputFile2, int32_t splitAtPageNo) {
  return SplitInTwo(inputFile, outputFile1, outputFile2, splitAtPageNo, nullptr);
}

bool TSandrel::SplitInTwo(const std::string& inputFile, const std::string& outputFile1,
                          const std::string& outputFile2, int32_t splitAtPageNo,
                          std::vector<std::string>* written) {
  DoStatus(FormatMessageText(kSplitStatus, {ExtractFileName(inputFile)}));
  const TSplitWarningScope warnings{*this};
  TCloseSource closer{*FDocument, &FSplitOutline, &FSplitNames};
  if (!OpenSourceDocument(inputFile)) return false;
  const int32_t pageCount = FDocument->PageCount();
  PlanPartCarry(2);
  const TSplitProgressRun progress{FSplitProgressTotal, FSplitProgressDone, FSplitProgressAt, pageCount};
  const int64_t m = splitAtPageNo;
  // Each part is listed under the name it was written by as soon as it has it.
  std::string first = outputFile1, second = outputFile2;
  if (!WritePart(first, ParsePageRange("1-" + IntToStr(m - 1), pageCount))) return false;
  if (written) written->push_back(first);
  if (FCancelFlag || !WritePart(second, ParsePageRange(IntToStr(m) + "-", pageCount))) return false;
  if (written) written->push_back(second);
  return true;
}

bool TSandrel::SplitAtPage(const std::string& inputFile, const std::string& outputDirectory,
                           int32_t splitAtPageNo) {
  // The source is opened twice (to count its pages, then to split it): what the first opening said is
  // not said again.
  const TSplitWarningScope warnings{*this};
  int32_t pageCount = 0;
  {
    TCloseSource closer{*FDocument, &FSplitOutline, &FSplitNames};
    if (!OpenSourceDocument(inputFile)) return false;
    pageCount = FDocument->PageCount();
  }
  // Said, not passed over: the user would otherwise look for parts that were never written. At the last
  // page the second part would be empty: the first would only copy the file.
  if (pageCount <= splitAtPageNo)
    throw EMergerException(FormatMessageText(kSplitTooFewPages, {inputFile, IntToStr(splitAtPageNo)}));
  FOutputFiles.clear();
  const int64_t n = splitAtPageNo;
  const std::string name1 = PartName(inputFile, outputDirectory, "1-" + IntToStr(n) + ".pdf");
  const std::string name2 =
      PartName(inputFile, outputDirectory, IntToStr(n + 1) + "-" + IntToStr(pageCount) + ".pdf");
  return SplitInTwo(inputFile, name1, name2, int32_t(n + 1), &FOutputFiles);
}

bool TSandrel::SplitAfterNPages(const std::string& inputFile, const std::string& outputDirectory,
                                int32_t nPages) {
  DoStatus(FormatMessageText(kSplitStatus, {ExtractFileName(inputFile)}));
  const TSplitWarningScope warnings{*this};
  TCloseSource closer{*FDocument, &FSplitOutline, &FSplitNames};
  if (!OpenSourceDocument(inputFile)) return false;
  FOutputFiles.clear();
  const int64_t pageCount = FDocument->PageCount();
  PlanPartCarry(nPages > 0 ? (pageCount + nPages - 1) / nPages : 1);
  const TSplitProgressRun progress{FSplitProgressTotal, FSplitProgressDone, FSplitProgressAt, pageCount};
  for (int64_t first = 0;;) {
    if (FCancelFlag) return false;
    const int64_t next = first + nPages;
    const int64_t last = std::min(next, pageCount);
    const std::string pages = IntToStr(first + 1) + "-" + IntToStr(last);
    std::string name = PartName(inputFile, outputDirectory, pages + ".pdf");
    // A part size below 1 selects no page here and ends the loop with "no pages".
    if (!WritePart(name, ParsePageRange(pages, int32_t(pageCount)))) return false;
    FOutputFiles.push_back(name);
    if (next >= pageCount) break;
    first = next;
  }
  DoProgress(0, 0);
  return true;
}

bool TSandrel::SplitEvenOdd(const std::string& inputFile, const std::string& outputDirectory) {
  DoStatus(FormatMessageText(kSplitStatus, {ExtractFileName(inputFile)}));
  FOutputFiles.clear();
  const TSplitWarningScope warnings{*this};
  TCloseSource closer{*FDocument, &FSplitOutline, &FSplitNames};
  if (!OpenSourceDocument(inputFile)) return false;
  const int32_t pageCount = FDocument->PageCount();
  PlanPartCarry(2);
  const TSplitProgressRun progress{FSplitProgressTotal, FSplitProgressDone, FSplitProgressAt, pageCount};
  DoStatus(FormatMessageText(kSplitStatusOdd, {ExtractFileName(inputFile)}));
  std::string odd = PartName(inputFile, outputDirectory, "-odd.pdf");
  if (!WritePart(odd, ParsePageRange("odd", pageCount))) return false;
  FOutputFiles.push_back(odd);
  if (FCancelFlag) return false;
  DoStatus(FormatMessageText(kSplitStatusEven, {ExtractFileName(inputFile)}));
  std::string even = PartName(inputFile, outputDirectory, "-even.pdf");
  if (!WritePart(even, ParsePageRange("even", pageCount))) return false;
  FOutputFiles.push_back(even);
  DoProgress(0, 0);
  return true;
}
