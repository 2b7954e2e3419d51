// Typed annotation dictionaries: one class per kind of annotation the library knows (text, link, 3D,
// screen, rich media) and one per kind of form field widget (button, text, choice, signature, 3D). Each
// is a TPdfDictionary with typed read access to its entries; the entries themselves stay in the
// dictionary, so a typed object writes exactly what it was read from.
//
// The parser hands every dictionary whose /Type is exactly "Annot" to CreateAnnotationDictionary once
// RegisterAnnotationClasses has run (the document layer calls it at start-up); the typed object then
// takes the dictionary's place in the object table.
//
// Reading is tolerant: a missing entry, or one of an unexpected kind, gives the default the property
// names, and no read raises an error of its own. Walks up the field hierarchy (/Parent) are bounded
// and stop at a dictionary already seen, so a loop in a file cannot hang a read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;
class TPdfAppearance;

// Installs CreateAnnotationDictionary as the parser's annotation factory. Idempotent.
void RegisterAnnotationClasses();

// The border style of an annotation (/BS), filled by TPdfCustomAnnotationDictionary::BorderStyle.
class TPdfAnnotationBorderStyle {
 public:
  double LineWidth() const { return lineWidth_; }
  TPdfBorderStyle BorderStyle() const { return borderStyle_; }
  // Never read from /D; empty.
  const TDash& DashArray() const { return dashArray_; }

 private:
  friend class TPdfCustomAnnotationDictionary;
  double lineWidth_ = 1.0;
  TPdfBorderStyle borderStyle_ = absSolid;
  TDash dashArray_;
};

// Resources of a form field; the font name is not read from the field.
class TPdfFieldResources {
 public:
  const std::string& FontName() const { return fontName_; }

 private:
  std::string fontName_;
};

// Text alignment of a form field (/Q).
enum TFieldAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

class TPdfCustomAnnotationDictionary : public TPdfDictionary {
 public:
  TPdfCustomAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfCustomAnnotationDictionary() override;
  std::unique_ptr<TPdfCustomAnnotationDictionary> Clone() const { return CloneAs(*this); }

  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

  // Fixed by the class.
  TPdfAnnotationType AnnotationType() const { return annotationType_; }
  // /Rect, normalised; four zeros without a usable one.
  TPdfRect Rect() const { return GetRectByIndex(kRect); }
  // /M as a PDF date; kNullDateTime when missing.
  TPdfDateTime LastModified() const { return GetDateByIndex(kLastModified); }
  // The low nine bits of /F (afLockedContents is never set); empty when missing.
  TPdfAnnotationFlags Flags() const;
  // The /AP dictionary, or nullptr.
  TPdfDictionary* Appearance() const;
  // /N, /R and /D of /AP resolved (a stream or a dictionary of states); nullptr without them.
  TPdfBaseObject* NormalAppearance() const { return AppearanceEntry("N"); }
  TPdfBaseObject* RolloverAppearance() const { return AppearanceEntry("R"); }
  TPdfBaseObject* DownAppearance() const { return AppearanceEntry("D"); }
  // The /AS name; empty when missing.
  std::string AppearenceState() const;
  // Filled anew from /BS at every call; without /BS the values of the last call stay.
  const TPdfAnnotationBorderStyle& BorderStyle();

  // The progress hub; an own one until one is set (made on first use, so that the thousands of
  // annotations of a large document do not each carry a hub nobody asks for).
  const std::shared_ptr<IPdfProgress>& Progress() const;
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

 protected:
  TPdfCustomAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager,
                                 TPdfAnnotationType annotationType);

  enum : int32_t { kRect = 1, kLastModified = 2 };

  std::string GetPropertyKey(int32_t index) const override;
  // The clone's class comes from /Subtype alone: text, link, a field class by the object's own /FT for
  // widgets, and the plain annotation class for everything else (3D, screen and rich media included).
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;

  // /H: a name N, I, O, P or T, or an integer whose low byte is the mode; the PDF default (invert)
  // when missing.
  TPdfHighLightMode ReadHighlighting() const;

 private:
  TPdfBaseObject* AppearanceEntry(const char* key) const;

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  TPdfAnnotationType annotationType_;
  TPdfAnnotationBorderStyle borderStyle_;
  mutable std::shared_ptr<IPdfProgress> progress_;
};

class TPdfTextAnnotationDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdfTextAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), atUnknown) {}
  // /Contents as text; empty when missing.
  std::string Contents() const;
  // /Open; False when missing.
  bool Open() const;
  // /Name; "Note" when missing.
  std::string IconName() const;
};

class TPdfLinkAnnotationDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdfLinkAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), atLink) {}
  TPdfHighLightMode Highlighting() const { return ReadHighlighting(); }
  // The text of the resolved /Dest; else the /URI of a URI action in /A; else empty.
  std::string Link() const;
};

class TPdf3DAnnotationDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdf3DAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), at3D) {}
};

class TPdfScreenAnnotationDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdfScreenAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), atScreen) {}
  // Held in memory only; never read from the dictionary.
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

 private:
  std::string title_;
};

class TPdfRichMediaAnnotationDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdfRichMediaAnnotationDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), atRichMedia) {}
};

// A widget annotation of a form field.
class TPdfCustomFieldDictionary : public TPdfCustomAnnotationDictionary {
 public:
  TPdfCustomFieldDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomFieldDictionary(objectManager, std::move(fontManager), atUnknown) {}

  // The object's own /FT.
  TPdfWidgetFieldType FieldType() const;
  // /T as text; empty when missing.
  std::string PartialFieldName() const;
  // /TM as text; empty when missing.
  std::string MappingName() const;
  // /Ff bits 1 to 3; empty when missing.
  TPdfFieldFlags FieldFlags() const;
  // /Q: 1 centred, 2 right-justified, otherwise left-justified.
  TFieldAlignment Alignment() const;
  // The /DA string; empty when missing.
  std::string DefaultAppearance() const;
  TPdfHighLightMode Highlighting() const { return ReadHighlighting(); }
  const TPdfFieldResources& Resources() const { return resources_; }

 protected:
  TPdfCustomFieldDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager,
                            TPdfAnnotationType annotationType)
      : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), annotationType) {}

  int32_t FieldFlagBits() const;

 private:
  TPdfFieldResources resources_;
};

class TPdfButtonFieldDictionary : public TPdfCustomFieldDictionary {
 public:
  using TPdfCustomFieldDictionary::TPdfCustomFieldDictionary;
};

class TPdfTextFieldDictionary : public TPdfCustomFieldDictionary {
 public:
  TPdfTextFieldDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomFieldDictionary(objectManager, std::move(fontManager), atTextComment) {}
  // /V as text; empty when missing.
  std::string FieldValue() const;
  bool MultiLine() const { return (FieldFlagBits() & 4096) != 0; }
  bool IsPassword() const { return (FieldFlagBits() & 8192) != 0; }
  // /MaxLen; 0 when missing.
  int32_t MaxLen() const;
};

class TPdfChoiceFieldDictionary : public TPdfCustomFieldDictionary {
 public:
  using TPdfCustomFieldDictionary::TPdfCustomFieldDictionary;
  // /V as text; empty when missing (or when /V is an array of several choices).
  std::string DefaultValue() const;
};

class TPdfSignatureFieldDictionary : public TPdfCustomFieldDictionary {
 public:
  TPdfSignatureFieldDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfSignatureFieldDictionary() override;

  // The first /V that resolves to a dictionary (loaded as a signature dictionary), going from the field
  // up its /Parent chain; nullptr when none does.
  TPdfDictionary* SignatureDictionary() const;
  // Made on first call with the field's progress hub, from /AP when there is one; the same object
  // afterwards. (Hides the /AP dictionary accessor of the annotation class.)
  TPdfAppearance* Appearance();

 private:
  std::unique_ptr<TPdfAppearance> appearance_;
  // A signature dictionary the load handed over to its caller is kept here while the field lives.
  mutable std::unique_ptr<TPdfBaseObject> ownedSignature_;
};

class TPdf3DFieldDictionary : public TPdfCustomFieldDictionary {
 public:
  TPdf3DFieldDictionary(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
      : TPdfCustomFieldDictionary(objectManager, std::move(fontManager), at3D) {}
  // A 3D field has no appearance object.
  TPdfAppearance* Appearance() const { return nullptr; }
};

// The typed object for an annotation dictionary: the class by /Subtype (or /SubType) and, for widgets,
// by /FT of the widget or the nearest ancestor that has one. All entries are copied, object number and
// generation included; the source stays with the caller.
std::unique_ptr<TPdfCustomAnnotationDictionary> CreateAnnotationDictionary(
    const TPdfDictionary& source, TPdfObjectManager* objectManager, const TFontManagerPtr& fontManager);

// The annotation type a /Subtype (or /SubType) names, compared ignoring case: Text, FreeText, Link, 3D
// and Widget; atUnknown for any other.
TPdfAnnotationType AnnotationSubtype(const TPdfDictionary& annotation);
