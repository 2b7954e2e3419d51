// The two unattended modes of the command line: the list file of the Input switch joined into the
// Output switch's file, and the lines file ("output;input" per line) whose consecutive lines with one
// output form one joined document. The jobs run one after another; the window closes after the last,
// and the program's exit status tells whether every job succeeded.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "apps/joiner/Runners.h"

// The lines of a text file: a byte-order mark selects UTF-8 or UTF-16 for the whole file; without one
// each line is read as UTF-8 when it is valid UTF-8, else in the 8-bit code page, and the numbers of
// those lines (from 1) go to codePageLines when given. Lines end at CR LF, LF or CR. A missing file
// gives no lines; a file larger than MaxBatchFileSize raises EReadError.
std::vector<std::string> LoadTextLines(const std::string& fileName,
                                       std::set<size_t>* codePageLines = nullptr);
inline constexpr int64_t MaxBatchFileSize = 16 * 1024 * 1024;

// A file a list names that is not there, with its line (from 1) and whether that line was read in the
// code page (not being UTF-8), which may be why its name was not found.
struct TMissingInput {
  std::string Path;
  size_t Line = 0;
  bool CodePage = false;
  bool operator==(const TMissingInput&) const = default;
};
// The error text of a missing input of the list or lines file listFile.
std::string MissingInputText(const TMissingInput& missing, const std::string& listFile);

// Appends the list file's entries: each line trimmed, empty lines and files that do not exist left out;
// those that do not exist go to missing when given.
void LoadDocumentListFile(const std::string& fileName, TInputDocuments& list,
                          std::vector<TMissingInput>* missing = nullptr);

struct TBatchJob {
  std::string OutputFile;
  TInputDocuments Inputs;
  size_t Line = 0;  // where the group's lines begin (from 1)
  bool operator==(const TBatchJob& other) const {
    return OutputFile == other.OutputFile && Inputs == other.Inputs;
  }
};
// The jobs of a lines file: output before the first ";", input after it, neither trimmed; lines
// without ";" are skipped; consecutive lines with the same output (exact comparison) form one job;
// inputs that do not exist are left out, and a job left without inputs is dropped.
// The inputs that do not exist go to missing when given; codePageLines are the lines read in the
// code page (LoadTextLines).
std::vector<TBatchJob> ParseBatchJobLines(const std::vector<std::string>& lines,
                                          std::vector<TMissingInput>* missing = nullptr,
                                          const std::set<size_t>* codePageLines = nullptr);

// Groups of a lines file that are not next to each other but write the same file: the later would
// replace what the earlier wrote.
inline constexpr const char* kBatchOutputRepeated =
    "Zeile %d: die Ausgabedatei \"%s\" wurde schon von der Gruppe ab Zeile %d geschrieben; diese Gruppe wird "
    "nicht zusammengeführt";
// A name not found in a line that is not UTF-8 and was read in the code page.
inline constexpr const char* kBatchLineNotUtf8 =
    "Zeile %d von \"%s\" ist kein UTF-8 und wurde in der Codepage Windows-1252 gelesen; Datei nicht "
    "gefunden: \"%s\"";

// A list file that names itself among its documents (a listing written into the file it lists).
inline constexpr const char* kBatchListNamesItself =
    "Die Listendatei nennt sich selbst als Dokument und wird ausgelassen: \"%s\"";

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
  void Abort(const std::string& text);

  // The font embedding the FontEmbedding switch asked for, for documents converted by the printer.
  TMergeFontEmbedding FontEmbedding() const { return fontEmbedding_; }
  // 0 when every job succeeded, 1 otherwise.
  int ExitCode() const { return failed_ ? 1 : 0; }
  bool Finished() const { return finished_; }

 private:
  // Refuses each job whose output an earlier job of the lines file writes.
  void DropRepeatedOutputs();
  void StartNextJob();
  void JobFinished(const TRunResult& result);
  void Finish();
  void Fail(const std::string& text);
  // A line on standard error that does not fail the run.
  void Warn(const std::string& text);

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
  // A result's opener that fails later fails the run while the program still runs.
  std::shared_ptr<TCallbackBox> lateOpenErrors_;
};
