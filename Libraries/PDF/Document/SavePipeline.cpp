#include "Libraries/PDF/Document/SavePipeline.h"

#include "Common/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "Common/AtomicFile.h"
#include "Common/BufferedStream.h"
#include "Common/Numbers.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"

namespace fs = std::filesystem;

namespace {

// Pages beyond which an unbalanced tree is rebuilt before writing.
constexpr int32_t kBalancedTreeLimit = 100;

// Both names denote the same file, compared without regard to letter case as the program always did.
bool SameFileName(const std::string& a, const std::string& b) {
  if (SameTextAscii(a, b)) return true;
  std::error_code error;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, error);
}

// Read-only in the sense of the owner's write permission, which holds whoever runs the program.
bool IsReadOnlyFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Copies the open file to its backup name unless a backup exists already; the copy itself goes through a
// temporary file, so a half-written backup never takes the place of a good one.
void MakeBackup(const std::string& fileName) {
  const fs::path backup = OriginalBackupName(fileName);
  std::error_code error;
  if (fs::exists(fs::symlink_status(backup, error))) return;
  WriteFileAtomically(backup, [&](TStream& output) {
    TFileStream input(fileName, TFileMode::OpenRead);
    output.CopyFrom(input, 0);
    return true;
  });
}

// Registers the object in the document's table; the reference goes to the caller, the object stays
// reachable through the returned pointer.
template <class T>
T* Register(TPdfObjectManager& objectManager, std::unique_ptr<T> object,
            std::unique_ptr<TPdfReference>& reference) {
  T* raw = object.get();
  reference = objectManager.AddObjectRef(std::move(object));
  return raw;
}

// The checker's events go to the document's progress hub.
void WireConformanceEvents(TCustomPdfConformance& checker, const std::shared_ptr<IPdfProgress>& progress) {
  checker.OnStatus = [progress](TObject*, const std::string& text) {
    if (progress) progress->RaiseStatusDetailEvent(text);
  };
  checker.OnError = [progress](TObject*, const std::string& text) {
    if (progress) progress->RaiseErrorEvent(text);
  };
  checker.OnProgress = [progress](TObject*, int32_t position, int32_t max) {
    if (!progress || max == 0) return true;
    return progress->RaiseProgressDetailEvent(int32_t(std::lround(double(position) / max * 100)));
  };
}

// Runs the fixer; the findings of the PDF/A rules come back (none outside PDF/A-1 mode), and in passed
// whether every check ran through and passed.
std::vector<TConformanceFinding> RunConformanceFix(TPdfDocument& document, bool pdfA, bool& passed) {
  std::unique_ptr<TCustomPdfConformance> checker;
  if (pdfA)
    checker = std::make_unique<TPdfAConformance>(&document);
  else
    checker = std::make_unique<TPdfSyntaxConformance>(&document);
  const std::shared_ptr<IPdfProgress>& progress = document.Progress();
  WireConformanceEvents(*checker, progress);
  checker->OnValidate = [](TObject*, int32_t&) { return true; };
  // The fixer's verdict never stops a save: what it could not repair is written as it is (in PDF/A-1
  // mode without the claim to conform).
  passed = checker->Fix();
  return pdfA ? checker->Findings() : std::vector<TConformanceFinding>();
}

// A file that breaks a rule is written without the PDF/A identification: it claims nothing then.
void WithholdPdfAClaim(TPdfDocument& document) {
  TPdfMetaData& metaData = document.Catalog().MetaData();
  metaData.XMPPacket().RemovePDFAIdentification();
  metaData.ApplyXMPPacket();
}

// PDF/A-1 metadata and output intent. Outside PDF/A-1 mode both stay as the document has them, and a
// save that changes the document information brings the XMP packet along (an update writes only the
// metadata stream then).
void ApplyMetadata(TPdfDocument& document, TPdfSaveOptions options) {
  TPdfCatalog& catalog = document.Catalog();
  TPdfObjectManager& objectManager = document.PdfObjectManager();
  if (!IsPdfA1Mode(options)) {
    if (document.Info().Modified()) catalog.MetaData().SyncDocumentInfo(document.Info());
    return;
  }
  if (!catalog.MetaData().Stream()) {
    auto stream = std::make_unique<TPdfStream>();
    stream->Dictionary()->AddName("Type", "Metadata");
    stream->Dictionary()->AddName("Subtype", "XML");
    std::unique_ptr<TPdfReference> reference;
    Register(objectManager, std::move(stream), reference);
    catalog.Add("Metadata", std::move(reference));
    catalog.SetModified(true);
  }
  TPdfMetaData& metaData = catalog.MetaData();
  metaData.SetDocumentInfo(document.Info());
  if (options.Contains(soPDFA1AConform)) metaData.SetPDFAMode(paPDFA1A);
  if (options.Contains(soPDFA1BConform)) metaData.SetPDFAMode(paPDFA1B);
  metaData.ApplyXMPPacket();

  document.Version().SetMajor(1);
  document.Version().SetMinor(4);
  TPdfOutputIntents& intents = catalog.OutputIntents();
  if (options.Contains(soPDFA1AConform)) intents.SetPDFAMode(paPDFA1A);
  if (options.Contains(soPDFA1BConform)) intents.SetPDFAMode(paPDFA1B);
  intents.AddGTS_PDFA1Profile(objectManager);
  catalog.SetModified(true);
}

// The page tree is rebuilt when it is invalid, or unbalanced beyond the limit.
void CheckPageTree(TPdfDocument& document) {
  TPdfPageTree& pages = document.Pages();
  // A tree appended in balanced form is valid and balanced as it grew; pages written out of it are
  // not read back for the check.
  if (pages.AppendsBalanced()) return;
  bool rebuild = false;
  if (!pages.CheckTreeIsValid()) {
    document.SetNeedsFullSave(true);
    GetPdfPlatform().DebugPrint(std::string("Invalid PageTree -> RebuildPageTree"));
    rebuild = true;
  } else if (pages.PageCount() > kBalancedTreeLimit && !pages.CheckTreeIsBalanced()) {
    GetPdfPlatform().DebugPrint(std::string("Unbalanced PageTree -> RebuildPageTree"));
    rebuild = true;
  }
  if (rebuild) pages.RebuildPageTree();
}

bool ChooseIncremental(TPdfDocument& document, TPdfSaveOptions options,
                       const std::vector<TSaveSignature>* signatures) {
  bool incremental = options.Contains(soIncrementalUpdate);
  if (!incremental && signatures && !signatures->empty()) {
    bool anyNew = false;
    bool allNew = true;
    for (const TSaveSignature& signature : *signatures) {
      anyNew = anyNew || signature.IsNew;
      allNew = allNew && signature.IsNew;
    }
    // A new signature on a document already signed goes into an update, so the old one stays valid.
    incremental = anyNew && !allNew;
  }
  if (document.IsRepaired() || document.NeedsFullSave() || document.IsEncrypted()) incremental = false;
  return incremental;
}

// The source of the document as it is, into the output.
bool CopySource(TPdfDocument& document, TStream& output) {
  TStream* source = document.PdfObjectManager().GetStream();
  if (!source) return false;
  source->SetPosition(0);
  output.CopyFrom(*source, 0);
  return true;
}

}  // namespace

std::vector<TConformanceFinding> CheckWrittenPdfA(const std::string& fileName,
                                                  const std::shared_ptr<IPdfProgress>& progress) {
  TPdfDocument written;
  if (!written.OpenDocument(fileName, true)) return {{kConfUnknownError, -1, written.LastError(), false}};
  if (written.ConformanceLevel() != clPDFA1b && written.ConformanceLevel() != clPDFA1a)
    return {{kConfWrongLevel, -1, {}, false}};
  TPdfAConformance checker(&written);
  WireConformanceEvents(checker, progress);
  const int32_t code = checker.ValidateAll();
  std::vector<TConformanceFinding> standing;
  for (const TConformanceFinding& finding : checker.Findings())
    if (!finding.Fixed) standing.push_back(finding);
  if (code != kConfSuccess && standing.empty()) standing.push_back({code, -1, {}, false});
  return standing;
}

fs::path OriginalBackupName(const fs::path& fileName) {
  fs::path backup = fileName;
  if (SameTextAscii(fileName.extension().string(), ".pdf"))
    backup.replace_extension(".original.pdf");
  else
    backup += ".original.pdf";
  return backup;
}

bool IsPdfA1Mode(TPdfSaveOptions options) {
  return options.Contains(soPDFA1AConform) || options.Contains(soPDFA1BConform);
}

TPdfSaveOptions ResolveSaveOptions(TPdfSaveOptions options) {
  if (IsPdfA1Mode(options)) {
    options.Exclude(soCompressXRef);
    options.Exclude(soCompressObjectStreams);
    options.Exclude(soIncrementalUpdate);
  }
  return options;
}

// ---- Signatures ----

void CheckSignaturePlacements(const std::vector<TSaveSignature>& signatures, int32_t pageCount) {
  // The largest side a page may have; a field beyond it can be on no page.
  constexpr int64_t kLargestSide = 14400;
  for (const TSaveSignature& signature : signatures) {
    if (!signature.IsNew) continue;
    if (signature.Visibility == svPage && (signature.PageNumber < 1 || signature.PageNumber > pageCount))
      throw Exception(
          FormatMessageText(kSaveSignatureNoPage, {IntToStr(signature.PageNumber), IntToStr(pageCount)}));
    const auto inRange = [&](int64_t value) { return value >= 0 && value <= kLargestSide; };
    if (signature.Visibility != svInvisible &&
        (signature.Width <= 0 || signature.Height <= 0 ||
         !inRange(int64_t(signature.XOffset) + signature.Width) ||
         !inRange(int64_t(signature.YOffset) + signature.Height) || signature.XOffset < -kLargestSide ||
         signature.YOffset < -kLargestSide))
      throw Exception(
          FormatMessageText(kSaveSignatureBadRect, {IntToStr(signature.XOffset), IntToStr(signature.YOffset),
                                                    IntToStr(signature.Width), IntToStr(signature.Height)}));
  }
}

void AddSignatures(TPdfDocument& document, const std::vector<TSaveSignature>& signatures) {
  if (signatures.empty()) return;
  TPdfCatalog& catalog = document.Catalog();
  TPdfObjectManager& objectManager = document.PdfObjectManager();
  TPdfPageTree& pages = document.Pages();
  CheckSignaturePlacements(signatures, pages.PageCount());

  std::unique_ptr<TPdfReference> reference;
  TPdfDictionary* form = nullptr;
  if (!catalog.LookupDictionary("AcroForm", form)) {
    form = Register(objectManager, std::make_unique<TPdfDictionary>(), reference);
    catalog.Add("AcroForm", std::move(reference));
    catalog.SetModified(true);
  }
  TPdfArray* fields = nullptr;
  if (!form->LookupArray("Fields", fields)) {
    fields = Register(objectManager, std::make_unique<TPdfArray>(), reference);
    form->Add("Fields", std::move(reference));
    form->SetModified(true);
  }
  if (!form->ContainsKey("SigFlags")) {
    form->AddInteger("SigFlags", 3);
    form->SetModified(true);
  }

  for (const TSaveSignature& signature : signatures) {
    if (!signature.IsNew || !signature.Item) continue;
    switch (signature.Visibility) {
      case svInvisible: {
        auto field = std::make_unique<TPdfDictionary>();
        field->AddString("NM", NewAnnotationName());
        TPdfDictionary* raw = Register(objectManager, std::move(field), reference);
        signature.Item->SaveToDictionary(*raw, catalog);
        if (TPdfBaseObject* list = form->LookupAndResolve("Fields"); list && list->ObjectType() == otArray) {
          static_cast<TPdfArray*>(list)->Add(std::move(reference));
          list->SetModified(true);
          // A direct /Fields is written with the form: an update must rewrite the form itself.
          form->SetModified(true);
        }
        break;
      }
      case svPage:
        pages.Page(signature.PageNumber - 1)->AddSignature(*signature.Item, catalog);
        break;
      case svAllPages:
        for (int32_t i = 0; i < pages.PageCount(); ++i)
          pages.Page(i)->AddSignature(*signature.Item, catalog);
        break;
      case svLastPage:
        if (pages.PageCount() > 0) pages.Page(pages.PageCount() - 1)->AddSignature(*signature.Item, catalog);
        break;
    }
  }
}

// ---- The save core ----

bool WriteDocumentCore(TPdfDocument& document, TStream& stream, TPdfSaveContext& context,
                       TPdfSaveOptions requested, const std::vector<TSaveSignature>* signatures,
                       TCoreSaveReport* report) {
  const TPdfSaveOptions options = ResolveSaveOptions(requested);
  const bool pdfA = IsPdfA1Mode(options);
  const std::shared_ptr<IPdfProgress> progress = document.Progress();
  const auto aborted = [&] { return progress && progress->GetAborted(); };
  if (progress) {
    progress->RaiseStatusDetailEventSaveMessage(kSaveWriting);
    progress->RaiseProgressDetailEvent(0);
    progress->ResetAbortFlag();
  }
  bool result = false;
  try {
    CheckPageTree(document);
    bool incremental = ChooseIncremental(document, options, signatures);
    if (signatures && !signatures->empty()) {
      bool anyNew = false;
      for (const TSaveSignature& signature : *signatures)
        anyNew = anyNew || signature.IsNew;
      if (anyNew) document.Pages().Add_NM_Enties();
      AddSignatures(document, *signatures);
    }

    TPdfPageTree& pages = document.Pages();
    pages.SetProgress(progress);
    if (progress) progress->RaiseStatusDetailEventSaveMessage(kSaveWriting);
    try {
      pages.PrepareWriting();
    } catch (...) {
      if (progress) progress->RaiseStatusDetailEventRestoreMessage();
      throw;
    }
    if (progress) progress->RaiseStatusDetailEventRestoreMessage();

    if (!aborted()) {
      TPdfVersion& version = document.Version();
      if ((options.Contains(soCompressXRef) || options.Contains(soCompressObjectStreams)) &&
          version.Major() == 1 && version.Minor() < 5)
        version.SetMinor(5);
      TPdfDictInfo& info = document.Info();
      if (info.Modified()) info.SetModified();
      ApplyMetadata(document, options);
      if (pdfA) incremental = false;
      if (options.Contains(soPDFX1AConform) && !pdfA) RaiseAssertion("implement");
      TPdfASaveReport pdfAReport;
      pdfAReport.Asked = pdfA;
      bool fixed = false;
      pdfAReport.Findings = RunConformanceFix(document, pdfA, fixed);
      if (pdfA) {
        // The claim goes only on a file whose every check ran through and whose every finding was
        // repaired.
        pdfAReport.Claimed =
            !(report && report->WithholdPdfAClaim) && fixed && !AnyUnmet(pdfAReport.Findings);
        if (!pdfAReport.Claimed) WithholdPdfAClaim(document);
      }
      document.SetPdfAReport(std::move(pdfAReport));
      // The fonts the save is asked to embed get the programs of their installed faces.
      if (document.PdfFontManager()) document.PdfFontManager()->EmbedDocumentFonts();
      if (options.Contains(soRemoveTags)) document.Catalog().DeleteStructureTree();

      TPdfObjectManager& objectManager = document.PdfObjectManager();
      if (document.Catalog().Modified()) objectManager.SetCatalog(document.Catalog());
      if (info.Modified()) objectManager.SetDocumentInfo(info);
      objectManager.SetPdfVersion(version.Major(), version.Minor());
      if (objectManager.GetFileID().empty()) objectManager.CreateNewFileID();
      context.CompressXRef = options.Contains(soCompressXRef);
      context.CompressToObjectStream = options.Contains(soCompressObjectStreams);
      context.CompressUncompressedStreams = options.Contains(soCompressStreams);

      if (options.Contains(soRemoveUnusedObjects)) {
        if (incremental) throw Exception(kSaveRemoveIncremental);
        if (progress) progress->RaiseStatusDetailEvent(kSaveRemovingUnused);
      }
      if (report) {
        report->WriterCalled = true;
        report->Update = incremental && !options.Contains(soLinearize);
      }
      // An encrypted document is linearized too: the linearizer gets the password that opens the
      // written file and keeps its encryption.
      if (options.Contains(soLinearize))
        result = objectManager.SaveDocumentLinearized(stream, context);
      else if (incremental)
        result = objectManager.SaveUpdate(stream, context);
      else
        result = objectManager.SaveDocument(stream, context);
      if (aborted())
        result = false;
      else
        document.SetNeedsFullSave(false);
    }
  } catch (...) {
    if (progress) {
      progress->RaiseProgressDetailEvent(0);
      progress->RaiseStatusDetailEventRestoreMessage();
    }
    throw;
  }
  if (progress) {
    progress->RaiseProgressDetailEvent(0);
    progress->RaiseStatusDetailEventRestoreMessage();
  }
  return result;
}

// ---- Saving to a file ----

bool SaveDocumentToFile(TPdfDocument& document, const std::string& fileName, TPdfSaveOptions options,
                        const std::vector<TSaveSignature>* signatures, bool keepRevisions,
                        const TSavePlacement& placement) {
  const std::shared_ptr<IPdfProgress> progress = document.Progress();
  if (progress && progress->GetAborted()) return false;
  if (!document.IsOpen()) throw Exception(kDocNotOpen);
  // Refusals come before anything is changed, so the document stays open and as it was.
  if (IsPdfA1Mode(options) && document.IsEncrypted()) throw Exception(kSavePdfAEncrypted);
  if (signatures) CheckSignaturePlacements(*signatures, document.PageCount());

  std::error_code error;
  const bool sameFile = SameFileName(fileName, document.FileName());
  if (keepRevisions) {
    // A full save would rewrite the signed bytes and break every signature: the source goes out as it
    // is, with the changes in an update behind it, wherever the file is saved.
    options.Include(soIncrementalUpdate);
  } else {
    if (!fs::exists(fileName, error)) {
      options.Exclude(soIncrementalUpdate);
      document.SetNeedsFullSave(true);
    }
    if (!sameFile) document.SetNeedsFullSave(true);
  }
  if (sameFile && options.Contains(soPreserveOriginal)) MakeBackup(document.FileName());

  // A save whose file does not take the target's place is taken back, also one that failed or was
  // cancelled half way: the document stays open and modified, and the next save writes every change.
  const bool neededFullSave = document.NeedsFullSave();
  TCoreSaveReport report;
  bool written = false;
  const auto takeBack = [&] {
    // Only a writer that ran in this save has bookkeeping to take back; an earlier save's stays.
    if (report.WriterCalled) document.PdfObjectManager().InvalidateLastUpdate();
    // An update puts the table back as the source describes it, whether it failed or was refused its
    // place; after a full save only a full save is sound.
    document.SetNeedsFullSave(neededFullSave || document.NeedsFullSave() ||
                              (report.WriterCalled && !report.Update));
  };
  const auto cancelled = [&] { return progress && progress->GetAborted(); };
  // The caller's last word on the complete file; what it raises goes to the caller unchanged.
  std::exception_ptr placementFailure;
  const auto placementAllows = [&](TStream& file) {
    if (!placement.BeforeReplace) return true;
    try {
      const auto* onDisk = dynamic_cast<TFileStream*>(&file);
      return placement.BeforeReplace(onDisk ? onDisk->DescriptorPath().string() : fileName);
    } catch (...) {
      placementFailure = std::current_exception();
      return false;
    }
  };
  const auto writeAtomically = [&](const std::function<bool(TStream&)>& write) {
    return WriteFileAtomically(fileName, write, placement.File);
  };
  bool writeStarted = false;
  bool committed = false;
  try {
    committed = writeAtomically([&](TStream& file) {
      writeStarted = true;
      {
        TBufferedStream buffered(&file, false);
        TPdfSaveContext context;
        written = WriteDocumentCore(document, buffered, context, options, signatures, &report);
        // An update with nothing to write leaves another target to be a copy of the source.
        if (!written && keepRevisions && !sameFile && !cancelled()) written = CopySource(document, buffered);
        buffered.Flush();
      }
      if (written && !cancelled() && document.PdfAReport().Claimed) {
        if (const auto* onDisk = dynamic_cast<TFileStream*>(&file)) {
          // Read through the file's own descriptor: its name may be another's by now.
          const std::vector<TConformanceFinding> standing =
              CheckWrittenPdfA(onDisk->DescriptorPath().string(), progress);
          if (!standing.empty() && !cancelled()) {
            TPdfASaveReport checked = document.PdfAReport();
            checked.Claimed = false;
            checked.Findings.insert(checked.Findings.end(), standing.begin(), standing.end());
            // New signature fields would be placed a second time: such a save is refused instead.
            if (signatures && std::any_of(signatures->begin(), signatures->end(),
                                          [](const TSaveSignature& signature) { return signature.IsNew; }))
              throw Exception(FormatMessageText(kSavePdfANotMet, {ConformanceFindingText(standing.front())}));
            file.SetSize(0);
            file.SetPosition(0);
            TBufferedStream buffered(&file, false);
            TPdfSaveContext context;
            report.WithholdPdfAClaim = true;
            written = WriteDocumentCore(document, buffered, context, options, signatures, &report);
            buffered.Flush();
            document.SetPdfAReport(std::move(checked));
          }
        }
      }
      // An abort drops the new file, and so does an update that found nothing to write: the target
      // holds all there is already.
      return written && !cancelled() && placementAllows(file);
    });
  } catch (const Exception& failure) {
    if (writeStarted) takeBack();
    // Cancelled through the progress hub: nothing is written and nothing is raised.
    if (cancelled()) return false;
    if (writeStarted && !written) throw;
    const auto* writer = dynamic_cast<const EAtomicWriteError*>(&failure);
    std::string reason = writer ? writer->Cause() : failure.Message();
    if (IsReadOnlyFile(fileName))
      reason = kSaveReadOnly;
    else if (reason.empty())
      reason = SystemErrorText(errno);
    reason = TrimBlanks(reason);
    document.SetLastErrorText(reason);
    const std::string fullPath = fs::absolute(fileName, error).string();
    throw EFCreateError(FormatMessageText(kSaveCannotCreate, {fullPath, "\n" + reason}));
  }
  if (!committed) {
    // Also a save cancelled while its objects were written may have done its bookkeeping.
    if (writeStarted) takeBack();
    if (placementFailure) std::rethrow_exception(placementFailure);
    return false;
  }
  document.SetFileName(fileName);
  document.PdfObjectManager().SetFileName(fileName);
  return true;
}
