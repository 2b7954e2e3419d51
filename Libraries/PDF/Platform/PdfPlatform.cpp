/*
 * Turns requests of the PDF library into trace lines, a version text, opened URIs and password
 * questions. One platform object serves the whole process; its mutex guards the trace and launcher
 * settings, which each call copies before using them without the lock. A URI passes the scheme and
 * character check first, then goes to the installed launcher or the desktop opener, and a failure
 * travels back through errno into the exception text. Password requests and the hexadecimal list
 * keep their state in their own objects and take no lock.
 */
#include "Libraries/PDF/Platform/PdfPlatform.h"

#include "Platform/SystemPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"

#ifndef KV_VERSION
#define KV_VERSION "0.0.0.0"
#endif

namespace {

constexpr char kTracePrefix[] = "PDF.Platform.Win: ";

bool IsPreReleaseBuild() {
#ifdef KV_VERSION_PRERELEASE
  return true;
#else
  return false;
#endif
}

}  // namespace

// TPDFPlatform

std::string TPDFPlatform::FormatArgs(std::string_view format, std::span<const std::string> values) {
  // The views point into the caller's strings, which therefore have to live until the formatted
  // text is returned.
  std::vector<std::string_view> views(values.begin(), values.end());
  return FormatMessageText(format, views);
}

// TPDFPlatformLinux

TPDFPlatformLinux::TPDFPlatformLinux() : traceEnabled_(std::getenv("KV_PDF_DEBUG") != nullptr) {}

void TPDFPlatformLinux::DebugPrint(const std::string& text) {
  TDebugTraceSink sink;
  {
    // The sink is copied and called after the lock is released: a sink that itself traces or calls
    // SetDebugTrace would otherwise lock this non-recursive mutex twice.
    std::lock_guard lock(mutex_);
    if (!traceEnabled_) return;
    sink = traceSink_;
  }
  const std::string line = kTracePrefix + text;
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string TPDFPlatformLinux::GetVersionInfo() {
  return FormatVersionInfo(KV_VERSION, IsPreReleaseBuild());
}

void TPDFPlatformLinux::LaunchURI(const std::string& uri) {
  // Checked before a launcher is chosen, so an installed launcher is also handed accepted
  // locations only.
  if (!IsLaunchableUri(uri)) throw Exception("Diese Adresse wird nicht geöffnet: " + uri);
  TUriLauncher launcher;
  {
    std::lock_guard lock(mutex_);
    launcher = launcher_;
  }
  // Cleared first, so that an old errno from unrelated work does not end up in the message when a
  // launcher fails without setting one.
  errno = 0;
  const bool launched = launcher ? launcher(uri) : LaunchWithXdgOpen(uri);
  if (!launched) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    throw Exception("Die Adresse konnte nicht geöffnet werden: " + uri +
                    (error != 0 ? " (" + std::string(SystemErrorText(error)) + ")" : std::string()));
  }
}

void TPDFPlatformLinux::SetUriLauncher(TUriLauncher launcher) {
  std::lock_guard lock(mutex_);
  launcher_ = std::move(launcher);
}

void TPDFPlatformLinux::SetDebugTrace(bool enabled, TDebugTraceSink sink) {
  std::lock_guard lock(mutex_);
  traceEnabled_ = enabled;
  traceSink_ = std::move(sink);
}

TPDFPlatform& GetPdfPlatform() {
  // The constructor looks at the environment here, on first use; changing KV_PDF_DEBUG later has
  // no effect, while SetDebugTrace still does.
  static TPDFPlatformLinux platform;
  return platform;
}

std::string FormatVersionInfo(std::string_view version, bool preRelease) {
  int64_t numbers[4] = {0, 0, 0, 0};
  bool valid = !version.empty();
  size_t count = 0;
  while (valid && !version.empty()) {
    const size_t dot = version.find('.');
    const auto number = ParseInt(version.substr(0, dot));
    valid = count < 4 && number && *number >= 0 && *number <= 65535;
    if (valid) numbers[count++] = *number;
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  if (!valid) return "0.0.0.0";
  return IntToStr(numbers[0]) + "." + IntToStr(numbers[1]) + "." + IntToStr(numbers[2]) + "." +
         IntToStr(numbers[3]) + (preRelease ? " Beta" : "");
}

bool IsLaunchableUri(std::string_view uri) {
  const std::string lower = AsciiLower(uri.substr(0, 8));
  const bool schemeAllowed =
      lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
  // A location is one argument: control characters have no place in it.
  for (const char c : uri)
    if (uint8_t(c) < 0x20 || c == 0x7F) return false;
  return schemeAllowed;
}

bool LaunchWithXdgOpen(const std::string& uri) {
  // The platform layer starts the desktop opener with an argument vector and opens only http, https
  // and mailto locations: the text comes from a document.
  const TOpenURIError result = GetSystemPlatform().OpenUntrustedURI(uri);
  // LaunchURI reads errno to explain the failure, so each result other than success has to set it.
  if (result != TOpenURIError::oeSuccess) errno = result == TOpenURIError::oeAccessDenied ? EACCES : ENOENT;
  return result == TOpenURIError::oeSuccess;
}

// TPasswordHandler

void TPasswordHandler::Assign(const TPasswordHandler& source) {
  EventsDisabled = source.EventsDisabled;
  OnPassword = source.OnPassword;
  OnPfxPassword = source.OnPfxPassword;
  OnPKCS11Login = source.OnPKCS11Login;
  OnBeforePKCS11Login = source.OnBeforePKCS11Login;
  OnAfterPKCS11Login = source.OnAfterPKCS11Login;
  OnRequestRecipientCertificate = source.OnRequestRecipientCertificate;
  OnRequestPrivateKeyAccess = source.OnRequestPrivateKeyAccess;
}

void TPasswordHandler::RequestPassword(std::string& password, bool& cancel) {
  // Emptied before anything else, so a cancelled request never hands back what the caller's
  // variable held. The handler starts with cancel at false and has to set it to refuse.
  password.clear();
  if (EventsDisabled || !OnPassword) {
    cancel = true;
    return;
  }
  cancel = false;
  OnPassword(this, password, cancel);
}

// TRawByteStringList

int TRawByteStringList::Add(std::span<const uint8_t> value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(value.size() * 2);
  for (const uint8_t b : value) {
    // High half first: the byte 0x4F gives 4 and 15, hence "4F".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  list_.push_back(std::move(text));
  return int(list_.size()) - 1;
}

int TRawByteStringList::Add(std::string_view value) {
  return Add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}
