// The records of the output names that users' print jobs hold. A job takes its output's name by
// creating the file empty; the name is given back when the job fails, and filled when it succeeds. So
// that a server killed meanwhile leaves no empty files under the user's names, each reservation has a
// record beside the job folders: the reserved file's path and identity, in a file that the server keeps
// locked while the job runs. The next start removes the reserved files of the records nobody holds,
// where the name still holds the very file reserved and it is still empty; a file that took its place
// since, or that something filled, stays.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

class TReservationRecord {
 public:
  TReservationRecord() = default;
  ~TReservationRecord() { End(); }
  TReservationRecord(const TReservationRecord&) = delete;
  TReservationRecord& operator=(const TReservationRecord&) = delete;

  // Creates the locked record in the folder (before the name is taken); false with why on failure.
  bool Begin(const std::filesystem::path& root, std::string& why);
  // Notes the file reserved (its path and identity).
  void Note(const std::filesystem::path& reserved, const struct stat& identity);
  // The reservation ended one way or the other: the record goes.
  void End();
  bool Active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::filesystem::path file_;
};

// Removes the reserved files of the records in root that nobody holds, and the records; returns how many
// reserved files went.
int RemoveAbandonedReservations(const std::filesystem::path& root);
