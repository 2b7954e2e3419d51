// The two unattended modes of the command line: the list file of the Input switch joined into the
// Output switch's file, and the lines file ("output;input" per line) whose consecutive lines with one
// output form one joined document. The jobs run one after another; the window closes after the last,
// and the program's exit status tells whether every job succeeded.
//
// Every document a list names is joined, or the run says why and ends as failed: names that are not
// there, lines that cannot name a file (a NUL character), the list or lines file itself, lines of the
// lines file without a ";", an output or an input. The files are read a line at a time, so that memory
// stays near the size of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Stream.h"
#include "apps/joiner/Runs/Runners.h"

inline constexpr int64_t MaxBatchFileSize = 16 * 1024 * 1024;

// What a list or lines file's name says of it. Document: its extension is a document's (IsDocumentName:
// ".eml", ".html", ".602", ".csv", ".pdf"...), so it is never read as a list. List: plain text (".txt",
// ".text"), ".lst", ".list" or no extension, as lists are named: its content decides, and a note as its
// first line ("Subject: monthly jobs") or an output whose name begins with "<" keeps it a list. Other:
// any other name; its content decides strictly.
enum class TListFileName { Document, List, Other };
TListFileName ListFileNameKind(const std::string& fileName);

// Whether the bytes of a file are a list of names rather than a document: text (UTF-16 after its
// byte-order mark, else UTF-8 or the code page without a NUL byte), without "%PDF-" in the first 1024
// bytes, and not beginning with the whole signature of a picture the program reads, a compound file
// (messages, older office documents) or a ZIP archive (newer office documents), nor as a text document
// the programs read does (rich text, markup: web pages and XML office documents, PostScript, an e-mail
// message or a mail folder, a vCard, a SYLK or DIF table). Under a list's name a message must show a
// whole header and markup a whole first line (see TListFileName). A name's first bytes decide nothing:
// "BMF-Bescheid.pdf" and "GIF-Archiv.pdf" begin lists.
bool IsListText(std::string_view bytes, TListFileName name = TListFileName::Other);

// The bytes of a list or lines file. Raises EReadError naming the file and the cause when it is no file
// to read (UnreadableFile), is larger than MaxBatchFileSize, or is a document rather than a list (by its
// name, else IsListText).
std::string ReadBatchFile(const std::string& fileName);

// Each line of a list file's bytes with its number (from 1), ending at CR LF, LF or CR. A byte-order
// mark selects UTF-8 or UTF-16 for the whole file and the lines come as UTF-8 with marked set; without
// one each line comes as written.
void ForEachListLine(std::string_view bytes,
                     const std::function<void(size_t number, std::string_view line, bool marked)>& visit);

// The file a name in a list means. In a file with a byte-order mark, and for a name that is UTF-8, the
// name itself; otherwise the bytes as written when a file of that name exists, else the name read in the
// 8-bit code page (codePage then tells so).
std::string ListedFileName(std::string_view name, bool marked, bool& codePage);

// The lines of a text file, each read as ListedFileName reads a name that is not there (tests, logs).
std::vector<std::string> LoadTextLines(const std::string& fileName);

// A message of a batch run as it was made: its German text with placeholders ("%s", "%d"), which is its
// kind and its key in the catalogue, and the values that fill them.
struct TBatchMessage {
  const char* Format = "";
  std::vector<std::string> Args;
  // The German text filled in.
  std::string Text() const;
  // In the bound catalogue's language: the text translated by its key, then filled in, each value
  // longer than kMaxShownValue shortened in its middle.
  std::string Shown() const;
};

// Why the name leads to no file to read (kBatchFileNotFound, kBatchFileIsFolder ... kBatchFileIsSocket,
// kBatchFileUnreachable); nothing for a regular file, also through links.
std::optional<TBatchMessage> UnreadableFile(const std::string& fileName);

// The longest value a message shows whole (the longest path the system takes); a longer one keeps its
// beginning and its end.
inline constexpr size_t kMaxShownValue = 4096;
// The longest message text shown whole, for texts filled in elsewhere.
inline constexpr size_t kMaxShownText = 4 * kMaxShownValue;
// The text with its middle replaced by "…" when it is longer than limit bytes, whole characters kept.
std::string ElideMiddle(std::string_view text, size_t limit);

// What reading a list or lines file finds wrong, and whether it makes the run fail (else it is a
// warning).
using TListReport = std::function<void(const TBatchMessage& message, bool failure)>;

// Appends the entries of a list file's bytes (listFile names the file in messages): each line trimmed,
// empty lines left out. A line holding a NUL character, and a name that is not there, are reported as
// failures and left out.
void ParseDocumentList(std::string_view bytes, const std::string& listFile, TInputDocuments& list,
                       const TListReport& report);

struct TBatchJob {
  std::string OutputFile;
  TInputDocuments Inputs;
  size_t Line = 0;  // where the group's lines begin (from 1)
  // Inputs that were not there when the file was read, but that an earlier group writes: looked for
  // again when this group starts, as the groups run in their order.
  struct TAwaitedInput {
    std::string FileName;
    size_t Line = 0;        // of the input
    size_t WriterLine = 0;  // where the group that writes it begins
  };
  std::vector<TAwaitedInput> Awaited{};
  bool operator==(const TBatchJob& other) const {
    return OutputFile == other.OutputFile && Inputs == other.Inputs;
  }
};
// The jobs of a lines file's bytes: output before the first ";", input after it, neither trimmed, each
// read by itself (ListedFileName); consecutive lines with the same output (exact comparison) form one
// job. Blank lines are passed over. Reported as failures: a line without ";" and a line with a NUL
// character (passed over; neither ends a group), a line without an output (or one of blanks only: its
// group is not joined), a line without an input (or one of blanks only) and an input that is no file to
// read (UnreadableFile; left out of their group), unless an earlier group writes it (Awaited). A job may
// be left without inputs.
std::vector<TBatchJob> ParseBatchJobs(std::string_view bytes, const std::string& linesFile,
                                      const TListReport& report);

// Groups of a lines file that are not next to each other but write the same file: the later would
// replace what the earlier wrote.
inline constexpr const char* kBatchOutputRepeated =
    "Zeile %d: die Ausgabedatei \"%s\" wurde schon von der Gruppe ab Zeile %d geschrieben; diese Gruppe wird "
    "nicht zusammengeführt";
inline constexpr const char* kBatchFileNotFound = "Datei nicht gefunden: \"%s\"";
// A name that leads to something else than a file to read: a folder, a pipe, a device or a socket, or
// a name the system cannot follow (with its cause: a name too long, a folder on the way that may not be
// entered): as the engines say it of a listed file (ReadableFileObstacle).
inline constexpr const char* kBatchFileIsFolder = kFileIsFolder;
inline constexpr const char* kBatchFileIsPipe = kFileIsPipe;
inline constexpr const char* kBatchFileIsDevice = kFileIsDevice;
inline constexpr const char* kBatchFileIsSocket = kFileIsSocket;
inline constexpr const char* kBatchFileUnreachable = kFileUnreachable;
// An input of a lines file that an earlier group writes, not there when its own group was to start.
inline constexpr const char* kBatchInputNotWritten =
    "Zeile %d: \"%s\" wird nicht zusammengeführt: die Gruppe ab Zeile %d, die es schreiben sollte, hat es "
    "nicht geschrieben";
// A name not found in a line that is not UTF-8, neither as written nor read in the code page.
inline constexpr const char* kBatchLineNotUtf8 =
    "Zeile %d von \"%s\" ist kein UTF-8; weder wie geschrieben noch in der Codepage Windows-1252 gelesen "
    "gefunden: \"%s\"";
inline constexpr const char* kBatchLineHasNul =
    "Zeile %d von \"%s\" enthält ein NUL-Zeichen und nennt so keine Datei; sie wird nicht verwendet";
inline constexpr const char* kBatchLineWithoutOutput =
    "Zeile %d von \"%s\" nennt keine Ausgabedatei; ihr Dokument wird nicht zusammengeführt";
inline constexpr const char* kBatchLineWithoutInput = "Zeile %d von \"%s\" nennt kein Dokument";
inline constexpr const char* kBatchLineWithoutSeparator =
    "Zeile %d von \"%s\" enthält kein \";\" und wird übergangen";
inline constexpr const char* kBatchFileIsDocument =
    "\"%s\" ist ein Dokument, keine Liste von Dokumenten; es wird nicht als Liste gelesen";
inline constexpr const char* kBatchFileTooLarge = "Datei zu groß: \"%s\"";
inline constexpr const char* kBatchNothingToJoin = "Keine Dokumente zum Zusammenführen in \"%s\"";
// Settings another program keeps locked beyond the wait: the batch does not run on the defaults.
inline constexpr const char* kBatchSettingsLocked =
    "Die Einstellungen \"%s\" sind seit über %s s von einem anderen Programm gesperrt; ohne sie wird nichts "
    "zusammengeführt";
// A list file that names itself among its documents (a listing written into the file it lists).
inline constexpr const char* kBatchListNamesItself =
    "Die Listendatei nennt sich selbst als Dokument und wird ausgelassen: \"%s\"";
// The line of a password prompt given up for want of a display (German, the name filled in).
std::string PasswordGivenUpText(const std::string& fileName);
// Messages of one kind beyond those shown.
inline constexpr const char* kBatchMoreMessages =
    "%d weitere Meldungen dieser Art nicht gezeigt, die erste: %s";
class TBatchController {
 public:
  TBatchController(TJoinRunner& runner, TTallowinConfiguration& config,
                   const TTallowinCommandLine& commandLine, IRunnerHost& host);
  ~TBatchController();

  // The list-file join (the Input switch).
  void RunListFile();
  // The lines-file joins (the one plain file argument).
  void RunLinesFile();

  // Ends the batch as failed, with the text on standard error (an error nothing else handled).
  void Abort(const std::string& german);
  // A password prompt given up for want of a display: one more line of the run, counted with the
  // others of its kind (the document's own error follows).
  void PasswordGivenUp(const std::string& fileName);

  // The font embedding the FontEmbedding switch asked for, for documents converted by the printer.
  TMergeFontEmbedding FontEmbedding() const { return fontEmbedding_; }
  // 0 when every job succeeded, 1 otherwise.
  int ExitCode() const { return failed_ ? 1 : 0; }
  bool Finished() const { return finished_; }

  // Messages of one kind shown at most, the rest counted.
  static constexpr int kMaxMessagesOfAKind = 200;

 private:
  // What the batch run says before its jobs: the switches it does not follow, what of the settings was
  // passed over.
  // False when the run cannot begin (it has ended, saying why).
  bool Begin();
  // Refuses each job whose output an earlier job of the lines file writes.
  void DropRepeatedOutputs();
  void StartNextJob();
  void JobFinished(const TRunResult& result);
  void Finish();
  void Fail(TBatchMessage message) { Report(message, true); }
  // A line on standard error that does not fail the run.
  void Warn(TBatchMessage message) { Report(message, false); }
  // A line on standard error ("Tallowin: ", the target when given, the translated text); after
  // kMaxMessagesOfAKind of one kind (one text with placeholders, whatever fills them) the others are
  // only counted, and Finish says how many there were.
  void Report(const TBatchMessage& message, bool failure, const std::string& target = "");
  // The same for a text filled in elsewhere (the engine's, an error's): its kind is the text without
  // the target, quoted names and numbers.
  void ReportFilled(const std::string& german, bool failure, const std::string& target = "");
  // The text with the names it may hold that have control characters (the run's list or lines file, the
  // job's output and inputs, the target, and their folders) written with those escaped, so that it stays
  // on its line.
  std::string WithVisibleNames(std::string text, const std::string& target) const;
  // Counts a message of the kind and shows it (the line made by shown) unless its kind has had its lines.
  void Count(const std::string& kind, bool failure, const std::string& target,
             const std::function<std::string()>& shown);

  struct TKindCount {
    int Shown = 0;
    int64_t Left = 0;
    std::string FirstLeft;
  };

  TJoinRunner& runner_;
  TTallowinConfiguration& config_;
  const TTallowinCommandLine& commandLine_;
  IRunnerHost& host_;
  TMergeFontEmbedding fontEmbedding_ = TMergeFontEmbedding::mfeDoNotChange;
  std::vector<TBatchJob> jobs_;
  size_t next_ = 0;
  bool openEachResult_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::map<std::string, TKindCount> kinds_;
  std::vector<std::string> kindOrder_;
  // A result's opener that fails later fails the run while the program still runs.
  std::shared_ptr<TCallbackBox> lateOpenErrors_;
};
