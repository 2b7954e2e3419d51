// The link between the printer monitor and the programs that print through the printer themselves.
//
// The monitor owns a well-known name on the printer's bus and offers two methods: IgnorePrintJob, through
// which a program announces a print job of its own so that the monitor leaves that job's settings and
// reports alone, and Activate, through which a second start of the monitor brings the running one
// forward. The session bus belongs to one user, so only that user's programs reach the monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vendrelwatch {
inline constexpr char kBusName[] = "org.korvalen.Vendrelwatch";
inline constexpr char kObjectPath[] = "/org/korvalen/Vendrelwatch";
inline constexpr char kInterface[] = "org.korvalen.Vendrelwatch";
}  // namespace vendrelwatch

// Tells the monitor to leave alone the print job that writes outputFile: with uID 0 the next job that
// writes it (call this before starting the job, so that the monitor skips it from its first event),
// else the job with that id. Waits briefly for the monitor's answer; true when a monitor took it. A
// missing monitor or bus is no error: then nobody changes the job anyway.
bool AnnounceOwnPrintJob(const std::string& outputFile, int32_t uID = 0);

// Asks the running monitor to come forward; true when one answered. Waits briefly; never starts one.
bool ActivateRunningMonitor();

// The monitor's side: owns the name and hands every announcement to the handler, on the thread that
// created the service (its main context must run).
class TMonitorService {
 public:
  using THandler = std::function<void(int32_t uID, const std::string& outputFile)>;
  using TActivateHandler = std::function<void()>;
  explicit TMonitorService(THandler handler, TActivateHandler onActivate = nullptr);
  ~TMonitorService();
  TMonitorService(const TMonitorService&) = delete;
  TMonitorService& operator=(const TMonitorService&) = delete;

  // Registers the object and asks for the name; false (with nothing registered) when there is no bus or
  // another program owns the name.
  bool Start();
  bool Started() const { return registration_ != 0; }

  struct TState;

 private:
  std::shared_ptr<TState> state_;
  unsigned registration_ = 0;
};
