// The promises of a join, kept the same way whichever engine ran it, and checked by the runner before
// the joined file takes the output's name:
// - every input is joined with the pages its range asks for, or named in an error: one that failed (the
//   engine named it), one that gave no page, one that gave other pages than its range selects;
// - the written file is read again, as far as a reader needs it to find its pages: whole (its
//   cross-reference, trailer and page tree as written, nothing to mend), with the pages the join took,
//   encrypted exactly when passwords were asked for (each password opens it as what it is);
// - it takes the output's name in one step, and the file it replaces is in the trash before that
//   (Common/AtomicFile.h, KeepReplaced); whatever fails on the way, the old output stays where it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "apps/joiner/Engines/JoinEngine.h"

// The pages the join took of all its inputs.
int64_t PagesTaken(const std::vector<TMergeItemOutcome>& outcomes);

// Reads the written file again; raises Exception naming the output and the reason when it is not what
// the join made: not whole (its cross-reference, trailer or page tree need mending), another number of
// pages, or not encrypted as asked. Only the trailer, the cross-reference, the encryption dictionary and
// the page tree's nodes and counts are read, no page's content. A page our reader does not go into
// (nested deeper than it reads) is no damage: it is returned as a warning naming the input it came from
// (inputOfPage, given the page's 0-based index in the file).
std::vector<std::string> CheckWrittenJoin(const std::string& written, const std::string& outputFile,
                                          int64_t pages, const std::optional<TOutputSecurity>& security,
                                          const std::function<std::string(int64_t page)>& inputOfPage = {});

// Reads the written file's encryption dictionary (nothing else of it): raises Exception naming the
// output when its method and revision are not those of the method asked (emDocCompatible: the one the
// file's version stands for; RC4 40 bit in revision 3, or 2 where that says the privileges exactly), it
// grants other privileges than asked, or a password set does not open it as what it is (the user's as
// user, the owner's with every right; with a user password it does not open without one).
void CheckWrittenEncryption(const std::string& written, const std::string& outputFile,
                            const TOutputSecurity& security);

// The whole check of a finished join: the inputs' errors (with abortOnError the first of them is raised
// instead), and the written file, as above. A join that took no page at all is refused.
TJoinCheck CheckJoin(const TInputDocuments& inputs, const std::vector<TMergeItemOutcome>& outcomes,
                     const std::string& written, const std::string& outputFile,
                     const std::optional<TOutputSecurity>& security, bool abortOnError);

// Texts of the checks.
inline constexpr const char* kJoinWrittenRefused =
    "Die neue Datei für \"%s\" wurde verworfen, eine vorhandene Datei bleibt unverändert: %s";
inline constexpr const char* kJoinWrittenNotWhole = "Die geschriebene Datei ist unvollständig.";
inline constexpr const char* kJoinWrittenUnreadable = "Die geschriebene Datei kann nicht gelesen werden: %s";
inline constexpr const char* kJoinWrittenPages = "Die geschriebene Datei hat %d Seiten statt %d.";
inline constexpr const char* kJoinWrittenNotEncrypted = "Die geschriebene Datei ist nicht verschlüsselt.";
inline constexpr const char* kJoinWrittenEncrypted =
    "Die geschriebene Datei ist verschlüsselt, obwohl kein Kennwort gesetzt ist.";
inline constexpr const char* kJoinWrittenPassword = "Das Kennwort öffnet die geschriebene Datei nicht.";
inline constexpr const char* kJoinWrittenOpensWithoutPassword =
    "Die geschriebene Datei lässt sich ohne Kennwort öffnen.";
inline constexpr const char* kJoinWrittenOwnsWithoutPassword =
    "Die geschriebene Datei lässt sich ohne Kennwort mit allen Rechten öffnen.";
inline constexpr const char* kJoinWrittenUserPasswordOwns =
    "Das Kennwort des Benutzers öffnet die geschriebene Datei mit allen Rechten.";
inline constexpr const char* kJoinWrittenOwnerPassword =
    "Das Kennwort des Besitzers öffnet die geschriebene Datei nicht mit allen Rechten.";
inline constexpr const char* kJoinWrittenMethod =
    "Die geschriebene Datei ist nicht mit %s (Revision %d) verschlüsselt, sondern mit %s %d Bit (Version %d, "
    "Revision %d).";
inline constexpr const char* kJoinWrittenPrivileges =
    "Die geschriebene Datei gewährt andere Rechte als gewählt (/P %d statt %d).";
// A page of the written file that the check could not look into: its number in the file and its input.
inline constexpr const char* kJoinWrittenPageTooDeep =
    "Seite %d der geschriebenen Datei (aus \"%s\") ist tiefer verschachtelt, als die Prüfung liest, und "
    "wurde ungeprüft übernommen.";
