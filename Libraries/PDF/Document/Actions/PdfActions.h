// The in-memory form of PDF actions: one class per action type, the /Next chain, the names of the action
// types and of the named actions, a one-line German description of each action (HintText), and the
// few effects an action has here.
//
// Nothing a document says runs by itself. Effects go through a TPdfActionEnvironment: URIs only through
// the platform object's untrusted-URI opener (http, https, mailto), JavaScript only to the debug trace,
// and launching files, playing sounds and opening media only when the environment allows it, which
// the default one does not.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfDestinations.h"

class TPdfOptionalContentItem;

// atUnknownAction: the annotation types already use the name atUnknown.
enum TPdfActionType : uint8_t {
  atUnknownAction,
  atGoTo,
  atGoToR,
  atGoToE,
  atLaunch,
  atThread,
  atURI,
  atSound,
  atMovie,
  atHide,
  atNamed,
  atSubmitForm,
  atResetForm,
  atImportData,
  atJavaScript,
  atSetOCGState,
  atRendition,
  atTrans,
  atGoTo3DView,
  atRichMediaExecute
};

enum TPdfNamedActionType : uint8_t {
  naUnknown,
  naFirstPage,
  naPreviousPage,
  naNextPage,
  naLastPage,
  naGotoPage,
  naGoBack,
  naGoForward,
  naQuit,
  naFullScreen,
  naGeneralInfo,
  naSecurityInfo,
  naRotateCW,
  naRotateCCW,
  naShowHideToolBar,
  naShowHideBookmarks,
  naFind,
  naPrint,
  naPrintDialog,
  naPrintPreview,
  naClose,
  naShowHideAttachments,
  naImportFDF,
  naExportFDF,
  naResetFDF,
  naScan,
  naSaveAs,
  naImportImage,
  naFontsInfo,
  naSelectAll,
  naCropPages,
  naDeletePages,
  naNewBookmark,
  naFitWidth,
  naFitHeight,
  naFitPage,
  naZoomTo,
  naAcroSrchQuery,
  naAbout,
  naHelpContents,
  naHomepage,
  naSupportpage,
  naEmail
};

enum TPdfLaunchOperation : uint8_t { loOpen, loPrint };
enum TOCGStateAction : uint8_t { saON, saOFF, saToggle };
enum TFieldMethod : uint8_t { fmInclude, fmExclude };
enum TSubmitMethod : uint8_t { smPOST, smGET };
enum TFormsExportFormat : uint8_t { fefFDF, fefHTML, fefXFDF, fefPDF };
enum TSoundEncoding : uint8_t { seRaw, seSigned, semuLaw, seALaw };
enum TPdfRenditionType : uint8_t { rtMedia, rtSelector };
enum TPdfRenditionOperation : uint8_t { roPlayDefault, roStop, roPause, roResume, roPlayResume };

inline constexpr const char* kMimeTypeNotFound = "MimeType not found: %s";

// The action type of an /S name, ignoring case; atUnknownAction when none fits ("??" included).
TPdfActionType ActionTypeByName(std::string_view name);
// The /S name of a type ("??" for atUnknownAction).
std::string_view ActionTypeName(TPdfActionType type);
// The named action of an /N name, ignoring case; naUnknown for the empty name and unknown names.
TPdfNamedActionType NamedActionTypeByName(std::string_view name);
std::string_view NamedActionName(TPdfNamedActionType type);
// The description of a named action; "??" for naUnknown.
std::string NamedActionHintText(TPdfNamedActionType type);

// What running an action may do outside the document. The switches are off unless a caller turns them
// on; tests replace the virtual operations with a recording fake.
class TPdfActionEnvironment {
 public:
  virtual ~TPdfActionEnvironment() = default;

  bool AllowLaunch = false;     // Launch actions hand their file to the desktop
  bool AllowSound = false;      // sounds and wave renditions are played
  bool AllowRendition = false;  // other renditions are written to a private temporary file and opened

  virtual bool FileExists(const std::string& fileName);
  // Hands the file to the desktop's opener ("open"); "print" has no desktop verb here and does nothing.
  virtual void ShellExecute(const std::string& fileName, const std::string& verb,
                            const std::string& parameters, const std::string& directory);
  virtual bool PlaySoundMem(std::span<const uint8_t> data, uint32_t flags);
  // The extension registered for the MIME type, with its dot; empty when none is.
  virtual std::string FileExtForMimeType(const std::string& mimeType);
  // Writes the data to a new private temporary file with the extension and opens it.
  virtual void OpenMedia(std::span<const uint8_t> data, const std::string& extension);
  // Through the PDF platform object, which opens http, https and mailto only.
  virtual void LaunchURI(const std::string& uri);
  virtual void DebugPrint(const std::string& text);
};

// The environment actions use when their caller gives none: every switch off.
TPdfActionEnvironment& DefaultActionEnvironment();

class TPdfCustomAction;

// Actions owned by the list; entries may be empty (a /Next element that gave no action).
class TPdfActionList {
 public:
  int32_t Add(std::unique_ptr<TPdfCustomAction> action);
  // Raises EListError outside the list.
  TPdfCustomAction* GetAction(int32_t index) const;
  int32_t Count() const { return int32_t(list_.size()); }
  void Clear() { list_.clear(); }
  // Deep copy: a new action of the same class for each action of the source.
  void Assign(const TPdfActionList& source);

 private:
  std::vector<std::unique_ptr<TPdfCustomAction>> list_;
};

class TPdfCustomAction {
 public:
  explicit TPdfCustomAction(TPdfActionType type) : FActionType(type) {}
  virtual ~TPdfCustomAction() = default;
  TPdfCustomAction(const TPdfCustomAction&) = delete;
  TPdfCustomAction& operator=(const TPdfCustomAction&) = delete;

  TPdfActionType ActionType() const { return FActionType; }
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t value) { FObjectID = value; }
  TPdfActionList& Next() { return FNext; }
  const TPdfActionList& Next() const { return FNext; }

  // The action's own description, then each action of Next on a line of its own.
  std::string HintText() const;
  // The action's own effect (not its chain).
  void Execute(TPdfActionEnvironment& environment) { DoExecute(environment); }
  void Execute() { DoExecute(DefaultActionEnvironment()); }
  // Copies the type, the object number and a deep copy of Next, then the fields of the same class.
  void Assign(const TPdfCustomAction& source);

 protected:
  virtual void DoExecute(TPdfActionEnvironment& environment) {}
  virtual std::string Description() const { return {}; }
  virtual void DoAssign(const TPdfCustomAction& source) {}

 private:
  TPdfActionList FNext;
  TPdfActionType FActionType;
  int32_t FObjectID = -1;
};

// A new action of the type's class; nullptr for atUnknownAction.
std::unique_ptr<TPdfCustomAction> CreateActionOfType(TPdfActionType type);

class TPdfCustomDestinationAction : public TPdfCustomAction {
 public:
  using TPdfCustomAction::TPdfCustomAction;
  TPdfDestination& Destination() { return FDestination; }
  const TPdfDestination& Destination() const { return FDestination; }

 protected:
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;

 private:
  TPdfDestination FDestination;
};

class TPdfGotoAction : public TPdfCustomDestinationAction {
 public:
  TPdfGotoAction() : TPdfCustomDestinationAction(atGoTo) {}
};

class TPdfGotoRemoteAction : public TPdfCustomDestinationAction {
 public:
  TPdfGotoRemoteAction() : TPdfCustomDestinationAction(atGoToR) {}
  std::string FileName;
  bool NewWindow = false;

 protected:
  explicit TPdfGotoRemoteAction(TPdfActionType type) : TPdfCustomDestinationAction(type) {}
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfGotoEmbeddedAction : public TPdfGotoRemoteAction {
 public:
  TPdfGotoEmbeddedAction() : TPdfGotoRemoteAction(atGoToE) {}
  int32_t FileSpecID = -1;

 protected:
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfLaunchAction : public TPdfCustomAction {
 public:
  TPdfLaunchAction() : TPdfCustomAction(atLaunch) {}
  std::string FileName;
  std::string Directory;
  TPdfLaunchOperation Operation = loOpen;
  std::string Parameters;

 protected:
  void DoExecute(TPdfActionEnvironment& environment) override;
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfThreadAction : public TPdfCustomAction {
 public:
  TPdfThreadAction() : TPdfCustomAction(atThread) {}
  std::string FileName;

 protected:
  std::string Description() const override { return "Artikel lesen"; }
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfURIAction : public TPdfCustomAction {
 public:
  TPdfURIAction() : TPdfCustomAction(atURI) {}
  std::string URI;

 protected:
  void DoExecute(TPdfActionEnvironment& environment) override { environment.LaunchURI(URI); }
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

struct TOCGStateItem {
  TOCGStateAction Action = saON;
  std::string Name;
  TPdfOptionalContentItem* OCGItem = nullptr;  // not owned
};

class TPdfSetOCGAction : public TPdfCustomAction {
 public:
  TPdfSetOCGAction() : TPdfCustomAction(atSetOCGState) {}
  std::vector<TOCGStateItem> States;
  bool PreserveRB = false;

 protected:
  std::string Description() const override { return "Ebene(n) ein-/ausschalten"; }
  void DoAssign(const TPdfCustomAction& source) override;
};

struct TPdfSound {
  int32_t SamplesPerSecond = 0;
  int32_t Channels = 1;
  int32_t BitsPerSample = 8;
  TSoundEncoding Encoding = seRaw;
  void Assign(const TPdfSound& source) { *this = source; }
};

class TPdfSoundAction : public TPdfCustomAction {
 public:
  TPdfSoundAction() : TPdfCustomAction(atSound) {}
  TPdfSound& Sound() { return FSound; }
  std::vector<uint8_t>& DataStream() { return FDataStream; }
  const std::vector<uint8_t>& DataStream() const { return FDataStream; }
  double Volume = 1.0;
  bool Synchronous = false;
  bool RepeatSound = false;
  bool Mix = false;

  // The flags the sound is played with: memory, asynchronous unless Synchronous, loop, no-stop.
  uint32_t PlayFlags() const;

 protected:
  void DoExecute(TPdfActionEnvironment& environment) override;
  std::string Description() const override { return "Ton abspielen"; }
  void DoAssign(const TPdfCustomAction& source) override;

 private:
  TPdfSound FSound;
  std::vector<uint8_t> FDataStream;
};

class TPdfMovieAction : public TPdfCustomAction {
 public:
  TPdfMovieAction() : TPdfCustomAction(atMovie) {}

 protected:
  std::string Description() const override { return "Film abspielen"; }
};

class TPdfHideAnnotAction : public TPdfCustomAction {
 public:
  TPdfHideAnnotAction() : TPdfCustomAction(atHide) {}
  bool Hide = true;
  // Target name (a field name, or the object number of a referenced annotation) to its object.
  std::map<std::string, TPdfBaseObject*>& Annots() { return FAnnots; }

 protected:
  std::string Description() const override { return "Anmerkung ein-/ausblenden"; }
  void DoAssign(const TPdfCustomAction& source) override;

 private:
  std::map<std::string, TPdfBaseObject*> FAnnots;
};

class TPdfNamedAction : public TPdfCustomAction {
 public:
  TPdfNamedAction() : TPdfCustomAction(atNamed) {}
  std::string NamedAction;
  TPdfNamedActionType NamedActionType() const { return NamedActionTypeByName(NamedAction); }
  void SetNamedActionType(TPdfNamedActionType value) { NamedAction = std::string(NamedActionName(value)); }

 protected:
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfSubmitFormAction : public TPdfCustomAction {
 public:
  TPdfSubmitFormAction() : TPdfCustomAction(atSubmitForm) {}
  std::string URI;
  std::vector<std::string> Fields;
  TFieldMethod FieldMethod = fmExclude;
  TSubmitMethod SubmitMethod = smPOST;
  bool IncludeNoValueFields = true;
  bool SubmitCoordinates = false;
  bool IncludeAppendSaves = false;
  bool IncludeAnnotations = false;
  bool CanonicalFormat = false;
  TFormsExportFormat ExportFormat = fefFDF;
  bool ExclNonUserAnnots = false;
  bool ExclFKey = false;
  bool EmbedForm = false;

 protected:
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfResetFormAction : public TPdfCustomAction {
 public:
  TPdfResetFormAction() : TPdfCustomAction(atResetForm) {}
  std::vector<std::string> Fields;
  TFieldMethod FieldMethod = fmExclude;

 protected:
  std::string Description() const override { return "Formulardaten zurücksetzen"; }
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfImportDataAction : public TPdfCustomAction {
 public:
  TPdfImportDataAction() : TPdfCustomAction(atImportData) {}
  std::string FileName;

 protected:
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfJavaScriptAction : public TPdfCustomAction {
 public:
  TPdfJavaScriptAction() : TPdfCustomAction(atJavaScript) {}
  std::string JavaScript;

 protected:
  // The script is never run: it goes to the debug trace.
  void DoExecute(TPdfActionEnvironment& environment) override;
  std::string Description() const override;
  void DoAssign(const TPdfCustomAction& source) override;
};

class TPdfRendition {
 public:
  std::string MimeType;
  std::string MediaClipName;
  TPdfRenditionType RenditionType = rtMedia;
  std::string Name;
  // The media data; nullptr when the rendition carries none.
  std::unique_ptr<std::vector<uint8_t>> DataStream;

  // Copies MimeType, MediaClipName and the data (not RenditionType and Name).
  void Assign(const TPdfRendition& source);
};

class TPdfRenditionAction : public TPdfCustomAction {
 public:
  TPdfRenditionAction() : TPdfCustomAction(atRendition) {}
  TPdfRenditionOperation Operation = roPlayDefault;
  TPdfRendition& Rendition() { return FRendition; }
  std::string JavaScript;

 protected:
  void DoExecute(TPdfActionEnvironment& environment) override;
  std::string Description() const override { return "Rendition"; }
  void DoAssign(const TPdfCustomAction& source) override;

 private:
  TPdfRendition FRendition;
};

class TPdfTransitionAction : public TPdfCustomAction {
 public:
  TPdfTransitionAction() : TPdfCustomAction(atTrans) {}

 protected:
  std::string Description() const override { return "Seitenübergang"; }
};

class TPdfGoto3DViewAction : public TPdfCustomAction {
 public:
  TPdfGoto3DViewAction() : TPdfCustomAction(atGoTo3DView) {}

 protected:
  std::string Description() const override { return "In 3D-Ansicht wechseln"; }
};

class TPdfRichMediaExecuteAction : public TPdfCustomAction {
 public:
  TPdfRichMediaExecuteAction() : TPdfCustomAction(atRichMediaExecute) {}

 protected:
  std::string Description() const override { return "Multimedia abspielen"; }
};
