// Checks a document against the PDF syntax rules and the PDF/A rules this library cares about, and
// repairs what can be repaired. Every save runs Fix of a TPdfSyntaxConformance, or in PDF/A-1 mode of a
// TPdfAConformance: catalog entries of the wrong type go, the metadata stream's dictionary is completed,
// and for PDF/A encryption, JavaScript, embedded files and optional content are removed and a file ID is
// made. Validate runs every check and gives the first violation as an error code (ErrorMessage names
// it).
//
// Hostile input: the object walk keeps an explicit stack and visits each object once, so cycles and deep
// nesting cost memory in proportion and never the thread's stack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Common/Object.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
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
  kConfNoMediaBox = 550
};

// The text of an error code; empty for a code without one.
std::string ConformanceErrorMessage(int32_t errorCode);

class TCustomPdfConformance : public TObject {
 public:
  explicit TCustomPdfConformance(TPdfDocument* document);
  ~TCustomPdfConformance() override = default;

  // Every check; the first violation's code, 0 when all passed, -1 for an error without a code.
  virtual int32_t Validate();
  // Repairs what the checks find (every finding is offered to OnValidate first); True when all passed.
  virtual bool Fix();

  int32_t ErrorCode() const { return FErrorCode; }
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
  // Sets the code without asking (a failure that cannot be fixed).
  bool Fail(int32_t errorCode);
  bool Progress(int32_t position, int32_t max);
  // The document states a PDF/A level.
  bool IsPdfALevel();
  // The catalog the checks read and repair: the document's own copy.
  TPdfDictionary& Catalog();
  void MarkCatalogModified();

  TPdfDocument* FDocument;
  TCheckMode FMode = cmValidate;
  int32_t FErrorCode = kConfUnknownError;
  TDeviceColorSpaces FDeviceColorSpaces;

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
};
