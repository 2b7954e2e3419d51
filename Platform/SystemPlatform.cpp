/*
 * Creates and hands out the single platform object and holds the parts of it that need no
 * particular system. GetSystemPlatform first reads an atomic pointer and takes the mutex only
 * while that is null; SetSystemPlatformFactory uses the same mutex, so a factory is either
 * registered before the object is made or refused. The remaining functions check addresses before
 * they reach OpenURI and map settings, exit codes and errno values to the enums.
 */
#include "Platform/SystemPlatform.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Platform/SystemPlatformLinux.h"
#include "Platform/SystemUtils.h"

namespace {

// A static inside a function is made on first use, so calls during the start-up of other static
// objects work too; Factory and Holder do the same.
std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

TSystemPlatformFactory& Factory() {
  static TSystemPlatformFactory factory;
  return factory;
}

std::atomic<TSystemPlatform*> gInstance{nullptr};

// Owns the object until the program ends.
struct TInstanceHolder {
  std::unique_ptr<TSystemPlatform> object;
  // The body runs before the member is destroyed, so the pointer is cleared while the object still
  // exists.
  ~TInstanceHolder() { gInstance.store(nullptr, std::memory_order_release); }
};

TInstanceHolder& Holder() {
  static TInstanceHolder holder;
  return holder;
}

}  // namespace

TMeasurementUnit TSystemPlatform::GetSystemMeasurementUnit() {
  return TMeasurementUnit::muUnknown;
}

TOpenURIError TSystemPlatform::OpenUntrustedURI(const std::string& AURI) {
  const size_t colon = AURI.find(':');
  if (colon == std::string::npos) return TOpenURIError::oeAccessDenied;
  const std::string scheme = AsciiLower(std::string_view(AURI).substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return TOpenURIError::oeAccessDenied;
  // Unsigned, because as negative signed values the bytes of UTF-8 letters would count as below
  // 0x20.
  for (unsigned char c : AURI)
    if (c < 0x20 || c == 0x7F) return TOpenURIError::oeAccessDenied;
  return OpenURI(AURI);
}

TOpenURIError TSystemPlatform::ShowDirectoryForFile(const std::string& AFilename, TOpenerFailedEvent) {
  RaiseAssertion("Assertion fehlgeschlagen");
}

std::string TSystemPlatform::GetUserLoginName() {
  RaiseAssertion("Assertion fehlgeschlagen");
}

std::string TSystemPlatform::GetProgramPath() {
  return ExtractFilePath(ProgramFileName());
}

bool TSystemPlatform::IsLargeSize(int AWidth, int AHeight) {
  // Compares pixel counts, not sides: on a 1920 × 1080 screen (2,073,600) an image of 1000 × 3000
  // is large although it is narrower. Equal counts give false.
  return int64_t(GetScreenWidth()) * GetScreenHeight() < int64_t(AWidth) * AHeight;
}

TSystemPlatform& GetSystemPlatform() {
  if (TSystemPlatform* object = gInstance.load(std::memory_order_acquire)) return *object;
  std::lock_guard lock(InstanceMutex());
  TInstanceHolder& holder = Holder();
  // Tested again under the lock, since another thread may have made the object in the meantime.
  if (!holder.object) {
    // The factory runs with the mutex held, so it must not call GetSystemPlatform or
    // SetSystemPlatformFactory. When it returns null, the Linux object steps in.
    holder.object = Factory() ? Factory()() : nullptr;
    if (!holder.object) holder.object = std::make_unique<TSystemPlatformLinux>();
    gInstance.store(holder.object.get(), std::memory_order_release);
  }
  return *holder.object;
}

bool SetSystemPlatformFactory(TSystemPlatformFactory factory) {
  std::lock_guard lock(InstanceMutex());
  if (Holder().object) return false;
  // Until the first use a later registration replaces an earlier one.
  Factory() = std::move(factory);
  return true;
}

TMeasurementUnit MeasurementUnitFromSetting(std::string_view setting) {
  while (!setting.empty() && (setting.front() == ' ' || setting.front() == '\t'))
    setting.remove_prefix(1);
  while (!setting.empty() && (setting.back() == ' ' || setting.back() == '\t'))
    setting.remove_suffix(1);
  // The whole remaining text must match: " 1" is inch, "01" is unknown.
  if (setting == "0") return TMeasurementUnit::muMetric;
  if (setting == "1") return TMeasurementUnit::muInch;
  return TMeasurementUnit::muUnknown;
}

std::string OpenURIErrorText(TOpenURIError error) {
  // Zero stays for results without an errno of their own and selects the general text.
  int code = 0;
  switch (error) {
    case TOpenURIError::oeSuccess:
    case TOpenURIError::oeUnknown:
      break;
    case TOpenURIError::oeNotFound:
      code = ENOENT;
      break;
    case TOpenURIError::oeAccessDenied:
      code = EACCES;
      break;
    case TOpenURIError::oeTooManyOpenFiles:
      code = EMFILE;
      break;
    case TOpenURIError::oeExecFormatError:
      code = ENOEXEC;
      break;
    case TOpenURIError::oeOutOfMemory:
      code = ENOMEM;
      break;
  }
  return code > 0 ? std::generic_category().message(code)
                  : std::string("Kein Programm konnte die Datei öffnen");
}

TOpenURIError OpenURIErrorFromExit(int exitCode) {
  switch (exitCode) {
    case 0:
      return TOpenURIError::oeSuccess;
    case 2:
      return TOpenURIError::oeNotFound;
    default:
      return TOpenURIError::oeUnknown;
  }
}

TOpenURIError OpenURIErrorFromSpawn(int error) {
  switch (error) {
    case 0:
      return TOpenURIError::oeSuccess;
    case ENOMEM:
    // EAGAIN, the limit on processes, is grouped with lack of memory.
    case EAGAIN:
      return TOpenURIError::oeOutOfMemory;
    case EACCES:
    case EPERM:
      return TOpenURIError::oeAccessDenied;
    case ENOEXEC:
      return TOpenURIError::oeExecFormatError;
    case EMFILE:
    case ENFILE:
      return TOpenURIError::oeTooManyOpenFiles;
    // ENOENT ends here too: at this point it does not speak of the target, whose absence
    // OpenURIErrorFromExit reports as oeNotFound.
    default:
      return TOpenURIError::oeUnknown;
  }
}
