// The printer server's configuration file: which server versions it answers for, which programs
// convert documents, and its time limits. One "key = value" a line; '#' starts a comment.
//
//   versions = 7.0.3            versions served, comma separated (empty: none)
//   soffice = soffice           the office suite's program
//   office_helper = vendrel-office   the program that drives the office instance (default: the one
//                               beside the server program, else on PATH)
//   office_idle_ms = 600000     an office instance idle this long ends (0: never)
//   office_start_timeout_ms = 120000   how long the office instance may take to start
//   office_instances = 3        how many office instances may run at once (at most 8): another one
//                               starts only while every running one is held by a slow document
//   mutool = mutool             the XPS converter
//   conversion_timeout_ms = 120000   one document's time limit (its reading, conversion and finish
//                               each)
//   reader_memory_mb = 2048     the memory limit of the processes that read documents (messages, the
//                               documents the office helper prepares, the converted PDF) and of mutool
//   reader_cpu_seconds = 0      their limit of processor time (0: as many seconds as the time limit)
//   office_memory_mb = 4096     the office instance's memory limit (0: none)
//   document_reader = vendrel-printer   the program that reads documents for the server (default: the
//                               server program itself)
//   event_timeout_ms = 30000    how long a client may take to answer a job event (one that takes
//                               longer receives no more events)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct TServerConfig {
  std::vector<int> Versions;  // positions in vendrel::kServerVersions
  std::string Soffice = "soffice";
  std::string Mutool = "mutool";
  std::string OfficeHelper;  // empty: the default
  int OfficeIdleMs = 600000;
  int OfficeStartTimeoutMs = 120000;
  int OfficeInstances = 3;
  std::string DocumentReader;  // empty: the server program
  int ConversionTimeoutMs = 120000;
  int ReaderMemoryMb = 2048;
  int ReaderCpuSeconds = 0;
  int OfficeMemoryMb = 4096;
  int EventTimeoutMs = 30000;

  bool Serves(int version) const;
  // The newest version served, -1 when none.
  int Newest() const;
};

// Reads the file; a missing file gives the defaults (the newest version only). Lines it does not
// understand are skipped. A file that cannot be read whole gives the defaults too, and *problem (when
// given) says why.
TServerConfig LoadServerConfig(const std::filesystem::path& file, std::string* problem = nullptr);
// The configuration the text of such a file gives (the defaults where it says nothing).
TServerConfig ParseServerConfig(std::string_view text);
// The office helper to start: the configured one, else "vendrel-office" beside the running program,
// else the name for a PATH search.
std::string OfficeHelperProgram(const TServerConfig& config);
// The program that reads documents: the configured one, else the running server program's own file.
std::string DocumentReaderProgram(const TServerConfig& config);
// "<user config folder>/Korvalen/vendrel-printer.conf".
std::filesystem::path DefaultServerConfigFile();
