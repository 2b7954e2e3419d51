// What the tests of damaged and cut inputs compare: the pages of a file as poppler renders them, and the
// pages a message names.
#pragma once

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "support/TestSupport.h"

// Pictures of pages by their number from 1.
using TRenderedPages = std::map<int, std::string>;

// The pages of a file as pdftoppm renders them at a low resolution in gray, made in the folder (which is
// removed again); none when the file is missing, empty or cannot be read.
inline TRenderedPages RenderedPages(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  TRenderedPages pages;
  std::error_code error;
  if (!fs::exists(pdf) || fs::file_size(pdf, error) == 0) return pages;
  // A busy machine may fail to start a program (or have it killed): it is started again then, so that no
  // page goes missing from the count for that.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (RunProgram({"pdftoppm", "-r", "15", "-gray", pdf.string(), (folder / "p").string()}) >= 0) break;
  }
  static const std::regex kName("p-0*([0-9]+)\\.pgm");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, match, kName)) pages[std::stoi(match[1])] = ReadFileText(entry.path());
  }
  fs::remove_all(folder, error);
  return pages;
}

// The pages (from 1) a message names as "Seite 3", "Seiten 1-5, 7" or "pages 2-4", in German or in
// English; with an input given, only a message that names that input counts.
inline std::set<int> NamedPages(const std::string& message, std::string_view input = {}) {
  std::set<int> pages;
  if (!input.empty() && message.find(input) == std::string::npos) return pages;
  static const std::regex kList("(?:Seiten?|[Pp]ages?) ([0-9]+(?:-[0-9]+)?(?:, [0-9]+(?:-[0-9]+)?)*)");
  for (auto it = std::sregex_iterator(message.begin(), message.end(), kList); it != std::sregex_iterator();
       ++it) {
    const std::string list = (*it)[1];
    for (size_t start = 0; start < list.size();) {
      const size_t end = std::min(list.find(", ", start), list.size());
      const std::string part = list.substr(start, end - start);
      const size_t dash = part.find('-');
      const int first = std::stoi(part.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
      for (int page = first; page <= last && page - first < 100000; ++page)
        pages.insert(page);
      start = end + 2;
    }
  }
  return pages;
}
