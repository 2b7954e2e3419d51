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
