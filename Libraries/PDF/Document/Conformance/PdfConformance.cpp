/*
 * Checks a PDF document against the syntax and PDF/A rules, and repairs what it can when asked.
 * Validate stops at the first failing check, ValidateAll runs each check and gathers their
 * findings, and Fix goes through the document and its pages with repairs switched on.
 * TPdfSyntaxConformance and TPdfAConformance supply the document-level rules, while page, object,
 * file and colour checks belong to the base class. All report into FFindings, whose first unfixed
 * entry decides the error code. Pages must be checked before the output intent, because they fill
 * FDeviceColorSpaces, the set that check judges the profile by.
 */
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Content/PdfResourceManager.h"
#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/Conformance/ObjectGraphWalk.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

namespace {

// Number objects are compared with this limit as they are, path coordinates by absolute value, so
// a point at -3000000000 fails as well.
constexpr double kMaxPdfInteger = 2147483647.0;
// Counted in bytes, without the leading slash. A name of 127 bytes passes and one of 128 fails.
constexpr size_t kMaxNameLength = 127;
// The largest count that still passes: an array of 8191 items is accepted, one of 8192 is not.
constexpr int32_t kMaxArrayItems = 8191;

// Pairs an error code with its German message. Text points at a string literal, so the table owns
// nothing that needs freeing.
struct TCodeText {
  int32_t Code;
  const char* Text;
};

// The lookup scans this table from the top and takes the first match, so the order is free but a
// code must not appear twice. The row for -1 is an ordinary entry that can be looked up, not an
// end marker.
constexpr TCodeText kCodeTexts[] = {
    {0, "Erfolgreich"},
    {513, "Katalog \"/Lang\" Eintrag vom falschen Typ"},
    {514, "Falscher /Type in Metadaten"},
    {515, "Falscher /Subtype in Metadaten"},
    {516, "Dokument ist verschlüsselt"},
    {517, "Dokument enthält JavaScript"},
    {518, "Dokument enthält eingebettete Dateien"},
    {519, "Dokument enthält optionalen Inhalt"},
    {520, "Dokument enthält einen falschen Konformitätslevel"},
    {521, "Dokument-Trailer enthält keine ID"},
    {522, "Falscher COS-Objekttyp"},
    {523, "LZW-Kompression nicht erlaubt"},
    {524, "Kein Seiteninhalt"},
    {525, "Fehler im PostScript Seiteninhalt"},
    {526, "Eingebettete Dateien nicht erlaubt"},
    {527, "Eingebettete Dateien nicht PDF/A konform"},
    {528, "PDF Array Größe überschreitet 8192 Elemente"},
    {529, "PDF Name Objekt überschreitet 127 Zeichen"},
    {530, "PDF Nummer überschreitet das Maximum vom 2^31-1"},
    {531, "PDF-Dateiheader beginnt nicht mit %"},
    {532, "Im Dateiheader fehlt das Binärtag \"%\" gefolgt von vier Zeichen > 127"},
    {533, "Nicht erlaubte Daten nach %%EOF"},
    {534, "Geräteabhängige Farbe verwendet aber kein PDF/A OutputIntent vorhanden"},
    {535, "Ungültiger ICC Stream"},
    {536, "ICC-Profil ist Version 4.0 oder neuer"},
    {537, "Anzahl der PDF/A OutputIntent Einträge > 1"},
    {539, "RGB Farbraum verwendet aber PDF/A OutputIntent ist nicht RGB"},
    {540, "CMYK Farbraum verwendet aber PDF/A OutputIntent ist nicht CMYK"},
    {541, "Ungültiger Farbraum"},
    {542, "Alternativbild vorhanden"},
    {543, "Bild enthält OPI Informationen"},
    {544, "Bild Interpoliert-Flag ist gesetzt"},
    {545, "Bild mit unbekannten /Intent"},
    {546, "Verwendet Transferkurve"},
    {547, "Transparenz verwendet (Pfadobjekt mit \"ca\"-Wert < 1.0)"},
    {548, "Transparenz verwendet (Füllobjekt mit \"CA\"-Wert < 1.0)"},
    {549, "Eingebettetes PostScript (XObjekt)"},
    {550, "Seitenrahmen fehlt (MediaBox)"},
    {551, "Schrift ist nicht eingebettet"},
    {552, "Transparenz verwendet (Transparenzgruppe)"},
    {553, "Transparenz verwendet (weiche Maske)"},
    {554, "Transparenz verwendet (Füllmethode)"},
    {555, "Anmerkung wird nicht gedruckt oder ist verborgen"},
    {556, "Anmerkungstyp nicht erlaubt"},
    {557, "Transparenz verwendet (Anmerkung mit \"CA\"-Wert < 1.0)"},
    {558, "Formular verlangt neue Erscheinungsbilder (NeedAppearances)"},
    {559, "Formularfeld ohne Erscheinungsbild"},
    {560, "Aktion nicht erlaubt"},
    {561, "Zusätzliche Aktionen (AA) nicht erlaubt"},
    {562, "Metadatenstrom ist gefiltert"},
    {563, "XMP-Metadaten weichen von den Dokumentinformationen ab"},
    {564, "Dateianhang"},
    {566, "Formularfeldwert nicht darstellbar (keine installierte Schrift mit seinen Zeichen gefunden)"},
    {570, "Seiteninhalt zu umfangreich, um ihn zu prüfen"},
    {571, "Seiteninhalt nicht vollständig geprüft (mehr als 32 Ebenen geschachtelt)"},
    {572, "Farbprofile zu umfangreich, um sie zu prüfen"},
    {573, "TrueType-Schrift mit unzulässiger Kodierung"},
    {574, "Seiteninhalt nicht vollständig geprüft (Inhalt nicht lesbar)"},
    {575, "Seiteninhalt nicht vollständig geprüft (XObjekt unbekannter Art)"},
    {576, "CID-Schrift ohne CIDToGIDMap"},
    {577, "Teilmenge einer CID-Schrift ohne CIDSet"},
    {600, "PDF Ganzzahl unterschreitet das Minimum von -2^31"},
    {601, "PDF Dezimalzahl außerhalb von -32767 bis 32767"},
    {602, "PDF Zeichenkette länger als 65535 Bytes"},
    {603, "PDF Wörterbuch mit mehr als 4095 Einträgen"},
    {604, "Grafikzustand mehr als 28 Ebenen tief gesichert (q)"},
    {605, "DeviceN-Farbraum mit mehr als 8 Farbmitteln"},
    {606, "Eingebettete CMap mit CID über 65535"},
    {607, "Hexadezimale Zeichenkette mit ungerader Anzahl Ziffern"},
    {608, "Hexadezimale Zeichenkette mit ungültigem Zeichen"},
    {609, "Unbekannter Operator im Seiteninhalt"},
    {610, "Unbekannte Farbwiedergabe (ri, /RI)"},
    {611, "Dateiheader ist nicht %PDF-n.n am Dateianfang"},
    {612, "Trailer der linearisierten Datei mit verschiedenen IDs"},
    {613, "Querverweistabelle nicht vorschriftsmäßig geschrieben"},
    {614, "Querverweisstrom statt Querverweistabelle"},
    {615, "Stream-Länge (/Length) stimmt nicht"},
    {616, "stream oder endstream ohne vorgeschriebenes Zeilenende"},
    {617, "Stream mit Daten aus einer externen Datei (/F, /FFilter, /FDecodeParms)"},
    {618, "Indirektes Objekt nicht vorschriftsmäßig geschrieben (obj, endobj)"},
    {619, "Bild mit unzulässiger Bittiefe (BitsPerComponent)"},
    {620, "Referenz-XObjekt (/Ref)"},
    {621, "XMP-Paketkopf mit Attribut bytes oder encoding"},
    {622, "XMP-Eigenschaft ohne bekanntes oder beschriebenes Schema"},
    {623, "XMP-Erweiterungsschema fehlerhaft"},
    {624, "XMP-Eigenschaft mit falschem Werttyp"},
    {625, "PDF/A-Kennung in XMP ohne Präfix pdfaid"},
    {626, "Mehr als 8388607 indirekte Objekte"},
    {627, "XMP-Metadaten nicht lesbar"},
    {628, "Formular-XObjekt, das nichts zeichnet, mit unzulässigem Inhalt"},
    {650, "Schriftdictionary ohne /Type /Font"},
    {651, "Schriftart nicht erlaubt"},
    {652, "Schrift ohne /BaseFont"},
    {653, "Schrift ohne /FirstChar"},
    {654, "Schrift ohne /LastChar"},
    {655, "Schrift ohne /Widths passender Länge"},
    {656, "Schriftprogramm einer nicht erlaubten Art"},
    {657, "CMap und CID-Schrift mit verschiedenem Registry/Ordering"},
    {658, "CMap nicht eingebettet oder nicht lesbar"},
    {659, "WMode der CMap widersprüchlich"},
    {660, "Glyphe fehlt im Schriftprogramm"},
    {661, "Teilmenge einer Type-1-Schrift ohne vollständiges CharSet"},
    {662, "CIDSet nennt nicht alle CIDs des Schriftprogramms"},
    {663, "Glyphenbreite weicht vom Schriftprogramm ab"},
    {664, "Symbolische TrueType-Schrift mit mehr als einer cmap-Kodierung"},
    {665, "Schriftprogramm nicht lesbar"},
    {670, "Anmerkungsfarbe ohne RGB-Ausgabebedingung"},
    {671, "Erscheinungsbild mit anderen Einträgen als /N"},
    {672, "Schaltfläche ohne Erscheinungszustände"},
    {673, "Erscheinungsbild /N ist kein Strom"},
    {-1, "Unbekannter Fehler"},
};

// Operators may carry names with their slash, while the dictionary lookups here use keys without
// it. One slash at most is removed: "/Im1" becomes "Im1", and "Im1" stays as it is.
std::string StripSlash(std::string name) {
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

// Returns a new string, so the argument may be a view into the very string the result is assigned
// to. Text of nothing but white space gives an empty string. A NUL byte is not in the set and
// counts as content.
std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

bool HasLzwFilter(TPdfStream& stream) {
  return stream.FilterList().HasFilter(sfLZW);
}

// The device family colours of a space's base kind are in; dcsUnknown for the CIE-based and special
// kinds.
TDeviceColorSpace DeviceFamily(TPsColorSpaceType base) {
  switch (base) {
    case cstDeviceRgb:
      return dcsRGB;
    case cstDeviceCmyk:
      return dcsCMYK;
    case cstDeviceGray:
      return dcsGray;
    default:
      return dcsUnknown;
  }
}

// True when an image's colours are defined by an ICC profile, directly or as the base of an indexed
// space or the alternate of a colorant space: such colours are device-independent, whatever family
// their profile's alternate names, and need no output intent of their family.
bool ConformanceIccColours(const TPdfBaseObject* colorSpace) {
  // Each round goes one level deeper into a nested space, and the limit of eight ends the search
  // in a space that refers back to itself. For [/Indexed [/ICCBased s] 255 t] the first round
  // moves to item 1 and the second finds ICCBased.
  for (int depth = 0; depth < 8; ++depth) {
    // The space and its first item may be references, so both are resolved before their types are
    // tested. A space given as a plain name, such as /DeviceRGB, is no array and ends the search
    // with false.
    const TPdfBaseObject* object = ResolvedObject(colorSpace);
    if (!object || object->ObjectType() != otArray) return false;
    const auto& array = static_cast<const TPdfArray&>(*object);
    const TPdfBaseObject* kind = array.Count() > 0 ? ResolvedObject(array.Items(0)) : nullptr;
    if (!kind || kind->ObjectType() != otName) return false;
    const std::string& name = static_cast<const TPdfName*>(kind)->Name();
    if (name == "ICCBased") return true;
    // Index of the underlying space within the array: the base follows directly after Indexed, but
    // comes after the colorant names in Separation and DeviceN. Any other kind gives -1 and ends
    // the search.
    const int32_t next = name == "Indexed" || name == "I"            ? 1
                         : name == "Separation" || name == "DeviceN" ? 2
                                                                     : -1;
    // Covers both kinds without an underlying space and arrays cut short, so the item read next
    // exists.
    if (next < 0 || array.Count() <= next) return false;
    colorSpace = array.Items(next);
  }
  return false;
}

}  // namespace

// A code that has no row, such as 538, gives an empty string, so callers must be ready for a
// message without text.
std::string ConformanceErrorMessage(int32_t errorCode) {
  for (const TCodeText& entry : kCodeTexts)
    if (entry.Code == errorCode) return entry.Text;
  return {};
}

// Picks one of three forms: message with subject and reason, message with subject, or the bare
// message. A reason decides first, so with one present the subject is passed on even when it is
// empty.
std::string ConformanceFindingText(const TConformanceFinding& finding) {
  std::string text = ConformanceErrorMessage(finding.Code);
  if (!finding.Reason.empty())
    return FormatMessageText(kConformanceFindingReason, {text, finding.Subject, finding.Reason});
  if (!finding.Subject.empty()) text = FormatMessageText(kConformanceFindingSubject, {text, finding.Subject});
  return text;
}

// Tells whether a repair took content out of the document, as opposed to one that merely corrected
// an entry. Unlisted codes answer false even when fixed, so a new repair that removes something
// needs its code added here.
bool ConformanceFixDropsSomething(const TConformanceFinding& finding) {
  switch (finding.Code) {
    case kConfJavaScript:
    case kConfEmbeddedFiles:
    case kConfOptionalContent:
    case kConfAnnotationType:
    case kConfFileAttachment:
    case kConfForbiddenAction:
    case kConfAdditionalActions:
    // The metadata of an image, page or font, which broke a rule of XMP.
    case kConfXmpPacketHeader:
    case kConfXmpUndefinedProperty:
    case kConfXmpExtensionSchema:
    case kConfXmpValueType:
    case kConfXmpIdentificationPrefix:
    case kConfXmpUnreadable:
    case kConfUndrawnFormContent:
      return finding.Fixed;
    case kConfAnnotationFlags:
      // Only an annotation that was hidden changes what a reader shows.
      return finding.Fixed && !finding.Subject.empty();
    default:
      return false;
  }
}

TCustomPdfConformance::TCustomPdfConformance(TPdfDocument* document) : FDocument(document) {}

// ---- Reporting ----

void TCustomPdfConformance::Status(const std::string& text) {
  // The handlers are optional, and each is tested before it is called.
  if (OnStatus) OnStatus(this, text);
}

// Asks the handler whether the violation may be repaired. Without a handler the answer is yes, so
// Fix then repairs whatever it is able to. No finding is stored here: callers that need one use
// Offer or add it themselves.
bool TCustomPdfConformance::Report(int32_t errorCode) {
  const bool answer = OnValidate ? OnValidate(this, errorCode) : true;
  FErrorCode = errorCode;
  return answer;
}

// Records a violation that has no repair, without asking OnValidate. The result is always false,
// so a check can end with "return Fail(code)". The finding names no page and no subject.
bool TCustomPdfConformance::Fail(int32_t errorCode) {
  FErrorCode = errorCode;
  FFindings.push_back({errorCode, -1, {}, false});
  return false;
}

// Reports a violation, tries the repair and stores exactly one finding, whatever the outcome.
// Returns true only if the repair was carried out, so during validation the result is false even
// when the handler agrees.
bool TCustomPdfConformance::Offer(int32_t errorCode, int32_t page, std::string subject,
                                  const std::function<bool()>& repair) {
  const bool answer = Report(errorCode);
  // The order matters: the repair changes the document, so it is reached only in fix mode and
  // after a yes. An empty function counts as no repair.
  const bool repaired = FMode == cmFix && answer && repair && repair();
  FFindings.push_back({errorCode, page, std::move(subject), repaired});
  return repaired;
}

// Findings that were repaired stay in the list with Fixed set, so an empty list is not what
// success means; no entry may be left unfixed.
bool TCustomPdfConformance::HasUnmetFindings() const {
  return std::any_of(FFindings.begin(), FFindings.end(),
                     [](const TConformanceFinding& f) { return !f.Fixed; });
}

// A handler that returns false cancels the run. Without a handler the work goes on.
bool TCustomPdfConformance::Progress(int32_t position, int32_t max) {
  return OnProgress ? OnProgress(this, position, max) : true;
}

// Uses the level set on the document, whereas TPdfAConformance::IsApplicable reads the one in the
// XMP packet.
bool TCustomPdfConformance::IsPdfALevel() {
  const TPdfConformanceLevel level = FDocument->ConformanceLevel();
  return level == clPDFA1a || level == clPDFA1b || level == clPdfA2 || level == clPdfA3;
}

TPdfDictionary& TCustomPdfConformance::Catalog() {
  return FDocument->Catalog();
}

// Flags both the catalog and the object manager as changed. Code that edits the catalog calls this
// after the edit.
void TCustomPdfConformance::MarkCatalogModified() {
  Catalog().SetModified(true);
  FDocument->PdfObjectManager().SetModified();
}

// Runs one check and turns an Exception into a failed result, so that the caller can go on with
// its next check. Exceptions of other types pass through.
template <class F>
bool TCustomPdfConformance::Guarded(F&& run) {
  try {
    return run();
  } catch (const Exception& error) {
    if (OnError) OnError(this, error.Message());
    // Set after OnError has run. The finding below carries the exception's message as its subject
    // and stays unfixed, so the run cannot count as passed.
    FErrorCode = kConfUnknownError;
    // What the check did not get to is not known to pass.
    FFindings.push_back({kConfUnknownError, -1, error.Message(), false});
    return false;
  }
}

// ---- Entry points ----

int32_t TCustomPdfConformance::Validate() {
  // The functions and profiles of all colour spaces the checks build share one budget each.
  const TPdfFunctionBudgetScope functionBudget;
  const TIccProfileBudgetScope profileBudget;
  FErrorCode = kConfUnknownError;
  FMode = cmValidate;
  // Families left from an earlier run would make CheckOutputIntent demand a profile for colours
  // this run never met.
  FDeviceColorSpaces = {};
  FFindings.clear();
  // The checks are chained, so the first one to fail keeps the later ones from running. CheckPages
  // has to stand before CheckOutputIntent, which reads the device families the pages collect.
  const bool passed = Guarded([this] {
    if (!CheckDocument() || !CheckPages()) return false;
    if (IsPdfALevel() &&
        (!CheckObjects() || !CheckFileHeader() || !CheckFileTrailer() || !CheckOutputIntent()))
      return false;
    return true;
  });
  if (!passed) {
    // The first finding that stands is the violation to name.
    for (const TConformanceFinding& finding : FFindings)
      if (!finding.Fixed) return FErrorCode = finding.Code;
    // Reached when a check failed without leaving a finding, for instance after a cancelled
    // progress call. The code then is the last one set, or the unknown error from the start.
    return FErrorCode;
  }
  FErrorCode = kConfSuccess;
  Status("");
  return kConfSuccess;
}

// Unlike Validate, goes on after a failed check, so one run can gather findings from all of them.
// The code returned is still that of the first unfixed finding.
int32_t TCustomPdfConformance::ValidateAll() {
  // The functions and profiles of all colour spaces the checks build share one budget each.
  const TPdfFunctionBudgetScope functionBudget;
  const TIccProfileBudgetScope profileBudget;
  FErrorCode = kConfUnknownError;
  FMode = cmValidate;
  FDeviceColorSpaces = {};
  FFindings.clear();
  bool passed = true;
  // Guarded stands to the left of "&& passed" so that the check runs even after an earlier one
  // failed; the other way round, the first failure would skip the rest. Each check has its own
  // guard, so an exception ends that check alone.
  const auto run = [&](auto check) { passed = Guarded([&] { return (this->*check)(); }) && passed; };
  run(&TCustomPdfConformance::CheckDocument);
  run(&TCustomPdfConformance::CheckPages);
  if (IsPdfALevel()) {
    run(&TCustomPdfConformance::CheckObjects);
    run(&TCustomPdfConformance::CheckFileHeader);
    run(&TCustomPdfConformance::CheckFileTrailer);
    run(&TCustomPdfConformance::CheckOutputIntent);
  }
  for (const TConformanceFinding& finding : FFindings)
    if (!finding.Fixed) return FErrorCode = finding.Code;
  // A check can return false without a finding, as CheckFileHeader does for a file shorter than 50
  // bytes. That must not pass for success.
  if (!passed) return FErrorCode = kConfUnknownError;
  FErrorCode = kConfSuccess;
  return kConfSuccess;
}

// Repairs the document rules first and the pages second. Object, header, trailer and output intent
// checks are not part of this run. True means that both steps passed and no finding is left
// unfixed.
bool TCustomPdfConformance::Fix() {
  // The functions and profiles of all colour spaces the checks build share one budget each.
  const TPdfFunctionBudgetScope functionBudget;
  const TIccProfileBudgetScope profileBudget;
  FErrorCode = kConfUnknownError;
  FDeviceColorSpaces = {};
  FFindings.clear();
  FMode = cmFix;
  // The pages are repaired also where the document's rules stand unmet: what the fixer can mend is
  // mended either way.
  bool passed = Guarded([this] { return CheckDocument(); });
  // The guarded call comes first in the expression, so the pages are handled even if the document
  // step returned false.
  passed = Guarded([this] { return CheckPages(); }) && passed;
  // Reports made for repaired violations have changed FErrorCode on the way, so success is set
  // again here before the loop looks for a finding that still stands.
  if (passed) FErrorCode = kConfSuccess;
  // The first finding that stands is the one to name.
  for (const TConformanceFinding& finding : FFindings)
    if (!finding.Fixed) {
      FErrorCode = finding.Code;
      break;
    }
  return passed && !HasUnmetFindings();
}

// ---- Pages ----

bool TCustomPdfConformance::CheckPages() {
  Status("Seiten werden überprüft..");
  TPdfPageTree& pages = FDocument->Pages();
  const int32_t count = pages.PageCount();
  for (int32_t i = 0; i < count; ++i) {
    // Asked before the test for written pages, so the position also moves on over pages that are
    // skipped. Cancelling makes the check fail, but adds no finding.
    if (!Progress(i, count)) return false;
    // A page written out was complete when it left: nothing of it can be fixed any more.
    if (pages.IsWritten(i)) continue;
    // The first failing page ends the loop. In ValidateAll the output intent is then judged by the
    // families collected up to that page.
    if (!CheckPage(pages.Page(i))) return false;
  }
  return true;
}

bool TCustomPdfConformance::CheckPage(TPdfObjPageAttributes* page) {
  if (!page) return false;
  if (!page->ContainsKey("MediaBox")) {
    Fail(kConfNoPageContent);
    if (FMode != cmFix) return false;
    // Fail has just appended its finding, so the last entry is the one for the missing box.
    // Nothing may add another finding between the two.
    FFindings.back().Fixed = true;
    TPdfArray box;
    // Corners of the box, lower left and then upper right: an A4 page in portrait, measured in
    // points.
    for (int32_t value : {0, 0, 595, 842})
      box.AddInteger(value);
    page->AddArrayCopy("MediaBox", box);
    page->SetModified(true);
  }
  if (!CheckPageContent(page) || !CheckThumbnail(page) || !CheckAnnotations(page)) return false;
  TPdfDictionary* resources = nullptr;
  TPdfDictionary* xobjects = nullptr;
  if (!page->LookupDictionary("Resources", resources) || !resources->LookupDictionary("XObject", xobjects))
    return false;
  const bool pdfA = IsPdfALevel();
  // Goes through each XObject the resources list, including ones the page never draws;
  // CheckPageContent looks only at those its operators invoke. An entry that is no stream fails at
  // any level, LZW only at a PDF/A level.
  for (const TPdfDictionary::TEntry& entry : xobjects->Entries()) {
    TPdfBaseObject* target = xobjects->LookupAndResolve(entry.Key);
    if (!target || target->ObjectType() != otStream) return Fail(kConfWrongObjectType);
    if (pdfA && HasLzwFilter(*static_cast<TPdfStream*>(target))) return Fail(kConfLzw);
  }
  return true;
}

// Adds the family of a device colour space given by name, with or without its slash. Any other
// name leaves the set unchanged, so callers can pass whatever name they find.
void TCustomPdfConformance::AddDeviceColorSpace(std::string_view name) {
  const std::string plain = StripSlash(std::string(name));
  if (SameTextAscii(plain, "DeviceGray"))
    FDeviceColorSpaces.Include(dcsGray);
  else if (SameTextAscii(plain, "DeviceRGB"))
    FDeviceColorSpaces.Include(dcsRGB);
  else if (SameTextAscii(plain, "DeviceCMYK"))
    FDeviceColorSpaces.Include(dcsCMYK);
}

// Only entries that resolve to a name are considered. With /CS0 /DeviceRGB and /CS1 [/ICCBased s],
// the first adds RGB and the second nothing.
void TCustomPdfConformance::CollectResourceColorSpaces(TPdfDictionary& resources) {
  TPdfDictionary* spaces = nullptr;
  if (resources.LookupDictionary("ColorSpace", spaces))
    for (const TPdfDictionary::TEntry& entry : spaces->Entries())
      if (TPdfBaseObject* value = spaces->LookupAndResolve(entry.Key); value && value->ObjectType() == otName)
        AddDeviceColorSpace(static_cast<TPdfName*>(value)->Name());
}

// Gathers the device colour families from the resources first and then walks the parsed operators,
// adding the families these select and checking what they refer to. The first violation ends the
// walk, and the families found until then stay in the set.
bool TCustomPdfConformance::CheckPageContent(TPdfObjPageAttributes* page) {
  if (!page || !page->ContainsKey("Contents")) return Fail(kConfNoPageContent);
  TPdfObjContentStream* content = page->Content();
  if (!content) return Fail(kConfNoPageContent);
  TPSObjectList* parsed = nullptr;
  try {
    // The list is parsed content, and parsing can throw. The two exception types caught here count
    // as a fault in the page content; others travel on to Guarded and end up as the unknown error.
    parsed = &content->PostScriptList();
  } catch (const EPsOperandError&) {
    return Fail(kConfContentError);
  } catch (const EAssertionFailed&) {
    return Fail(kConfContentError);
  }
  TPSObjectList& operations = *parsed;
  // Errors can also be noted in the list without an exception, so a parse that returned normally
  // still needs this test.
  if (operations.HasError()) return Fail(kConfContentError);

  TPdfDictionary* resources = nullptr;
  page->LookupDictionary("Resources", resources);
  TPdfDictionary* extGStates = nullptr;
  TPdfDictionary* xobjects = nullptr;
  if (resources) {
    // Spaces in the resources count even if no operator selects them, so a listed but unused
    // /DeviceCMYK also asks for a CMYK output intent.
    CollectResourceColorSpaces(*resources);
    TPdfDictionary* patterns = nullptr;
    if (resources->LookupDictionary("Pattern", patterns))
      for (const TPdfDictionary::TEntry& entry : patterns->Entries()) {
        TPdfBaseObject* pattern = patterns->LookupAndResolve(entry.Key);
        TPdfDictionary* patternResources = nullptr;
        // A pattern that is a stream has content and resources of its own, so its colour spaces
        // are collected too. Patterns that are not streams are passed over.
        if (pattern && pattern->ObjectType() == otStream &&
            static_cast<TPdfStream*>(pattern)->Dictionary()->LookupDictionary("Resources", patternResources))
          CollectResourceColorSpaces(*patternResources);
      }
    TPdfDictionary* shadings = nullptr;
    if (resources->LookupDictionary("Shading", shadings))
      for (const TPdfDictionary::TEntry& entry : shadings->Entries()) {
        TPdfBaseObject* shading = shadings->LookupAndResolve(entry.Key);
        std::string name;
        if (shading && shading->ObjectType() == otDictionary &&
            static_cast<TPdfDictionary*>(shading)->LookupName("ColorSpace", name))
          AddDeviceColorSpace(name);
      }
    // Both pointers stay null when the page has no such resources; the cases below test them
    // before use.
    resources->LookupDictionary("ExtGState", extGStates);
    resources->LookupDictionary("XObject", xobjects);
  }

  const bool pdfA = IsPdfALevel();
  for (const std::unique_ptr<TPSObjectWrapper>& item : operations.List()) {
    switch (item->PostScriptType()) {
      case psGraphicState: {
        TPdfDictionary* state = nullptr;
        // An operator that names a state the resources lack is passed over; only a state that was
        // found is checked.
        if (extGStates &&
            extGStates->LookupDictionary(
                StripSlash(static_cast<const TPSSetGraphicStateParam&>(*item).Name()), state) &&
            !CheckExtGState(state))
          return false;
        break;
      }
      case psRenderingIntent:
        if (!CheckRenderingIntent(StripSlash(static_cast<const TPSSetColorRenderingIntent&>(*item).Intent())))
          return false;
        break;
      // The operators in these three groups select a device space by themselves, without naming
      // one in the resources, so the family is added here.
      case psGrayStroke:
      case psGrayFill:
        FDeviceColorSpaces.Include(dcsGray);
        break;
      case psCmykColorStroke:
      case psCmykColorFill:
        FDeviceColorSpaces.Include(dcsCMYK);
        break;
      case psRgbColorStroke:
      case psRgbColorFill:
        FDeviceColorSpaces.Include(dcsRGB);
        break;
      case psColorSpaceStroking:
      case psColorSpaceNonStroking:
        // The slash is not part of the name and must not count towards the limit.
        if (pdfA && StripSlash(static_cast<const TPSSetColorSpace&>(*item).Name()).size() > kMaxNameLength)
          return Fail(kConfNameTooLong);
        break;
      case psLineTo:
      case psMoveTo:
        // The absolute value is taken because coordinates may be negative: a point at x =
        // -2147483648 exceeds the limit just as x = 2147483648 does.
        if (const auto& point = static_cast<const TPSPointOperator&>(*item);
            std::fabs(point.X) > kMaxPdfInteger || std::fabs(point.Y) > kMaxPdfInteger)
          return Fail(kConfNumberTooLarge);
        break;
      case psInvokeXObject: {
        TPdfStream* xobject = nullptr;
        // Only XObjects found in the page's resources are checked, each time they are invoked.
        if (xobjects &&
            xobjects->LookupStream(StripSlash(static_cast<const TPSInvokeXObject&>(*item).XObject()),
                                   xobject) &&
            !CheckXObject(xobject))
          return false;
        break;
      }
      case psImageData: {
        const auto& image = static_cast<const TPSInLineImage&>(*item);
        // An inline image carries its filters and colour space in the content itself, so neither
        // the XObject loop of CheckPage nor CheckXObject gets to see them.
        if (pdfA && image.Filters().Contains(sfLZW)) return Fail(kConfLzw);
        AddDeviceColorSpace(image.ColorSpaceName());
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Applies the XObject rules to the normal appearance of each annotation where it is a stream. A
// page without annotations passes, as does an annotation without such an appearance.
bool TCustomPdfConformance::CheckAnnotations(TPdfObjPageAttributes* page) {
  TPdfArray* annots = nullptr;
  if (!page || !page->LookupArray("Annots", annots)) return true;
  for (int32_t i = 0; i < annots->Count(); ++i) {
    TPdfDictionary* annot = nullptr;
    TPdfDictionary* appearance = nullptr;
    TPdfStream* normal = nullptr;
    if (annots->GetDictionaryValue(i, annot) && annot->LookupDictionary("AP", appearance) &&
        appearance->LookupStream("N", normal) && !CheckXObject(normal))
      return false;
  }
  return true;
}

// The thumbnail hangs directly on the page and not in its XObject resources, so its filter needs a
// test of its own.
bool TCustomPdfConformance::CheckThumbnail(TPdfObjPageAttributes* page) {
  TPdfStream* thumb = nullptr;
  if (page && IsPdfALevel() && page->LookupStream("Thumb", thumb) && HasLzwFilter(*thumb))
    return Fail(kConfLzw);
  return true;
}

// ---- Form fields and embedded files ----

bool TCustomPdfConformance::CheckFormFields() {
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  // A document without a form, or a form without a field list, has nothing to check and passes.
  if (!Catalog().LookupDictionary("AcroForm", form) || !form->LookupArray("Fields", fields)) return true;
  for (int32_t i = 0; i < fields->Count(); ++i)
    if (!CheckFormField(fields->Items(i))) return false;
  return true;
}

bool TCustomPdfConformance::CheckEmbeddedFiles() {
  // When fixing, the PDF/A step removes embedded files; failing here first would stop it from doing so
  // and leave them in a file that claims PDF/A-1.
  if (FMode == cmFix || !IsPdfALevel()) return true;
  const TPdfConformanceLevel level = FDocument->ConformanceLevel();
  // Files are refused here for the two PDF/A-1 levels alone; the other PDF/A levels pass.
  if ((level == clPDFA1a || level == clPDFA1b) && FDocument->Catalog().Names().EmbeddedFiles().Count() > 0)
    return Fail(kConfEmbeddedFilesForbidden);
  return true;
}

// ---- Objects, file header and trailer ----

bool TCustomPdfConformance::CheckObjects() {
  Status("Objekte werden geprüft");
  bool passed = true;
  // The walk starts at the catalog. Once passed has turned false no branch sets it back, so a
  // later valid object cannot hide the violation. Each object is tested by its own type, with size
  // and count limits taken from the constants at the top.
  WalkObjectGraph(&Catalog(), [&](TPdfBaseObject& object) {
    switch (object.ObjectType()) {
      case otNumber:
        if (static_cast<const TPdfNumber&>(object).AsSingle() > kMaxPdfInteger)
          passed = Fail(kConfNumberTooLarge);
        break;
      case otName:
        if (static_cast<const TPdfName&>(object).Name().size() > kMaxNameLength)
          passed = Fail(kConfNameTooLong);
        break;
      case otArray:
        if (static_cast<const TPdfArray&>(object).Count() > kMaxArrayItems) passed = Fail(kConfArrayTooLarge);
        break;
      default:
        break;
    }
    return passed;
  });
  Status("");
  return passed;
}

// Expects a first line that starts with "%" and, after it, a comment line with at least four bytes
// above 127. Such bytes mark the file as binary for programs that would otherwise treat it as
// text.
bool TCustomPdfConformance::CheckFileHeader() {
  Status("Dokument-Header wird geprüft");
  TStream* source = FDocument->PdfObjectManager().GetStream();
  if (!source) return false;
  std::string head(50, '\0');
  source->SetPosition(0);
  // A file shorter than 50 bytes fails here without a finding, which callers turn into the unknown
  // error.
  if (source->Read(head.data(), int64_t(head.size())) != int64_t(head.size())) return false;
  if (head[0] != '%') return Fail(kConfHeaderNoPercent);
  std::string text = Trim(head);
  // Brings line ends down to one kind. In "%PDF-1.4\r\n%" followed by four high bytes, the line
  // then ends at index 8, the rest starts with the second newline, and the Trim below removes it
  // so that "%" comes first.
  for (char& c : text)
    if (c == '\r') c = '\n';
  const size_t lineEnd = text.find('\n');
  // A header without a line end leaves an empty text, which the next test rejects. The view points
  // into text itself, but Trim builds its result before the assignment replaces the string.
  text = Trim(lineEnd == std::string::npos ? std::string_view() : std::string_view(text).substr(lineEnd + 1));
  // Five characters are the minimum, the percent sign and four bytes, so the loop below never
  // reads past the end.
  if (text.size() <= 4 || text[0] != '%') return Fail(kConfHeaderNoBinaryTag);
  // The cast is needed because char may be signed: byte 0xE2 would then be negative and count as
  // less than 128.
  for (size_t i = 1; i <= 4; ++i)
    if (uint8_t(text[i]) < 128) return Fail(kConfHeaderNoBinaryTag);
  return true;
}

bool TCustomPdfConformance::CheckFileTrailer() {
  Status("Dokument-Trailer wird geprüft");
  TStream* source = FDocument->PdfObjectManager().GetStream();
  if (!source) return false;
  const int64_t size = source->GetSize();
  // Keeps the read position below from becoming negative. This failure leaves no finding either.
  if (size < 10) return false;
  std::string tail(10, '\0');
  source->SetPosition(size - 10);
  if (source->Read(tail.data(), 10) != 10) return false;
  const size_t eof = tail.find("%%EOF");
  // With a tail of "34\n%%EOF\r\n" the marker is at index 3, so eight characters go and the line
  // end left over trims to nothing. For "%%EOF\nabcd" the letters remain and the check fails. If
  // the ten bytes hold no marker, the whole tail must be white space.
  if (eof != std::string::npos) tail.erase(0, eof + 5);
  if (!Trim(tail).empty()) return Fail(kConfDataAfterEof);
  return true;
}

// Compares the device families collected from the pages with the profile of the PDF/A output
// intent. It gives a meaningful result only after CheckPages has run. Gray alone asks for no
// intent.
bool TCustomPdfConformance::CheckOutputIntent() {
  TPdfOutputIntents& intents = FDocument->Catalog().OutputIntents();
  const bool rgb = FDeviceColorSpaces.Contains(dcsRGB);
  const bool cmyk = FDeviceColorSpaces.Contains(dcsCMYK);
  const int32_t count = intents.Count("GTS_PDFA1");
  if ((rgb || cmyk) && count == 0) return Fail(kConfNoOutputIntent);
  // More than one PDF/A intent fails even when the pages use no device colours at all.
  if (count >= 2) return Fail(kConfManyOutputIntents);
  TICCInfo info;
  if (TPdfStream* profile = intents.GetICCStream("GTS_PDFA1")) {
    TMemoryStream bytes(IccProfileBytes(*profile));
    if (!TColorRenderer::GetICCInfo(&bytes, info)) return Fail(kConfInvalidIcc);
    // Profiles of version 4.0 and later are refused, whichever colours the pages use.
    if (info.Version >= 4.0) return Fail(kConfIccVersion4);
  } else if (rgb || cmyk) {
    // An intent without a profile stream matters only if device colours depend on it. Without them
    // info keeps its initial values, and neither of the comparisons below applies.
    return Fail(kConfInvalidIcc);
  }
  // One profile describes one colour space, so a document using both RGB and CMYK cannot pass:
  // with an RGB profile the next line fails, with a CMYK profile this one does.
  if (rgb && info.ColorSpace != dcsRGB) return Fail(kConfIntentNotRgb);
  if (cmyk && info.ColorSpace != dcsCMYK) return Fail(kConfIntentNotCmyk);
  return true;
}

// ---- XObjects, graphics states, rendering intents ----

bool TCustomPdfConformance::CheckXObject(TPdfStream* stream) {
  // A null stream fails without a finding, so callers look the stream up first and call this only
  // when they have one.
  if (!stream) return false;
  TPdfDictionary& dictionary = *stream->Dictionary();
  std::string subtype;
  const bool hasSubtype = dictionary.LookupName("Subtype", subtype);
  // Tested before the filters, so a PostScript XObject that is also LZW-compressed is reported as
  // PostScript.
  if (hasSubtype && subtype == "PS") return Fail(kConfPostScriptXObject);
  if (!hasSubtype) return false;
  if (HasLzwFilter(*stream)) return Fail(kConfLzw);
  if (SameTextAscii(subtype, "PS")) return Fail(kConfPostScriptXObject);
  if (SameTextAscii(subtype, "Form")) {
    // A form is parsed to learn whether its content can be read. A parser exception and an error
    // noted in the list lead to the same code.
    TPostScriptParser parser(&FDocument->PdfObjectManager(), FDocument->PdfFontManager());
    try {
      parser.LoadFromStream(stream->DecodedStream());
    } catch (const Exception&) {
      return Fail(kConfContentError);
    }
    return parser.ObjectList().HasError() ? Fail(kConfContentError) : true;
  }
  if (!SameTextAscii(subtype, "Image")) return true;
  // Comes before the level test because the families are gathered at any conformance level. The
  // rules after that test apply to PDF/A alone.
  if (!NoteImageColours(*stream)) return false;
  if (!IsPdfALevel()) return true;
  TPdfArray* alternates = nullptr;
  // An empty array of alternates is accepted; only one with entries names another image.
  if (dictionary.LookupArray("Alternates", alternates) && alternates->Count() > 0)
    return Fail(kConfAlternateImage);
  TPdfDictionary* opi = nullptr;
  if (dictionary.LookupDictionary("OPI", opi)) return Fail(kConfImageOpi);
  bool interpolate = false;
  if (dictionary.LookupBoolean("Interpolate", interpolate) && interpolate) return Fail(kConfImageInterpolate);
  std::string intent;
  if (dictionary.LookupName("Intent", intent) && !CheckRenderingIntent(intent)) return false;
  return true;
}

bool TCustomPdfConformance::NoteImageColours(TPdfStream& image) {
  return NoteColours(*image.Dictionary());
}

// Adds the device family a colour space comes down to, and fails if the space cannot be
// determined. An Indexed space over DeviceCMYK adds CMYK, while one over an ICC profile adds
// nothing.
bool TCustomPdfConformance::NoteColours(TPdfDictionary& dictionary) {
  // The colour model decides the family: a Separation counts as its alternate, an Indexed space as
  // its base. Colours an ICC profile defines belong to no device family.
  bool found = false;
  const TPsColorSpaceType base = GetBaseColorSpaceType(dictionary.Lookup("ColorSpace"), found,
                                                       FDocument->PdfResourceManager().Resolver());
  if (!found) return Fail(kConfInvalidColorSpace);
  // Both tests are needed: the first drops spaces that have no device family, the second those
  // whose base kind names a family although a profile defines the colours.
  if (const TDeviceColorSpace family = DeviceFamily(base);
      family != dcsUnknown && !ConformanceIccColours(dictionary.Lookup("ColorSpace")))
    FDeviceColorSpaces.Include(family);
  return true;
}

// Presence alone decides for the transfer curves, whatever their value. For the two alpha entries
// the value counts: absent or 1 passes, 0.5 fails.
bool TCustomPdfConformance::CheckExtGState(TPdfDictionary* extGState) {
  if (!extGState) return false;
  if (extGState->ContainsKey("TR") || extGState->ContainsKey("TR2")) return Fail(kConfTransferCurve);
  double alpha = 1;
  if (extGState->LookupReal("ca", alpha) && alpha < 1) return Fail(kConfFillTransparency);
  if (extGState->LookupReal("CA", alpha) && alpha < 1) return Fail(kConfStrokeTransparency);
  return true;
}

// Accepts the four standard intents. Callers reading an operator strip the slash first, because
// the names are compared without one.
bool TCustomPdfConformance::CheckRenderingIntent(const std::string& intent) {
  for (const char* known : {"AbsoluteColorimetric", "RelativeColorimetric", "Saturation", "Perceptual"})
    if (SameTextAscii(intent, known)) return true;
  return Fail(kConfUnknownIntent);
}

// ---- Syntax rules ----

bool TPdfSyntaxConformance::CheckDocument() {
  Status("Dokumentstruktur wird überprüft..");
  TPdfDictionary& catalog = Catalog();
  for (const char* key : {"PageLayout", "PageMode"}) {
    const TPdfBaseObject* value = catalog.Lookup(key);
    if (value && value->ObjectType() != otName) {
      catalog.DeleteKey(key);
      MarkCatalogModified();
    }
  }
  if (const TPdfBaseObject* lang = catalog.Lookup("Lang"); lang && lang->ObjectType() == otName) {
    // The question goes out during validation as well, and only the change depends on the mode.
    // Report adds no finding, so this entry does not make the check fail.
    if (Report(kConfLangWrongType) && FMode == cmFix) {
      // The name is copied before the string is stored under the same key, since that may replace
      // the object lang points to.
      const std::string text = static_cast<const TPdfName*>(lang)->Name();
      catalog.AddString("Lang", text);
      MarkCatalogModified();
    }
  }
  TPdfStream* metadata = nullptr;
  if (catalog.LookupStream("Metadata", metadata)) {
    TPdfDictionary& dictionary = *metadata->Dictionary();
    std::string name;
    // The conditions run from left to right: the handler is asked only if the entry is missing,
    // and the entry is written only in fix mode after a yes. The subtype below follows the same
    // pattern.
    if (!dictionary.LookupName("Type", name) && Report(kConfMetadataType) && FMode == cmFix) {
      dictionary.AddName("Type", "Metadata");
      metadata->SetModified(true);
    }
    if (!dictionary.LookupName("Subtype", name) && Report(kConfMetadataSubtype) && FMode == cmFix) {
      dictionary.AddName("Subtype", "XML");
      metadata->SetModified(true);
    }
  }
  TPdfDictionary* preferences = nullptr;
  if (FMode == cmFix && catalog.LookupDictionary("ViewerPreferences", preferences)) {
    const TPdfBaseObject* scaling = preferences->Lookup("PrintScaling");
    // PrintScaling came with PDF 1.6. Fixing a 1.4 file therefore removes it, while in a 1.7 file
    // it stays as long as its value is a name.
    if (scaling && (scaling->ObjectType() != otName || FDocument->Version().Minor() < 6)) {
      preferences->DeleteKey("PrintScaling");
      preferences->SetModified(true);
      MarkCatalogModified();
    }
  }
  // Embedded files are looked at only once the form fields have passed.
  return CheckFormFields() && CheckEmbeddedFiles();
}

// ---- PDF/A rules ----

bool TPdfAConformance::IsApplicable() {
  // Takes the level from the XMP packet, that is, from what the document's metadata claims.
  const TPdfConformanceLevel level = FDocument->Catalog().MetaData().XMPPacket().ConformanceLevel();
  return level == clPDFA1a || level == clPDFA1b || level == clPdfA2 || level == clPdfA3;
}

// Most violations set result to false and let the method go on, so that one run can offer several
// repairs. A failed syntax check and a missing file ID that is not repaired return at once. Offer
// returns true only for a completed repair, so during validation each violation offered makes the
// result false.
bool TPdfAConformance::CheckDocument() {
  if (!TPdfSyntaxConformance::CheckDocument()) return false;
  bool result = true;
  TPdfCatalog& catalog = FDocument->Catalog();

  if (FDocument->IsEncrypted()) {
    // Declining the finding leaves the result as it is; a yes that cannot be carried out fails.
    bool repaired = false;
    if (Report(kConfEncrypted)) {
      // Decrypting needs a successful authentication first; without one the document stays
      // encrypted and the check fails.
      if (FMode == cmFix && FDocument->Authenticate()) {
        FDocument->Decrypt();
        FDocument->PdfObjectManager().SetModified();
        repaired = true;
      } else {
        result = false;
      }
    }
    // The finding is stored in each case. If the user declined, result stays true, but the unfixed
    // entry still makes Fix return false through HasUnmetFindings.
    FFindings.push_back({kConfEncrypted, -1, {}, repaired});
  }

  TPdfDictionary* names = nullptr;
  const bool hasNames = catalog.LookupDictionary("Names", names);
  // The repair runs inside the Offer call, so capturing locals by reference is sound, and hasNames
  // has made sure that names is set.
  if (hasNames && catalog.Names().JavaScript().HasNodes() && !Offer(kConfJavaScript, -1, {}, [&] {
        names->DeleteKey("JavaScript");
        names->SetModified(true);
        MarkCatalogModified();
        return true;
      }))
    result = false;
  if (hasNames && catalog.Names().EmbeddedFiles().HasNodes()) {
    // Each file is named, so that whoever reads the report learns what the archive lacks.
    std::vector<TEmbeddedFileEntry> files;
    catalog.Names().EmbeddedFiles().GetFiles(files);
    // The tree can have nodes and still yield no files. A blank entry makes sure the violation is
    // offered once even then.
    if (files.empty()) files.push_back({});
    bool removed = false;
    for (const TEmbeddedFileEntry& file : files) {
      if (!Offer(kConfEmbeddedFiles, -1, file.Filename, [&] {
            // The tree is cleared as a whole when the first file is accepted. For later files the
            // repair only confirms that this has been done, so their findings count as fixed
            // without clearing it again.
            if (!removed) {
              catalog.Names().EmbeddedFiles().Clear();
              names->DeleteKey("EmbeddedFiles");
              names->SetModified(true);
              MarkCatalogModified();
              removed = true;
            }
            return true;
          }))
        result = false;
      // Two files of one name are two findings.
      if (file.Obj) FFindings.back().Object = file.Obj->ObjectID();
    }
  }
  // Files associated with the document or a page (/AF) that embed their data are embedded files too.
  if (IsPdfA1Level()) {
    // Offers the removal of the owner's AF entry once for each associated file that embeds data,
    // and returns whether the entry was removed. Page -1 stands for the document itself.
    const auto associated = [&](TPdfDictionary& owner, int32_t page) {
      TPdfArray* files = nullptr;
      if (!owner.LookupArray("AF", files)) return false;
      // Names and numbers are copied before any repair, because deleting AF drops the array that
      // the file dictionaries come from.
      std::vector<std::pair<std::string, int32_t>> embedded;  // name and object number of each
      for (const auto& item : files->ItemList())
        if (const TPdfDictionary* file = DictionaryOf(item.get()); file && file->ContainsKey("EF"))
          embedded.emplace_back(FileSpecName(*file), file->ObjectID());
      bool removed = false;
      for (auto& [name, object] : embedded) {
        if (!Offer(kConfEmbeddedFiles, page, std::move(name), [&] {
              // The key goes as a whole on the first yes, along with associated files that embed
              // nothing. Later files of the same owner find it gone and count as repaired.
              if (!removed) owner.DeleteKey("AF");
              owner.SetModified(true);
              removed = true;
              return true;
            }))
          result = false;
        // Offer adds one finding per call, repaired or not, so the last entry belongs to this
        // file.
        FFindings.back().Object = object;
      }
      return removed;
    };
    // The lambda flags only the owner as changed. For the catalog the object manager has to be
    // told as well.
    if (associated(catalog, -1)) MarkCatalogModified();
    for (int32_t i = 0; i < FDocument->PageCount(); ++i)
      if (TPdfObjPageAttributes* page = FDocument->Pages().GetPageAttributes(i)) associated(*page, i);
  }
  TPdfDictionary* optionalContent = nullptr;
  if (catalog.LookupDictionary("OCProperties", optionalContent)) {
    // Without its optional content a reader shows every group, so content that a group hides would
    // appear: such a document keeps it, and the rule stands unmet on each page that would change.
    const std::vector<int32_t> hiding = PagesWithHiddenContent(*FDocument);
    if (hiding.empty()) {
      // No page would look different, so the groups can go if the handler agrees.
      if (!Offer(kConfOptionalContent, -1, {}, [&] {
            catalog.DeleteKey("OCProperties");
            MarkCatalogModified();
            return true;
          }))
        result = false;
    } else {
      // The answer is ignored because there is no repair to offer. The handler hears of the rule
      // once, while each page gets its own finding: pages 2 and 5 give one report and two
      // findings.
      Report(kConfOptionalContent);
      for (const int32_t page : hiding)
        FFindings.push_back({kConfOptionalContent, page, {}, false});
      result = false;
    }
  }
  if (FDocument->FileID().empty() && !Offer(kConfNoFileID, -1, {}, [&] {
        FDocument->PdfObjectManager().CreateNewFileID();
        return true;
      }))
    return false;
  // The metadata, form and action checks that follow are made for PDF/A-1 only.
  if (!IsPdfA1Level()) return result;
  // Each call stands to the left of "&& result" so that it runs even if an earlier rule failed.
  // With the operands swapped, one failure would skip the remaining checks and their repairs.
  result = CheckMetadata() && result;
  result = CheckForm() && result;
  result = CheckDocumentActions() && result;
  return result;
}
