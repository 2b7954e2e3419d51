#include "Libraries/PDF/Engine/StreamedJoin.h"

#include <algorithm>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/TableWalk.h"

namespace {

bool IsPageNode(const TPdfBaseObject& object) {
  return dynamic_cast<const TPdfDictPageNode*>(&object) != nullptr;
}

}  // namespace

bool TStreamedJoin::CanStream(TPdfDocument& document, TPdfSaveOptions options) {
  options = ResolveSaveOptions(options);
  for (const TPdfSaveOption wholeDocument :
       {soCompressObjectStreams, soLinearize, soPDFA1AConform, soPDFA1BConform, soPDFX1AConform})
    if (options.Contains(wholeDocument)) return false;
  // Encryption "compatible with the version" is chosen by the version the join ends with; a streamed
  // save would encrypt the first pages before that is known.
  const auto* manager = dynamic_cast<const TPdfObjectManagerImpl*>(&document.PdfObjectManager());
  if (manager && manager->EncryptionAwaitsFinalVersion()) return false;
  return document.IsOpen() && document.FileName().empty();
}

TStreamedJoin::TStreamedJoin(TPdfDocument& document, const std::string& outputFile, TPdfSaveOptions options,
                             const TAtomicWriteOptions& fileOptions)
    : document_(document), outputFile_(outputFile), file_(outputFile, fileOptions) {
  // Pages get their final parent as they come, so each can be written with its objects.
  document.Pages().BeginBalancedAppend();
  buffered_ = std::make_unique<TWriteBehindStream>(file_.Stream());
  save_ = std::make_unique<TPdfStreamedSave>(document.PdfObjectManager(), *buffered_,
                                             ResolveSaveOptions(options).Contains(soCompressStreams));
}

TStreamedJoin::~TStreamedJoin() {
  if (committed_ || save_->WrittenCount() == 0) return;
  if (buffered_) buffered_->Discard();  // the new file goes: what waits to be written into it is dropped
  buffered_.reset();
  try {
    document_.CloseDocument();
  } catch (...) {
  }
}

void TStreamedJoin::WritePages(int32_t first, int32_t count) {
  NoteOutline();
  NoteForm();
  TPdfPageTree& pages = document_.Pages();
  const int32_t end = std::min(first + count, pages.PageCount());
  std::vector<TPdfBaseObject*> starts;
  std::vector<std::pair<int32_t, int32_t>> places;  // index and number of each start
  for (int32_t i = first; i < end; ++i) {
    if (pages.IsWritten(i)) continue;
    pages.PreparePageWriting(i);
    starts.push_back(pages.Page(i));
    places.emplace_back(i, starts.back()->ObjectID());
  }
  const std::vector<bool> written = save_->WritePages(
      starts, [this](int32_t objectId, const TPdfBaseObject& object) { return Keep(objectId, object); });
  // The list keeps the pages' numbers; their objects are gone with the written ones.
  for (size_t i = 0; i < written.size(); ++i)
    if (written[i]) pages.PageWritten(places[i].first, places[i].second);
}

bool TStreamedJoin::Keep(int32_t objectId, const TPdfBaseObject& object) const {
  return IsPageNode(object) || kept_.count(objectId) != 0;
}

void TStreamedJoin::KeepGraph(TPdfBaseObject* value) {
  if (!value) return;
  TObjectWalkEvents events;
  events.Reference = [this](const TPdfReference& reference) -> TPdfBaseObject* {
    if (!kept_.insert(reference.ObjectID()).second) return nullptr;
    const TPdfObjectHandle target = reference.Resolve(lcSingleStepResolve);
    if (!target || target.IsOwned() || IsPageNode(*target.Get())) return nullptr;
    return target.Get();
  };
  WalkObjectGraph(*value, events, nullptr);
}

void TStreamedJoin::NoteOutline() {
  TPdfCatalog& catalog = document_.Catalog();
  TPdfReference* rootRef = nullptr;
  TPdfDictionary* root = nullptr;
  if (!catalog.LookupReference("Outlines", rootRef) || !catalog.LookupDictionary("Outlines", root)) return;
  kept_.insert(rootRef->ObjectID());
  // Items of earlier inputs are noted already; the new ones follow the last top-level item noted.
  const TPdfBaseObject* start = root->Lookup("First");
  if (lastOutlineItem_ != 0) {
    const TPdfBaseObject* last = document_.PdfObjectManager().GetObjectByID(lastOutlineItem_, 0);
    start = last && last->ObjectType() == otDictionary
                ? static_cast<const TPdfDictionary*>(last)->Lookup("Next")
                : nullptr;
  }
  std::vector<const TPdfBaseObject*> stack{start};
  while (!stack.empty()) {
    const TPdfBaseObject* item = stack.back();
    stack.pop_back();
    if (!item || item->ObjectType() != otReference || !kept_.insert(item->ObjectID()).second) continue;
    TPdfBaseObject* node = item->AsObject();
    if (!node || node->ObjectType() != otDictionary) continue;
    auto* dictionary = static_cast<TPdfDictionary*>(node);
    for (const char* key : {"Dest", "C", "A"})
      KeepGraph(dictionary->Lookup(key));
    stack.push_back(dictionary->Lookup("Next"));
    stack.push_back(dictionary->Lookup("First"));
  }
  TPdfReference* last = nullptr;
  if (root->LookupReference("Last", last)) lastOutlineItem_ = last->ObjectID();
}

void TStreamedJoin::NoteForm() {
  TPdfCatalog& catalog = document_.Catalog();
  TPdfDictionary* form = nullptr;
  if (!catalog.LookupDictionary("AcroForm", form)) return;
  if (const TPdfBaseObject* entry = catalog.Lookup("AcroForm"); entry && entry->ObjectType() == otReference)
    kept_.insert(entry->ObjectID());
  // Later inputs add fields and fonts to the form: the walk stops at every object kept before, and of
  // the form's arrays (its fields, its calculation order) only the items added since the last time are
  // walked, so that a join of many forms walks each field once, not once for every page.
  for (const TPdfDictionary::TEntry& entry : form->Entries()) {
    const bool direct = entry.Value->ObjectType() != otReference;
    if (!direct || entry.Value->ObjectType() != otArray) KeepGraph(entry.Value.get());
    TPdfArray* array = nullptr;
    if ((!direct || entry.Value->ObjectType() == otArray) && !form->LookupArray(entry.Key, array)) continue;
    if (!array) continue;
    TNotedItems& noted = notedFormItems_[entry.Key];
    if (noted.Array != array || noted.Count > array->Count()) noted = {array, 0};
    for (int32_t i = noted.Count; i < array->Count(); ++i)
      KeepGraph(array->Items(i));
    noted.Count = array->Count();
  }
}

bool TStreamedJoin::Finish(TPdfSaveOptions options) {
  document_.SetNeedsFullSave(true);
  bool saved = false;
  try {
    saved = WriteDocumentCore(document_, *buffered_, save_->Context(), options);
  } catch (...) {
    // As after any failed save: a document half written is in no state to be used further.
    try {
      document_.CloseDocument();
    } catch (...) {
    }
    throw;
  }
  buffered_->Flush();
  buffered_.reset();
  // The disk's work of making the file durable runs beside the check of it and the owner's last word.
  if (saved) file_.BeginSync();
  return saved;
}

void TStreamedJoin::Commit() {
  file_.Commit();
  committed_ = true;
  // The document is an ordinary one now: pages may be inserted anywhere.
  document_.Pages().EndBalancedAppend();
  // As after any save: the document reads what it wrote ahead from the file it is now.
  document_.SetFileName(outputFile_);
  document_.PdfObjectManager().SetFileName(outputFile_);
}
