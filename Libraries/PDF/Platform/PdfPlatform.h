// The PDF library's view of the operating system and the application: the process-wide platform object
// (debug trace, program version, opening a URI), the password handler through which the library asks
// for credentials, and a list of byte strings kept as hexadecimal text.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Common/Numbers.h"
#include "Common/Object.h"

class TPDFPlatform {
 public:
  virtual ~TPDFPlatform() = default;

  // Writes one line to the debug trace.
  virtual void DebugPrint(const std::string& text) = 0;
  // The running program's version, "major.minor.release.build" with " Beta" for a pre-release.
  virtual std::string GetVersionInfo() = 0;
  // Opens a URI with the desktop's default handler; raises when it is refused or cannot be handed on.
  virtual void LaunchURI(const std::string& uri) = 0;

  // Formats and traces: each "%d" or "%s" in format takes the next argument (numbers are written
  // without the locale), "%%" is a "%".
  template <class... Args>
  void DebugPrint(std::string_view format, const Args&... args) {
    const std::string values[] = {ArgText(args)..., std::string()};
    DebugPrint(FormatArgs(format, std::span<const std::string>(values, sizeof...(Args))));
  }

  static std::string FormatArgs(std::string_view format, std::span<const std::string> values);

 private:
  template <class T>
  static std::string ArgText(const T& value) {
    if constexpr (std::is_integral_v<T>)
      return IntToStr(int64_t(value));
    else if constexpr (std::is_floating_point_v<T>)
      return FormatReal(double(value), 5);
    else
      return std::string(value);
  }
};

// Hands a URI to the desktop; returns false, with errno set, when it could not be handed on.
using TUriLauncher = std::function<bool(const std::string& uri)>;
// Receives one line of the debug trace.
using TDebugTraceSink = std::function<void(const std::string& line)>;

// The platform object of this system: the trace goes to stderr or a sink, and only when enabled (the
// environment variable KV_PDF_DEBUG, or SetDebugTrace); the version comes from the build; URIs go to
// the launcher, by default xdg-open started with an argument vector.
class TPDFPlatformLinux : public TPDFPlatform {
 public:
  TPDFPlatformLinux();

  void DebugPrint(const std::string& text) override;
  std::string GetVersionInfo() override;
  // Only http, https and mailto locations are handed on; anything else raises without launching.
  void LaunchURI(const std::string& uri) override;
  using TPDFPlatform::DebugPrint;

  // Replaces the launcher (an empty one restores xdg-open); for the platform layer and tests.
  void SetUriLauncher(TUriLauncher launcher);
  // Turns the trace on or off; a sink receives the lines in place of stderr.
  void SetDebugTrace(bool enabled, TDebugTraceSink sink = {});

 private:
  std::mutex mutex_;
  TUriLauncher launcher_;
  bool traceEnabled_;
  TDebugTraceSink traceSink_;
};

// The process-wide platform object, made on first use (thread-safely) and never freed by callers.
TPDFPlatform& GetPdfPlatform();

// The version text from a dotted version such as the build's "1.0.0": up to four numbers, missing ones
// count as 0; a text that is not such a version gives "0.0.0.0".
std::string FormatVersionInfo(std::string_view version, bool preRelease);

// True for the locations LaunchURI hands on: http, https and mailto (scheme in any letter case).
bool IsLaunchableUri(std::string_view uri);

// Starts xdg-open with the URI as its one argument, without waiting for it.
bool LaunchWithXdgOpen(const std::string& uri);

// Password handler

using TPasswordEvent = std::function<void(TObject* sender, std::string& password, bool& cancel)>;
using TPkcs11BeforeLoginEvent =
    std::function<void(TObject* sender, uint32_t slotId, const std::string& certificateDer, bool& cancel)>;
using TPkcs11LoginEvent =
    std::function<void(TObject* sender, uint32_t slotId, const std::string& certificateDer,
                       bool securePinInput, std::string& password, bool& cancel)>;
using TPkcs11AfterLoginEvent = std::function<void(TObject* sender, uint32_t slotId)>;
class TRawByteStringList;
using TRequestRecipientCertificateEvent = std::function<void(
    TObject* sender, const TRawByteStringList& recipientList, bool& certFound, bool& cancel)>;
using TRequestPrivateKeyAccessEvent = std::function<void(TObject* sender, const std::string& certificate,
                                                         bool& privateKeyAccess, bool& cancel)>;

class TPasswordHandler : public TObject {
 public:
  // Copies the disabled flag and all seven handlers.
  void Assign(const TPasswordHandler& source);

  // Asks the application for a password. Without a handler, or with events disabled, the request
  // counts as cancelled.
  void RequestPassword(std::string& password, bool& cancel);

  bool EventsDisabled = false;
  TPasswordEvent OnPassword;
  TPasswordEvent OnPfxPassword;
  TPkcs11LoginEvent OnPKCS11Login;
  TPkcs11BeforeLoginEvent OnBeforePKCS11Login;
  TPkcs11AfterLoginEvent OnAfterPKCS11Login;
  TRequestRecipientCertificateEvent OnRequestRecipientCertificate;
  TRequestPrivateKeyAccessEvent OnRequestPrivateKeyAccess;
};

// Byte strings kept as upper-case hexadecimal text, two characters per byte.
class TRawByteStringList {
 public:
  // Appends the hexadecimal text of value; returns its index.
  int Add(std::span<const uint8_t> value);
  int Add(std::string_view value);
  void Clear() { list_.clear(); }
  int Count() const { return int(list_.size()); }
  const std::string& operator[](int index) const { return list_.at(size_t(index)); }

 private:
  std::vector<std::string> list_;
};
