/*
 * Turns PDF objects into rendering objects and caches them, so that repeated requests share one
 * result. A request takes the lock, looks the object up by its numbers or its text, and on a miss
 * runs a build step, after which Register numbers the result and hands it to a typed list. The
 * lists own the resources, and their indexes and the pointers handed out only borrow them. A build
 * can ask the same cache for nested colour spaces, so the lock is re-entered and inner resources
 * are registered before outer ones. Teardown runs from borrowers to owners.
 */
#include "Libraries/PDF/Content/PdfResourceManager.h"

#include <filesystem>
#include <system_error>

#include "Libraries/PDF/File/ObjectManager.h"

namespace {

// Object numbers from 1 up count as indirect; nullptr, 0 and negative numbers do not.
bool IsIndirect(const TPdfBaseObject* object) {
  return object && object->ObjectID() > 0;
}

// A direct object other than a stream is registered by its text; a stream (a direct image) always
// anew.
bool IsKeyedByText(const TPdfBaseObject* object) {
  return object && !IsIndirect(object) && object->ObjectType() != otStream;
}

// Looks through a reference, so a name stored as an indirect object is recognised like one written
// in place.
const TPdfName* AsName(TPdfBaseObject* object) {
  TPdfBaseObject* resolved = object ? object->AsObject() : nullptr;
  return resolved && resolved->ObjectType() == otName ? static_cast<const TPdfName*>(resolved) : nullptr;
}

}  // namespace

// ---- resources ----

bool TPdfResourceObject::IsEqual(const TPdfResourceObject& other) const {
  // Objects that are not names never compare equal here, so a resource holding an array is not
  // even equal to itself.
  if (other.resourceType_ != resourceType_) return false;
  const TPdfName* mine = AsName(pdfObject_.get());
  const TPdfName* theirs = AsName(other.pdfObject_.get());
  return mine && theirs && mine->Name() == theirs->Name();
}

// Kinds without an override, such as the function and image resources, end here when Clone is
// called.
std::unique_ptr<TPdfResourceObject> TPdfResourceObject::DoClone() const {
  throw EAssertionFailed("Assertion fehlgeschlagen (PdfResourceManager)");
}

void TPdfResourceObject::DoAssign(const TPdfResourceObject&) {
  throw EAssertionFailed("Assertion fehlgeschlagen (PdfResourceManager)");
}

// The copy carries the same numbers as its source but is entered in no list, so lookups keep
// finding the source.
void TPdfResourceObject::AssignBase(const TPdfResourceObject& source) {
  resourceType_ = source.resourceType_;
  resourceId_ = source.resourceId_;
  objectId_ = source.objectId_;
  generationId_ = source.generationId_;
  pdfObject_ = source.pdfObject_ ? source.pdfObject_->Clone() : nullptr;
}

bool TPdfColorSpaceResource::IsEqual(const TPdfResourceObject& other) const {
  const auto* resource = dynamic_cast<const TPdfColorSpaceResource*>(&other);
  if (!resource || !resource->colorSpace_ || !colorSpace_) return false;
  // The pointer test settles a shared space without the deeper comparison.
  return resource->colorSpace_ == colorSpace_ || colorSpace_->IsEqual(*resource->colorSpace_);
}

std::unique_ptr<TPdfResourceObject> TPdfColorSpaceResource::DoClone() const {
  auto copy = std::make_unique<TPdfColorSpaceResource>();
  copy->Assign(*this);
  return copy;
}

void TPdfColorSpaceResource::DoAssign(const TPdfResourceObject& source) {
  const auto* resource = dynamic_cast<const TPdfColorSpaceResource*>(&source);
  // A source of another kind is ignored without an error, and assigning a resource to itself
  // changes nothing.
  if (!resource || resource == this) return;
  // The copy of the space comes first: a kind that cannot be copied leaves this resource as it was.
  std::unique_ptr<TPsCustomColorSpace> space =
      resource->colorSpace_ ? resource->colorSpace_->Clone() : nullptr;
  AssignBase(*resource);
  colorSpace_ = std::move(space);
}

// The indexes hold plain pointers into list_, so they are emptied before the resources are
// destroyed.
void TPdfResourceObjectList::Clear() {
  byObject_.clear();
  byText_.clear();
  list_.clear();
}

// Indexing comes before the move because it still reads through the pointer; the object itself
// stays at its address. try_emplace keeps an existing entry, so a second resource for object 12 0
// is appended and owned, but lookups go on returning the first. Direct streams enter neither index
// and are reachable only by position.
void TPdfResourceObjectList::AddNewResource(std::unique_ptr<TPdfResourceObject> resource) {
  if (!resource) return;
  if (resource->ObjectID() > 0)
    byObject_.try_emplace({resource->ObjectID(), resource->GenerationID()}, resource.get());
  else if (IsKeyedByText(resource->PdfObject()))
    byText_.try_emplace(resource->PdfObject()->AsString(), resource.get());
  list_.push_back(std::move(resource));
}

TPdfResourceObject* TPdfResourceObjectList::GetDirectResource(const std::string& text) const {
  const auto found = byText_.find(text);
  return found == byText_.end() ? nullptr : found->second;
}

TPdfResourceObject* TPdfResourceObjectList::GetResourceObject(int32_t objectId, int32_t generationId) const {
  const auto found = byObject_.find({objectId, generationId});
  return found == byObject_.end() ? nullptr : found->second;
}

// ---- the cache ----

TPdfResourceManager::TPdfResourceManager() : inlineImageTable_(kInlineImageBuckets) {
  FillResourceList();
}

// The explicit call keeps the order of release and deletes the file behind the image resource
// stream, which destroying the members alone would leave on disk.
TPdfResourceManager::~TPdfResourceManager() {
  FreeResources();
}

void TPdfResourceManager::FillResourceList() {
  resourceList_ = {&colorSpaces_,           &patterns_,  &shadings_,    &softmasks_,
                   &extendedGraphicStates_, &functions_, &annotations_, &others_};
}

void TPdfResourceManager::SetRenderIntent(TPsRenderingIntent intent) {
  // Builds read the intent through CurrentProfile under the lock.
  FCmsOutputProfile.IccRenderingIntent = intent;
}

// Refreshes one member and returns its address, so a holder of the pointer from an earlier build
// sees the latest values as well. The shared handle is kept beside the raw pointer, because the
// raw one does not keep the profile open.
const TPsCmsProfile* TPdfResourceManager::CurrentProfile() {
  profileInUse_ = FCmsOutputProfile.Handle;
  psProfile_.IccOutputProfile = profileInUse_.get();
  psProfile_.IccRenderingIntent = FCmsOutputProfile.IccRenderingIntent;
  return &psProfile_;
}

// The file name is read while the stream still exists, and the stream is closed before the
// removal, since Windows refuses to delete a file that is held open. A failed removal is ignored.
void TPdfResourceManager::FreeImageResStream() {
  if (!imageResStream_) return;
  std::filesystem::path file;
  if (const auto* fileStream = dynamic_cast<const TFileStream*>(imageResStream_.get()))
    file = fileStream->FileName();
  imageResStream_.reset();
  std::error_code ignored;
  if (!file.empty()) std::filesystem::remove(file, ignored);
}

// Passing nullptr drops the held stream together with its file.
void TPdfResourceManager::SetImageResStream(std::unique_ptr<TStream> stream) {
  if (stream.get() == imageResStream_.get()) return;
  FreeImageResStream();
  imageResStream_ = std::move(stream);
}

// Leaves resourceList_ empty, so a cache that stays in use needs FillResourceList afterwards, as
// in Clear.
void TPdfResourceManager::FreeResources() {
  resourceList_.clear();
  // Images, and the colour spaces built for them, borrow colour spaces of the cache: they go first.
  images_.Clear();
  for (TPdfResourceObjectList* list : {&patterns_, &shadings_, &softmasks_, &extendedGraphicStates_,
                                       &functions_, &annotations_, &others_, &colorSpaces_})
    list->Clear();
  shared_.clear();
  for (TPdfImportList* list :
       {&importedColorSpaces_, &importedFunctions_, &importedImages_, &importedPatterns_, &importedShadings_})
    list->clear();
  // A bucket is made for each inline image added, and every one is in the map: without them there is
  // nothing to free (most documents, freed once per join of each).
  if (!inlineImages_.empty())
    for (std::unique_ptr<TInlineImageBucket>& bucket : inlineImageTable_)
      bucket.reset();
  inlineImages_.clear();
  FreeImageResStream();
}

// Resources go before the profile, which colour spaces may still read. The object manager and the
// font manager stay set.
void TPdfResourceManager::Clear() {
  FreeResources();
  FCmsOutputProfile = {};
  psProfile_ = {};
  profileInUse_.reset();
  currentResourceId_ = 1;
  resourceCount_ = 0;
  defaultHalftone_ = "SimpleDot";
  inlineImageTable_.resize(kInlineImageBuckets);
  FillResourceList();
}

TPdfInlineImageResource* TPdfResourceManager::AddInlineImageResource(
    int64_t key, std::unique_ptr<TPdfInlineImageResource> image) {
  if (!image) return nullptr;
  // The unsigned cast keeps the index in range for negative keys: key -1 becomes 2^64 - 1 and
  // falls into bucket 1023.
  std::unique_ptr<TInlineImageBucket>& bucket = inlineImageTable_[uint64_t(key) % kInlineImageBuckets];
  if (!bucket) bucket = std::make_unique<TInlineImageBucket>();
  TPdfInlineImageResource* added = image.get();
  // A new key creates a null entry here. For a taken key the entry still names the old image,
  // which the erase needs to find it in the bucket, so it is overwritten only afterwards. Pointers
  // to the replaced image are invalid from then on.
  TPdfInlineImageResource*& entry = inlineImages_[key];
  if (entry)
    std::erase_if(*bucket,
                  [&](const std::unique_ptr<TPdfInlineImageResource>& held) { return held.get() == entry; });
  bucket->push_back(std::move(image));
  entry = added;
  return added;
}

TPdfInlineImageResource* TPdfResourceManager::InlineImageResource(int64_t key) const {
  const auto found = inlineImages_.find(key);
  return found == inlineImages_.end() ? nullptr : found->second;
}

// Answers nullptr for a direct stream too, so such an object is built anew on each request.
TPdfResourceObject* TPdfResourceManager::Registered(const TPdfResourceObjectList& list,
                                                    TPdfBaseObject* object) const {
  if (IsIndirect(object)) return list.GetResourceObject(object->ObjectID(), object->GenerationID());
  return IsKeyedByText(object) ? list.GetDirectResource(object->AsString()) : nullptr;
}

// Callers hold lock_. Numbers are taken only here, after a successful build, so a failed one
// leaves no gap.
TPdfResourceObject* TPdfResourceManager::Register(TPdfResourceObjectList& list,
                                                  std::unique_ptr<TPdfResourceObject> resource,
                                                  TPdfBaseObject* object) {
  if (IsIndirect(object)) {
    resource->objectId_ = object->ObjectID();
    resource->generationId_ = object->GenerationID();
    // A reference brings its own resolver; any other indirect object is looked up through the
    // cache's object manager.
    IPdfObjectResolver* resolver = objectManager_;
    if (object->ObjectType() == otReference) resolver = static_cast<TPdfReference*>(object)->Resolver();
    resource->pdfObject_ =
        TPdfReference::CreateReference(object->ObjectID(), object->GenerationID(), resolver);
  } else if (!resource->pdfObject_) {
    // Reached only when the build has not stored a copy itself, as it does for direct images.
    resource->pdfObject_ = object->Clone();
  }
  resource->resourceId_ = currentResourceId_++;
  ++resourceCount_;
  TPdfResourceObject* registered = resource.get();
  list.AddNewResource(std::move(resource));
  return registered;
}

// Does no lookup: adding the same object twice gives two entries with two numbers.
TPdfResourceObject* TPdfResourceManager::AddResource(TPdfResourceObjectList& list,
                                                     std::unique_ptr<TPdfResourceObject> resource,
                                                     TPdfBaseObject* object) {
  if (!resource || !object) return nullptr;
  std::lock_guard guard(lock_);
  return Register(list, std::move(resource), object);
}

// Nested requests from a build arrive here through Resolver while the same thread already holds
// lock_, which is why the mutex has to be recursive.
TPsCustomColorSpace* TPdfResourceManager::AddColorSpaceResource(TPdfBaseObject* colorSpace) {
  int32_t resourceId = -1;
  return AddColorSpaceResource(colorSpace, resourceId);
}

// The cast relies on each list holding only resources of type TResource. The build runs before
// registration, so when it throws or answers false the new resource is simply dropped. If building
// an outer space asks for an inner one in an empty cache, the inner gets number 1 and the outer 2.
template <class TResource, class TBuild>
TResource* TPdfResourceManager::FindOrAdd(TPdfResourceObjectList& list, TPdfBaseObject* object,
                                          int32_t& resourceId, TBuild&& build) {
  resourceId = -1;
  if (auto* found = static_cast<TResource*>(Registered(list, object))) {
    resourceId = found->ResourceID();
    return found;
  }
  auto resource = std::make_unique<TResource>();
  if (!build(*resource)) return nullptr;
  auto* registered = static_cast<TResource*>(Register(list, std::move(resource), object));
  resourceId = registered->ResourceID();
  return registered;
}

TPsCustomColorSpace* TPdfResourceManager::AddColorSpaceResource(TPdfBaseObject* colorSpace,
                                                                int32_t& resourceId) {
  std::lock_guard guard(lock_);
  resourceId = -1;
  if (!colorSpace) return nullptr;
  // Names are never registered, so an indirect name finds nothing in the list either.
  if (const TPdfName* nameObject = AsName(colorSpace)) {
    std::string name = nameObject->Name();
    // Both names lead to the same shared object, since the map is searched with the replaced name.
    if (name == "CalCMYK") name = "DeviceCMYK";
    static const std::map<std::string, TPsColorSpaceType> kShared = {{"DeviceRGB", cstDeviceRgb},
                                                                     {"DeviceCMYK", cstDeviceCmyk},
                                                                     {"DeviceGray", cstDeviceGray},
                                                                     {"Pattern", cstPattern}};
    if (const auto kind = kShared.find(name); kind != kShared.end()) {
      // If the creation throws, the entry stays null and the next request tries again.
      std::unique_ptr<TPsCustomColorSpace>& space = shared_[name];
      if (!space) space = CreateColorSpaceOfType(kind->second);
      return space.get();
    }
  }
  auto* resource = FindOrAdd<TPdfColorSpaceResource>(colorSpaces_, colorSpace, resourceId, [&](auto& added) {
    added.colorSpace_ = CreateColorSpace(colorSpace, CurrentProfile(), Resolver());
    return true;
  });
  // Needs no null check, because the build above either throws or answers true.
  return resource->ColorSpace();
}

TPdfCustomFunction* TPdfResourceManager::AddFunctionResource(TPdfBaseObject* function, int32_t& resourceId) {
  std::lock_guard guard(lock_);
  resourceId = -1;
  if (!function) return nullptr;
  auto* resource = FindOrAdd<TPdfFunctionResource>(functions_, function, resourceId, [&](auto& added) {
    added.function_ = CreatePdfFunction(function);
    // A null result registers nothing, so the next request for this function builds again.
    return added.function_ != nullptr;
  });
  return resource ? resource->Function() : nullptr;
}

TPdfImage* TPdfResourceManager::AddImageResource(TPdfBaseObject* image, int32_t& resourceId) {
  std::lock_guard guard(lock_);
  resourceId = -1;
  if (!image) return nullptr;
  auto* resource = FindOrAdd<TPdfImageResource>(images_, image, resourceId, [&](auto& added) {
    TPdfBaseObject* resolved = image->AsObject();
    if (!resolved || resolved->ObjectType() != otStream)
      throw EPdfImageError("Bild (Objekt " + std::to_string(image->ObjectID()) + " " +
                           std::to_string(image->GenerationID()) + "): kein Datenstrom");
    // A direct stream may go with its caller: the image reads the cache's own copy.
    auto* stream = static_cast<TPdfStream*>(resolved);
    // An indirect stream is used where it stands, without a copy. The copy of a direct one is
    // stored in the resource first, so that the image and the resource share it and Register does
    // not clone again.
    if (!IsIndirect(image)) {
      added.pdfObject_ = resolved->Clone();
      stream = static_cast<TPdfStream*>(added.pdfObject_.get());
    }
    added.image_ = std::make_unique<TPdfImage>(*stream, Resolver(), CurrentProfile());
    return true;
  });
  return resource->Image();
}
