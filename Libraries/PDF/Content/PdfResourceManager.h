// The per-document rendering resource cache: the services it renders with, the output profile the
// document copied into it after an open, and the objects built for the document's resources, each
// kind in a typed list: colour spaces, functions and image XObjects.
//
// An indirect resource is built once per object and generation number and numbered from 1 in the
// order resources were first asked for; a direct one is built and numbered anew on every call; the
// device colour-space names and Pattern share one object each and get no number (-1). The cache is
// the resolver of nested colour spaces (and of the colour spaces of images); it holds its lock
// (re-entrant) across a build, so two threads never build the same resource twice nor see a
// half-registered one. Everything handed out belongs to the cache and lives until Clear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Object.h"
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

// The resources of one kind in the order they were registered; owns them. Lookups by object and
// generation number go through an index, so a document of thousands of pages does not search a list.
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
  int32_t Count() const { return int32_t(list_.size()); }
  TPdfResourceObject* Items(int32_t index) const { return list_.at(size_t(index)).get(); }

 private:
  std::vector<std::unique_ptr<TPdfResourceObject>> list_;
  std::map<std::pair<int32_t, int32_t>, TPdfResourceObject*> byObject_;
};

class TPdfResourceManager : public TObject {
 public:
  TPdfResourceManager() = default;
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

  // Empties the cache when the document is closed: the output profile copy and every resource go, and
  // numbering starts again from 1.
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

  // Resource numbers given out since the last Clear.
  int32_t ResourceCount() const { return resourceCount_; }
  const TPdfResourceObjectList& ColorSpaceResources() const { return colorSpaces_; }
  const TPdfResourceObjectList& FunctionResources() const { return functions_; }
  const TPdfResourceObjectList& ImageResources() const { return images_; }

 private:
  // The registered resource of an indirect object (nullptr for a direct one or a new object).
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

  TPdfObjectManager* objectManager_ = nullptr;
  std::shared_ptr<IFontManager> fontManager_;
  std::recursive_mutex lock_;
  TPsCmsProfile psProfile_;
  // Keeps the profile psProfile_ points to open while colour spaces may read it.
  std::shared_ptr<void> profileInUse_;
  int32_t currentResourceId_ = 1;
  int32_t resourceCount_ = 0;
  TPdfResourceObjectList colorSpaces_;
  TPdfResourceObjectList functions_;
  TPdfResourceObjectList images_;
  std::map<std::string, std::unique_ptr<TPsCustomColorSpace>> shared_;
};
