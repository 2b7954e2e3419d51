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
// as target is kept by default: the file it points to is replaced. The new file keeps the old target's
// permissions.
struct TAtomicWriteOptions {
  // Mode of a file that did not exist before (the umask applies); a replaced file keeps its mode.
  unsigned NewFileMode = 0666;
  // Replace a target that has no write permission for its owner instead of refusing it.
  bool ReplaceReadOnly = false;
  // False: a symbolic link at the target's name is itself replaced and the file it points to is left
  // alone (for names in folders that others may write to, where a link may have been planted).
  bool FollowLink = true;
};

bool WriteFileAtomically(const std::filesystem::path& target, const std::function<bool(TStream&)>& write,
                         const TAtomicWriteOptions& options = {});

// Keeps a copy of a file that is about to be written over although it was not read whole: beside it as
// "<name>.bak", else the first free "<name>.bak.N" (N below maxCopies). True when the file does not
// exist or the copy was made; false when no copy could be made (the file must then stay as it is).
bool KeepBackupCopy(const std::filesystem::path& file, int maxCopies = 100);
