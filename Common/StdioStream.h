// A C stream over a file that is open already, for libraries that write to a FILE*.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>

// A stream of its own over a duplicate of the descriptor (closing the stream closes the duplicate only);
// nullptr with errno set when none can be made.
inline FILE* StdioStreamOver(int descriptor, const char* mode) {
  const int copy = ::dup(descriptor);
  if (copy < 0) return nullptr;
  FILE* stream = ::fdopen(copy, mode);
  if (!stream) {
    const int error = errno;
    ::close(copy);
    errno = error;
  }
  return stream;
}

// Writes out what the stream holds and closes it (the stream is gone either way); false with errno set
// when a write failed, the last ones included. A library that closes its stream itself looks at none of
// that, so a file cut short by a full disk would pass for whole.
inline bool CloseStdioStream(FILE* stream) {
  const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
  const int error = flushed ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(stream) == 0;
  if (!flushed) errno = error;
  return flushed && closed;
}
