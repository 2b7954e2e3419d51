#include "Common/Threads.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "Common/Exceptions.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"

namespace {

// The system's error of a thread that did not start (EAGAIN: no task left), 0 when it started.
int StartOrError(std::thread& thread, std::function<void()>& work) {
  try {
    thread = std::thread(std::move(work));
    return 0;
  } catch (const std::system_error& error) {
    return error.code().value() ? error.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace

bool TryStartThread(std::thread& thread, std::function<void()> work) {
  return StartOrError(thread, work) == 0;
}

std::thread StartThread(std::function<void()> work) {
  std::thread thread;
  if (const int error = StartOrError(thread, work))
    throw Exception(FormatMessageText(kThreadNotStartedText, {SystemErrorText(error)}));
  return thread;
}

size_t StartThreads(std::vector<std::thread>& threads, size_t count, const std::function<void()>& work) {
  // Room first: a vector that grew while a thread is being added could not take it back.
  try {
    threads.reserve(threads.size() + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  size_t started = 0;
  for (; started < count; ++started) {
    std::thread thread;
    if (!TryStartThread(thread, work)) break;
    threads.push_back(std::move(thread));
  }
  return started;
}
