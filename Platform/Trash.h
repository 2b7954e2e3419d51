// The freedesktop trash: moving a file or folder into the user's trash folder
// ($XDG_DATA_HOME/Trash) with the ".trashinfo" record that lets the file manager restore it.
#pragma once

#include <string>

// Moves the item into the home trash; false when it does not exist, lies on another file system than
// the trash, or the trash cannot be written. The record is created exclusively before the move, so two
// programs never claim the same name, and removed again when the move fails. With recordedPath the
// item goes in as the file of that path: the trash shows its name, and restoring puts it there.
bool MoveToHomeTrash(const std::string& path, const std::string& recordedPath = {});

// The percent-encoded form of an absolute path, as the trash record stores it.
std::string EncodeTrashPath(const std::string& path);
