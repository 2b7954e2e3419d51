// What the printer server and its clients agree on: the bus names, the two D-Bus interfaces, the
// twelve server versions with their class and interface identifiers, and the positions of the
// operations in the printer's interfaces.
//
// The server keeps objects (printer, settings, print jobs, job information) in a table and hands out
// their numbers; a client addresses an operation by object number and position, the way the printer's
// automation interfaces number their operations (three IUnknown and four IDispatch entries first).
// Values travel as D-Bus variants holding an int32 (Booleans as -1 and 0), a string or a byte array.
//
// Job events go the other way: the server calls "Event" on every object a client advised on a
// monitor object. Each client connection gets the events of every job in order, one call at a time;
// the job waits only for the answers of the client that started it (so that settings its handlers
// change take effect for the job), and a client that does not answer within the event time limit is
// dropped from the events and told so by the signal "DroppedFromEvents", sent to it alone. A client may use
// only its own objects, the server's, and the settings of a running job whose events it receives (reached
// through the job information).
//
// A client that finds the server running from another program file than the one it would start (an
// install removed or replaced, another version) calls "Retire": the server takes no new jobs and ends
// once its running ones are done (the answer says whether that is at once), and the client starts its
// own. A server whose own program file goes or is replaced does the same by itself.
//
// Texts are bytes: one that is not UTF-8 (a file name) travels as a byte array (printer/VariantText.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vendrel {

inline constexpr char kBusName[] = "org.korvalen.Vendrel";
inline constexpr char kObjectPath[] = "/org/korvalen/Vendrel";
inline constexpr char kPrinterInterface[] = "org.korvalen.Vendrel.Printer";
inline constexpr char kEventsInterface[] = "org.korvalen.Vendrel.Events";
inline constexpr char kDroppedFromEventsSignal[] = "DroppedFromEvents";
// Prefix of the D-Bus errors the server returns; the message carries the text.
inline constexpr char kErrorPrefix[] = "org.korvalen.Vendrel.Error.";

// The server program, and the environment variable that names another one to start.
inline constexpr char kServerProgram[] = "vendrel-printer";
inline constexpr char kServerProgramEnv[] = "KV_VENDREL_SERVER";
// The server's configuration file below the user's config folder ("Korvalen/" + this).
inline constexpr char kServerConfigName[] = "vendrel-printer.conf";
// The folders in which joins receive their converted documents, below the user's private temp folder
// (printer/PrinterConversion.h); locked while the join runs, so that a start removes those of killed ones.
inline constexpr char kConversionFolderPrefix[] = "convert-";

extern const char kPrinterIntrospection[];
extern const char kEventsIntrospection[];

struct TServerVersion {
  const char* Text;          // "7.0.3"
  int Major, Minor;          // the library version the server reports
  const char* PrinterClass;  // class identifier of the version's printer class
  const char* EventsIid;     // identifier of the version's event interface
  bool Is7;                  // the 7.x interface layout
};

// Oldest first: 6.0, 6.1, 6.2, 6.2.9, 6.2.16, 6.3, 6.3.2.1, 6.3.2.3, 7.0, 7.0.1, 7.0.2, 7.0.3.
extern const std::array<TServerVersion, 12> kServerVersions;
// Position of a version text in kServerVersions, -1 when unknown.
int FindServerVersion(std::string_view text);

// Positions in the printer object's interface.
namespace printer_index {
inline constexpr int Initialize = 7, LibraryVersionMajor = 9, LibraryVersionMinor = 10, TempPath = 14,
                     PrinterSetting = 15, PrintJob = 16, ExcelPrintJob = 17, GenericPrintJob = 18,
                     IEPrintJob = 19, PowerPointPrintJob = 20, VisioPrintJob = 21, WordPrintJob = 22,
                     PrinterMonitor = 24, PublisherPrintJob = 25, GetPrintJobTypeOf = 28,
                     IEExtendedPrintJob = 31, WordPrintJobEx = 32, OpenOfficePrintJob = 33,
                     OutlookPrintJob = 34, ExcelPrintJobEx = 35, PowerPointPrintJobEx = 36,
                     VisioPrintJobEx = 38;
}
// Positions in the common part of every print job.
namespace job_index {
inline constexpr int PrintFile = 7, PDFSetting = 8, Timeout1 = 10, Timeout2 = 12, FileTimeout = 14,
                     ConversionError = 18, PrinterError = 20;
// The page or extended settings object of web-page jobs: 28 on 6.x, 32 on 7.x.
inline constexpr int SubSetting6 = 28, SubSetting7 = 32;
}  // namespace job_index
// Positions in the PDF settings (per job and printer-wide).
namespace setting_index {
inline constexpr int BeginEdit = 8, Store = 9, ShowDialog = 10, FontEmbedding = 12, SecurityEnabled = 24,
                     AskOutputLocation = 112, SignatureEnabled = 116, OutputFolderMode = 103,
                     OutputFolderPath = 105;
}
// Positions in the job information handed with the init and update events.
namespace jobinfo_index {
inline constexpr int PDFSetting = 7, JobOutputFile = 8;
}

// Dispatch ids of the job events.
enum TEventId : int32_t { evInit = 1, evUpdate = 2, evStart = 3, evPageStart = 4, evEnd = 5 };

}  // namespace vendrel
