// Checks a document against the PDF syntax rules and the PDF/A rules this library cares about, and
// repairs what can be repaired. Every save runs Fix of a TPdfSyntaxConformance, or in PDF/A-1 mode of a
// TPdfAConformance: catalog entries of the wrong type go, the metadata stream's dictionary is completed,
// and for PDF/A encryption, JavaScript, embedded files and optional content are removed and a file ID is
// made. Validate runs every check and gives the first violation as an error code (ErrorMessage names
// it).
//
// Under a PDF/A-1 level TPdfAConformance also checks (and in fix mode repairs) what keeps a file from
// looking the same in an archive: fonts of visible text without their programs, font dictionaries and
// programs that break the rules of fonts (PdfAFontRules.h: each program read with the font library, a
// glyph for every code shown, widths that agree), transparency, annotations that are hidden, not
// printed, of kinds PDF/A-1 does not know or drawn other than by one normal appearance, form fields
// that ask the reader to make their appearances or have none (widgets found on the pages as well as
// among the fields), embedded files, actions that run code or reach outside, LZW, and XMP metadata that
// does not repeat the document information. These checks go on past a finding and
// keep every one of them in Findings (the page, and the font, file, field or action it names).
//
// The checks fail closed. The rules of objects are checked on every object reachable from the trailer,
// by one walk whatever path leads there; the rules of content on every content stream a page draws at
// any depth (forms, pattern cells, Type 3 glyphs, annotation appearances of every state). Whatever was
// not seen whole (nesting beyond the limit, content that does not parse, a spent budget, an XObject of
// an unknown kind, a check ended by an error) is a finding that stands, naming its page: a file is said
// to conform only when nothing stands.
//
// Hostile input: the object walk keeps an explicit stack and visits each object once, so cycles and deep
// nesting cost memory in proportion and never the thread's stack; the walks over content, outlines and
// form fields are bounded the same way (ContentUse.h), and the profiles and functions of a document's
// colour spaces share one budget each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/Object.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Document/Conformance/ConformanceFinding.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPdfDocument;
class TPdfObjPageAttributes;

// Sender and the error code, which the handler may change; True asks for the finding to be fixed.
using TValidationEvent = std::function<bool(TObject* sender, int32_t& errorCode)>;
// Sender, position and maximum; True goes on.
using TConformanceProgressEvent = std::function<bool(TObject* sender, int32_t position, int32_t max)>;
// Sender and a text (status or error).
using TConformanceTextEvent = std::function<void(TObject* sender, const std::string& text)>;

enum TCheckMode : uint8_t { cmValidate, cmFix };

// The codes a check reports.
enum : int32_t {
  kConfSuccess = 0,
  kConfUnknownError = -1,
  kConfLangWrongType = 513,
  kConfMetadataType = 514,
  kConfMetadataSubtype = 515,
  kConfEncrypted = 516,
  kConfJavaScript = 517,
  kConfEmbeddedFiles = 518,
  kConfOptionalContent = 519,
  kConfWrongLevel = 520,
  kConfNoFileID = 521,
  kConfWrongObjectType = 522,
  kConfLzw = 523,
  kConfNoPageContent = 524,
  kConfContentError = 525,
  kConfEmbeddedFilesForbidden = 526,
  kConfEmbeddedFilesNotPdfA = 527,
  kConfArrayTooLarge = 528,
  kConfNameTooLong = 529,
  kConfNumberTooLarge = 530,
  kConfHeaderNoPercent = 531,
  kConfHeaderNoBinaryTag = 532,
  kConfDataAfterEof = 533,
  kConfNoOutputIntent = 534,
  kConfInvalidIcc = 535,
  kConfIccVersion4 = 536,
  kConfManyOutputIntents = 537,
  kConfIntentNotRgb = 539,
  kConfIntentNotCmyk = 540,
  kConfInvalidColorSpace = 541,
  kConfAlternateImage = 542,
  kConfImageOpi = 543,
  kConfImageInterpolate = 544,
  kConfUnknownIntent = 545,
  kConfTransferCurve = 546,
  kConfFillTransparency = 547,
  kConfStrokeTransparency = 548,
  kConfPostScriptXObject = 549,
  kConfNoMediaBox = 550,
  kConfFontNotEmbedded = 551,
  kConfTransparencyGroup = 552,
  kConfSoftMask = 553,
  kConfBlendMode = 554,
  kConfAnnotationFlags = 555,
  kConfAnnotationType = 556,
  kConfAnnotationAlpha = 557,
  kConfNeedAppearances = 558,
  kConfFieldWithoutAppearance = 559,
  kConfForbiddenAction = 560,
  kConfAdditionalActions = 561,
  kConfMetadataFiltered = 562,
  kConfMetadataMismatch = 563,
  kConfFileAttachment = 564,
  kConfFieldValueNotDrawable = 566,
  kConfContentBudget = 570,
  kConfContentTooDeep = 571,
  kConfProfileBudget = 572,
  kConfTrueTypeEncoding = 573,
  kConfContentUnreadable = 574,
  kConfContentUnknownKind = 575,
  kConfCidToGidMap = 576,
  kConfCidSet = 577,
  kConfIntegerTooSmall = 600,
  kConfRealOutOfRange = 601,
  kConfStringTooLong = 602,
  kConfDictionaryTooLarge = 603,
  kConfSavesTooDeep = 604,
  kConfTooManyColourants = 605,
  kConfCidTooLarge = 606,
  kConfHexOddDigits = 607,
  kConfHexBadDigit = 608,
  kConfUnknownOperator = 609,
  kConfUnknownRenderingIntent = 610,
  kConfHeaderNotPdf = 611,
  kConfLinearizedIds = 612,
  kConfXRefFormat = 613,
  kConfXRefStream = 614,
  kConfStreamLength = 615,
  kConfStreamKeywords = 616,
  kConfExternalStream = 617,
  kConfObjectSyntax = 618,
  kConfImageBitDepth = 619,
  kConfReferenceXObject = 620,
  kConfXmpPacketHeader = 621,
  kConfXmpUndefinedProperty = 622,
  kConfXmpExtensionSchema = 623,
  kConfXmpValueType = 624,
  kConfXmpIdentificationPrefix = 625,
  kConfTooManyObjects = 626,
  kConfXmpUnreadable = 627,
  kConfUndrawnFormContent = 628,
  kConfFontType = 650,
  kConfFontSubtype = 651,
  kConfFontBaseFont = 652,
  kConfFontFirstChar = 653,
  kConfFontLastChar = 654,
  kConfFontWidthsCount = 655,
  kConfFontProgramKind = 656,
  kConfCidSystemInfo = 657,
  kConfCMapNotEmbedded = 658,
  kConfCMapWMode = 659,
  kConfGlyphMissing = 660,
  kConfCharSet = 661,
  kConfCidSetIncomplete = 662,
  kConfGlyphWidth = 663,
  kConfSymbolicCmaps = 664,
  kConfFontUnreadable = 665,
  kConfAnnotationColour = 670,
  kConfAppearanceKeys = 671,
  kConfButtonAppearance = 672,
  kConfAppearanceNotStream = 673
};

// A finding's text with the font, file, field or action it names, and why it could not be repaired.
inline constexpr const char* kConformanceFindingSubject = "%s: \"%s\"";
inline constexpr const char* kConformanceFindingReason = "%s: \"%s\" (%s)";

// The text of an error code; empty for a code without one.
std::string ConformanceErrorMessage(int32_t errorCode);
// The finding in words: the text of its code, with the font, file, field or action it names and the
// reason it stands.
std::string ConformanceFindingText(const TConformanceFinding& finding);
// Whether a repaired finding took something away that the user should hear of: embedded files,
// annotations, actions, scripts, optional content, the metadata of a part of the document, or
// annotations that were hidden and now show.
bool ConformanceFixDropsSomething(const TConformanceFinding& finding);

class TCustomPdfConformance : public TObject {
 public:
  explicit TCustomPdfConformance(TPdfDocument* document);
  ~TCustomPdfConformance() override = default;

  // Every check; the first violation's code, 0 when all passed, -1 for an error without a code.
  virtual int32_t Validate();
  // Every check, each run whether the one before passed or not, so that Findings holds all there are;
  // the first finding's code, 0 when all passed, -1 for an error without a code.
  int32_t ValidateAll();
  // Repairs what the checks find (every finding is offered to OnValidate first); True when all passed.
  // A check that ends in an error is kept as a finding that stands (kConfUnknownError naming the
  // error), so that what was not checked is never taken for passed.
  virtual bool Fix();

  int32_t ErrorCode() const { return FErrorCode; }
  // What the checks found since the last Validate, ValidateAll or Fix, in the order found.
  const std::vector<TConformanceFinding>& Findings() const { return FFindings; }
  // Whether a finding stands that was not repaired.
  bool HasUnmetFindings() const;
  std::string ErrorMessage() const { return ConformanceErrorMessage(FErrorCode); }
  TDeviceColorSpaces DeviceColorSpaces() const { return FDeviceColorSpaces; }

  TConformanceTextEvent OnStatus;
  TConformanceTextEvent OnError;
  TConformanceProgressEvent OnProgress;
  TValidationEvent OnValidate;

  virtual bool IsApplicable() { return true; }
  virtual bool CheckDocument() = 0;
  virtual bool CheckPages();
  virtual bool CheckPage(TPdfObjPageAttributes* page);
  virtual bool CheckPageContent(TPdfObjPageAttributes* page);
  virtual bool CheckAnnotations(TPdfObjPageAttributes* page);
  virtual bool CheckThumbnail(TPdfObjPageAttributes* page);
  virtual bool CheckFormFields();
  virtual bool CheckFormField(TPdfBaseObject* field) { return true; }
  virtual bool CheckEmbeddedFiles();
  virtual bool CheckObjects();
  virtual bool CheckFileHeader();
  virtual bool CheckFileTrailer();
  virtual bool CheckOutputIntent();
  virtual bool CheckXObject(TPdfStream* stream);
  virtual bool CheckExtGState(TPdfDictionary* extGState);
  virtual bool CheckRenderingIntent(const std::string& intent);

 protected:
  // Sends a status text.
  void Status(const std::string& text);
  // Offers a finding: the handler's answer (True without one); FErrorCode takes the code as left.
  bool Report(int32_t errorCode);
  // Sets the code without asking (a failure that cannot be fixed); kept as a finding of the document.
  bool Fail(int32_t errorCode);
  // A finding of the PDF/A rules at a page (-1: the document) naming subject: in fix mode, offered to
  // OnValidate and, when the answer is yes and there is a repair, repaired; otherwise it stands. Kept in
  // Findings either way. True when it was repaired.
  bool Offer(int32_t errorCode, int32_t page, std::string subject, const std::function<bool()>& repair = {});
  bool Progress(int32_t position, int32_t max);
  // The document states a PDF/A level.
  bool IsPdfALevel();
  // The catalog the checks read and repair: the document's own copy.
  TPdfDictionary& Catalog();
  void MarkCatalogModified();
  // The device family an image's colours are in joins FDeviceColorSpaces; false (541) when its colour
  // space is not one.
  bool NoteImageColours(TPdfStream& image);
  // The same for what carries its colour space in /ColorSpace (an image, a shading).
  bool NoteColours(TPdfDictionary& owner);

  TPdfDocument* FDocument;
  TCheckMode FMode = cmValidate;
  int32_t FErrorCode = kConfUnknownError;
  TDeviceColorSpaces FDeviceColorSpaces;
  std::vector<TConformanceFinding> FFindings;

 private:
  // Runs a check, turning an error of the general class into OnError and a failure.
  template <class F>
  bool Guarded(F&& run);
  void AddDeviceColorSpace(std::string_view name);
  void CollectResourceColorSpaces(TPdfDictionary& resources);
};

class TPdfSyntaxConformance : public TCustomPdfConformance {
 public:
  using TCustomPdfConformance::TCustomPdfConformance;
  bool CheckDocument() override;
  // Pages are not checked by the syntax and PDF/A classes.
  bool CheckPages() override { return true; }
};

class TPdfAConformance : public TPdfSyntaxConformance {
 public:
  using TPdfSyntaxConformance::TPdfSyntaxConformance;
  bool IsApplicable() override;
  bool CheckDocument() override;
  // Under a PDF/A-1 level: the annotations, actions, fonts and transparency of every page.
  bool CheckPages() override;
  // Under a PDF/A-1 level, the rules of objects on every object reachable from the trailer (see
  // CheckObjectRules); otherwise the object limits.
  bool CheckObjects() override;
  // A finding names the first page that paints in the colour space the intent does not cover.
  bool CheckOutputIntent() override;
  // Under a PDF/A-1 level the structure of the whole file as its bytes give it (FileStructure.h): the
  // header, objects, streams, cross-reference tables, trailers and the end; CheckFileTrailer then has
  // nothing left to judge.
  bool CheckFileHeader() override;
  bool CheckFileTrailer() override;

 private:
  // The PDF/A-1 rules of the document as a whole (PdfARules.cpp).
  bool IsPdfA1Level();
  bool CheckMetadata();
  // The output intent of a PDF/A-1 file: present where device colours are used, one profile for all
  // intents, a printer or display profile of version 2, of the family the device colours are in.
  bool CheckPdfA1OutputIntent();
  // The output intent the inputs of a join brought for every page that paints in CMYK, when they all
  // brought the same CMYK profile fit for an output intent; nullptr otherwise.
  const TPdfAIntentSource* SharedCmykIntent() const;
  bool CheckForm();
  // The widget annotations of the pages' /Annots, each once, with the page of each.
  std::vector<std::pair<TPdfDictionary*, int32_t>> PageWidgets();
  // Whether the PDF/A-1 output intent's profile is an RGB one (read once per check).
  bool OutputIntentIsRgb();
  bool CheckDocumentActions();
  bool CheckAction(TPdfDictionary& owner, const char* key, int32_t page);
  bool CheckAnnotationsOf(TPdfDictionary& page, int32_t index);
  // The appearance dictionary of an annotation: /N and no other key, a dictionary of states for a
  // button, a stream for anything else.
  bool CheckAppearanceOf(TPdfDictionary& annotation, int32_t page, const std::string& subtype);
  // One walk over every object reachable from the trailer, each once, whatever path leads there:
  // transparency (soft masks, constant alpha, blend modes, transparency groups), transfer functions,
  // LZW, image keys PDF/A-1 does not allow, PostScript, actions that run code or reach outside,
  // additional actions, embedded and associated files, ICC profiles, the map and CID set of embedded
  // CID fonts, and the limits of numbers, names and arrays. The objects of each page are walked first
  // and name that page. In fix mode what can go goes (LZW becomes Flate, interpolation, actions,
  // additional actions and files are removed) and a CID font gets what it lacks where its TrueType
  // program tells; what stays keeps the file from conforming.
  bool CheckObjectRules();
  // Takes out what still refers to the annotations the pages lost.
  void DropReferencesToRemovedAnnotations();

  int32_t FFirstRgbPage = -1, FFirstCmykPage = -1;
  int8_t FIntentRgb = -1;  // OutputIntentIsRgb: -1 not read yet
  // The pages that paint in CMYK, by operators, colour spaces or pictures.
  std::vector<int32_t> FCmykPages;
  // What the last CheckPages saw drawn (XObjects, patterns and states called, annotation appearances):
  // the object rules read the content of the forms beyond these.
  std::unordered_set<const TPdfBaseObject*> FDrawn;
  // The annotations taken out of the pages' /Annots by the last fix, and the items that held them there
  // (an annotation itself, or a reference to it), kept until the clean-up has compared the addresses:
  // an annotation freed before would leave its address to another object, which would be cut off.
  std::vector<const TPdfBaseObject*> FRemovedAnnotations;
  std::vector<std::unique_ptr<TPdfBaseObject>> FRemovedItems;
};
