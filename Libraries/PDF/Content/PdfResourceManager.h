// The per-document rendering resource cache: the services it renders with, the output profile the
// document copied into it after an open, and the objects built for the document's resources, each
// kind in a typed list: colour spaces, patterns, shadings, images, soft masks, extended graphics
// states, functions, annotations and others. Colour spaces, functions and image XObjects are built
// here; the other lists, the import maps, the inline-image table and the image resource stream are
// kept for producers of those kinds and are emptied with the cache.
//
// An indirect resource is built once per object and generation number and numbered from 1 in the
// order resources were first asked for; a direct one (other than a stream) once per text, so the same
// [/ICCBased 5 0 R] written into a thousand image dictionaries is one colour space with one copy of
// its profile; the device colour-space names and Pattern share one object each and get no number
// (-1). The cache is the resolver of nested colour spaces (and of the colour spaces of images); it
// holds its lock (re-entrant) across a build, so two threads never build the same resource twice nor
// see a half-registered one. Everything handed out belongs to the cache and lives until Clear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PdfImage.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"

class TPdfObjectManager;

enum TPdfResourceType : uint8_t {
  prtUnknownResource,
  prtExtendedGraphicState,
  prtColorSpace,
  prtPattern,
  prtShading,
  prtSoftmask,
  prtFunction,
  prtImage
};

// An extended graphics state as a producer reads it from an /ExtGState dictionary; the fields named
// ...ResourceID hold resource numbers of the cache.
class TPSExtendedGraphicState : public TObject {
 public:
  double ConstantAlphaFill = 1;
  double ConstantAlphaStroke = 1;
  bool AlphaIsShape = false;
  bool FillOverprint = false;
  bool StrokeOverprint = false;
  int32_t OverPrintMode = 0;
  TPsRenderingIntent RenderingIntent = riUnknown;
  bool StrokeAdjustment = false;
  TPdfBlendMode BlendMode = bmNormal;
  int32_t SoftmaskResourceID = -1;
  int32_t BlackGenerationFunctionResourceID = -1;
  int32_t UnderColorRemovalResourceID = -1;
  int32_t TransferFunctionResourceID = -1;
  int32_t HalftoneResourceID = -1;
  double SmoothnessTolerance = 0;
  double FlatnessTolerance = 0;
  bool TextKnockout = false;
};

// One registered resource: its number, the object and generation numbers of its PDF object (-1 for a
// direct object) and a reference to that object or a copy of the direct one.
class TPdfResourceObject : public TObject {
 public:
  explicit TPdfResourceObject(TPdfResourceType type = prtUnknownResource) : resourceType_(type) {}
  TPdfResourceObject(const TPdfResourceObject&) = delete;
  TPdfResourceObject& operator=(const TPdfResourceObject&) = delete;

  TPdfResourceType ResourceType() const { return resourceType_; }
  int32_t ResourceID() const { return resourceId_; }
  int32_t ObjectID() const { return objectId_; }
  int32_t GenerationID() const { return generationId_; }
  TPdfBaseObject* PdfObject() const { return pdfObject_.get(); }

  std::unique_ptr<TPdfResourceObject> Clone() const { return DoClone(); }
  void Assign(const TPdfResourceObject& source) { DoAssign(source); }
  // Equal when both are of one type and both PDF objects are names of the same text.
  virtual bool IsEqual(const TPdfResourceObject& other) const;

 protected:
  // A resource kind that cannot be copied fails the assertion.
  virtual std::unique_ptr<TPdfResourceObject> DoClone() const;
  virtual void DoAssign(const TPdfResourceObject& source);
  // Copies the numbers and a deep copy of the PDF object.
  void AssignBase(const TPdfResourceObject& source);

 private:
  friend class TPdfResourceManager;
  TPdfResourceType resourceType_;
  int32_t resourceId_ = -1;
  int32_t objectId_ = -1;
  int32_t generationId_ = -1;
  std::unique_ptr<TPdfBaseObject> pdfObject_;
};

class TPdfColorSpaceResource : public TPdfResourceObject {
 public:
  TPdfColorSpaceResource() : TPdfResourceObject(prtColorSpace) {}
  TPsCustomColorSpace* ColorSpace() const { return colorSpace_.get(); }
  // The other holds the same colour space or an equal one.
  bool IsEqual(const TPdfResourceObject& other) const override;

 protected:
  std::unique_ptr<TPdfResourceObject> DoClone() const override;
  // Copies numbers, a deep copy of the PDF object and a copy of the colour space (the colour-space
  // kinds that cannot be copied fail their assertion).
  void DoAssign(const TPdfResourceObject& source) override;

 private:
  friend class TPdfResourceManager;
  std::unique_ptr<TPsCustomColorSpace> colorSpace_;
};

class TPdfFunctionResource : public TPdfResourceObject {
 public:
  TPdfFunctionResource() : TPdfResourceObject(prtFunction) {}
  TPdfCustomFunction* Function() const { return function_.get(); }

 private:
  friend class TPdfResourceManager;
  std::unique_ptr<TPdfCustomFunction> function_;
};

class TPdfImageResource : public TPdfResourceObject {
 public:
  TPdfImageResource() : TPdfResourceObject(prtImage) {}
  TPdfImage* Image() const { return image_.get(); }

 private:
  friend class TPdfResourceManager;
  std::unique_ptr<TPdfImage> image_;
};

// An inline image (BI ... ID ... EI) of a content stream: its number, its image stream and the bitmap
// made from it, both owned.
class TPdfInlineImageResource : public TObject {
 public:
  int32_t ResourceID = -1;
  std::unique_ptr<TPdfStream> PdfImageStream;
  std::unique_ptr<TBitmap32> Bitmap;
};

// Pairs of numbers, for example an object number of a source document and the one it got here.
using TPdfImportList = std::vector<std::pair<int32_t, int32_t>>;

// The resources of one kind in the order they were registered; owns them. Lookups by object and
// generation number, and of direct objects by their text, go through an index, so a document of
// thousands of pages does not search a list.
class TPdfResourceObjectList {
 public:
  TPdfResourceObjectList() = default;
  TPdfResourceObjectList(const TPdfResourceObjectList&) = delete;
  TPdfResourceObjectList& operator=(const TPdfResourceObjectList&) = delete;

  void Clear();
  // Appends; the list takes ownership.
  void AddNewResource(std::unique_ptr<TPdfResourceObject> resource);
  // The first resource with both numbers, nullptr when none.
  TPdfResourceObject* GetResourceObject(int32_t objectId, int32_t generationId) const;
  // The first direct resource whose PDF object has this text, nullptr when none.
  TPdfResourceObject* GetDirectResource(const std::string& text) const;
  int32_t Count() const { return int32_t(list_.size()); }
  TPdfResourceObject* Items(int32_t index) const { return list_.at(size_t(index)).get(); }

 private:
  std::vector<std::unique_ptr<TPdfResourceObject>> list_;
  std::map<std::pair<int32_t, int32_t>, TPdfResourceObject*> byObject_;
  std::map<std::string, TPdfResourceObject*> byText_;
};

class TPdfResourceManager : public TObject {
 public:
  TPdfResourceManager();
  ~TPdfResourceManager() override;
  TPdfResourceManager(const TPdfResourceManager&) = delete;
  TPdfResourceManager& operator=(const TPdfResourceManager&) = delete;

  void SetObjectManager(TPdfObjectManager* objectManager) { objectManager_ = objectManager; }
  void SetFontManager(std::shared_ptr<IFontManager> fontManager) { fontManager_ = std::move(fontManager); }
  TPdfObjectManager* ObjectManager() const { return objectManager_; }
  const std::shared_ptr<IFontManager>& FontManager() const { return fontManager_; }

  // The output profile ICC-based colour spaces convert to; the document copies the renderer's after
  // an open.
  TCmsProfile FCmsOutputProfile;
  void SetRenderIntent(TPsRenderingIntent intent);

  // Empties the cache when the document is closed: the output profile copy, every resource, the
  // import maps, the inline images and the image resource stream go, the shared spaces are built anew
  // when next asked for, and numbering starts again from 1. Takes no lock: the document calls it while
  // no other thread uses the cache.
  void Clear();

  // The colour space of a colour-space object; resourceId is its number, -1 for a shared space.
  // Errors of the colour-space factory pass through and register nothing.
  TPsCustomColorSpace* AddColorSpaceResource(TPdfBaseObject* colorSpace, int32_t& resourceId);
  TPsCustomColorSpace* AddColorSpaceResource(TPdfBaseObject* colorSpace);
  // The resolver of nested colour spaces: AddColorSpaceResource of this cache.
  TAddColorSpaceResourceCB Resolver() {
    return [this](TPdfBaseObject* object) { return AddColorSpaceResource(object); };
  }
  // The function of a function object (nullptr for nullptr); errors of the function factory pass
  // through and register nothing.
  TPdfCustomFunction* AddFunctionResource(TPdfBaseObject* function, int32_t& resourceId);
  // The image of an image XObject, its colour space resolved through this cache; EPdfImageError for
  // anything that is no readable image dictionary, and nothing is registered.
  TPdfImage* AddImageResource(TPdfBaseObject* image, int32_t& resourceId);

  // Resource numbers given out since the last Clear, and the next one.
  int32_t ResourceCount() const { return resourceCount_; }
  int32_t CurrentResourceID() const { return currentResourceId_; }
  const std::string& DefaultHalftone() const { return defaultHalftone_; }

  const TPdfResourceObjectList& ColorSpaceResources() const { return colorSpaces_; }
  const TPdfResourceObjectList& FunctionResources() const { return functions_; }
  const TPdfResourceObjectList& ImageResources() const { return images_; }
  // Numbers resource and appends it to list (one of this cache's typed lists): an indirect object is
  // kept as a reference, a direct one as a copy (unless the resource holds its object already).
  TPdfResourceObject* AddResource(TPdfResourceObjectList& list, std::unique_ptr<TPdfResourceObject> resource,
                                  TPdfBaseObject* object);
  // The kinds no operation of the library builds yet; a producer registers them with AddResource.
  TPdfResourceObjectList& PatternResources() { return patterns_; }
  TPdfResourceObjectList& ShadingResources() { return shadings_; }
  TPdfResourceObjectList& SoftmaskResources() { return softmasks_; }
  TPdfResourceObjectList& ExtendedGraphicStateResources() { return extendedGraphicStates_; }
  TPdfResourceObjectList& AnnotationResources() { return annotations_; }
  TPdfResourceObjectList& OtherResources() { return others_; }
  // Every typed list but the images: colour spaces, patterns, shadings, soft masks, extended graphics
  // states, functions, annotations, others.
  const std::vector<TPdfResourceObjectList*>& ResourceList() const { return resourceList_; }

  TPdfImportList& ImportedColorSpaces() { return importedColorSpaces_; }
  TPdfImportList& ImportedFunctions() { return importedFunctions_; }
  TPdfImportList& ImportedImages() { return importedImages_; }
  TPdfImportList& ImportedPatterns() { return importedPatterns_; }
  TPdfImportList& ImportedShadings() { return importedShadings_; }

  // Inline images by a 64-bit key of the producer's choice (for example the content stream's object
  // number in the high half and the offset of the image in the low half). Adding under a key that is
  // taken replaces the image there.
  static constexpr size_t kInlineImageBuckets = 1024;
  TPdfInlineImageResource* AddInlineImageResource(int64_t key,
                                                  std::unique_ptr<TPdfInlineImageResource> image);
  TPdfInlineImageResource* InlineImageResource(int64_t key) const;
  size_t InlineImageCount() const { return inlineImages_.size(); }

  // A stream for image resource data, owned; a file stream's file is deleted when the stream goes.
  TStream* ImageResStream() const { return imageResStream_.get(); }
  void SetImageResStream(std::unique_ptr<TStream> stream);

 private:
  // The registered resource of an indirect object or of a direct one of the same text (nullptr for a
  // new object).
  TPdfResourceObject* Registered(const TPdfResourceObjectList& list, TPdfBaseObject* object) const;
  // Numbers the resource, keeps its PDF object (a reference or a copy) and appends it.
  TPdfResourceObject* Register(TPdfResourceObjectList& list, std::unique_ptr<TPdfResourceObject> resource,
                               TPdfBaseObject* object);
  // The registered resource of an indirect object, else a new one that build fills (answering False
  // when there is nothing to register).
  template <class TResource, class TBuild>
  TResource* FindOrAdd(TPdfResourceObjectList& list, TPdfBaseObject* object, int32_t& resourceId,
                       TBuild&& build);
  // The profile colour spaces built from now on read; follows FCmsOutputProfile.
  const TPsCmsProfile* CurrentProfile();
  // Frees every resource, shared space, inline image and the image resource stream.
  void FreeResources();
  void FreeImageResStream();
  // Enters the typed lists into the list of typed lists.
  void FillResourceList();

  TPdfObjectManager* objectManager_ = nullptr;
  std::shared_ptr<IFontManager> fontManager_;
  std::recursive_mutex lock_;
  TPsCmsProfile psProfile_;
  // Keeps the profile psProfile_ points to open while colour spaces may read it.
  std::shared_ptr<void> profileInUse_;
  int32_t currentResourceId_ = 1;
  int32_t resourceCount_ = 0;
  std::string defaultHalftone_ = "SimpleDot";
  std::map<std::string, std::unique_ptr<TPsCustomColorSpace>> shared_;
  TPdfResourceObjectList colorSpaces_;
  TPdfResourceObjectList patterns_;
  TPdfResourceObjectList shadings_;
  TPdfResourceObjectList images_;
  TPdfResourceObjectList softmasks_;
  TPdfResourceObjectList extendedGraphicStates_;
  TPdfResourceObjectList functions_;
  TPdfResourceObjectList annotations_;
  TPdfResourceObjectList others_;
  std::vector<TPdfResourceObjectList*> resourceList_;
  TPdfImportList importedColorSpaces_;
  TPdfImportList importedFunctions_;
  TPdfImportList importedImages_;
  TPdfImportList importedPatterns_;
  TPdfImportList importedShadings_;
  using TInlineImageBucket = std::vector<std::unique_ptr<TPdfInlineImageResource>>;
  // kInlineImageBuckets entries, each list made when an image first falls into it.
  std::vector<std::unique_ptr<TInlineImageBucket>> inlineImageTable_;
  std::map<int64_t, TPdfInlineImageResource*> inlineImages_;
  std::unique_ptr<TStream> imageResStream_;
};
