/*
 * Describes, copies and runs the action objects, and maps type and action names to enum values
 * through two tables. HintText asks each action in the chain for its Description. Assign copies
 * the shared fields and Next, then leaves the class's own fields to DoAssign. DoExecute reaches
 * the outside only through the environment it is given, and a class that doesn't override it does
 * nothing when run. The Allow switches are tested in DoExecute, before the environment's operation
 * is called, so a new action with an effect must test its own switch.
 */
#include "Libraries/PDF/Document/Actions/PdfActions.h"

#include <cmath>
#include <filesystem>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Platform/MimeDatabase.h"
#include "Platform/SystemPlatform.h"

namespace {

// Indexed by TPdfActionType, so the rows must stay in enum order: atURI is 6 and row 6 is "URI".
// Row 0 stands for atUnknownAction and is also the fallback for values outside the table.
constexpr std::string_view kActionTypeNames[] = {
    "??",         "GoTo",        "GoToR",     "GoToE", "Launch",     "Thread",          "URI",
    "Sound",      "Movie",       "Hide",      "Named", "SubmitForm", "ResetForm",       "ImportData",
    "JavaScript", "SetOCGState", "Rendition", "Trans", "GoTo3DView", "RichMediaExecute"};

// One row per TPdfNamedActionType value; the row's position in the table is the enum value.
struct TNamedActionRow {
  std::string_view Name;
  // Shown to the user as it stands, except in row 0, where it is a format text with a %s for the
  // unknown name.
  const char* Description;
};

// Must keep the order of TPdfNamedActionType, since lookups cast the row index to the enum and
// back. A row inserted here without its enum value at the same place shifts the meaning of the
// rows after it.
constexpr TNamedActionRow kNamedActions[] = {
    {"", "Unbekannte Aktion '%s'"},
    {"FirstPage", "Sprung zur ersten Seite"},
    {"PrevPage", "Sprung zur vorherigen Seite"},
    {"NextPage", "Sprung zur nächsten Seite"},
    {"LastPage", "Sprung zur letzten Seite"},
    {"GotoPage", "Seitendialog"},
    {"GoBack", "Zurück"},
    {"GoForward", "Vorwärts"},
    {"Quit", "Beenden"},
    {"FullScreen", "Vollbildmodus"},
    {"GeneralInfo", "Dokumenteigenschaften"},
    {"SecurityInfo", "Sicherheitsinformationen"},
    {"WebBuy:RotateCW", "Seite drehen 90° im Uhrzeigersinn"},
    {"WebBuy:RotateCCW", "Seite drehen 90° gegen Uhrzeigersinn"},
    {"ShowHideToolBar", "Werkzeugleiste ein-/ausblenden"},
    {"ShowHideBookmarks", "Lesezeichen ein-/ausblenden"},
    {"Find", "Textsuche"},
    {"Print", "Drucken"},
    {"PrintDialog", "Druckdialog"},
    {"PrintPreview", "Druckvorschau"},
    {"Close", "Programm beenden"},
    {"ShowHideAttachments", "Dateianhänge ein-/ausblenden"},
    {"Acroform:ImportFDF", "Formulardaten importieren"},
    {"Acroform:ExportFDF", "Formulardaten exportieren"},
    {"Acroform:ResetFDF", "Formulardaten zurücksetzen"},
    {"Scan", "Neue Seite vom Scanner"},
    {"SaveAs", "Speichern unter"},
    {"ImportImage", "Bild importieren"},
    {"FontsInfo", "Schriftinformationen"},
    {"SelectAll", "Alles markieren"},
    {"CropPages", "Beschnittwerkzeug"},
    {"DeletePages", "Seiten löschen"},
    {"NewBookmark", "Lesezeichen hinzufügen"},
    {"FitWidth", "Zoom: Seitenbreite"},
    {"FitHeight", "Zoom: Seitenhöhe"},
    {"FitPage", "Zoom: Ganze Seite"},
    {"ZoomTo", "Zoom-Dialog"},
    {"AcroSrch:Query", "Textsuche"},
    {"About", "Info-Dialog"},
    {"HelpCatalog", "Hilfe aufrufen"},
    {"Weblink:Home", "Homepage aufrufen"},
    {"Weblink:Support", "Supportseite aufrufen"},
    {"EMail", "EMail Dialog"},
};

// Cuts at the last slash or backslash, whichever comes later, because paths in a document may use
// either on any platform: "C:\docs/a.pdf" gives "a.pdf". A path without a separator comes back
// whole, one ending in a separator gives an empty string.
std::string FileNameOnly(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "PDF-Dokument öffnen" for a .pdf file, else "Externe Datei ausführen".
std::string OpenFileText(const std::string& fileName, const std::string& shown) {
  // The folders are cut off first because std::filesystem doesn't treat a backslash as a separator
  // on every platform. The extension includes its dot, and a file named just ".pdf" has none, so
  // it counts as an external file.
  const std::string extension = std::filesystem::path(FileNameOnly(fileName)).extension().string();
  return FormatMessageText(
      SameTextAscii(extension, ".pdf") ? "PDF-Dokument öffnen: '%s'" : "Externe Datei ausführen: '%s'",
      {shown});
}

// Line breaks of a script as CR LF (CR LF, a lone CR and a lone LF alike).
std::string WithCrLf(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Steps over the LF of a CR LF pair so that the pair gives one break, not two. "a\r\nb\rc"
      // becomes "a\r\nb\r\nc", while LF followed by CR counts as two breaks.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      result += "\r\n";
    } else {
      result += text[i];
    }
  }
  return result;
}

// Gives the source as a T, or nullptr when it is neither a T nor derived from T. DoAssign then
// leaves its fields alone, so assigning from an unrelated class copies only what the base class
// holds.
template <class T>
const T* SameClass(const TPdfCustomAction& source) {
  return dynamic_cast<const T*>(&source);
}

}  // namespace

TPdfActionType ActionTypeByName(std::string_view name) {
  for (size_t i = 1; i < std::size(kActionTypeNames); ++i)
    if (SameTextAscii(kActionTypeNames[i], name)) return TPdfActionType(i);
  return atUnknownAction;
}

std::string_view ActionTypeName(TPdfActionType type) {
  // The size check covers values cast from outside the enum's range, which would otherwise read
  // past the table.
  return size_t(type) < std::size(kActionTypeNames) ? kActionTypeNames[type] : kActionTypeNames[0];
}

TPdfNamedActionType NamedActionTypeByName(std::string_view name) {
  // Row 0 has an empty name and the loop skips it, so an empty name ends up as naUnknown in either
  // case; this only answers early.
  if (name.empty()) return naUnknown;
  for (size_t i = 1; i < std::size(kNamedActions); ++i)
    if (SameTextAscii(kNamedActions[i].Name, name)) return TPdfNamedActionType(i);
  return naUnknown;
}

std::string_view NamedActionName(TPdfNamedActionType type) {
  // Gives an empty name for naUnknown, from row 0, as well as for values outside the table.
  // SetNamedActionType(naUnknown) therefore clears the stored name.
  return size_t(type) < std::size(kNamedActions) ? kNamedActions[type].Name : std::string_view();
}

std::string NamedActionHintText(TPdfNamedActionType type) {
  // Row 0 is kept out because its text still holds an unfilled %s; TPdfNamedAction::Description
  // fills that one in itself.
  if (type == naUnknown || size_t(type) >= std::size(kNamedActions)) return "??";
  return kNamedActions[type].Description;
}

// Environment

bool TPdfActionEnvironment::FileExists(const std::string& fileName) {
  // With an error code, a missing or unreadable path gives false instead of an exception. Folders
  // give false too, as only regular files count.
  std::error_code error;
  return std::filesystem::is_regular_file(fileName, error);
}

void TPdfActionEnvironment::ShellExecute(const std::string& fileName, const std::string& verb,
                                         const std::string& parameters, const std::string& directory) {
  if (verb == "open") GetSystemPlatform().OpenURI(fileName);
}

bool TPdfActionEnvironment::PlaySoundMem(std::span<const uint8_t> data, uint32_t flags) {
  return GetSystemPlatform().PlaySoundMem(data.data(), data.size(), flags);
}

std::string TPdfActionEnvironment::FileExtForMimeType(const std::string& mimeType) {
  return ExtensionForMimeType(mimeType);
}

void TPdfActionEnvironment::OpenMedia(std::span<const uint8_t> data, const std::string& extension) {
  // A new file of our own in the private temporary folder, never a fixed name that could be replaced.
  TTempFileManager temp;
  // The file has to outlive this function, since the program that opens it may read it only after
  // the call has returned.
  temp.SetDeleteFilesOnDestroy(false);
  const std::filesystem::path created = temp.CreateTempFile();
  if (created.empty()) return;
  std::filesystem::path target = created;
  // Appends the extension without a separator and keeps the created name whole: "x" with ".mp4"
  // becomes "x.mp4".
  target += extension;
  // The file takes the name with its extension only while that name is free; the empty file whose name
  // it extends goes either way.
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.NoReplace = true;
  // Read and write for the owner only.
  options.NewFileMode = 0600;
  bool written = false;
  // A failed write that raises leaves written false, so the placeholder is still removed below and
  // nothing is opened.
  try {
    written = WriteFileAtomically(
        target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
  } catch (const Exception&) {
  }
  std::error_code error;
  // The error code form doesn't throw, so a placeholder that can't be removed doesn't stop the
  // media from being opened.
  std::filesystem::remove(created, error);
  if (written) GetSystemPlatform().OpenURI(target.string());
}

void TPdfActionEnvironment::LaunchURI(const std::string& uri) {
  GetPdfPlatform().LaunchURI(uri);
}

void TPdfActionEnvironment::DebugPrint(const std::string& text) {
  GetPdfPlatform().DebugPrint(text);
}

// One environment shared by the whole process and built on first use. A switch turned on here
// applies to each caller that runs actions without an environment of its own.
TPdfActionEnvironment& DefaultActionEnvironment() {
  static TPdfActionEnvironment environment;
  return environment;
}

// List

int32_t TPdfActionList::Add(std::unique_ptr<TPdfCustomAction> action) {
  // Takes ownership, and an empty pointer is stored as an entry like any other.
  list_.push_back(std::move(action));
  return int32_t(list_.size()) - 1;
}

// Valid indexes run from 0 to Count() - 1. The result can still be nullptr for an empty entry, so
// callers must check it. The list keeps ownership.
TPdfCustomAction* TPdfActionList::GetAction(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return list_[size_t(index)].get();
}

void TPdfActionList::Assign(const TPdfActionList& source) {
  // Must come before Clear, which would otherwise destroy the very actions to be copied.
  if (&source == this) return;
  Clear();
  for (const auto& action : source.list_) {
    // Empty entries and types without a class are left out, so indexes can shift: a source of A,
    // empty, B becomes A, B.
    if (!action) continue;
    std::unique_ptr<TPdfCustomAction> copy = CreateActionOfType(action->ActionType());
    if (!copy) continue;
    // Copies the action's own Next as well, so the recursion takes over the whole tree below each
    // entry.
    copy->Assign(*action);
    Add(std::move(copy));
  }
}

// Base

std::string TPdfCustomAction::HintText() const {
  std::string text = Description();
  for (int32_t i = 0; i < FNext.Count(); ++i) {
    // Recursive: the text of next already holds its own chain. "A" followed by "B", which itself
    // leads to "C", gives three lines in the order A, B, C. Empty entries add no line.
    if (const TPdfCustomAction* next = FNext.GetAction(i))
      text = TrimBlanks(text) + "\r\n" + next->HintText();
  }
  return TrimBlanks(text);
}

// The shared fields come first, then DoAssign for those of the class. Existing Next entries are
// replaced, not added to. In a list copy the target comes from CreateActionOfType with the
// source's type, so the class matches and all that DoAssign handles is taken over.
void TPdfCustomAction::Assign(const TPdfCustomAction& source) {
  if (&source == this) return;
  FActionType = source.FActionType;
  FObjectID = source.FObjectID;
  FNext.Assign(source.FNext);
  DoAssign(source);
}

// Must have a case for each type that can be copied: TPdfActionList::Assign drops an action
// silently when this gives nullptr. Each class passes the same type to its base constructor, so
// ActionType() of the result equals the argument.
std::unique_ptr<TPdfCustomAction> CreateActionOfType(TPdfActionType type) {
  switch (type) {
    case atGoTo:
      return std::make_unique<TPdfGotoAction>();
    case atGoToR:
      return std::make_unique<TPdfGotoRemoteAction>();
    case atGoToE:
      return std::make_unique<TPdfGotoEmbeddedAction>();
    case atLaunch:
      return std::make_unique<TPdfLaunchAction>();
    case atThread:
      return std::make_unique<TPdfThreadAction>();
    case atURI:
      return std::make_unique<TPdfURIAction>();
    case atSound:
      return std::make_unique<TPdfSoundAction>();
    case atMovie:
      return std::make_unique<TPdfMovieAction>();
    case atHide:
      return std::make_unique<TPdfHideAnnotAction>();
    case atNamed:
      return std::make_unique<TPdfNamedAction>();
    case atSubmitForm:
      return std::make_unique<TPdfSubmitFormAction>();
    case atResetForm:
      return std::make_unique<TPdfResetFormAction>();
    case atImportData:
      return std::make_unique<TPdfImportDataAction>();
    case atJavaScript:
      return std::make_unique<TPdfJavaScriptAction>();
    case atSetOCGState:
      return std::make_unique<TPdfSetOCGAction>();
    case atRendition:
      return std::make_unique<TPdfRenditionAction>();
    case atTrans:
      return std::make_unique<TPdfTransitionAction>();
    case atGoTo3DView:
      return std::make_unique<TPdfGoto3DViewAction>();
    case atRichMediaExecute:
      return std::make_unique<TPdfRichMediaExecuteAction>();
    default:
      return nullptr;
  }
}

// Destination actions

std::string TPdfCustomDestinationAction::Description() const {
  // A PageNo of -1 means that no page is known, so the text names none. Other values are shown as
  // stored, without an offset.
  std::string text = FDestination.PageNo == -1
                         ? std::string("Sprung zu einer Seite")
                         : FormatMessageText("Sprung zu Seite %d", {IntToStr(FDestination.PageNo)});
  switch (FDestination.Location) {
    case dtFit:
      return text + "; Zoom: Ganze Seite";
    case dtFitH:
      return text + "; Zoom: Seitenbreite";
    case dtFitV:
      return text + "; Zoom: Seitenhöhe";
    default:
      // A factor of 0 means no zoom is given and adds nothing. Otherwise it is shown as a rounded
      // percentage: 1.5 gives "150%" and 0.756 gives "76%". The fit locations above return before
      // this, so their factor is not shown.
      if (FDestination.ZoomFactor != 0)
        text += "; Zoom: " + IntToStr(int64_t(std::llround(double(FDestination.ZoomFactor) * 100))) + "%";
      return text;
  }
}

void TPdfCustomDestinationAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfCustomDestinationAction>(source)) FDestination = from->FDestination;
}

std::string TPdfGotoRemoteAction::Description() const {
  // Shows the path in full, unlike a launch action, which shows only the file name.
  return OpenFileText(FileName, FileName);
}

void TPdfGotoRemoteAction::DoAssign(const TPdfCustomAction& source) {
  // The base class copies the destination first. Each level copies just its own fields, so leaving
  // out this call would lose the destination.
  TPdfCustomDestinationAction::DoAssign(source);
  if (auto* from = SameClass<TPdfGotoRemoteAction>(source)) {
    FileName = from->FileName;
    NewWindow = from->NewWindow;
  }
}

std::string TPdfGotoEmbeddedAction::Description() const {
  return FormatMessageText("Eingebettete Datei ausführen: '%s'", {FileName});
}

void TPdfGotoEmbeddedAction::DoAssign(const TPdfCustomAction& source) {
  TPdfGotoRemoteAction::DoAssign(source);
  if (auto* from = SameClass<TPdfGotoEmbeddedAction>(source)) FileSpecID = from->FileSpecID;
}

// Other actions

void TPdfLaunchAction::DoExecute(TPdfActionEnvironment& environment) {
  // The switch is tested first, so with launching off the file system isn't even asked about a
  // path from the document. The existence check goes through the environment, so a replacement
  // environment can answer it.
  if (!environment.AllowLaunch || FileName.empty() || !environment.FileExists(FileName)) return;
  environment.ShellExecute(FileName, Operation == loPrint ? "print" : "open", Parameters, Directory);
}

std::string TPdfLaunchAction::Description() const {
  return OpenFileText(FileName, FileNameOnly(FileName));
}

void TPdfLaunchAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfLaunchAction>(source)) {
    FileName = from->FileName;
    Directory = from->Directory;
    Operation = from->Operation;
    Parameters = from->Parameters;
  }
}

void TPdfThreadAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfThreadAction>(source)) FileName = from->FileName;
}

std::string TPdfURIAction::Description() const {
  return FormatMessageText("Hyperlink: '%s'", {URI});
}

void TPdfURIAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfURIAction>(source)) URI = from->URI;
}

void TPdfSetOCGAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfSetOCGAction>(source)) {
    // Copies the OCGItem pointers as they are. Both actions then refer to the same items, which
    // neither owns, so the items must outlive both.
    States = from->States;
    PreserveRB = from->PreserveRB;
  }
}

uint32_t TPdfSoundAction::PlayFlags() const {
  // With the defaults this is SND_MEMORY and SND_ASYNC. RepeatSound adds SND_LOOP, and Mix adds
  // SND_NOSTOP, which keeps a sound already playing from being cut off.
  return SND_MEMORY | (Synchronous ? 0 : SND_ASYNC) | (RepeatSound ? SND_LOOP : 0) | (Mix ? SND_NOSTOP : 0);
}

void TPdfSoundAction::DoExecute(TPdfActionEnvironment& environment) {
  // Empty data is never passed on to the player.
  if (environment.AllowSound && !FDataStream.empty()) environment.PlaySoundMem(FDataStream, PlayFlags());
}

void TPdfSoundAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfSoundAction>(source)) {
    FSound = from->FSound;
    FDataStream = from->FDataStream;
    Volume = from->Volume;
    Synchronous = from->Synchronous;
    RepeatSound = from->RepeatSound;
    Mix = from->Mix;
  }
}

void TPdfHideAnnotAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfHideAnnotAction>(source)) {
    Hide = from->Hide;
    // Copies the map but not the objects: both actions point to the same PDF objects.
    FAnnots = from->FAnnots;
  }
}

std::string TPdfNamedAction::Description() const {
  const TPdfNamedActionType type = NamedActionType();
  if (type != naUnknown) return NamedActionHintText(type);
  // An unknown name such as "Foo" gives "Unbekannte Aktion 'Foo'".
  std::string text = FormatMessageText(kNamedActions[naUnknown].Description, {NamedAction});
  // Goes straight to the platform object, as a description is given no environment. Asking for the
  // hint text of an unknown action thus writes to the debug trace each time.
  GetPdfPlatform().DebugPrint(text);
  return text;
}

void TPdfNamedAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfNamedAction>(source)) NamedAction = from->NamedAction;
}

std::string TPdfSubmitFormAction::Description() const {
  return FormatMessageText("Formulardaten absenden an: '%s'", {URI});
}

void TPdfSubmitFormAction::DoAssign(const TPdfCustomAction& source) {
  // Fields are copied one by one, so a field added to the class must be added here too or copies
  // fall back to its default.
  if (auto* from = SameClass<TPdfSubmitFormAction>(source)) {
    URI = from->URI;
    Fields = from->Fields;
    FieldMethod = from->FieldMethod;
    SubmitMethod = from->SubmitMethod;
    IncludeNoValueFields = from->IncludeNoValueFields;
    SubmitCoordinates = from->SubmitCoordinates;
    IncludeAppendSaves = from->IncludeAppendSaves;
    IncludeAnnotations = from->IncludeAnnotations;
    CanonicalFormat = from->CanonicalFormat;
    ExportFormat = from->ExportFormat;
    ExclNonUserAnnots = from->ExclNonUserAnnots;
    ExclFKey = from->ExclFKey;
    EmbedForm = from->EmbedForm;
  }
}

void TPdfResetFormAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfResetFormAction>(source)) {
    Fields = from->Fields;
    FieldMethod = from->FieldMethod;
  }
}

std::string TPdfImportDataAction::Description() const {
  // Without a file name the text leaves out the "aus" part instead of showing empty quotes.
  if (FileName.empty()) return "Formulardaten importieren";
  return FormatMessageText("Formulardaten importieren aus \"%s\"", {FileNameOnly(FileName)});
}

void TPdfImportDataAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfImportDataAction>(source)) FileName = from->FileName;
}

void TPdfJavaScriptAction::DoExecute(TPdfActionEnvironment& environment) {
  environment.DebugPrint(FormatMessageText("JavaScript action: %s", {WithCrLf(JavaScript)}));
}

std::string TPdfJavaScriptAction::Description() const {
  // Trimmed after the line breaks are unified, so only the ends of the script are affected and its
  // inner breaks stay.
  return FormatMessageText("JavaScript ausführen: '%s'", {TrimBlanks(WithCrLf(JavaScript))});
}

void TPdfJavaScriptAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfJavaScriptAction>(source)) JavaScript = from->JavaScript;
}

void TPdfRendition::Assign(const TPdfRendition& source) {
  if (&source == this) return;
  MimeType = source.MimeType;
  MediaClipName = source.MediaClipName;
  // Each rendition owns its data, so the bytes are duplicated. A source without data clears the
  // data held here, so nullptr keeps meaning "no data".
  DataStream = source.DataStream ? std::make_unique<std::vector<uint8_t>>(*source.DataStream) : nullptr;
}

void TPdfRenditionAction::DoExecute(TPdfActionEnvironment& environment) {
  // Selector renditions and renditions without data have nothing to play and end here quietly.
  if (FRendition.RenditionType != rtMedia || !FRendition.DataStream) return;
  const std::vector<uint8_t>& data = *FRendition.DataStream;
  if (SameTextAscii(FRendition.MimeType, "audio/wav") || SameTextAscii(FRendition.MimeType, "audio/x-wav")) {
    if (environment.AllowSound) environment.PlaySoundMem(data, SND_MEMORY | SND_ASYNC);
    // Returns even when sound is off, so wave data never falls through to being written to a file
    // and opened.
    return;
  }
  if (!environment.AllowRendition) return;
  const std::string extension = environment.FileExtForMimeType(FRendition.MimeType);
  // Raised only when renditions are allowed and the type has no registered extension. The caller
  // of Execute must expect this exception. Without an extension the desktop couldn't tell from the
  // name which program to use.
  if (extension.empty()) throw EAssertionFailed(FormatMessageText(kMimeTypeNotFound, {FRendition.MimeType}));
  environment.OpenMedia(data, extension);
}

void TPdfRenditionAction::DoAssign(const TPdfCustomAction& source) {
  if (auto* from = SameClass<TPdfRenditionAction>(source)) {
    Operation = from->Operation;
    // Uses TPdfRendition::Assign because the rendition holds a unique_ptr and so has no copy
    // assignment of its own.
    FRendition.Assign(from->FRendition);
    JavaScript = from->JavaScript;
  }
}
