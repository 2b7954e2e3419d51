// The client's view of the printer server: objects addressed by the position of their operations
// (see Protocol.h), and the connection points through which job events arrive. The D-Bus transport
// implements it for the real server; tests put fakes behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Common/Exceptions.h"

// An integer (Booleans as -1 and 0) or a text.
using TServerValue = std::variant<int32_t, std::string>;

inline constexpr int32_t kComTrue = -1;
inline int32_t ComBool(bool value) {
  return value ? kComTrue : 0;
}

// A failed call to the server; the text says why.
class EPrinterServerError : public Exception {
 public:
  using Exception::Exception;
};

// A print job that the server ran and that failed; Cause() is what the server said of it (a document
// that cannot be read, a limit, a converter that crashed or could not be started).
class EPrintJobFailed : public EPrinterServerError {
 public:
  EPrintJobFailed(std::string message, std::string cause)
      : EPrinterServerError(std::move(message)), cause_(std::move(cause)) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The server could not be started or reached at all (no program, not executable, no bus, no answer);
// the text says what was looked for and why it failed.
class EPrinterServerStartError : public EPrinterServerError {
 public:
  using EPrinterServerError::EPrinterServerError;
};
// The server ended (killed, crashed) while it held the call; the text says so in the run's language.
class EPrinterServerEnded : public EPrinterServerError {
 public:
  using EPrinterServerError::EPrinterServerError;
};
inline constexpr char kPrinterServerEndedText[] = "der Druckerserver endete, bevor der Auftrag fertig war";
// What a program says when the printer cannot be started, with that text in place of %s.
inline constexpr char kPrinterStartFailedText[] =
    "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\nFehlermeldung: '%s'";

class IServerObject;

// One argument of an event call: an integer, or (for the job information) an object.
struct TEventArg {
  int32_t Int = 0;
  std::shared_ptr<IServerObject> Object;
};

// The arguments of an event call, in the order a dispatch interface passes them: positional
// arguments last first, then the positions named by NamedArgs.
struct TDispParams {
  std::vector<TEventArg> Args;
  std::vector<int32_t> NamedArgs;
};

using HRESULT_T = uint32_t;
inline constexpr HRESULT_T S_OK_ = 0;
inline constexpr HRESULT_T E_UNEXPECTED_ = 0x8000FFFF;
inline constexpr HRESULT_T DISP_E_MEMBERNOTFOUND_ = 0x80020003;
inline constexpr HRESULT_T DISP_E_BADPARAMCOUNT_ = 0x8002000E;
inline constexpr uint16_t DISPATCH_METHOD_ = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET_ = 2;

// What receives event calls: the event sinks.
class IEventTarget {
 public:
  virtual ~IEventTarget() = default;
  // Sets *result when the call succeeded and a value was produced; a failure may say why in *errorText.
  virtual HRESULT_T Invoke(int32_t dispId, uint16_t flags, const TDispParams& params, int32_t* result,
                           std::string* errorText = nullptr) = 0;
};

class IServerObject {
 public:
  virtual ~IServerObject() = default;
  // Every operation raises EPrinterServerError when the server refuses it or cannot be reached.
  virtual void Put(int index, const TServerValue& value) = 0;
  virtual TServerValue Get(int index) = 0;
  virtual std::shared_ptr<IServerObject> GetObject(int index) = 0;
  virtual TServerValue Invoke(int index, const std::vector<TServerValue>& args) = 0;
  // Connection point of a monitor object: events for the interface `eventsIid` go to `target`
  // until Unadvise. Returns the cookie.
  virtual uint32_t Advise(const std::string& eventsIid, IEventTarget* target) = 0;
  virtual void Unadvise(uint32_t cookie) = 0;

  int32_t GetInt(int index);
  std::string GetText(int index);
};

class IPrinterServer {
 public:
  virtual ~IPrinterServer() = default;
  // The printer object of a server version (a position in vendrel::kServerVersions); raises
  // EPrinterServerError when that version cannot be started.
  virtual std::shared_ptr<IServerObject> CreatePrinter(int version) = 0;
};

// The D-Bus server (see DBusPrinterServer.h).
std::shared_ptr<IPrinterServer> DefaultPrinterServer();
