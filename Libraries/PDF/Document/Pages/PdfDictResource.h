// The typed /Resources dictionary of a page, form or appearance: typed access to its sub-dictionaries,
// private copies of /Font and /XObject before new entries go in (so a sub-dictionary shared with other
// pages is never changed), an image XObject with its soft mask, a standard font, and an installed font
// embedded as a TrueType font.
//
// Every operation that changes the dictionary marks it modified: the page tree writes a page's resource
// object back into the page only then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Libraries/PDF/Document/Pages/PdfFonts.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;
class TPdfImageData;
class TPdfDictFontType1;
class TPdfDictFontTrueType;

class TPdfObjResourceDictionary : public TPdfDictionary {
 public:
  enum : int32_t {
    kExtGState = 1,
    kColorSpace = 2,
    kPattern = 3,
    kShading = 4,
    kXObject = 5,
    kFont = 6,
    kProcSet = 7,
    kProperties = 8
  };

  TPdfObjResourceDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfObjResourceDictionary() override;

  TPdfDictionary* ExtGState() const { return GetDictionaryByIndex(kExtGState); }
  void SetExtGState(const TPdfDictionary& value) { SetDictionaryByIndex(kExtGState, value); }
  TPdfDictionary* ColorSpace() const { return GetDictionaryByIndex(kColorSpace); }
  void SetColorSpace(const TPdfDictionary& value) { SetDictionaryByIndex(kColorSpace, value); }
  TPdfDictionary* Pattern() const { return GetDictionaryByIndex(kPattern); }
  void SetPattern(const TPdfDictionary& value) { SetDictionaryByIndex(kPattern, value); }
  TPdfDictionary* Shading() const { return GetDictionaryByIndex(kShading); }
  void SetShading(const TPdfDictionary& value) { SetDictionaryByIndex(kShading, value); }
  TPdfDictionary* Properties() const { return GetDictionaryByIndex(kProperties); }
  void SetProperties(const TPdfDictionary& value) { SetDictionaryByIndex(kProperties, value); }
  // The /XObject dictionary; an empty one is added first when there is none.
  TPdfDictionary* XObject();
  // The /ProcSet array; an empty one is added first when there is none.
  TPdfArray* ProcSet();
  // /Font when it resolves to a dictionary, else nullptr.
  TPdfDictionary* Font() const;
  // The font list, read anew from /Font.
  TPdfFonts& Fonts();

  TPdfObjResourceDictionary* ParentResources() const { return parentResources_; }
  void SetParentResources(TPdfObjResourceDictionary* value) { parentResources_ = value; }

  // This dictionary's own /Font (or /XObject) dictionary: an indirect copy of the present one, made
  // once and kept until the matching Remove... call.
  TPdfDictionary* CreateNewFontDict();
  TPdfDictionary* CreateNewXObjectDict();
  void RemoveFontDict();
  void RemoveXObjectDict();
  void RemoveShadingDict();
  void RemovePatternDict();
  void RemoveExtGraphicsStateDict();
  void RemoveColorSpaceDict();

  // Adds the image under the resource name (a leading "/" is dropped), or replaces the image of that
  // name here or in a form XObject below; an image with alpha data gets a soft mask. False when the
  // name is taken by something that is no stream.
  bool AddImage(std::string_view resourceName, const TPdfImageData& image);
  // A standard font under the resource name; nullptr when the name is taken.
  TPdfDictFontType1* AddBase14Font(std::string_view fontName, std::string_view resourceName);
  // The installed font embedded as a TrueType font dictionary with descriptor, widths and program;
  // nullptr when the name is taken or the font cannot be measured or read (LastError says why).
  TPdfDictFontTrueType* EmbeddOpenTypeFont(std::string_view fontName, std::string_view resourceName);
  const std::string& LastError() const { return lastError_; }

  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  void DoInitialize(TPdfDictType& dictType) override { dictType = dtResource; }
  std::string GetPropertyKey(int32_t index) const override;

 private:
  // The sub-dictionary under key, made empty and direct when missing.
  TPdfDictionary* SubDictionary(std::string_view key);
  TPdfDictionary* CreateOwnDict(std::string_view key, bool& flag);
  void RemoveDict(std::string_view key, bool& flag);
  // Registers the object and returns it as the table keeps it.
  TPdfBaseObject* Register(std::unique_ptr<TPdfBaseObject> object, std::unique_ptr<TPdfReference>& reference);

  std::unique_ptr<TPdfFonts> fonts_;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  bool newFontDictInitialized_ = false;
  bool newXObjectDictInitialized_ = false;
  bool newShadingDictInitialized_ = false;
  bool newPatternDictInitialized_ = false;
  bool newExtGraphicStateDictInitialized_ = false;
  bool newColorSpaceDictInitialized_ = false;
  TPdfObjResourceDictionary* parentResources_ = nullptr;
  std::string lastError_;
};
