/*
 * Runs an opener call of the system platform and routes its failure: an immediate one is thrown as
 * an Exception, a later one goes to the caller's callback, both worded by the same message
 * function.
 */
#include "apps/shared/Opener.h"

#include "Common/Exceptions.h"
#include "Platform/SystemUtils.h"

namespace {

void ReportOpener(const std::function<TOpenURIError(TOpenerFailedEvent)>& open, const TOpenErrorText& message,
                  TLateOpenError onLateError) {
  TOpenerFailedEvent late;
  // The callback keeps copies because it may run after this function has returned. Without a
  // handler, late stays empty.
  if (onLateError)
    late = [message, onLateError = std::move(onLateError)](TOpenURIError error) {
      onLateError(message(error));
    };
  if (const TOpenURIError error = open(std::move(late)); error != TOpenURIError::oeSuccess)
    throw Exception(message(error));
}

}  // namespace

TLateOpenError LateErrorsThrough(std::shared_ptr<TCallbackBox> box,
                                 std::function<void(const std::string&)> show) {
  return [box = std::move(box), show = std::move(show)](const std::string& text) {
    // The posted call owns copies of show and text, so it can outlive this callback. box must not
    // be null.
    box->Post([show, text] { show(text); });
  };
}

void OpenWithReport(const std::string& target, const TOpenErrorText& message, TLateOpenError onLateError) {
  ReportOpener(
      [&target](TOpenerFailedEvent late) { return GetSystemPlatform().OpenURI(target, std::move(late)); },
      message, std::move(onLateError));
}

void ShowFolderWithReport(const std::string& fileName, const TOpenErrorText& message,
                          TLateOpenError onLateError) {
  ReportOpener(
      [&fileName](TOpenerFailedEvent late) {
        return GetSystemPlatform().ShowDirectoryForFile(fileName, std::move(late));
      },
      message, std::move(onLateError));
}
