// File-system helpers of the engine: guarding the target, and writing a
// target through a new file that replaces it only at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Common/RemoveOnSignal.h"

// How the join takes an input. The content decides first (a PDF signature, then a picture's); the name
// only where the content shows nothing known: ".pdf" for a PDF, then a picture format's extension.
enum class TMergeInputKind { mikPdf, mikPicture, mikOther };
TMergeInputKind MergeInputKind(const std::string& fileName);

// Why an existing target cannot be replaced: it is a folder, a link whose file is not there, no regular
// file (a FIFO, a device, a socket), or it cannot be deleted (its folder is not writable). A target
// that does not exist yet is no obstacle here.
enum class TOutputRefusal { orNone, orFolder, orDanglingLink, orNoRegularFile, orNotDeletable };
TOutputRefusal OutputRefusal(const std::string& fileName);
// Both names lead to the same file (links and relative paths followed).
bool SameFile(const std::string& a, const std::string& b);

// SameFile against one target, for many names: what the target leads to is looked up once.
class TSameFileAs {
 public:
  explicit TSameFileAs(const std::string& target);
  bool operator()(const std::string& name) const;

 private:
  bool targetThere_ = false;
  bool identityKnown_ = false;  // device_ and inode_ hold the file the target leads to
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::filesystem::path canonical_;  // the target resolved as far as it leads, when it is not there
};

// A new, empty, exclusively created file beside the target. Commit renames it over the target; without
// a commit the destructor removes it, so a failed or cancelled write leaves the target untouched.
class TReplacingFile {
 public:
  explicit TReplacingFile(const std::string& target);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  const std::string& TempName() const { return tempName_; }
  void Commit();

 private:
  std::string target_;
  std::string tempName_;
  std::optional<TRemoveOnSignal> removeOnSignal_;  // a program ended by a signal leaves no temp file
  bool committed_ = false;
};
