// The freedesktop trash: moving a file or folder into the user's trash folder
// ($XDG_DATA_HOME/Trash) with the ".trashinfo" record that lets the file manager restore it, and keeping
// a file that a new one is about to replace in the trash of its own file system.
#pragma once

#include <sys/types.h>

#include <string>

// Moves the item into the home trash; false when it does not exist, lies on another file system than
// the trash, or the trash cannot be written. The record's name is reserved exclusively before the move, so
// two programs never claim the same name, and the record written after it, so that it never names an item
// that is not there; the reservation goes again when the move fails. With recordedPath the
// item goes in as the file of that path: the trash shows its name, and restoring puts it there.
bool MoveToHomeTrash(const std::string& path, const std::string& recordedPath = {});

// The percent-encoded form of an absolute path, as the trash record stores it.
std::string EncodeTrashPath(const std::string& path);

// What KeepInTrash put into a trash: the item and its record.
struct TTrashEntry {
  std::string File;
  std::string Record;
};

// Puts the file that has `name` in the open folder (device and inode say which file it must be) into a
// trash as that file, while it keeps its name, so that a new file can take the name afterwards: a second
// link in the trash of its own file system (the home trash where that lies on it, else $topdir/.Trash/$uid
// or $topdir/.Trash-$uid, created when missing), else a copy in the home trash. The record holds the
// file's path (relative to the top folder in a trash of that file system's own). False when no trash
// takes it, with the reasons of every trash tried in `reason`.
bool KeepInTrash(int folder, const std::string& name, dev_t device, ino_t inode, TTrashEntry& entry,
                 std::string& reason);

// Takes an entry that KeepInTrash made out of the trash again (the file still has its own name).
void RemoveFromTrash(const TTrashEntry& entry);

// The text of a trash that did not take a file: the trash folder and the cause; the next trash tried
// follows on the reasons so far.
inline constexpr const char* kTrashRefusedText = "Papierkorb \"%s\": %s";
inline constexpr const char* kTrashAlsoRefusedText = "%s; Papierkorb \"%s\": %s";
