// Threads where the system may start none: a limit on the tasks of the user, the service or the
// container (ulimit -u, TasksMax, a pids limit) refuses a new thread as it refuses a new process. Work
// that can go on with fewer threads does; where a thread is needed, the caller says why it could not
// have one, never ends the program.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// A thread the system would not start, with the system's cause.
inline constexpr const char* kThreadNotStartedText = "Es kann kein weiterer Thread gestartet werden: %s";

// Starts a thread running work into `thread`; false, with nothing started, where the system starts none.
bool TryStartThread(std::thread& thread, std::function<void()> work);
// A thread running work; where the system starts none, raises Exception with kThreadNotStartedText
// and the system's cause.
std::thread StartThread(std::function<void()> work);
// Appends up to count threads running work, as many as the system starts; how many started.
size_t StartThreads(std::vector<std::thread>& threads, size_t count, const std::function<void()>& work);
