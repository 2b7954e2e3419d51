// Office suite instances for the printer server: each one started when a document needs it, kept with
// one profile while documents come, and ended when it dies, hangs past a job's time limit, stays idle
// too long, or the server goes.
//
// An instance is driven by the helper program vendrel-office (beside the server), which starts the
// office in the helper's own process group, with a memory limit, in a process namespace that ends with
// the helper, and converts one document per request line (see that program). The helper ends with the
// server (a parent-death signal, and the end of its requests), and the office with it. Everything of the
// instance lives in one private folder (mode 0700, created exclusively below the server's temp folder): the
// profile and the office's own temporary files (its TMPDIR), so ending the instance means killing one process
// group and removing one folder.
//
// An instance converts one document at a time, each as the copy that the helper prepared for it
// beforehand in a process of the job's own (see Server.cpp), so that nothing here reads a document; a
// job's time limit runs from the moment the instance takes it. An instance that must be started for a job
// has a limit of its own for its start; an office that does not start in time fails that job like one
// that hangs.
//
// The server holds a small pool of them (TOfficePool): documents wait in one queue, in the order they
// come, and go to an instance that is free. Another instance is started only while every instance that
// has a document has been converting it for a few seconds; an instance that is still starting holds
// nothing yet, so the documents behind it wait for it, and quick documents share one office also from a
// cold start. Documents the office is slow on (or hangs on) hold a document behind them for one time
// limit (with that instance's start) and an office start, as long as there are no more of them than the
// pool has instances.
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    int Instances = 3;          // how many instances a pool may run at once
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
  // Since when (g_get_monotonic_time) the office has been converting the document it holds; 0 while it
  // holds none or is still starting for it.
  int64_t ConvertingSince() const { return convertingSince_; }
  // Called whenever the office begins to convert a document (also from inside Convert).
  void SetOnConverting(std::function<void()> onConverting) { onConverting_ = std::move(onConverting); }
  // Removes this user's links to the sockets of offices whose folders are gone.
  static void RemoveLinksOfEndedOffices();
  // The instance's private folder while it runs, else empty.
  const std::filesystem::path& Folder() const { return folder_; }
  // Calls `done` with the result from the main loop, so that a caller never sees its callback run inside
  // its own call.
  static void Deliver(TConversion::TDone done, TConversionResult result);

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
  void Finish(int code, std::string message, std::string damage = {});
  void End();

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
  int64_t convertingSince_ = 0;
  std::function<void()> onConverting_;
};

// An instance that has been converting one document this long (its start not counted) counts as held by
// it: the documents waiting behind it may start another instance.
inline constexpr int kOfficeHeldMs = 3000;
// The most instances a pool runs, whatever the configuration says.
inline constexpr int kMaxOfficeInstances = 8;

// The pool of instances that the server converts office documents with (see above). Its interface is
// an instance's: conversions are queued, cancelled and stopped by ticket.
class TOfficePool {
 public:
  explicit TOfficePool(std::filesystem::path tempRoot) : tempRoot_(std::move(tempRoot)) {}
  ~TOfficePool() { Stop(); }
  TOfficePool(const TOfficePool&) = delete;
  TOfficePool& operator=(const TOfficePool&) = delete;

  // As TOfficeInstance::Convert; limits.Instances bounds the pool from this request on.
  uint64_t Convert(const TOfficeInstance::TProgram& program, const std::filesystem::path& input,
                   const std::filesystem::path& output, const TConversionOptions& options,
                   TOfficeInstance::TLimits limits, TConversion::TDone done);
  // As TOfficeInstance::Cancel: a waiting conversion is dropped, a running one ends its instance.
  void Cancel(uint64_t ticket);
  // Ends every instance; waiting and running conversions are dropped without their `done` being called.
  void Stop();

 private:
  struct TWaiting {
    uint64_t Ticket;
    TOfficeInstance::TProgram Program;
    std::filesystem::path Input, Output;
    TConversionOptions Options;
    TOfficeInstance::TLimits Limits;
    TConversion::TDone Done;
  };
  struct TSlot {
    std::unique_ptr<TOfficeInstance> Instance;
    uint64_t Ticket = 0;          // the pool's ticket of the conversion it holds (0: free)
    uint64_t InstanceTicket = 0;  // that conversion's ticket with the instance
  };
  // Hands waiting conversions to the instances that may take them.
  void Dispatch();
  // Calls Dispatch from the main loop in `ms` (in place of a call due later or sooner).
  void DispatchIn(int64_t ms);
  // The slot the next waiting conversion goes to, nullptr when it must wait.
  TSlot* FreeSlot(int64_t now);
  void Take(TSlot& slot);

  std::filesystem::path tempRoot_;
  std::deque<TWaiting> waiting_;
  std::vector<std::unique_ptr<TSlot>> slots_;
  int instances_ = 1;
  guint heldTimer_ = 0;  // looks again when every busy instance will have been held long enough
  uint64_t nextTicket_ = 1;
};
