// The printer server on D-Bus.
//
// The client uses the session bus. When there is none (a batch run from a plain shell), it starts a
// private bus daemon for this process, which ends with it, and the server it starts lives on that bus.
// When no server owns the printer's bus name, the server program is started: $KV_VENDREL_SERVER,
// else "vendrel-printer" beside the running program, else on PATH; all with an argument vector.
//
// Every call waits for its reply while running the thread's main context, so the job events that the
// server sends while a print job runs reach the sinks of this thread during the call.
#pragma once

#include <memory>
#include <string>

#include "printer/PrinterServer.h"

class TDBusPrinterServer : public IPrinterServer {
 public:
  TDBusPrinterServer();
  ~TDBusPrinterServer() override;
  std::shared_ptr<IServerObject> CreatePrinter(int version) override;

  struct TImpl;

 private:
  std::shared_ptr<TImpl> impl_;
};

typedef struct _GDBusConnection GDBusConnection;
// A new reference to the connection to the printer's bus (see PrinterBusAddress), nullptr when there is
// none. Programs beside the printer (the monitor and those that talk to it) use the same bus.
GDBusConnection* PrinterBusConnection();

// The address of the bus the printer uses, starting a private one when the process has no session
// bus; empty when neither works.
std::string PrinterBusAddress();

// Starts the printer server on the printer's bus when none answers there (the program as above), as
// every client does before its first call, and waits until it answers; true when it started one.
// Raises EPrinterServerStartError where it cannot, naming each place looked at and why, in the run's
// language.
bool EnsurePrinterServer();
typedef struct _GError GError;
// Whether the error of a call to the server is the bus's answer for a server that ended (killed,
// crashed) while it held the call.
bool PrinterServerEndedWithoutReply(GError* error);
// The unique bus name of the process that serves the printer now (another one after a server ended and
// a new one started); empty while none does.
std::string PrinterServerOwner();
