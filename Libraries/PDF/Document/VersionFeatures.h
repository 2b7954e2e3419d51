// Features of PDF that came with a version after 1.4, as the dictionaries of a document show them: what a
// file written as an older version may hold, but the readers of that version do not know. A copy writes
// them as they are (there is no older form of them); whoever writes the older version names them.
//
// What an older version can hold in another form is not among them: object streams and cross-reference
// streams (1.5) are written as plain objects and a table, encryption is chosen for the file itself.
#pragma once

#include <functional>
#include <string>

class TPdfDictionary;

struct TPdfVersionFeature {
  std::string Name;  // said to the user
  int Major = 1;
  int Minor = 5;
};

// Calls found for each feature the dictionary shows (a stream's dictionary with isStream).
void ForEachVersionFeature(const TPdfDictionary& dictionary, bool isStream,
                           const std::function<void(const TPdfVersionFeature& feature)>& found);
