// The one way files are written: the new content goes into a new file in the target's folder, is flushed
// to disk, and only then takes the target's name in one step. Whatever fails on the way, the old target
// stays byte for byte as it was and the new file is gone.
//
// The new file has no name while it is written (O_TMPFILE): a writer killed in any way, SIGKILL and a
// power cut included, leaves nothing behind. Complete, it is linked under a fresh hidden temporary name
// (taken only while free, like O_EXCL) and renamed over the target at once. Where the file system has no
// unnamed files, it has that hidden name from the start, as before; a signal that ends the program then
// still takes it along (Common/RemoveOnSignal.h), and what a killed writer left under such a name is
// removed by the next write of the same target. A file that must not replace anything takes the name
// in one rename that refuses a taken name; where the file system lacks that rename and hard links too
// (FAT and exFAT through FUSE), an empty placeholder is created at the name only while it is free, and
// the file is renamed over it only while the name still holds that placeholder.
//
// Everything after the start works on descriptors, because the folder may be one that others can write
// to: the folder is opened once and every later step names files relative to it; no name taken by anyone
// else (a planted link included) is ever opened or written through; the file's mode is set and its data
// synced through its own descriptor; after the rename the target's name must hold the very file that was
// written, else the write fails naming the target.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Common/Exceptions.h"
#include "Common/RemoveOnSignal.h"
#include "Common/Stream.h"

// The file a new one is about to replace, as KeepReplaced sees it: it still has the target's name.
struct TReplacedFile {
  int Folder = -1;             // the target's folder, open (O_PATH)
  std::string Name;            // the target's name in that folder
  std::filesystem::path Path;  // the target's path as the writer was given it
  dev_t Device = 0;            // the file that has the name now
  ino_t Inode = 0;
};

struct TAtomicWriteOptions {
  // Mode of a file that did not exist before (the umask applies); a replaced file keeps its mode, as far
  // as KeptModeMask lets it (a copy that must give nobody more access than its source does).
  unsigned NewFileMode = 0666;
  unsigned KeptModeMask = 0777;
  // Replace a target that has no write permission for its owner instead of refusing it.
  bool ReplaceReadOnly = false;
  // True: a symbolic link at the target's name leads to the file that is replaced (a user's own settings
  // kept elsewhere). False: the link itself is replaced and the file it points to is left alone (for
  // names in folders that others may write to, where a link may have been planted).
  bool FollowLink = true;
  // The target must not exist: the file takes the name only while it is free, else EFCreateError with
  // EEXIST as its cause (Cause()).
  bool NoReplace = false;
  // True: the file has its hidden temporary name from the start, as on file systems without unnamed
  // files (for tests of that way).
  bool NamedTemporary = false;
  // Set: a file the new one replaces is kept before it loses its name. This is called with that file
  // while it still has the target's name; it keeps the file elsewhere (in the trash: a second link or a
  // copy, complete when it returns) and returns what takes that keeping back again. Only then does the
  // new file take the name, in one rename: whatever ends the writer, the old file is under its own name
  // or kept, never under a hidden one. When this raises, the new file is dropped and the error passes
  // on; when the rename fails, the returned undo is called. Not called when there is nothing to replace.
  std::function<std::function<void()>(const TReplacedFile& replaced)> KeepReplaced;
};

// Raised by the primitive: the message names the target and the cause; Cause() is the cause alone.
class EAtomicWriteError : public EFCreateError {
 public:
  EAtomicWriteError(const std::string& target, std::string cause, int error = 0);
  const std::string& Cause() const { return cause_; }
  // The system's error number behind the cause, 0 when there is none.
  int ErrorNumber() const { return error_; }

 private:
  std::string cause_;
  int error_;
};

// A new file on its way to the target's place. The constructor opens the folder and creates the new
// file (raising EAtomicWriteError when it cannot: no folder, no right to write there, a
// read-only target); Commit puts the file in place; without a commit the destructor removes it.
class TAtomicFile {
 public:
  explicit TAtomicFile(const std::filesystem::path& target, const TAtomicWriteOptions& options = {});
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // The file to write, positioned at 0. Its name in messages is the target's.
  TFileStream& Stream() { return *stream_; }
  const TFileStream& Stream() const { return *stream_; }
  int Descriptor() const { return stream_->Descriptor(); }
  // The name the file will have (a followed link resolved).
  const std::filesystem::path& Target() const { return target_; }
  // Syncs the data, gives the file its mode, names it, renames it over the target (after KeepReplaced
  // kept the old one) and checks that the target's name holds it. Raises EAtomicWriteError naming the
  // target when any step fails; the file is then not in place (and the old target, when the rename itself
  // was not reached, is as it was).
  void Commit();
  // The file is complete: its sync starts on a thread of its own, so that what is still done before the
  // commit (a check of the file, a question to the user) runs beside the disk's work. Commit waits for
  // it and reports its failure. Nothing may be written to the file after this.
  void BeginSync();

 private:
  int CreateUnnamed(unsigned mode);
  // Gives the file a fresh temporary name through `take` (open or link; a result below 0 with errno on
  // failure), trying other names while the one chosen is taken; returns what `take` returned.
  int TakeTemporaryName(const std::function<int(const char* name)>& take);
  int CreateNamed(unsigned mode);
  void LinkUnderTemporaryName();
  // Has KeepReplaced keep the file at the target's name, then renames the new file over it.
  void ReplaceKeepingOld();
  void RemoveAbandonedTemporaries();
  [[noreturn]] void Fail(const std::string& cause, int error) const;
  void Drop();
  // Waits for the sync BeginSync started, if any.
  void EndSync();

  std::filesystem::path target_;
  TAtomicWriteOptions options_;
  std::filesystem::path folderPath_;
  int folder_ = -1;
  std::string name_;                // the target's name in the folder
  std::string tempStem_;            // ".<name>.": what the temporary names start with
  std::string tempName_;            // the temporary file's name in the folder; empty while it has none
  std::optional<mode_t> keepMode_;  // the replaced file's mode
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<TFileStream> stream_;
  std::optional<TRemoveOnSignal> removeOnSignal_;  // while the file has a name that is not the target's
  bool committed_ = false;
  std::thread sync_;   // the sync BeginSync started
  int syncError_ = 0;  // its errno, read once it has ended
};

// Writes the target through `write`, which fills the stream and returns True to keep the result or
// False to drop it (for example on a user abort). Returns whether the target was replaced. An error
// raised by `write` is passed on unchanged; the primitive's own failures raise EAtomicWriteError.
bool WriteFileAtomically(const std::filesystem::path& target, const std::function<bool(TStream&)>& write,
                         const TAtomicWriteOptions& options = {});

// Writes the bytes as the target's whole content, the same way.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         const TAtomicWriteOptions& options = {});

// Removes the files of the open folder whose names `named` picks and that `abandoned` (when given) picks
// by what the file is, of those that are this user's regular files whose lock nobody holds: what writers
// killed on their way left behind (a live writer holds its file locked). A folder that cannot be listed
// keeps what it holds.
void RemoveAbandonedFiles(
    int folder, const std::function<bool(const std::string& name)>& named,
    const std::function<bool(const std::string& name, const struct stat& file)>& abandoned = {});

// Whether the name is a temporary name a write gives its file on its way to a target (any target).
bool IsTemporaryFileName(std::string_view name);

// Keeps a copy of a file that is about to be written over although it was not read whole: beside it as
// "<name>.bak", else the first free "<name>.bak.N" (N below maxCopies); a copy never replaces a file.
// True when the file does not exist or the copy was made; false when no copy could be made (the file
// must then stay as it is).
bool KeepBackupCopy(const std::filesystem::path& file, int maxCopies = 100);
