// The one way the programs hand a document, folder or address to the desktop's opener and say when
// that fails: at once (the opener ended with an error before it was counted as started) by raising,
// or later (it ended with an error after that, however late) through the caller's late-error path.
// Each caller passes that path, so no failure of an opener goes unsaid.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/SystemPlatform.h"

// Called on the opener's thread with the error text when the opener fails after it was counted as
// started; the caller takes it to its own thread.
using TLateOpenError = std::function<void(const std::string& text)>;
// A late-error path that shows the text on the owner's thread: the box takes the call there while the
// owner lives (it closes the box when it ends).
TLateOpenError LateErrorsThrough(std::shared_ptr<TCallbackBox> box,
                                 std::function<void(const std::string&)> show);
// The text of a failure: what was to be opened and the system's cause.
using TOpenErrorText = std::function<std::string(TOpenURIError error)>;

// Opens a document or an address; a failure raises Exception(message(error)), a late one goes to
// onLateError with the same text.
void OpenWithReport(const std::string& target, const TOpenErrorText& message, TLateOpenError onLateError);
// Opens the folder of a file, its failures said as OpenWithReport says them.
void ShowFolderWithReport(const std::string& fileName, const TOpenErrorText& message,
                          TLateOpenError onLateError);
