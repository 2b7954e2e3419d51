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

// Two pages with an outline entry for each encoding a text string may have, its title bytes: PDFDocEncoding
// (80 81 84 83 93 94 A0: bullet, dagger, em dash, ellipsis, the two ligatures, euro sign), UTF-8 with its
// mark ("Grüße"), UTF-16 big-endian holding a no-break space ("a", U+00A0, "b") and UTF-16 little-endian
// ("x€"), and a broken writer's UTF-16 of odd length whose last byte stands for nothing ("OK"). The
// information dictionary's title holds the PDFDocEncoding bytes too.
inline std::string BuildTitlesInEveryEncodingPdf() {
  const auto item = [](int32_t number, const std::string& title, int32_t page, const std::string& links) {
    return std::pair<int32_t, std::string>{number, "<< /Title <" + title + "> /Parent 10 0 R /Dest [" +
                                                       IntToStr(page) + " 0 R /Fit] " + links + " >>"};
  };
  return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                              {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                              {10, "<< /Type /Outlines /First 11 0 R /Last 15 0 R /Count 5 >>"},
                              item(11, "808184839394A0", 3, "/Next 12 0 R"),
                              item(12, "EFBBBF4772C3BCC39F65", 3, "/Prev 11 0 R /Next 13 0 R"),
                              item(13, "FEFF006100A00062", 4, "/Prev 12 0 R /Next 14 0 R"),
                              item(14, "FFFE7800AC20", 4, "/Prev 13 0 R /Next 15 0 R"),
                              item(15, "FEFF004F004B41", 4, "/Prev 14 0 R"),
                              {20, "<< /Title <808184839394A0> >>"}},
                             "/Root 1 0 R /Info 20 0 R");
}
// How qpdf's view of the outline (printed by Python's ascii) reads the five titles of that file.
inline constexpr const char* kTitlesInEveryEncodingRead =
    R"(['\u2022\u2020\u2014\u2026\ufb01\ufb02\u20ac', 'Gr\xfc\xdfe', 'a\xa0b', 'x\u20ac', 'OK'])";
// The body of a QpdfJsonScript (with the key "outlines") that prints the titles of the outline's top
// level as qpdf reads them and the information dictionary's title as pdfinfo reads it, each through
// Python's ascii.
inline constexpr const char* kPrintOutlineAndInfoTitles =
    "print(ascii([o['title'] for o in d['outlines']]))\n"
    "i=subprocess.run(['pdfinfo','-enc','UTF-8',sys.argv[1]],capture_output=True).stdout.decode()\n"
    "print(ascii(([l[6:].strip() for l in i.splitlines() if l.startswith('Title:')]+[None])[0]))\n";

// One page whose description (/Metadata) holds two XMP packets, the first titled "First", the second
// "Second".
inline std::string BuildTwoXmpPacketsPdf() {
  const auto packet = [](const std::string& title) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
           "<rdf:li xml:lang=\"x-default\">" +
           title +
           "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>\n";
  };
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {4, PdfStreamObject(packet("First") + packet("Second"), "/Type /Metadata /Subtype /XML")}});
}
