/*
 * Looks a code up in one of two fixed tables and gives the row's text, passed through the
 * translation. Both public functions share one lookup and differ in the table they hand it; the
 * conversion variant then appends the document's file name. Nothing is kept between calls, and a
 * nonzero code without a row still yields a text that shows its number.
 */
#include "printer/PrinterErrors.h"

#include <cstdio>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"

namespace {

// One table row. Text is the German wording handed to TranslateText as the key, so rewording it
// here also parts it from its existing translations.
struct TCodeText {
  int32_t Code;
  const char* Text;
};

// Used by both tables, so that the same cause reads the same whichever of them reports it.
constexpr char kUnknownError[] = "Unbekannter Fehler";
constexpr char kUserAbort[] = "Benutzerabbruch";
constexpr char kOutOfMemory[] = "Nicht genügend Speicher verfügbar";

// The tables number their errors independently: -20 is an invalid PDF here but a user abort in
// kConversionErrors, so a code means nothing without its table.
constexpr TCodeText kPrinterErrors[] = {
    {-1, kUnknownError},
    {-2, kUserAbort},
    {-3, "Kein Besitzer für Druckjob angegeben"},
    {-4, "Kein Dateiname angegeben"},
    {-5, "Ungültiger Dateiname"},
    {-6, kOutOfMemory},
    {-17, "Ungültige Komponenten"},
    {-19, "Ausgabedatei kann nicht angelegt werden"},
    {-20, "Erzeugtes PDF ungültig"},
    {-21, "Signieren fehlgeschlagen"},
    {-22, "Kein Kennwort für Signatur angegeben"},
    {-33, "Ungültiges Signatur-Kennwort"},
    {-34, "Ungültige Signaturdatei"},
    {-36, "Das Feature ist nicht verfügbar"},
    {-49, "Schrifteinbettung fehlgeschlagen"},
    {-50, "ICC Farbprofil nicht unterstützt"},
    {-83, "XML-Lite Bibliothek konnte nicht geladen werden"},
};

// Several codes may share a text, as -20 to -22 do, but each code has one row; the search stops at
// the first match, so a second row for a code would never be reached.
constexpr TCodeText kConversionErrors[] = {
    {-1, kUnknownError},
    {-2, "Unbekannter Fehler bei Initialiserung"},
    {-3, "Unbekannter Fehler beim Drucken"},
    {-4, "Fehler bei der Konvertierung"},
    {-5, "Fehler bei Initialisierung der Konvertierung"},
    {-6, "Fehler bei Druck-Konvertierung"},
    {-17, "Zeitüberschreitung"},
    {-18, "Seiten Zeitüberschreitung"},
    {-19, "Datei Zeitüberschreitung"},
    {-20, kUserAbort},
    {-21, kUserAbort},
    {-22, kUserAbort},
    {-33, "Prozess nicht mehr verfügbar"},
    {-34, "Prozess nicht mehr verfügbar bei Initialisierung"},
    {-35, "Prozess nicht mehr verfügbar beim Drucken"},
    {-36, "Fehler beim Öffnen der verknüpften Anwendung"},
    {-37, "Fehler beim Öffnen des verknüpften Dokuments"},
    {-38, "Fehler beim Setzen des Druckers"},
    {-49, "Fehler beim Setzen temporärer Daten"},
    {-50, "Fehler beim Setzen temporärer Anwendungsdaten"},
    {-51, "Fehler beim Setzen von Dokumenteigenschaften"},
    {-52, "Fehler beim Ausführen eines Makros"},
    {-53, "Dokument ist kennwortgeschützt"},
    {-54, kOutOfMemory},
    {-65, "Keine zur Dateiendung verknüpfte Anwendung gefunden"},
    {-66, "Unbekannter Fehler eines Zusatzmoduls"},
    {-67, "Ein benötigtes Zusatzmodul konnte nicht gefunden werden"},
    {-68, "Ein benötigtes Zusatzmodul konnte nicht gestartet werden"},
    {-69, "Ein benötigtes Zusatzmodul konnte nicht ausgeführt werden"},
    {-70, "Zeitüberschreitung in einem benötigten Zusatzmodul"},
    {-81, "Zeitüberschreitung in Warteschlange"},
    {-82, "User-mismatch"},
};

// N is deduced from the array, so rows can be added without a count to keep in step.
template <size_t N>
std::string CodeText(const TCodeText (&table)[N], int32_t code) {
  // 0 gives an empty text instead of being reported as an unlisted code.
  if (code == 0) return {};
  for (const auto& row : table)
    if (row.Code == code) return TranslateText(row.Text);
  // An unlisted code is shown as its 32-bit pattern: -7 gives "Fehlercode: $FFFFFFF9" before
  // translation. Eight digits and the terminator take 9 of the 16 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(code));
  return FormatMessageText(TranslateText("Fehlercode: $%s"), {hex});
}

}  // namespace

std::string PrinterErrorText(int32_t code) {
  return CodeText(kPrinterErrors, code);
}

std::string ConversionErrorText(int32_t code, const std::string& fileName) {
  // The file part follows the last delimiter of either kind, so a path written with backslashes
  // gives its file name too.
  const size_t slash = fileName.find_last_of("/\\");
  // For "C:\docs\a.doc" the last delimiter is at index 7, which leaves "a.doc"; a name ending in a
  // delimiter leaves an empty part.
  const std::string filePart = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  return CodeText(kConversionErrors, code) + "; " +
         FormatMessageText(TranslateText("Datei: '%s'"), {filePart});
}
