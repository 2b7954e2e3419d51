// Replacing a file without ever leaving it truncated or half written: the new content goes into a
// temporary file created exclusively in the target's folder, is flushed to disk, and only then renamed
// over the target in one step. Whatever fails on the way, the old target stays byte for byte as it was
// and the temporary file is removed.
#pragma once

#include <filesystem>
#include <functional>

#include "Common/Stream.h"

// Writes the target through `write`, which fills the stream (a file positioned at 0) and returns True to
// keep the result or False to drop it (for example on a user abort). Returns whether the target was
// replaced. An error raised by `write` is passed on unchanged. Failing to create, complete or rename the
// temporary file raises EFCreateError with the system's reason; a target that exists but has no write
// permission for its owner is refused the same way, since it is meant to be read-only. A symbolic link
// as target is kept: the file it points to is replaced. The new file keeps the old target's permissions.
struct TAtomicWriteOptions {
  // Mode of a file that did not exist before (the umask applies); a replaced file keeps its mode.
  unsigned NewFileMode = 0666;
  // Replace a target that has no write permission for its owner instead of refusing it.
  bool ReplaceReadOnly = false;
};

bool WriteFileAtomically(const std::filesystem::path& target, const std::function<bool(TStream&)>& write,
                         const TAtomicWriteOptions& options = {});
