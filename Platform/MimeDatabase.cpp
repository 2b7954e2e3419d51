/*
 * Looks up file extensions and MIME types in the "aliases" and "globs2" files of the user's and
 * the system's data folders. Both lookups walk the glob lines through ForEachGlob and keep the
 * match of highest weight. Nothing is cached: each lookup reads the files again.
 */
#include "Platform/MimeDatabase.h"

#include <fstream>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Platform/XdgFolders.h"

namespace {

// The user's folder comes first, and that order decides ties: the first alias found wins, and so
// does the first glob among those of equal weight.
std::vector<std::string> MimeDirs() {
  std::vector<std::string> dirs;
  if (std::string user = UserDataDir(); !user.empty()) dirs.push_back(user + "/mime");
  for (const auto& dir : SystemDataDirs())
    dirs.push_back(dir + "/mime");
  return dirs;
}

// The canonical type of an alias, else the type itself.
std::string CanonicalType(std::string_view mimeType) {
  for (const auto& dir : MimeDirs()) {
    // A folder without this file needs no test: the stream fails to open and the loop below ends
    // at once.
    std::ifstream in(dir + "/aliases");
    std::string line;
    while (std::getline(in, line)) {
      const size_t space = line.find(' ');
      if (space != std::string::npos && SameTextAscii(std::string_view(line).substr(0, space), mimeType))
        return line.substr(space + 1);
    }
  }
  return std::string(mimeType);
}

// A glob of the form "*.ext" with a plain extension; the extension with its dot, else empty.
std::string PlainExtension(std::string_view glob) {
  // "*.c" is the shortest form that passes. "*.tar.gz" gives ".tar.gz", while "*.[ch]" and
  // "README" give an empty text.
  if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return {};
  if (glob.substr(1).find_first_of("*?[]") != std::string_view::npos) return {};
  return std::string(glob.substr(1));
}

struct TGlob {
  int weight = 0;
  std::string mimeType;
  std::string pattern;
};

// Calls visit for every line "weight:type:pattern[:flags]" of every globs2 file.
template <class Visit>
void ForEachGlob(Visit visit) {
  for (const auto& dir : MimeDirs()) {
    std::ifstream in(dir + "/globs2");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t a = line.find(':');
      const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const size_t c = line.find(':', b + 1);
      TGlob glob;
      // In "50:text/x-c:*.c:cs" the colons are at a = 2, b = 11 and c = 15, so the pattern is
      // "*.c" and the flags are cut off. An unreadable weight counts as 0, which still beats the
      // starting value of -1 in both lookups.
      glob.weight = int(ParseInt(std::string_view(line).substr(0, a)).value_or(0));
      glob.mimeType = line.substr(a + 1, b - a - 1);
      glob.pattern = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      visit(glob);
    }
  }
}

}  // namespace

std::string ExtensionForMimeType(std::string_view mimeType) {
  if (mimeType.empty()) return {};
  const std::string canonical = CanonicalType(mimeType);
  std::string best;
  int bestWeight = -1;
  ForEachGlob([&](const TGlob& glob) {
    if (glob.weight > bestWeight && SameTextAscii(glob.mimeType, canonical)) {
      // A glob without a plain extension leaves bestWeight alone, so a lighter one that has an
      // extension can still be chosen.
      if (std::string ext = PlainExtension(glob.pattern); !ext.empty()) {
        best = std::move(ext);
        bestWeight = glob.weight;
      }
    }
  });
  return best;
}

std::string MimeTypeForExtension(std::string_view extension) {
  if (!extension.empty() && extension[0] == '.') extension.remove_prefix(1);
  if (extension.empty()) return {};
  std::string found;
  int bestWeight = -1;
  ForEachGlob([&](const TGlob& glob) {
    const std::string ext = PlainExtension(glob.pattern);
    // The test for an empty ext must precede substr(1), which throws on an empty text.
    if (glob.weight > bestWeight && !ext.empty() &&
        SameTextAscii(std::string_view(ext).substr(1), extension)) {
      found = glob.mimeType;
      bestWeight = glob.weight;
    }
  });
  return found;
}
