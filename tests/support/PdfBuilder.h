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

// A file of one page (200 x 200 points) whose resources name the fonts F1, F2, ... in the order of
// `fonts`, with a line of text in each. The objects given are numbered from 4 up (1 to 3 are the
// catalog, the page tree and the page); the content stream comes after the highest.
inline std::string BuildPdfWithFonts(std::vector<std::pair<int32_t, std::string>> objects,
                                     const std::vector<int32_t>& fonts) {
  int32_t highest = 3;
  for (const auto& [number, body] : objects)
    highest = std::max(highest, number);
  std::string names, content;
  for (size_t i = 0; i < fonts.size(); ++i) {
    const std::string name = "/F" + IntToStr(int32_t(i + 1));
    names += name + " " + IntToStr(fonts[i]) + " 0 R ";
    content += "BT " + name + " 12 Tf 10 " + IntToStr(int32_t(20 + 20 * i)) + " Td <0001> Tj ET\n";
  }
  objects.insert(objects.begin(),
                 {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << " + names +
                          ">> >> /Contents " + IntToStr(highest + 1) + " 0 R >>"}});
  objects.push_back({highest + 1, PdfStreamObject(content)});
  return BuildPdfFromObjects(objects);
}

// The four objects of a composite font with a CFF program, as the office writes its CJK fonts: the Type 0
// font at `first` under the base font name given, its CID font, descriptor and program after it.
inline std::vector<std::pair<int32_t, std::string>> CffCompositeFontObjects(int32_t first,
                                                                            const std::string& baseFont) {
  const auto ref = [](int32_t number) { return IntToStr(number) + " 0 R"; };
  return {{first, "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseFont +
                      " /Encoding /Identity-H /DescendantFonts [" + ref(first + 1) + "] >>"},
          {first + 1, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + baseFont +
                          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                          "/FontDescriptor " +
                          ref(first + 2) + " >>"},
          {first + 2,
           "<< /Type /FontDescriptor /FontName /" + baseFont + " /FontFile3 " + ref(first + 3) + " >>"},
          {first + 3, PdfStreamObject("CFF", "/Subtype /CIDFontType0C")}};
}
