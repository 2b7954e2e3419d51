// Small PDF files built in memory for tests: numbered object bodies written in the order given, with
// their cross-reference table computed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Common/Numbers.h"

// Numbers missing below the highest one are listed as free entries. The trailer holds /Size and the
// entries given (object 1 as the catalog unless told otherwise); the header is the file's first lines.
// The body of a stream object holding data, with further dictionary entries.
inline std::string PdfStreamObject(const std::string& data, const std::string& entries = "") {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string BuildPdfFromObjects(const std::vector<std::pair<int32_t, std::string>>& objects,
                                       const std::string& trailer = "/Root 1 0 R",
                                       const std::string& header = "%PDF-1.7\n") {
  std::string out = header;
  std::map<int32_t, size_t> offsets;
  int32_t highest = 0;
  for (const auto& [number, body] : objects) {
    offsets[number] = out.size();
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
    highest = std::max(highest, number);
  }
  const size_t xref = out.size();
  out += "xref\n0 " + IntToStr(highest + 1) + "\n0000000000 65535 f \n";
  for (int32_t number = 1; number <= highest; ++number) {
    char line[32];
    if (const auto found = offsets.find(number); found != offsets.end())
      snprintf(line, sizeof line, "%010zu 00000 n \n", found->second);
    else
      snprintf(line, sizeof line, "0000000000 00000 f \n");
    out += line;
  }
  out += "trailer\n<< /Size " + IntToStr(highest + 1) + " " + trailer + " >>\nstartxref\n" +
         IntToStr(int64_t(xref)) + "\n%%EOF\n";
  return out;
}

// A file of that many empty pages (200 x 200 points) in one page tree.
inline std::string BuildPagesPdf(int32_t pageCount) {
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids;
  for (int32_t i = 0; i < pageCount; ++i) {
    kids += IntToStr(3 + i) + " 0 R ";
    objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
  }
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(pageCount) + " >>"});
  return BuildPdfFromObjects(objects);
}
