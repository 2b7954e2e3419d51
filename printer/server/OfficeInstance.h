// One office suite instance for the printer server's whole life: started at the first office document,
// kept with one profile while documents come, and ended when it dies, hangs past a job's time limit,
// stays idle too long, or the server goes.
//
// The instance is driven by the helper program vendrel-office (beside the server), which starts the
// office in the helper's own process group, with a memory limit, in a process namespace that ends with
// the helper, and converts one document per request line (see that program). The helper ends with the
// server (a parent-death signal, and the end of its requests), and the office with it. Everything of the
// instance lives in one private folder (mode 0700, created exclusively below the server's temp folder): the
// profile and the office's own temporary files (its TMPDIR), so ending the instance means killing one process
// group and removing one folder.
//
// Documents are converted one at a time, in the order they come, each as the copy that the helper
// prepared for it beforehand in a process of the job's own (see Server.cpp), so that nothing here reads
// a document; a job's time limit runs from the moment the instance takes it. An instance that must be
// started for a job has a limit of its own for its start; an office that does not start in time fails that
// job like one that hangs.
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "printer/server/Converter.h"

// The name of every instance's folder begins with this.
inline constexpr const char* kOfficeFolderPrefix = "vendrel-office-";

class TOfficeInstance {
 public:
  struct TProgram {
    std::string Helper;      // the helper program
    std::string Soffice;     // the office suite's program, handed to the helper
    int MemoryMb = 0;        // the office's memory limit, handed to the helper (0: none)
    int HelperMemoryMb = 0;  // the helper's own, from the office's start on (0: none)
    bool operator==(const TProgram&) const = default;
  };

  struct TLimits {
    int ConversionMs = 120000;  // one document, from the moment the instance takes it
    int StartMs = 120000;       // the office's start, up to its first answer
    int IdleMs = 600000;        // an instance without documents this long ends (0: never)
  };

  explicit TOfficeInstance(std::filesystem::path tempRoot) : tempRoot_(std::move(tempRoot)) {}
  ~TOfficeInstance() { Stop(); }
  TOfficeInstance(const TOfficeInstance&) = delete;
  TOfficeInstance& operator=(const TOfficeInstance&) = delete;

  // Queues the conversion of `input` into the PDF `output`; `done` is called from the main loop with
  // the result (never from inside this call). Returns a ticket for Cancel.
  uint64_t Convert(const TProgram& program, const std::filesystem::path& input,
                   const std::filesystem::path& output, const TConversionOptions& options, TLimits limits,
                   TConversion::TDone done);
  // Ends the ticket's conversion: a queued one is dropped, a running one ends the instance with it.
  // Its `done` is called (from the main loop) with the cancelled code.
  void Cancel(uint64_t ticket);
  // Ends the instance now: its processes are killed and its folder removed; queued and running
  // conversions are dropped without their `done` being called.
  void Stop();
  bool Running() const { return pid_ != 0; }
  // Removes this user's links to the sockets of offices whose folders are gone.
  static void RemoveLinksOfEndedOffices();
  // The instance's private folder while it runs, else empty.
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  struct TRequest {
    uint64_t Ticket;
    TProgram Program;
    std::filesystem::path Input, Output;
    TConversionOptions Options;
    TLimits Limits;
    TConversion::TDone Done;
  };
  void Next();
  // The running request fails with a time-out when it is not done within ms.
  void ArmTimeout(int ms, const char* message);
  bool Start(const TProgram& program, std::string& why);
  void Send();
  void OnLine(const std::string& line);
  void OnHelperEnd();
  void Finish(int code, std::string message);
  void End();
  static void Deliver(TConversion::TDone done, TConversionResult result);

  std::filesystem::path tempRoot_;
  std::deque<TRequest> queue_;
  bool busy_ = false;  // queue_.front() is with the instance
  bool ready_ = false;
  TProgram program_;
  std::filesystem::path folder_;
  int folderLock_ = -1;  // holds the folder's lock (see Common/LockedFolders.h)
  // The office's local sockets (in /tmp, whatever TMPDIR says) there before the instance started:
  // those that came with it and nobody listens on any more are removed when it ends.
  std::set<std::string> socketsBefore_;
  GPid pid_ = 0;
  int toHelper_ = -1;
  GIOChannel* fromHelper_ = nullptr;
  guint readWatch_ = 0, timeout_ = 0, idle_ = 0;
  int idleMs_ = 0;
  const char* timeoutMessage_ = "";
  std::string pending_;
  uint64_t nextTicket_ = 1;
};
