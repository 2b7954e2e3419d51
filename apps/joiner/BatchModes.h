// The two unattended modes of the command line: the list file of the Input switch joined into the
// Output switch's file, and the lines file ("output;input" per line) whose consecutive lines with one
// output form one joined document. The jobs run one after another; the window closes after the last,
// and the program's exit status tells whether every job succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/joiner/Runners.h"

// The lines of a text file: a byte-order mark selects UTF-8 or UTF-16; without one the text is read
// as UTF-8 when it is valid UTF-8, else in the 8-bit code page. Lines end at CR LF, LF or CR. A missing
// file gives no lines; a file larger than MaxBatchFileSize raises EReadError.
std::vector<std::string> LoadTextLines(const std::string& fileName);
inline constexpr int64_t MaxBatchFileSize = 16 * 1024 * 1024;

// Appends the list file's entries: each line trimmed, empty lines and files that do not exist left out;
// the names of those that do not exist go to missing when given.
void LoadDocumentListFile(const std::string& fileName, TInputDocuments& list,
                          std::vector<std::string>* missing = nullptr);

struct TBatchJob {
  std::string OutputFile;
  TInputDocuments Inputs;
  bool operator==(const TBatchJob&) const = default;
};
// The jobs of a lines file: output before the first ";", input after it, neither trimmed; lines
// without ";" are skipped; consecutive lines with the same output (exact comparison) form one job;
// inputs that do not exist are left out, and a job left without inputs is dropped.
// The names of inputs that do not exist go to missing when given.
std::vector<TBatchJob> ParseBatchJobLines(const std::vector<std::string>& lines,
                                          std::vector<std::string>* missing = nullptr);

// A list file that names itself among its documents (a listing written into the file it lists).
inline constexpr const char* kBatchListNamesItself =
    "Die Listendatei nennt sich selbst als Dokument und wird ausgelassen: \"%s\"";

class TBatchController {
 public:
  TBatchController(TJoinRunner& runner, TTallowinConfiguration& config,
                   const TTallowinCommandLine& commandLine, IRunnerHost& host);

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
};
