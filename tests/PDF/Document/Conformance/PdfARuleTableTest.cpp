// The rules of PDF/A-1b of file structure, graphics, transparency, actions and metadata, one row each:
// an input that breaks the rule, joined with PDF/A-1b asked for, gives no claim naming the rule or a
// repair that holds on the written file (PdfARuleTable.h). The test of the rows of both files, and the
// test that every rule of the checklist has one, are here.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/IccProfileSupport.h"

#include "tests/PDF/Document/Conformance/PdfARuleTable.h"

namespace pdfa_structure_rows {

using pdfa_rule_table::BuildPdfAInput;
using pdfa_rule_table::BytesHold;
using pdfa_rule_table::BytesRow;
using pdfa_rule_table::CmykIntent;
using pdfa_rule_table::CmykProfileBytes;
using pdfa_rule_table::PdfARuleRows;
using pdfa_rule_table::QpdfHolds;
using pdfa_rule_table::Replaced;
using pdfa_rule_table::Row;
using pdfa_rule_table::TPdfAInput;
using pdfa_rule_table::TPdfARuleRow;

// The page draws the image XObject 10, whose dictionary holds entries and whose data are data.
void DrawImage(TPdfAInput& in, const std::string& entries, const std::string& data = std::string(1, '\x80')) {
  // Assigns the resources and the content whole, so a row that needs further resources or
  // operators must add them after this call, as the picture rows with a default colour space do.
  // Calling it last would wipe out what the row had set.
  in.Resources = "/XObject << /Im0 10 0 R >>";
  in.Content = "q 100 0 0 100 0 0 cm /Im0 Do Q";
  // The picture is one pixel, so the data must be as long as the depth and colour space in entries
  // ask: the default single byte fits 8 bits of gray, three bytes fit RGB and four fit CMYK. Rows
  // take numbers from 10 up for objects of their own, since lower ones belong to the built file: 1
  // is the catalog, 3 the page, 5 the content stream and 7 the profile of the output intent.
  in.Objects[10] = PdfStreamObject(data, "/Type /XObject /Subtype /Image /Width 1 /Height 1 " + entries);
}

// The page draws the form XObject 10 with the further entries and content given.
void DrawForm(TPdfAInput& in, const std::string& entries, const std::string& content = "0 0 m 9 9 l S") {
  // Like DrawImage, this replaces the page's resources and content. A row that wants the form
  // drawn inside other operators sets the content again afterwards.
  in.Resources = "/XObject << /Fm0 10 0 R >>";
  in.Content = "/Fm0 Do";
  in.Objects[10] = PdfStreamObject(content, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + entries);
}

// The page's resources give the graphics state G0 of these entries, and the content sets it.
void SetGraphicsState(TPdfAInput& in, const std::string& entries) {
  in.Resources = "/ExtGState << /G0 << " + entries + " >> >>";
  // The line is stroked and nothing is filled, so an entry that acts on strokes, such as /CA, is
  // in use here. Rows about the fill opacity /ca replace this content by a filled rectangle.
  in.Content = "/G0 gs 0 0 m 100 100 l S";
}

// The page has the annotation 10 (a link unless told), with the further entries given.
void Annotate(TPdfAInput& in, const std::string& entries, const std::string& subtype = "Link") {
  // Takes the page's further entries for the annotation list, so a row cannot also keep page
  // entries it set earlier.
  in.Page = "/Annots [10 0 R]";
  // The flags value 4 is the Print flag, which PDF/A-1 asks of annotations, so the annotation
  // itself is in order and what breaks a rule is the entries the row passes. Since entries come
  // last, they can add keys but should not repeat one written here.
  in.Objects[10] =
      "<< /Type /Annot /Subtype /" + subtype + " /Rect [10 10 60 30] /F 4 /Border [0 0 0] " + entries + " >>";
}

// A text field whose widget is the annotation 10, with an appearance of its own (11); entries go into
// the widget, fieldEntries into a parent field 12 when given.
void TextField(TPdfAInput& in, const std::string& entries, const std::string& fieldEntries = "") {
  // With a parent, the name /T moves from the widget to object 12, and the form's field list names
  // 12 instead of 10. Without one, the widget is field and annotation in one dictionary.
  const bool parent = !fieldEntries.empty();
  Annotate(in,
           "/FT /Tx /V (text) /P 3 0 R /AP << /N 11 0 R >> " +
               std::string(parent ? "/Parent 12 0 R " : "/T (name) ") + entries,
           "Widget");
  // The appearance measures 50 by 20, just as the rectangle [10 10 60 30] that Annotate gives the
  // widget, so no scaling comes into play.
  in.Objects[11] = PdfStreamObject("0 0 m 50 20 l S", "/Type /XObject /Subtype /Form /BBox [0 0 50 20]");
  in.Catalog = "/AcroForm << /Fields [" + std::string(parent ? "12" : "10") + " 0 R] >>";
  // The link has to run both ways: the widget names 12 as /Parent and 12 names the widget in
  // /Kids. Number 12 stays free when no field entries are given, which a row below uses for a
  // font.
  if (parent) in.Objects[12] = "<< /T (parent) /Kids [10 0 R] " + fieldEntries + " >>";
}

// count copies of item, with a blank after each.
std::string Repeated(const std::string& item, size_t count) {
  // The blank after the last copy counts: callers join the next operator straight on, so
  // Repeated("q", 3) + "0 0 m" reads "q q q 0 0 m" and not "q q q0 0 m".
  std::string text;
  text.reserve((item.size() + 1) * count);
  for (size_t i = 0; i < count; ++i)
    text += item + " ";
  return text;
}

// A dictionary of count entries.
std::string LargeDictionary(int32_t count) {
  // The keys are numbered so that they all differ, and count is the true number of entries: 2
  // gives "<< /K0 1 /K1 1 >>". Rows pass 4096 to break the limit, and the conforming inputs pass
  // 4095 to stand right at it.
  std::string text = "<<";
  for (int32_t i = 0; i < count; ++i)
    text += " /K" + IntToStr(i) + " 1";
  return text + " >>";
}

// An sRGB profile of version 4, the newest kind.
std::string Version4ProfileBytes() {
  // The rows that embed this profile give /N 3, which matches the three components of sRGB, so the
  // version is what breaks their rule and not the count of components.
  const std::vector<uint8_t> bytes = SaveProfile(cmsCreate_sRGBProfile());
  return std::string(bytes.begin(), bytes.end());
}

// A shading Sh0 of the resources that paints in DeviceCMYK.
const std::string kCmykShading =
    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 100 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >> >> >>";

// A gray display profile of version 2.
std::string GrayProfileBytes() {
  // The curve is needed only to build the profile. A null context makes lcms2 use its global one.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  // The curve can go before the profile is saved, because lcms2 keeps its own copy of the tag data
  // in the profile.
  cmsFreeToneCurve(curve);
  cmsSetProfileVersion(profile, 2.1);
  const std::vector<uint8_t> bytes = SaveProfile(profile);
  return std::string(bytes.begin(), bytes.end());
}

// The written file's output intent profile meets the condition on its bytes `p`.
std::string IntentProfileHolds(const std::string& condition) {
  // Builds a Python expression that binds the profile's bytes to p once, so a condition can look
  // at them several times. In the ICC header, p[8] is the major version, p[12:16] the device class
  // and p[16:20] the colour space of the data. It looks at the first output intent; rows that care
  // about the number of intents test the length of the list.
  return "(lambda p: " + condition + ")(data(get(get(root['/OutputIntents'])[0])['/DestOutputProfile']))";
}

// The braces are a slot for a key, which NoKey fills in. Python's "in" on a dictionary compares
// whole keys, so asking for '/A' is not upset by '/AA' or '/AP'.
const char* const kNoKeyAnywhere = "all('{}' not in v for v in values() if isinstance(v,dict))";

// Holds where no dictionary of the written file has the key.
pdfa_rule_table::TRepairCheck NoKey(const std::string& key) {
  // A copy is made so that the shared pattern stays as it is for the next key. With "/EF" the
  // tested part becomes '/EF' not in v; the quotes already stand in the pattern, so the key is
  // passed without them but with its slash.
  std::string condition = kNoKeyAnywhere;
  condition.replace(condition.find("{}"), 2, key);
  return QpdfHolds(condition);
}

// The bytes as qpdf writes them with the options given (a linearized file, one with cross-reference
// streams, an encrypted one).
std::string ThroughQpdf(const std::string& bytes, const std::vector<std::string>& options) {
  // Both files live in a scratch directory of this call, which is why the result is read into
  // memory before the function returns and no path is handed out.
  TScratchDir dir;
  WriteBytes(dir / "in.pdf", bytes);
  // The order is fixed by qpdf's command line: options first, then the input, then the output. An
  // option group that must be closed, such as --encrypt, has to bring its own closing "--", or the
  // file names would be read as part of it.
  std::vector<std::string> command = {"qpdf"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back((dir / "in.pdf").string());
  command.push_back((dir / "out.pdf").string());
  std::string out;
  // qpdf ends with 2 on an error and with 3 when it wrote the file but had warnings, so only 2
  // counts as a failure. This is an EXPECT since gtest's ASSERT macros return without a value,
  // which a function that returns a string does not allow.
  EXPECT_NE(RunProgram(command, &out), 2) << out;
  const std::vector<uint8_t> written = ReadBytes(dir / "out.pdf");
  return std::string(written.begin(), written.end());
}

// The conforming input with its content stream numbered 8388608, past the most objects a file may hold,
// in a cross-reference table of subsections that lists only the objects there are.
std::string HighNumberedInput() {
  // The page points at the new number from the start. Nothing has that number in the bytes built
  // here; the loop below moves object 5 there.
  TPdfAInput parts;
  parts.Page = "/Contents 8388608 0 R";
  std::string bytes = BuildPdfAInput(parts);
  // Object 5 becomes 8388608: its body goes to the end, and the table is written anew.
  const std::string header = parts.Header;
  // A sorted map, so the objects are written in rising order and the moved stream, having the
  // greatest number, comes last. The subsections below rely on the same order.
  std::map<int32_t, std::string> bodies;
  // Finds the objects by their text. This works as long as each one starts with "N 0 obj" and a
  // line feed, ends with endobj on a line of its own, and holds neither mark inside its body.
  for (size_t at = bytes.find(" 0 obj\n"); at != std::string::npos; at = bytes.find(" 0 obj\n", at + 1)) {
    // at stands on the blank after the number, so the number runs from the last line feed before
    // it: in "\n12 0 obj\n" that is the text "12".
    const size_t start = bytes.rfind('\n', at) + 1;
    const int32_t number = int32_t(std::stol(bytes.substr(start, at - start)));
    const size_t end = bytes.find("\nendobj\n", at);
    // The mark " 0 obj\n" is 7 characters long, so the body starts at at + 7 and ends before the
    // line feed in front of endobj. Both line feeds are put back when the object is written again.
    bodies[number == 5 ? 8388608 : number] = bytes.substr(at + 7, end - at - 7);
  }
  // The header must be in place before the first offset is taken, as offsets count from the first
  // byte of the file.
  std::string out = header;
  std::map<int32_t, size_t> offsets;
  for (const auto& [number, body] : bodies) {
    // Taken before the object is appended, so that it is the position of the first digit of the
    // object's number, which is where a cross-reference entry has to point.
    offsets[number] = out.size();
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Object 0 gets a subsection of its own. It is the head of the list of free objects and has the
  // generation 65535.
  out += "xref\n0 1\n0000000000 65535 f \n";
  // The number that would continue the current subsection. It starts at -1, which no object has,
  // so the first object opens a subsection.
  int32_t run = -1;
  for (const auto& [number, offset] : offsets) {
    if (number != run) {
      // Counts the numbers that follow without a gap. Objects 1, 2, 3 and 8388608 would give the
      // headers "1 3" and "8388608 1", so the table never lists the millions of numbers in
      // between.
      int32_t count = 0;
      while (offsets.contains(number + count))
        ++count;
      out += IntToStr(number) + " " + IntToStr(count) + "\n";
      run = number;
    }
    // An entry must be exactly 20 bytes, since readers find entries by multiplying: 10 digits, a
    // blank, 5 digits, a blank, the letter, a blank and a line feed. With the closing zero that
    // makes 21, which fits in the buffer.
    char entry[32];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
    ++run;
  }
  // /Size is the greatest object number plus one, hence 8388609 although the file holds few
  // objects. The row that uses this input asks for a /Size below 100 in the written file, so it
  // holds only when the join has numbered the objects anew.
  out += "trailer\n<< /Size 8388609 /Root 1 0 R " + parts.Trailer + " >>\nstartxref\n" +
         IntToStr(int64_t(xref)) + "\n%%EOF\n";
  return out;
}

// Holds where the condition on the written file's metadata packet `x` (its bytes) is true.
pdfa_rule_table::TRepairCheck XmpHolds(const std::string& condition) {
  // The packet is bound to x once and tested as bytes, so conditions must use byte strings such as
  // b'pdfaid'.
  return QpdfHolds("(lambda x: " + condition + ")(data(root['/Metadata']))");
}

// Every text of the written file's information dictionary stands in its packet.
const pdfa_rule_table::TRepairCheck kInfoInXmp = XmpHolds(
    "all(get(v)[2:].encode() in x for k,v in (get(trailer.get('/Info')) or {}).items() "
    "if k in ('/Title','/Author','/Subject','/Keywords','/Creator','/Producer') and "
    "str(get(v)).startswith('u:'))");

// The written packet's header carries neither bytes nor encoding.
const pdfa_rule_table::TRepairCheck kPlainPacketHeader =
    XmpHolds("b'<?xpacket' in x and not __import__('re').search(rb'<\\?xpacket[^>]*(bytes|encoding)=', x)");

// A row gives the rule, a variant that tells rows of one rule apart, the change that breaks the
// rule, the finding expected and, for many, a check that a repair must pass on the written file.
// Row changes the parts before the file is built. BytesRow changes the finished bytes, for faults
// that a builder of well-formed files cannot express. The rule must be an id of the checklist at
// the end, or the test of coverage fails.
std::vector<TPdfARuleRow> FileStructureRows() {
  const auto headerHolds = BytesHold(
      [](const std::string& bytes) {
        // The header fills bytes 0 to 7, byte 8 is a single end of line, byte 9 the percent sign
        // and bytes 10 to 13 the four that must lie above 127. The cast is needed because char may
        // be signed, and such bytes would then compare as negative. A header ended by CR LF would
        // not pass, as byte 9 would be the line feed.
        return bytes.starts_with("%PDF-1.4") && (bytes[8] == '\n' || bytes[8] == '\r') && bytes[9] == '%' &&
               std::all_of(bytes.begin() + 10, bytes.begin() + 14, [](char c) { return uint8_t(c) > 127; });
      },
      "the header or the comment after it");
  // Every table's keyword on a line of its own, followed by a subsection header of two numbers one
  // space apart, and no stream of cross-references.
  const auto tablesOnly = BytesHold(
      [](const std::string& bytes) {
        // Compiled once and kept for later calls, as building a regular expression is slow. It
        // wants the keyword alone on its line and then two numbers with one blank between, so "0
        // 9" with two blanks is not matched.
        static const std::regex table(R"(\nxref(\r\n|\r|\n)\d+ \d+(\r\n|\r|\n))");
        // The search starts with a line feed, so the word startxref is not counted as a table.
        size_t keywords = 0;
        for (size_t at = bytes.find("\nxref"); at != std::string::npos; at = bytes.find("\nxref", at + 1))
          ++keywords;
        const auto tables = size_t(
            std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), table), std::sregex_iterator()));
        // Comparing the two counts makes sure that no table has a malformed header. The test for
        // more than zero is needed because a file without any table would otherwise pass with 0
        // equal to 0.
        return keywords > 0 && tables == keywords && bytes.find("/XRef") == std::string::npos;
      },
      "cross-reference tables with headers as asked");
  // Looks at the first child of the page tree's root, which is the one page of these inputs. The
  // rows with the broken hex strings use it to tell a repair from simply dropping the entry.
  const auto pageKeeps = [](const std::string& key) {
    return QpdfHolds("'" + key + "' in get(get(get(root['/Pages'])['/Kids'])[0])");
  };
  return {
      BytesRow(
          "6.1.2-1", "", [](std::string bytes) { return "garbage\n" + bytes; }, kConfHeaderNoPercent,
          headerHolds),
      BytesRow(
          "6.1.2-1", "version", [](std::string bytes) { return Replaced(bytes, "%PDF-1.4", "%PDF-14 "); },
          kConfHeaderNotPdf, headerHolds),
      BytesRow(
          "6.1.2-2", "", [](std::string bytes) { return Replaced(bytes, "%\xE2\xE3\xCF\xD3", "%abcd"); },
          kConfHeaderNoBinaryTag, headerHolds),
      Row(
          "6.1.3-1", "", [](TPdfAInput& in) { in.Trailer.clear(); }, kConfNoFileID,
          QpdfHolds("'/ID' in trailer")),
      BytesRow(
          "6.1.3-2", "",
          [](std::string bytes) {
            // The last "--" closes the encryption options, so that the file names ThroughQpdf
            // appends are taken as input and output.
            return ThroughQpdf(bytes, {"--encrypt", "", "owner", "128", "--use-aes=y", "--"});
          },
          kConfEncrypted, QpdfHolds("'/Encrypt' not in trailer")),
      BytesRow(
          "6.1.3-3", "", [](std::string bytes) { return bytes + "\n\n"; }, kConfDataAfterEof,
          BytesHold(
              [](const std::string& bytes) {
                // The search runs from the end because a file with incremental updates has several
                // of these marks and the last one counts. The mark is 5 bytes long, so at most two
                // bytes may follow. CR LF is one end of line and passes, while LF LF and LF CR are
                // two and are refused.
                const size_t eof = bytes.rfind("%%EOF");
                return eof != std::string::npos && bytes.size() - eof - 5 <= 2 &&
                       bytes.find_first_not_of("\r\n", eof + 5) == std::string::npos &&
                       bytes.substr(eof + 5) != "\n\r" && bytes.substr(eof + 5) != "\n\n";
              },
              "nothing but one end of line after %%EOF")),
      BytesRow(
          "6.1.3-4", "",
          [](std::string bytes) {
            // The first trailer (the first page's) gets an identifier of its own.
            std::string linearized = ThroughQpdf(bytes, {"--linearize", "--deterministic-id"});
            // A linearized file has two trailers, and the one for the first page comes first in
            // the file. Changing its identifier leaves the other one alone, so the two no longer
            // agree.
            const size_t first = linearized.find("trailer");
            const size_t id = linearized.find("/ID [<", first);
            // Makes sure the identifier found belongs to the first trailer. It also fails when
            // none is found, as npos is greater than any position.
            EXPECT_LT(id, linearized.find("startxref", first));
            // "/ID [<" is 6 characters long, so id + 6 is the first hex digit. A 0 becomes 1 and
            // any other digit becomes 0, so the value differs in either case. One character
            // replaces another, which leaves the offsets in the file right.
            linearized[id + 6] = linearized[id + 6] == '0' ? '1' : '0';
            return linearized;
          },
          kConfLinearizedIds,
          BytesHold([](const std::string& bytes) { return bytes.find("/Linearized") == std::string::npos; },
                    "a file that is not linearized")),
      BytesRow(
          "6.1.4-1", "", [](std::string bytes) { return Replaced(bytes, "\nxref\n0 ", "\nxref\n0  "); },
          kConfXRefFormat, tablesOnly),
      BytesRow(
          "6.1.4-2", "", [](std::string bytes) { return Replaced(bytes, "\nxref\n", "\nxref\n\n"); },
          kConfXRefFormat, tablesOnly),
      BytesRow(
          "6.1.4-3", "", [](std::string bytes) { return ThroughQpdf(bytes, {"--object-streams=generate"}); },
          kConfXRefStream, tablesOnly),
      BytesRow(
          "6.1.7-1", "",
          [](std::string bytes) {
            // The stream is 17 bytes long and now claims 15. Both numbers have two digits, so
            // nothing moves and the cross-reference table still fits; the length is the one thing
            // wrong.
            return Replaced(bytes, "/Length 17 >>\nstream\n0 0 m", "/Length 15 >>\nstream\n0 0 m");
          },
          kConfStreamLength, QpdfHolds("True")),
      BytesRow(
          "6.1.7-2", "after stream",
          [](std::string bytes) { return Replaced(bytes, "stream\n0 0 m", "stream\r0 0 m"); },
          kConfStreamKeywords,
          BytesHold(
              [](const std::string& bytes) {
                // The word endstream ends in "stream" too, so both patterns see it as well, and it
                // must be followed by CR LF or LF like the opening keyword. The first search makes
                // sure there is a stream at all.
                return std::regex_search(bytes, std::regex("stream\r?\n")) &&
                       !std::regex_search(bytes, std::regex("stream(\r[^\n]|[^\r\n])"));
              },
              "every stream keyword followed by CR LF or LF")),
      BytesRow(
          "6.1.7-2", "before endstream",
          [](std::string bytes) { return Replaced(bytes, "l S\nendstream", "l S endstream"); },
          kConfStreamKeywords, QpdfHolds("True")),
      BytesRow(
          "6.1.8-1", "",
          [](std::string bytes) { return Replaced(bytes, "endstream\nendobj", "endstream endobj"); },
          kConfObjectSyntax, QpdfHolds("True")),
      BytesRow(
          "6.1.8-1", "object number",
          [](std::string bytes) { return Replaced(bytes, "\n2 0 obj", "\n2 0  obj"); }, kConfObjectSyntax,
          QpdfHolds("True")),
      Row(
          "6.1.6-1", "object", [](TPdfAInput& in) { in.Page = "/Foo <414>"; }, kConfHexOddDigits,
          pageKeeps("/Foo")),
      BytesRow(
          "6.1.6-2", "object", [](std::string bytes) { return Replaced(bytes, "<41 42>", "<41G2>"); },
          kConfHexBadDigit, pageKeeps("/Foo"), [](TPdfAInput& in) { in.Page = "/Foo <41 42>"; }),

      Row(
          "6.1.6-1", "content", [](TPdfAInput& in) { in.Content = "BT <414> Tj ET"; }, kConfHexOddDigits),
      Row(
          "6.1.6-2", "content", [](TPdfAInput& in) { in.Content = "BT <41G2> Tj ET"; }, kConfHexBadDigit),
      Row(
          "6.1.7-3", "",
          [](TPdfAInput& in) {
            // The picture is named in the resources but the content is left as it was, so the
            // checker has to find the external file by reading the objects and not by following
            // what is drawn.
            in.Resources = "/XObject << /Im0 10 0 R >>";
            in.Objects[10] =
                PdfStreamObject("",
                                "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                "/ColorSpace /DeviceGray /F (picture.raw) /FFilter /FlateDecode");
          },
          kConfExternalStream),
      Row(
          "6.1.10-1", "",
          [](TPdfAInput& in) {
            // The literal becomes a std::string up to its first zero byte, so data written this
            // way must not contain one. These data do not; others would need the constructor that
            // takes a length.
            in.Content =
                "\x80\x0C\x04\x10\x23\x68\x80\x62\x30\x81\x41\xE0\x46\xC1\x01\x4E\x02";  // the line in LZW
            // The builder does not encode anything here. The data above are already encoded, and
            // this entry tells readers which filter to use.
            in.ContentEntries = "/Filter /LZWDecode";
          },
          kConfLzw,
          QpdfHolds("all(get(v.get('/Filter'))!='/LZWDecode' for v in values() if isinstance(v,dict))")),
      Row(
          "6.1.10-2", "",
          [](TPdfAInput& in) { in.Content = "BI /W 1 /H 1 /BPC 8 /CS /G /F [/AHx /LZW] ID 80202020> EI"; },
          kConfLzw),
      Row(
          "6.1.11-1", "",
          [](TPdfAInput& in) {
            // The embedded file hangs on the file specification of a link's action, which no list
            // of attachments in the catalog mentions. The row after this one covers that list, so
            // the join has to clear both places.
            Annotate(
                in,
                "/A << /S /GoToR /D [0 /Fit] /F << /Type /Filespec /F (other.pdf) /EF << /F 11 0 R >> >> >>");
            in.Objects[11] = PdfStreamObject("%PDF-1.4", "/Type /EmbeddedFile");
          },
          kConfEmbeddedFiles, NoKey("/EF")),
      Row(
          "6.1.11-2", "",
          [](TPdfAInput& in) {
            // Here the file is reached through the catalog's name tree. The check asks for the
            // /EmbeddedFiles key to be gone, not just for the one entry to be taken out.
            in.Catalog =
                "/Names << /EmbeddedFiles << /Names [(a.txt) << /Type /Filespec /F (a.txt) /EF << /F 11 0 R "
                ">> >>] >> >>";
            in.Objects[11] = PdfStreamObject("text", "/Type /EmbeddedFile");
          },
          kConfEmbeddedFiles, NoKey("/EmbeddedFiles")),
      Row(
          "6.1.12-1", "content", [](TPdfAInput& in) { in.Content = "-2147483649 Tz 0 0 m 9 9 l S"; },
          kConfIntegerTooSmall),
      Row(
          "6.1.12-1", "content above", [](TPdfAInput& in) { in.Content = "2147483648 0 m 9 9 l S"; },
          kConfNumberTooLarge),
      Row(
          "6.1.12-1", "object", [](TPdfAInput& in) { in.Page = "/Foo -2147483649"; }, kConfIntegerTooSmall),
      Row(
          "6.1.12-2", "content", [](TPdfAInput& in) { in.Content = "BT 60000.1 Tz ET"; },
          kConfRealOutOfRange),
      Row(
          "6.1.12-2", "text position", [](TPdfAInput& in) { in.Content = "BT -32767.9 0 Td ET"; },
          kConfRealOutOfRange),
      Row(
          "6.1.12-2", "graphics state font",
          [](TPdfAInput& in) {
            // The font and its size stand as a pair in the graphics state. The size 40000.5 lies
            // past 32767, so real numbers in resources are tested here as well as those in
            // content.
            SetGraphicsState(in, "/Font [10 0 R 40000.5]");
            in.Objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
          },
          kConfRealOutOfRange),
      Row(
          "6.1.12-3", "content",
          [](TPdfAInput& in) { in.Content = "BT (" + std::string(65536, 'a') + ") Tj ET"; },
          kConfStringTooLong),
      Row(
          "6.1.12-3", "hex content",
          [](TPdfAInput& in) { in.Content = "BT <" + std::string(131071, 'a') + "> Tj ET"; },
          kConfStringTooLong),
      Row(
          "6.1.12-3", "default field value",
          [](TPdfAInput& in) { TextField(in, "/DV (" + std::string(1 << 20, 'x') + ")"); },
          kConfStringTooLong),
      Row(
          "6.1.12-3", "field value",
          [](TPdfAInput& in) {
            // Builds the field first and swaps the value afterwards, because TextField writes a
            // fixed /V. The text searched for must stay the same as the one TextField writes.
            TextField(in, "");
            // 1 << 20 is 1048576 bytes, against the 65535 a string may have. The appearance is
            // kept, so this field needs no drawing, unlike the one in the next row.
            in.Objects[10] = Replaced(in.Objects[10], "/V (text)", "/V (" + std::string(1 << 20, 'x') + ")");
          },
          kConfStringTooLong),
      // The value is drawn as far as the field's box shows it, and still breaks the rule.
      Row(
          "6.1.12-3", "field value to be drawn",
          [](TPdfAInput& in) {
            TextField(in, "");
            // Repeated gives "word " 262144 times, which is 1310720 bytes. The appearance is
            // replaced by a /DA string, so the field has nothing to show until its value is drawn
            // with that font and size.
            in.Objects[10] =
                Replaced(Replaced(in.Objects[10], "/V (text)", "/V (" + Repeated("word", 1 << 18) + ")"),
                         "/AP << /N 11 0 R >>", "/DA (/Helv 10 Tf 0 g)");
            // Replaces the whole form dictionary that TextField set, so the field list has to be
            // repeated here. /DR gives the font that the name /Helv in /DA refers to.
            in.Catalog =
                "/AcroForm << /Fields [10 0 R] /NeedAppearances true /DR << /Font << /Helv 12 0 R >> >> >>";
            in.Objects[12] =
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
          },
          kConfStringTooLong),
      Row(
          "6.1.12-4", "content",
          [](TPdfAInput& in) { in.Content = "/" + std::string(128, 'n') + " BMC 0 0 m 9 9 l S EMC"; },
          kConfNameTooLong),
      Row(
          "6.1.12-4", "object", [](TPdfAInput& in) { in.Page = "/Foo /" + std::string(128, 'n'); },
          kConfNameTooLong),
      Row(
          "6.1.12-5", "content",
          [](TPdfAInput& in) { in.Content = "[" + Repeated("1", 8192) + "] 0 d 0 0 m 9 9 l S"; },
          kConfArrayTooLarge),
      Row(
          "6.1.12-5", "object", [](TPdfAInput& in) { in.Page = "/Foo [" + Repeated("1", 8192) + "]"; },
          kConfArrayTooLarge),
      Row(
          "6.1.12-6", "content",
          [](TPdfAInput& in) { in.Content = "/P " + LargeDictionary(4096) + " BDC 0 0 m 9 9 l S EMC"; },
          kConfDictionaryTooLarge),
      Row(
          "6.1.12-6", "object", [](TPdfAInput& in) { in.Page = "/Foo " + LargeDictionary(4096); },
          kConfDictionaryTooLarge),
      [] {
        // Filled in by hand because this row brings a whole file of its own, while Row and
        // BytesRow start from a change to the built one.
        TPdfARuleRow row;
        row.Rule = "6.1.12-7";
        // The function itself is stored, not its result, so the file is made when the row is
        // tested.
        row.Input = HighNumberedInput;
        row.Code = kConfTooManyObjects;
        row.Repaired = QpdfHolds("trailer['/Size'] < 100");
        return row;
      }(),
      Row(
          "6.1.12-8", "",
          [](TPdfAInput& in) { in.Content = Repeated("q", 29) + "0 0 m 9 9 l S " + Repeated("Q", 29); },
          kConfSavesTooDeep),
      Row(
          "6.1.12-8", "through a form",
          [](TPdfAInput& in) {
            // The limit of 28 saved states counts across forms: the page saves 20 times and the
            // form 9 times, which makes 29 at the deepest point. Neither breaks the rule by
            // itself, so a checker that counted each stream alone would miss it.
            DrawForm(in, "", Repeated("q", 9) + "0 0 m 9 9 l S " + Repeated("Q", 9));
            // Must come after DrawForm, which sets the content to a plain call of the form.
            in.Content = Repeated("q", 20) + "/Fm0 Do " + Repeated("Q", 20);
          },
          kConfSavesTooDeep),
      Row(
          "6.1.12-9", "",
          [](TPdfAInput& in) {
            // Nine colourants are one more than allowed. The parts agree with that number, so
            // nothing else is wrong: nine names, nine operands of sc and nine pairs in the
            // function's domain.
            in.Resources =
                "/ColorSpace << /CS0 [/DeviceN [/a /b /c /d /e /f /g /h /i] /DeviceGray 10 0 R] >>";
            in.Content = "/CS0 cs 0 0 0 0 0 0 0 0 1 sc 0 0 100 100 re f";
            // The function takes nine values and drops eight, which leaves one for the single gray
            // component of the alternate space. The conforming input with eight colourants drops
            // seven for the same reason.
            in.Objects[10] = PdfStreamObject("{pop pop pop pop pop pop pop pop}",
                                             "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
                                             "/Range [0 1]");
          },
          kConfTooManyColourants),
      Row(
          "6.1.12-10", "",
          [](TPdfAInput& in) {
            // The page's content does not use this font. The character map is at fault wherever it
            // is stored, so the checker must look at fonts that are only named in resources.
            in.Resources =
                "/Font << /F0 << /Type /Font /Subtype /Type0 /BaseFont /Wide /Encoding 10 0 R "
                "/DescendantFonts [11 0 R] >> >>";
            // The range starts at CID 1 and not at 0, so code FFFF gets 1 + 65535 = 65536, one
            // more than the greatest CID allowed. Starting at 0 would keep the rule.
            in.Objects[10] = PdfStreamObject(
                "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Wide def "
                "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                "1 begincidrange <0000> <FFFF> 1 endcidrange endcmap end end",
                "/Type /CMap /CMapName /Wide /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                "/Supplement 0 >>");
            in.Objects[11] =
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide /CIDSystemInfo << /Registry "
                "(Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity >>";
          },
          kConfCidTooLarge),
      Row(
          "6.1.13-1", "", [](TPdfAInput& in) { in.Catalog = "/OCProperties << /OCGs [] /D << >> >>"; },
          kConfOptionalContent, QpdfHolds("'/OCProperties' not in root")),
  };
}

// The same shape as the rows of file structure. Many rows have no check of a repair; for these the
// table states just the finding. Colour rows depend on the output intent of the built file, which
// is sRGB unless the row calls CmykIntent or switches it off.
std::vector<TPdfARuleRow> GraphicsRows() {
  // The rows' functions run long after this function has returned, so those that need this text
  // capture it by value; a reference would dangle.
  const std::string gray = "/BitsPerComponent 8 /ColorSpace /DeviceGray ";
  // A form that the page's resources name but nothing draws: its content is in the file all the same.
  TPdfARuleRow undrawn = Row(
      "6.2.10-1", "form nothing draws",
      [](TPdfAInput& in) {
        // Names the form but leaves the content alone, so no operator draws it.
        in.Resources = "/XObject << /Fm0 10 0 R >>";
        in.Objects[10] =
            PdfStreamObject("0 0 m 9 9 l vivid S", "/Type /XObject /Subtype /Form /BBox [0 0 9 9]");
      },
      kConfUnknownOperator,
      QpdfHolds(
          "all(b'vivid' not in data(k[4:]) for k, o in objs.items() if k.startswith('obj:') and 'stream' in "
          "o)"));
  // The row also expects this exact warning of the run, which tells the user what was taken out
  // and names the form as the resources do. A change of the message's wording has to be made here
  // too.
  undrawn.Warned =
      "Für PDF/A-1b entfernt: Formular-XObjekt, das nichts zeichnet, mit unzulässigem Inhalt: \"Fm0\"";
  return {
      undrawn,
      Row(
          "6.2.2-1", "",
          [](TPdfAInput& in) { in.Objects[7] = PdfStreamObject(Version4ProfileBytes(), "/N 3"); },
          kConfIccVersion4, QpdfHolds(IntentProfileHolds("p[8]==2 and p[12:16] in (b'mntr',b'prtr')"))),
      Row(
          "6.2.2-2", "",
          [](TPdfAInput& in) {
            // The two intents carry different profiles, sRGB and CMYK, so they cannot be taken for
            // one intent written twice.
            in.Catalog =
                "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
                "/DestOutputProfile 7 0 R >> << /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier "
                "(CMYK) /DestOutputProfile 10 0 R >>]";
            // Keeps the builder from writing an output intent of its own beside the list given
            // here. Object 7 then has to be supplied by the row, as the next line does.
            in.OutputIntent = false;
            in.Objects[7] = PdfStreamObject(pdfa_rule_table::SrgbProfileBytes(), "/N 3");
            in.Objects[10] = PdfStreamObject(CmykProfileBytes(), "/N 4");
          },
          kConfManyOutputIntents, QpdfHolds("len(get(root['/OutputIntents']))==1")),
      Row(
          "6.2.3.2-1", "",
          [gray](TPdfAInput& in) {
            // Three bytes for the one pixel, to match /N 3 of the profile. The version of the
            // profile is then the only thing that breaks a rule.
            DrawImage(in, "/BitsPerComponent 8 /ColorSpace [/ICCBased 11 0 R]", std::string(3, '\x80'));
            in.Objects[11] = PdfStreamObject(Version4ProfileBytes(), "/N 3");
          },
          kConfIccVersion4),
      Row(
          "6.2.3.2-2", "",
          [](TPdfAInput& in) {
            // The picture has four bytes for its pixel, as /N 4 asks, so picture and dictionary
            // agree. What does not is the profile, which is sRGB and has three components.
            DrawImage(in, "/BitsPerComponent 8 /ColorSpace [/ICCBased 11 0 R]", std::string(4, '\x80'));
            in.Objects[11] = PdfStreamObject(pdfa_rule_table::SrgbProfileBytes(), "/N 4");
          },
          kConfInvalidIcc),
      Row(
          "6.2.3.3-1", "",
          [](TPdfAInput& in) {
            // Turns the case round: the file now declares CMYK while its content paints in RGB.
            // The repair is an RGB output intent in the written file, recognised by the 'RGB ' in
            // the profile's header.
            CmykIntent(in);
            in.Content = "1 0 0 rg 0 0 100 100 re f";
          },
          kConfIntentNotRgb, QpdfHolds(IntentProfileHolds("p[16:20]==b'RGB '"))),
      Row(
          "6.2.3.3-2", "", [](TPdfAInput& in) { in.Content = "0 0 0 1 k 0 0 100 100 re f"; },
          kConfIntentNotCmyk),
      Row(
          "6.2.3.3-2", "separation",
          [](TPdfAInput& in) {
            // DeviceCMYK is only the alternate space of a spot colour here, and still needs a CMYK
            // intent, as a device without that ink paints in the alternate. The checker has to
            // look inside the colour space and not just at its family.
            in.Resources = "/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 10 0 R] >>";
            in.Content = "/CS0 cs 1 sc 0 0 100 100 re f";
            // An exponential function with exponent 1 is a straight line between C0 and C1: tint 0
            // gives no ink, tint 1 gives full magenta.
            in.Objects[10] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
          },
          kConfIntentNotCmyk),
      Row(
          "6.2.3.3-2", "devicen stroke",
          [](TPdfAInput& in) {
            // The resource is a reference to the colour space and not the array itself, and the
            // content sets it for strokes with CS and SCN. This covers a path that the row with
            // the separation does not take.
            in.Resources = "/ColorSpace << /CS0 10 0 R >>";
            in.Content = "/CS0 CS 1 1 SCN 0 0 m 100 100 l S";
            in.Objects[10] = "[/DeviceN [/Spot1 /Spot2] /DeviceCMYK 11 0 R]";
            in.Objects[11] = PdfStreamObject("{pop pop 0 0 0}",
                                             "/FunctionType 4 /Domain [0 1 0 1] "
                                             "/Range [0 1 0 1 0 1 0 1]");
          },
          kConfIntentNotCmyk),
      Row(
          "6.2.3.3-2", "inline image",
          [](TPdfAInput& in) {
            // Inside an inline image, /CS may name a colour space of the resources. The device
            // colour is found only when the checker looks that name up.
            in.Resources = "/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 10 0 R] >>";
            in.Content = "q 9 0 0 9 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /CS0 /F /AHx ID 80> EI Q";
            in.Objects[10] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
          },
          kConfIntentNotCmyk),
      Row(
          "6.2.3.3-2", "shading",
          [](TPdfAInput& in) {
            // The sh operator paints without setting any colour in the content, so the device
            // space has to be read from the shading's dictionary.
            in.Resources = kCmykShading;
            in.Content = "/Sh0 sh";
          },
          kConfIntentNotCmyk),
      // The page's default colour space stands in where the page draws the picture, not where a form
      // of resources of its own draws it.
      Row(
          "6.2.3.3-2", "picture drawn where no default stands in",
          [](TPdfAInput& in) {
            // One pixel of CMYK takes four bytes. The order matters: DrawImage sets resources and
            // content, then the resources are replaced and the content is extended.
            DrawImage(in, "/BitsPerComponent 8 /ColorSpace /DeviceCMYK", std::string(4, '\x40'));
            in.Resources =
                "/XObject << /Im0 10 0 R /Fm0 12 0 R >> /ColorSpace << /DefaultCMYK [/ICCBased 11 0 R] >>";
            // The same picture is now painted twice: by the page, where DefaultCMYK covers it, and
            // by the form, where nothing does.
            in.Content += " /Fm0 Do";
            in.Objects[11] = PdfStreamObject(CmykProfileBytes(), "/N 4");
            // The form has resources of its own, which are used in place of the page's. They name
            // the picture but no default colour space, so the DeviceCMYK of the picture counts as
            // such here. A checker that judged the picture once for the whole file would pass it.
            in.Objects[12] = PdfStreamObject("q 9 0 0 9 0 0 cm /Im0 Do Q",
                                             "/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                                             "/Resources << /XObject << /Im0 10 0 R >> >>");
          },
          kConfIntentNotCmyk),
      Row(
          "6.2.3.3-3", "",
          [](TPdfAInput& in) {
            // Gray fits any output intent but needs one unless a default space covers it. The
            // repair is therefore to add one, and the check asks for exactly one.
            in.OutputIntent = false;
            in.Content = "0.5 g 0 0 100 100 re f";
          },
          kConfNoOutputIntent, QpdfHolds("len(get(root['/OutputIntents']))==1")),
      Row(
          "6.2.4-1", "",
          [gray](TPdfAInput& in) {
            // The alternate image 11 is itself a proper picture, so the /Alternates entry is what
            // breaks the rule.
            DrawImage(in, gray + "/Alternates [<< /Image 11 0 R >>]");
            in.Objects[11] = PdfStreamObject(std::string(1, '\x80'),
                                             "/Type /XObject /Subtype /Image /Width 1 "
                                             "/Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray");
          },
          kConfAlternateImage),
      Row(
          "6.2.4-2", "",
          [gray](TPdfAInput& in) {
            DrawImage(in, gray +
                              "/OPI << /2.0 << /Type /OPI /Version 2.0 "
                              "/F (hires.tif) /Inks /full_color >> >>");
          },
          kConfImageOpi),
      Row(
          "6.2.4-3", "", [gray](TPdfAInput& in) { DrawImage(in, gray + "/Interpolate true"); },
          kConfImageInterpolate, NoKey("/Interpolate")),
      Row(
          "6.2.4-3", "inline image",
          [](TPdfAInput& in) {
            // /I true is the short form of /Interpolate that inline images use. The key is in the
            // content here, so a search of the dictionaries alone would not find it.
            in.Content = "q 9 0 0 9 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G /I true /F /AHx ID 80> EI Q";
          },
          kConfImageInterpolate),
      Row(
          "6.2.4-4", "",
          [](TPdfAInput& in) { DrawImage(in, "/BitsPerComponent 16 /ColorSpace /DeviceGray", "\x80\x80"); },
          kConfImageBitDepth),
      Row(
          "6.2.4-4", "inline image",
          [](TPdfAInput& in) {
            // 16 bits for one gray sample are two bytes, hence four hex digits. The data fit the
            // depth, so the depth is the only fault.
            in.Content = "q 9 0 0 9 0 0 cm BI /W 1 /H 1 /BPC 16 /CS /G /F /AHx ID 8080> EI Q";
          },
          kConfImageBitDepth),
      Row(
          "6.2.4-5", "", [](TPdfAInput& in) { DrawImage(in, "/ImageMask true /BitsPerComponent 2"); },
          kConfImageBitDepth),
      Row(
          "6.2.5-1", "",
          [](TPdfAInput& in) {
            // DrawForm gives a proper form with content of its own, and the /PS entry comes on top
            // of it. The next row makes a form count as PostScript by its /Subtype2 instead.
            DrawForm(in, "/PS 11 0 R");
            in.Objects[11] = PdfStreamObject("0 0 moveto 9 9 lineto stroke");
          },
          kConfPostScriptXObject),
      Row(
          "6.2.5-1", "subtype2", [](TPdfAInput& in) { DrawForm(in, "/Subtype2 /PS"); },
          kConfPostScriptXObject),
      Row(
          "6.2.6-1", "", [](TPdfAInput& in) { DrawForm(in, "/Ref << /F (other.pdf) /Page 0 >>"); },
          kConfReferenceXObject),
      Row(
          "6.2.7-1", "",
          [](TPdfAInput& in) {
            // Here the content draws the PostScript object, and the line after it shows that the
            // page has other content too. The next row leaves the object undrawn, where it can be
            // taken out without changing the page, and so it has a check for that repair.
            in.Resources = "/XObject << /P0 10 0 R >>";
            in.Content = "/P0 Do 0 0 m 9 9 l S";
            in.Objects[10] = PdfStreamObject("0 0 moveto 9 9 lineto stroke", "/Type /XObject /Subtype /PS");
          },
          kConfPostScriptXObject),
      Row(
          "6.2.7-1", "unused",
          [](TPdfAInput& in) {
            in.Resources = "/XObject << /P0 10 0 R >>";
            in.Objects[10] = PdfStreamObject("0 0 moveto 9 9 lineto stroke", "/Type /XObject /Subtype /PS");
          },
          kConfPostScriptXObject,
          QpdfHolds("all(get(v.get('/Subtype'))!='/PS' for v in values() if isinstance(v,dict))")),
      Row(
          "6.2.7-1", "operator", [](TPdfAInput& in) { in.Content = "(0 0 moveto) PS 0 0 m 9 9 l S"; },
          kConfPostScriptXObject),
      Row(
          "6.2.8-1", "", [](TPdfAInput& in) { SetGraphicsState(in, "/TR /Identity"); }, kConfTransferCurve),
      Row(
          "6.2.8-2", "", [](TPdfAInput& in) { SetGraphicsState(in, "/TR2 /Identity"); }, kConfTransferCurve),
      Row(
          "6.2.9-1", "operator", [](TPdfAInput& in) { in.Content = "/Vivid ri 0 0 m 9 9 l S"; },
          kConfUnknownRenderingIntent),
      Row(
          "6.2.9-1", "graphics state", [](TPdfAInput& in) { SetGraphicsState(in, "/RI /Vivid"); },
          kConfUnknownRenderingIntent),
      Row(
          "6.2.9-1", "image", [gray](TPdfAInput& in) { DrawImage(in, gray + "/Intent /Vivid"); },
          kConfUnknownIntent),
      Row(
          "6.2.10-1", "", [](TPdfAInput& in) { in.Content = "0 0 m 9 9 l vivid S"; }, kConfUnknownOperator),
      Row(
          "6.2.10-1", "compatibility section",
          [](TPdfAInput& in) { in.Content = "BX vivid EX 0 0 m 9 9 l S"; }, kConfUnknownOperator),
      // Content that cannot be read is not known to keep any rule of content.
      Row(
          "6.2.10-1", "unknown filter", [](TPdfAInput& in) { in.ContentEntries = "/Filter /VividDecode"; },
          kConfContentUnreadable),
      Row(
          "6.2.10-1", "broken flate",
          [](TPdfAInput& in) {
            // The data begin the way flate data do and then break the format, so the filter is
            // known and decoding starts before it fails.
            in.Content = "x\x9c\x01\x02\x03\x04\x05\x06\x07\x08";
            in.ContentEntries = "/Filter /FlateDecode";
          },
          kConfContentUnreadable),
      Row(
          "6.2.10-1", "chain failing half way",
          [](TPdfAInput& in) {
            // The hex digits spell the same bytes as the row above. The first filter therefore
            // succeeds and the second fails, and what the first one gave must not be taken for the
            // content.
            in.Content = "789C0102030405060708>";
            in.ContentEntries = "/Filter [/ASCIIHexDecode /FlateDecode]";
          },
          kConfContentUnreadable),
  };
}

// PDF/A-1 allows no transparency at all, so these rows cover the places it can come from: soft
// masks of graphics states and pictures, page groups, blend modes, and the opacity of strokes and
// of fills.
std::vector<TPdfARuleRow> TransparencyRows() {
  const std::string gray = "/BitsPerComponent 8 /ColorSpace /DeviceGray ";
  return {
      Row(
          "6.4-1", "",
          [](TPdfAInput& in) {
            // The mask needs a form with a transparency group as its source, which is object 10.
            // The page does not draw that form itself; it is reached through the graphics state.
            SetGraphicsState(in, "/SMask << /Type /Mask /S /Luminosity /G 10 0 R >>");
            in.Objects[10] = PdfStreamObject("0 g 0 0 9 9 re f",
                                             "/Type /XObject /Subtype /Form /BBox [0 0 9 9] "
                                             "/Group << /S /Transparency /CS /DeviceGray >>");
          },
          kConfSoftMask),
      Row(
          "6.4-2", "",
          [gray](TPdfAInput& in) {
            // The mask is a full gray picture of the same size, so that it would work in a reader.
            // The row after it has /SMask /None, which masks nothing and can be dropped without a
            // visible change.
            DrawImage(in, gray + "/SMask 11 0 R");
            in.Objects[11] = PdfStreamObject(std::string(1, '\x40'),
                                             "/Type /XObject /Subtype /Image /Width 1 "
                                             "/Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray");
          },
          kConfSoftMask),
      Row(
          "6.4-2", "none", [gray](TPdfAInput& in) { DrawImage(in, gray + "/SMask /None"); }, kConfSoftMask,
          NoKey("/SMask")),
      Row(
          "6.4-3", "", [](TPdfAInput& in) { in.Page = "/Group << /S /Transparency /CS /DeviceRGB >>"; },
          kConfTransparencyGroup, NoKey("/Group")),
      Row(
          "6.4-4", "", [](TPdfAInput& in) { SetGraphicsState(in, "/BM /Multiply"); }, kConfBlendMode),
      Row(
          "6.4-5", "", [](TPdfAInput& in) { SetGraphicsState(in, "/CA 0.5"); }, kConfStrokeTransparency),
      Row(
          "6.4-5", "state that calls itself an annotation",
          [](TPdfAInput& in) {
            // An annotation's /CA is a matter for other rules, so a checker that trusted /Type
            // would let this one go. The dictionary is used by gs, and that use decides what it
            // is. The row for fills below does the same with /ca.
            SetGraphicsState(in, "/Type /Annot /Subtype /Square /Rect [0 0 9 9] /CA 0.5");
          },
          kConfStrokeTransparency),
      Row(
          "6.4-6", "",
          [](TPdfAInput& in) {
            // /ca acts on fills, so the stroked line that SetGraphicsState left as content is
            // replaced by a filled rectangle.
            SetGraphicsState(in, "/ca 0.3");
            in.Content = "/G0 gs 0 0 100 100 re f";
          },
          kConfFillTransparency),
      Row(
          "6.4-6", "state that calls itself an annotation",
          [](TPdfAInput& in) {
            SetGraphicsState(in, "/Type /Annot /ca 0.3");
            in.Content = "/G0 gs 0 0 100 100 re f";
          },
          kConfFillTransparency),
  };
}

// The first two rows have a kind of action that is not allowed. In the others the kind, /URI or
// /GoTo, is harmless and the place is wrong: /A on a form field's widget, and /AA on a widget, a
// field or the catalog. The repair is to drop the key, and the checks look for it in the whole
// file, save for the catalog's, which is asked of the root alone.
std::vector<TPdfARuleRow> ActionRows() {
  return {
      Row(
          "6.6.1-1", "", [](TPdfAInput& in) { Annotate(in, "/A << /S /Launch /F (program.exe) >>"); },
          kConfForbiddenAction, NoKey("/A")),
      Row(
          "6.6.1-2", "", [](TPdfAInput& in) { Annotate(in, "/A << /S /Named /N /Print >>"); },
          kConfForbiddenAction, NoKey("/A")),
      Row(
          "6.6.1-3", "",
          [](TPdfAInput& in) { TextField(in, "/A << /S /URI /URI (https://example.org/) >>"); },
          kConfForbiddenAction, NoKey("/A")),
      Row(
          "6.6.2-1", "", [](TPdfAInput& in) { TextField(in, "/AA << /E << /S /GoTo /D [3 0 R /Fit] >> >>"); },
          kConfAdditionalActions, NoKey("/AA")),
      Row(
          "6.6.2-2", "",
          [](TPdfAInput& in) { TextField(in, "", "/FT /Tx /AA << /K << /S /GoTo /D [3 0 R /Fit] >> >>"); },
          kConfAdditionalActions, NoKey("/AA")),
      Row(
          "6.6.2-3", "", [](TPdfAInput& in) { in.Catalog = "/AA << /WC << /S /GoTo /D [3 0 R /Fit] >> >>"; },
          kConfAdditionalActions, QpdfHolds("'/AA' not in root")),
  };
}

// The namespaces of the metadata rows.
// The namespaces of a camera's picture: TIFF, Exif, its further Exif properties, Photoshop and Camera Raw.
const std::string kPictureNamespaces =
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
    " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"";

// Starts with a blank, as the string is set behind other attributes in the opening tag.
const char* const kNamespaces =
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";

// A packet that describes the extension schema of the property ex:Shelf and a value type of its own,
// and uses the property; each `from` of changes is replaced by its `to` to break one part.
std::string ExtensionXmp(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // The text closes the description it is put into and leaves its last one open, because PdfAXmp
  // sets it inside an rdf:Description of its own. Rows search for pieces of this text, line feeds
  // included, so a change here has to be made in their changes as well.
  std::string schema =
      "</rdf:Description>\n<rdf:Description rdf:about=\"\" "
      "xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
      "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
      "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\" "
      "xmlns:pdfaType=\"http://www.aiim.org/pdfa/ns/type#\" "
      "xmlns:pdfaField=\"http://www.aiim.org/pdfa/ns/field#\">\n"
      "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
      "<pdfaSchema:schema>Shelves</pdfaSchema:schema>\n"
      "<pdfaSchema:namespaceURI>http://example.org/shelf/</pdfaSchema:namespaceURI>\n"
      "<pdfaSchema:prefix>ex</pdfaSchema:prefix>\n"
      "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
      "<pdfaProperty:name>Shelf</pdfaProperty:name>\n"
      "<pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
      "<pdfaProperty:category>external</pdfaProperty:category>\n"
      "<pdfaProperty:description>Where the paper lies</pdfaProperty:description>\n"
      "</rdf:li></rdf:Seq></pdfaSchema:property>\n"
      "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
      "<pdfaType:type>Place</pdfaType:type>\n"
      "<pdfaType:namespaceURI>http://example.org/place/</pdfaType:namespaceURI>\n"
      "<pdfaType:prefix>pl</pdfaType:prefix>\n"
      "<pdfaType:description>A place</pdfaType:description>\n"
      "<pdfaType:field><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
      "<pdfaField:name>room</pdfaField:name>\n"
      "<pdfaField:valueType>Text</pdfaField:valueType>\n"
      "<pdfaField:description>The room</pdfaField:description>\n"
      "</rdf:li></rdf:Seq></pdfaType:field>\n"
      "</rdf:li></rdf:Seq></pdfaSchema:valueType>\n"
      "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
      "</rdf:Description>\n<rdf:Description rdf:about=\"\" xmlns:ex=\"http://example.org/shelf/\">\n"
      "<ex:Shelf>B4</ex:Shelf>\n";
  // Applied in the order given, each to the result of the one before. Renaming an element takes
  // two changes, one for the opening tag and one for the closing tag, or the packet would not be
  // well-formed XML and would fail for another reason.
  for (const auto& [from, to] : changes)
    schema = Replaced(schema, from, to);
  return pdfa_rule_table::PdfAXmp(schema);
}

// A row whose input's packet breaks a part of its extension schema.
TPdfARuleRow ExtensionRow(std::string rule, std::vector<std::pair<std::string, std::string>> changes) {
  // The changes are captured by value, as the row outlives this call. The check wants the whole
  // description of the extension gone, since a schema with one broken part cannot be kept.
  return Row(
      std::move(rule), "", [changes](TPdfAInput& in) { in.Xmp = ExtensionXmp(changes); },
      kConfXmpExtensionSchema, XmpHolds("b'pdfaExtension' not in x"));
}

// A row whose picture's packet holds the properties given, of which those named break the rule: the join
// leaves them out, names them and keeps the rest, where the condition on the picture's packet `x` (its
// bytes) holds.
TPdfARuleRow ImageXmpRow(std::string variant, std::string properties, const std::string& named,
                         const std::string& condition) {
  // The variant becomes part of the row's name, which keeps the picture rows apart from the row
  // about the document's own packet, whose rule is the same.
  TPdfARuleRow row = Row(
      "6.7.9-2", "image metadata, " + std::move(variant),
      [properties](TPdfAInput& in) {
        // The picture itself conforms; only its metadata stream 11 does not. The check builds a
        // list with one result per picture and compares it with [True], so it also fails when the
        // picture is lost or written twice.
        DrawImage(in, "/BitsPerComponent 8 /ColorSpace /DeviceGray /Metadata 11 0 R");
        in.Objects[11] = PdfStreamObject(
            pdfa_rule_table::PdfAXmp(properties,
                                     " xmlns:shelf=\"http://example.org/shelf/\"" + kPictureNamespaces),
            "/Type /Metadata /Subtype /XML");
      },
      kConfXmpUndefinedProperty,
      QpdfHolds("[(lambda x: " + condition +
                ")(data(v['/Metadata'])) for v in values() if isinstance(v,dict) and "
                "v.get('/Subtype')=='/Image'] == [True]"));
  // The expected warning is put together from the same message texts the join uses: the finding's
  // text with the property names inside, and that inside the message of what was removed. The
  // names must be in the order and with the separator the join writes.
  row.Warned = FormatMessageText(
      kMergePdfARemoved, {FormatMessageText(kConformanceFindingSubject,
                                            {ConformanceErrorMessage(kConfXmpUndefinedProperty), named})});
  return row;
}

// A row whose information dictionary holds info and whose packet the properties given, which do not
// repeat it.
TPdfARuleRow InfoRow(std::string rule, std::string info, std::string properties) {
  // The row's two texts disagree, or the packet lacks the property. The check asks that the texts
  // of the information dictionary stand in the written packet, so the repair goes from the
  // dictionary to the packet.
  return Row(
      std::move(rule), "",
      [info, properties](TPdfAInput& in) {
        in.Info = info;
        in.Xmp = pdfa_rule_table::PdfAXmp(properties, kNamespaces);
      },
      kConfMetadataMismatch, kInfoInXmp);
}

// Most rows edit the packet as text, through Replaced, and so depend on the exact form in which
// PdfAXmp writes it. Rows on the document's packet have a check with XmpHolds, because the join
// writes a packet of its own; the picture rows test the picture's metadata stream instead.
std::vector<TPdfARuleRow> MetadataRows() {
  return {
      Row(
          "6.7.2-1", "", [](TPdfAInput& in) { in.Xmp.clear(); }, kConfWrongLevel, XmpHolds("b'pdfaid' in x")),
      Row(
          "6.7.2-2", "",
          [](TPdfAInput& in) {
            std::string hex;
            // Writes every byte as two digits, the high half first: the letter A, 0x41, becomes
            // "41". The cast keeps bytes above 127 from turning into a negative index.
            for (const char c : in.Xmp)
              hex += {"0123456789ABCDEF"[uint8_t(c) >> 4], "0123456789ABCDEF"[uint8_t(c) & 15]};
            // The > ends data in ASCIIHexDecode. The text is a proper encoding of a proper packet,
            // so the filter as such is what breaks the rule.
            in.Xmp = hex + ">";
            in.MetadataEntries = "/Filter /ASCIIHexDecode";
          },
          kConfMetadataFiltered, QpdfHolds("'/Filter' not in get(root['/Metadata'])")),
      InfoRow("6.7.3-1", "/CreationDate (D:20200102030405Z)",
              "<xmp:CreateDate>2021-01-01T00:00:00Z</xmp:CreateDate>"),
      InfoRow("6.7.3-2", "/Title (Report)",
              "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Draft</rdf:li></rdf:Alt></dc:title>"),
      InfoRow("6.7.3-3", "/Author (Ann)",
              "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"),
      InfoRow("6.7.3-4", "/Subject (Shelves)", ""),
      InfoRow("6.7.3-5", "/Keywords (paper)", "<pdf:Keywords>stone</pdf:Keywords>"),
      InfoRow("6.7.3-6", "/Creator (Writer)", ""),
      InfoRow("6.7.3-7", "/Producer (Printer)", "<pdf:Producer>Press</pdf:Producer>"),
      InfoRow("6.7.3-8", "/ModDate (D:20200102030405Z)",
              "<xmp:ModifyDate>2020-01-02T03:04:06Z</xmp:ModifyDate>"),
      Row(
          "6.7.5-1", "",
          [](TPdfAInput& in) {
            // Puts the attribute in front of begin and changes nothing else, so the packet can
            // still be read. The next row does the same with encoding.
            in.Xmp = Replaced(in.Xmp, "<?xpacket begin=", "<?xpacket bytes=\"1234\" begin=");
          },
          kConfXmpPacketHeader, kPlainPacketHeader),
      Row(
          "6.7.5-2", "",
          [](TPdfAInput& in) {
            in.Xmp = Replaced(in.Xmp, "<?xpacket begin=", "<?xpacket encoding=\"UTF-8\" begin=");
          },
          kConfXmpPacketHeader, kPlainPacketHeader),
      ExtensionRow(
          "6.7.8-1",
          {{"<pdfaSchema:prefix>ex</pdfaSchema:prefix>\n",
            "<pdfaSchema:prefix>ex</pdfaSchema:prefix>\n<pdfaSchema:owner>me</pdfaSchema:owner>\n"}}),
      ExtensionRow("6.7.8-2", {{"<pdfaExtension:schemas><rdf:Bag>", "<pdfaExtension:schemas><rdf:Seq>"},
                               {"</rdf:Bag></pdfaExtension:schemas>", "</rdf:Seq></pdfaExtension:schemas>"}}),
      ExtensionRow("6.7.8-3", {{"<pdfaSchema:schema>Shelves</pdfaSchema:schema>\n", ""}}),
      ExtensionRow("6.7.8-4",
                   {{"<pdfaSchema:namespaceURI>http://example.org/shelf/</pdfaSchema:namespaceURI>\n", ""}}),
      ExtensionRow("6.7.8-5", {{"<pdfaSchema:prefix>ex</pdfaSchema:prefix>\n", ""}}),
      ExtensionRow("6.7.8-6", {{"<pdfaSchema:property><rdf:Seq>", "<pdfaSchema:property><rdf:Bag>"},
                               {"</rdf:Seq></pdfaSchema:property>", "</rdf:Bag></pdfaSchema:property>"}}),
      ExtensionRow("6.7.8-7", {{"<pdfaSchema:valueType><rdf:Seq>", "<pdfaSchema:valueType><rdf:Bag>"},
                               {"</rdf:Seq></pdfaSchema:valueType>", "</rdf:Bag></pdfaSchema:valueType>"}}),
      ExtensionRow("6.7.8-8", {{"<pdfaProperty:name>Shelf</pdfaProperty:name>\n", ""}}),
      ExtensionRow("6.7.8-9", {{"<pdfaProperty:valueType>Text</pdfaProperty:valueType>",
                                "<pdfaProperty:valueType>Shelfmark</pdfaProperty:valueType>"}}),
      ExtensionRow("6.7.8-10", {{"<pdfaProperty:category>external</pdfaProperty:category>",
                                 "<pdfaProperty:category>sometimes</pdfaProperty:category>"}}),
      ExtensionRow("6.7.8-11",
                   {{"<pdfaProperty:description>Where the paper lies</pdfaProperty:description>\n", ""}}),
      ExtensionRow("6.7.8-12", {{"<pdfaType:type>Place</pdfaType:type>\n", ""}}),
      ExtensionRow("6.7.8-13",
                   {{"<pdfaType:namespaceURI>http://example.org/place/</pdfaType:namespaceURI>\n", ""}}),
      ExtensionRow("6.7.8-14", {{"<pdfaType:prefix>pl</pdfaType:prefix>\n", ""}}),
      ExtensionRow("6.7.8-15", {{"<pdfaType:description>A place</pdfaType:description>\n", ""}}),
      ExtensionRow("6.7.8-16", {{"<pdfaType:field><rdf:Seq>", "<pdfaType:field><rdf:Alt>"},
                                {"</rdf:Seq></pdfaType:field>", "</rdf:Alt></pdfaType:field>"}}),
      ExtensionRow("6.7.8-17",
                   {{"<pdfaField:name>room</pdfaField:name>", "<pdfaType:name>room</pdfaType:name>"}}),
      ExtensionRow("6.7.8-18", {{"<pdfaField:valueType>Text</pdfaField:valueType>",
                                 "<pdfaField:valueType>Doorway</pdfaField:valueType>"}}),
      ExtensionRow("6.7.8-19", {{"<pdfaField:description>The room</pdfaField:description>",
                                 "<pdfaField:description><rdf:Bag><rdf:li>The room</rdf:li></rdf:Bag>"
                                 "</pdfaField:description>"}}),
      Row(
          "6.7.9-1", "",
          [](TPdfAInput& in) { in.Xmp = Replaced(in.Xmp, "</rdf:Description>", "</rdf:Descr>"); },
          kConfWrongLevel, XmpHolds("b'</rdf:Description>' in x")),
      Row(
          "6.7.9-2", "",
          [](TPdfAInput& in) {
            // The prefix is declared, so the XML is in order, but no extension schema describes
            // the property. ExtensionXmp uses the same namespace with a description, and that
            // input is claimed.
            in.Xmp = pdfa_rule_table::PdfAXmp("<shelf:Shelf>B4</shelf:Shelf>\n",
                                              " xmlns:shelf=\"http://example.org/shelf/\"");
          },
          kConfXmpUndefinedProperty, XmpHolds("b'example.org' not in x")),
      // What breaks the rule goes, named whole; the rest of the picture's packet stays.
      ImageXmpRow(
          "properties",
          "<shelf:Shelf>B4</shelf:Shelf>\n<photoshop:City>Wien</photoshop:City>\n<shelf:Row>2</shelf:Row>\n",
          "shelf:Shelf, shelf:Row", "b'shelf:' not in x and b'>Wien<' in x"),
      ImageXmpRow("field of a structure",
                  "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired>"
                  "<shelf:Lamp>on</shelf:Lamp></exif:Flash>\n",
                  "shelf:Lamp", "b'shelf:' not in x and b'>True</exif:Fired>' in x"),
      Row(
          "6.7.9-3", "",
          [](TPdfAInput& in) {
            in.Xmp = pdfa_rule_table::PdfAXmp("<xmp:CreateDate>yesterday</xmp:CreateDate>\n", kNamespaces);
          },
          kConfXmpValueType, XmpHolds("b'yesterday' not in x")),
      Row(
          "6.7.11-1", "",
          [](TPdfAInput& in) {
            // Both properties go, so the packet is still valid metadata but no longer says which
            // standard the file follows.
            in.Xmp = Replaced(Replaced(in.Xmp, "<pdfaid:part>1</pdfaid:part>", ""),
                              "<pdfaid:conformance>B</pdfaid:conformance>", "");
          },
          kConfWrongLevel, XmpHolds("b'pdfaid' in x")),
      Row(
          "6.7.11-2", "",
          [](TPdfAInput& in) { in.Xmp = Replaced(in.Xmp, "<pdfaid:part>1<", "<pdfaid:part>2<"); },
          kConfWrongLevel, XmpHolds("b'>1</pdfaid:part>' in x or b'pdfaid:part=\"1\"' in x")),
      Row(
          "6.7.11-3", "",
          [](TPdfAInput& in) {
            // PDF/A-1 knows the levels A and B, so C is a value that cannot be right, unlike a
            // missing one.
            in.Xmp = Replaced(in.Xmp, ">B</pdfaid:conformance>", ">C</pdfaid:conformance>");
          },
          kConfWrongLevel, XmpHolds("b'>C<' not in x")),
      Row(
          "6.7.11-4", "",
          [](TPdfAInput& in) {
            // The namespace is the right one and only the prefix differs, which XML would treat as
            // equal but the rule does not. Since "id:part" is also the tail of "pdfaid:part", the
            // check takes out the proper name first and then looks for what is left.
            in.Xmp = Replaced(in.Xmp, "<pdfaid:part>1</pdfaid:part>",
                              "<id:part xmlns:id=\"http://www.aiim.org/pdfa/ns/id/\">1</id:part>");
          },
          kConfXmpIdentificationPrefix, XmpHolds("b'id:part' not in x.replace(b'pdfaid:part', b'')")),
      Row(
          "6.7.11-5", "",
          [](TPdfAInput& in) {
            // The same for the level, again with the proper name taken out before the search.
            in.Xmp =
                Replaced(in.Xmp, "<pdfaid:conformance>B</pdfaid:conformance>",
                         "<id:conformance xmlns:id=\"http://www.aiim.org/pdfa/ns/id/\">B</id:conformance>");
          },
          kConfXmpIdentificationPrefix,
          XmpHolds("b'id:conformance' not in x.replace(b'pdfaid:conformance', b'')")),
      Row(
          "6.7.11-6", "",
          [](TPdfAInput& in) {
            // The amendment is optional and the built packet has none, so it is added under the
            // wrong prefix instead of being replaced.
            in.Xmp = pdfa_rule_table::PdfAXmp(
                "<id:amd xmlns:id=\"http://www.aiim.org/pdfa/ns/id/\">2005</id:amd>\n");
          },
          kConfXmpIdentificationPrefix, XmpHolds("b'id:amd' not in x")),
  };
}

}  // namespace pdfa_structure_rows

// Defined outside the namespace of the rows because its declaration belongs to pdfa_rule_table.
// Both the parameterised test and the test of coverage call it, so a row added to one of the five
// lists reaches both without further steps.
std::vector<pdfa_rule_table::TPdfARuleRow> pdfa_rule_table::FileGraphicsActionsMetadataRows() {
  using namespace pdfa_structure_rows;
  std::vector<TPdfARuleRow> rows;
  for (auto part : {FileStructureRows(), GraphicsRows(), TransparencyRows(), ActionRows(), MetadataRows()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

namespace pdfa_structure_rows {

// Runs once per row, so a failing row is reported under its own name and the others still run.
TEST_P(PdfARuleRows, BrokenRuleGivesNoClaimOrIsRepaired) {
  pdfa_rule_table::ExpectRowHolds(GetParam());
}

// The rows are built when the tests are registered, but the functions in them run only when their
// test does. gtest refuses two tests of one name, so rows of the same rule have to differ in their
// variant.
INSTANTIATE_TEST_SUITE_P(FileGraphicsActionsMetadata, PdfARuleRows,
                         ::testing::ValuesIn(pdfa_rule_table::FileGraphicsActionsMetadataRows()),
                         pdfa_rule_table::RowName);

// Inputs at the very limits of the rules, and with what the rules allow: the checker passes them and
// the join claims what it writes.
TEST(PdfARuleTable, InputsThatKeepEveryRuleAreClaimed) {
  // The counterpart of the rows above: these inputs guard against a checker that is too strict. An
  // entry has a name, the change to the input and, where needed, a check on the written file.
  pdfa_rule_table::ExpectEachIsClaimed({
      {"plain", [](TPdfAInput&) {}},
      {"values at their limits in content",
       [](TPdfAInput& in) {
         // Each value is the last one allowed, where a row above has the first one refused: 28
         // saves against 29, a string of 65535 bytes against 65536, a name of 127 against 128,
         // 8191 array items against 8192 and 4095 dictionary entries against 4096.
         in.Content = Repeated("q", 28) +
                      "BT 2147483647 Tz -2147483648 Tz 32767.0 Tz -32767 Tz <4142 43 44> Tj (" +
                      std::string(65535, 's') + ") Tj ET /" + std::string(127, 'n') + " BMC EMC [" +
                      Repeated("1", 8191) + "] 0 d /P " + LargeDictionary(4095) + " BDC EMC 0 0 m 9 9 l S " +
                      Repeated("Q", 28);
       }},
      {"values at their limits in objects",
       [](TPdfAInput& in) {
         // The same limits in an object of the file, which is read by other code than the content.
         // The strings and numbers are nested in an array, so the checker has to go down into it.
         in.Page = "/Foo [2147483647 -2147483648 32767.0 -32767.0 <4142> /" + std::string(127, 'n') + " (" +
                   std::string(65535, 's') + ") " + LargeDictionary(4095) + "] /Bar [" + Repeated("1", 8191) +
                   "]";
       }},
      {"eight colourants",
       [](TPdfAInput& in) {
         // Eight colourants is the most allowed. The function drops seven of its eight inputs and
         // leaves one for the gray component.
         in.Resources = "/ColorSpace << /CS0 [/DeviceN [/a /b /c /d /e /f /g /h] /DeviceGray 10 0 R] >>";
         in.Content = "/CS0 cs 0 0 0 0 0 0 0 1 sc 0 0 100 100 re f";
         in.Objects[10] =
             PdfStreamObject("{pop pop pop pop pop pop pop}",
                             "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1]");
       }},
      {"opaque within a millionth",
       [](TPdfAInput& in) {
         // The two opacities are 0.0000001 away from 1, as rounding in a writer may leave them,
         // and count as opaque. The other entries are the values PDF/A-1 allows for keys that rows
         // above break with other values.
         SetGraphicsState(in, "/CA 0.9999999 /ca 1.0000001 /BM /Compatible /TR2 /Default /RI /Perceptual");
       }},
      {"fill opaque within a millionth",
       [](TPdfAInput& in) {
         SetGraphicsState(in, "/ca 0.9999999");
         in.Content = "/G0 gs 0 0 100 100 re f";
       }},
      {"CMYK through a default colour space",
       [](TPdfAInput& in) {
         // A default colour space takes the place of the device space wherever the page names it.
         // The content tries both ways: the operator k, and cs with the name /DeviceCMYK.
         in.Resources = "/ColorSpace << /DefaultCMYK [/ICCBased 10 0 R] >>";
         in.Content = "0 0 0 1 k 0 0 100 100 re f /DeviceCMYK cs 1 0 0 0 sc 0 0 9 9 re f";
         in.Objects[10] = PdfStreamObject(CmykProfileBytes(), "/N 4");
       }},
      // Under the inputs' CMYK intent, which the join keeps for the CMYK the page paints.
      {"RGB through a default colour space",
       [](TPdfAInput& in) {
         CmykIntent(in);
         in.Resources = "/ColorSpace << /DefaultRGB [/ICCBased 10 0 R] >>";
         in.Content = "1 0 0 rg 0 0 100 100 re f 0 0 0 1 k 0 0 9 9 re f";
         in.Objects[10] = PdfStreamObject(pdfa_rule_table::SrgbProfileBytes(), "/N 3");
       }},
      // Gray needs no output intent where a profile stands in for it.
      {"gray through a default colour space",
       [](TPdfAInput& in) {
         in.OutputIntent = false;
         in.Resources = "/ColorSpace << /DefaultGray [/ICCBased 10 0 R] >>";
         in.Content = "0.5 g 0 0 100 100 re f /DeviceGray CS 0 SC 0 0 m 9 9 l S";
         in.Objects[10] = PdfStreamObject(GrayProfileBytes(), "/N 1");
       }},
      {"CMYK picture and shading through a default colour space",
       [](TPdfAInput& in) {
         // Comes first, because it sets the resources and content that the next lines extend.
         DrawImage(in, "/BitsPerComponent 8 /ColorSpace /DeviceCMYK", std::string(4, '\x40'));
         // Adds to the resources with += so that the picture's /XObject entry stays. The default
         // space has to cover both the picture and the shading, whose own dictionaries name
         // DeviceCMYK.
         in.Resources += " /ColorSpace << /DefaultCMYK [/ICCBased 11 0 R] >> " + kCmykShading;
         in.Content += " /Sh0 sh";
         in.Objects[11] = PdfStreamObject(CmykProfileBytes(), "/N 4");
       }},
      {"described extension schema", [](TPdfAInput& in) { in.Xmp = ExtensionXmp(); }},
      // The schemas of the XMP standard of 2004 for pictures, their structures and arrays included.
      {"camera packet of a picture",
       [](TPdfAInput& in) {
         // The picture's packet uses properties of several known schemas and no extension, so none
         // of them may be reported. The check makes sure the join keeps the packet and does not
         // reach the claim by dropping it.
         DrawImage(in, "/BitsPerComponent 8 /ColorSpace /DeviceGray /Metadata 11 0 R");
         in.Objects[11] = PdfStreamObject(
             pdfa_rule_table::PdfAXmp(
                 "<tiff:Make>Kamerawerk</tiff:Make>\n<tiff:Model>KW 100</tiff:Model>\n"
                 "<tiff:Orientation>1</tiff:Orientation>\n<tiff:XResolution>300/1</tiff:XResolution>\n"
                 "<tiff:BitsPerSample><rdf:Seq><rdf:li>8</rdf:li><rdf:li>8</rdf:li><rdf:li>8</rdf:li>"
                 "</rdf:Seq></tiff:BitsPerSample>\n"
                 "<tiff:Copyright><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) KW</rdf:li></rdf:Alt>"
                 "</tiff:Copyright>\n"
                 "<exif:DateTimeOriginal>2021-05-04T10:11:12</exif:DateTimeOriginal>\n"
                 "<exif:ExposureTime>1/250</exif:ExposureTime>\n<exif:FNumber>28/10</exif:FNumber>\n"
                 "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>200</rdf:li></rdf:Seq></exif:ISOSpeedRatings>\n"
                 "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired>"
                 "<exif:Mode>3</exif:Mode></exif:Flash>\n"
                 "<exif:GPSLatitude>48,8.25N</exif:GPSLatitude>\n<aux:Lens>24-70mm</aux:Lens>\n"
                 "<photoshop:City>Wien</photoshop:City>\n<crs:Exposure>+0.50</crs:Exposure>\n"
                 "<crs:HasCrop>False</crs:HasCrop>\n",
                 kPictureNamespaces),
             "/Type /Metadata /Subtype /XML");
       },
       QpdfHolds("[b'>Kamerawerk<' in data(v['/Metadata']) for v in values() if isinstance(v,dict) and "
                 "v.get('/Subtype')=='/Image'] == [True]")},
      {"information the packet repeats",
       [](TPdfAInput& in) {
         // The single author stands in a list of one name, which matches /Author. Row 6.7.3-3 has
         // a second name in that list and so breaks its rule.
         in.Info = "/Title (Report) /Author (Ann) /Keywords (paper)";
         in.Xmp = pdfa_rule_table::PdfAXmp(
             "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Report</rdf:li></rdf:Alt></dc:title>\n"
             "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n<pdf:Keywords>paper</"
             "pdf:Keywords>\n",
             kNamespaces);
       }},
  });
}

// A join keeps the CMYK output intent of its inputs where every page that paints in CMYK came with
// that very intent and nothing paints in RGB; otherwise its sRGB intent stands and CMYK content keeps
// the claim away. The run names the output intent of an input as not carried where the written file
// holds another, and only there.
TEST(PdfARuleTable, CmykIntentOfTheInputsIsKeptWhereEveryCmykPageBroughtIt) {
  // The queries on the written files need both programs, so the test is skipped and does not fail
  // where one is missing.
  for (const char* tool : {"qpdf", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  // Writes one input and returns its path. Without the CMYK flag the input keeps the sRGB intent
  // of the builder.
  const auto input = [&](const std::string& name, bool cmykIntent, const std::string& content) {
    TPdfAInput parts;
    if (cmykIntent) CmykIntent(parts);
    parts.Content = content;
    WriteBytes(dir / name, BuildPdfAInput(parts));
    return dir / name;
  };
  const std::filesystem::path cmyk = input("cmyk.pdf", true, "0 0 0 1 k 0 0 100 100 re f");
  const std::filesystem::path cmykToo = input("cmyk-too.pdf", true, "1 0 0 0 K 0 0 m 9 9 l S");
  const std::filesystem::path srgbCmyk = input("srgb-cmyk.pdf", false, "0 1 0 0 k 0 0 100 100 re f");
  const std::filesystem::path srgbRgb = input("srgb-rgb.pdf", false, "1 0 0 rg 0 0 100 100 re f");
  // Gray can be painted under an RGB or a CMYK intent, so this input should not change which
  // intent is chosen, although it brings sRGB itself.
  const std::filesystem::path gray = input("gray.pdf", false, "0.5 g 0 0 100 100 re f");
  struct TCase {
    const char* Name;
    std::vector<std::filesystem::path> Inputs;
    bool Claimed;
    // An input may stand in neither list, in which case its warnings are not tested. The sRGB
    // inputs of the last two cases are left out in this way.
    std::vector<std::filesystem::path> Kept, Replaced;  // inputs whose intent the written file holds, or not
  };
  // The cases go from one CMYK input to a mix that can still be claimed, and then to the two
  // reasons for giving the CMYK intent up: CMYK from a page that came with another intent, and RGB
  // content beside it.
  const std::vector<TCase> cases = {
      {"one input", {cmyk}, true, {cmyk}, {}},
      {"two inputs of one intent, and gray", {cmyk, gray, cmykToo}, true, {cmyk, cmykToo}, {gray}},
      {"CMYK of an input with an sRGB intent", {cmyk, srgbCmyk}, false, {}, {cmyk}},
      {"RGB beside", {cmyk, srgbRgb}, false, {}, {cmyk}},
  };
  // Counts the whole message and not just a part of it, so the input's path and the German name of
  // the item must match exactly. The count also shows when an intent is named twice.
  const auto intentNamed = [](const std::vector<std::string>& warnings, const std::filesystem::path& input) {
    const std::string text =
        FormatMessageText(kMergeNotCarried, {input.string(), "Ausgabebedingung (/OutputIntents)"});
    return std::count(warnings.begin(), warnings.end(), text);
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // The same path serves all cases, each join writing over the file of the one before. Warnings
    // and report are new for every case, so nothing is carried over.
    const std::filesystem::path written = dir / "written.pdf";
    std::vector<std::string> warnings;
    TPdfASaveReport report;
    // An ASSERT, because without a written file the queries below would have nothing to read, or
    // would read the file of the case before.
    ASSERT_TRUE(pdfa_rule_table::JoinPdfA(test.Inputs, written, warnings, &report));
    EXPECT_EQ(report.Claimed, test.Claimed) << pdfa_rule_table::FindingCodes(report.Findings);
    // Asks for the colour space CMYK and the device class prtr, a printer's profile. The answer is
    // the text Python prints for a truth value, hence the comparison with "True" and "False".
    const std::string space =
        pdfa_rule_table::QpdfQuery(written, IntentProfileHolds("p[16:20]==b'CMYK' and p[12:16]==b'prtr'"));
    EXPECT_EQ(space, test.Claimed ? "True" : "False");
    if (test.Claimed) {
      // A claim is also tested on the file itself: reading it back must give no findings, so the
      // join's word is not taken for it.
      EXPECT_TRUE(CheckWrittenPdfA(written.string()).empty());
    } else {
      // Without the claim, the reason must be the CMYK content that the sRGB intent does not
      // cover, and not some other finding that happens to be there.
      EXPECT_TRUE(pdfa_rule_table::HasFinding(report.Findings, kConfIntentNotCmyk));
    }
    for (const std::filesystem::path& kept : test.Kept)
      EXPECT_EQ(intentNamed(warnings, kept), 0) << kept << ::testing::PrintToString(warnings);
    for (const std::filesystem::path& replaced : test.Replaced)
      EXPECT_EQ(intentNamed(warnings, replaced), 1) << replaced << ::testing::PrintToString(warnings);
  }
}

// A PDF/A-1 file the office suite writes keeps every rule as the checker reads it, and its join is
// claimed: a check that refused it would refuse what the world calls conforming.
TEST(PdfARuleTable, OfficePdfAFileIsClaimed) {
  KV_REQUIRE_PROGRAMS("soffice");
  TScratchDir dir;
  WriteBytes(dir / "letter.txt", "Dear reader,\n\nthese lines come from the office suite.\n");
  // The profile directory inside the scratch directory keeps this run apart from an office that is
  // already open under the user's own profile. The value 1 for SelectPdfVersion asks for PDF/A-1.
  // The exit code is not looked at; the next test on the file decides.
  RunProgram({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
              "--convert-to",
              "pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"1\"}}", "--outdir",
              dir.Path().string(), (dir / "letter.txt").string()});
  // Stops the test if the conversion gave no file, as the lines below read it.
  ASSERT_TRUE(std::filesystem::exists(dir / "letter.pdf"));
  const std::vector<uint8_t> bytes = ReadBytes(dir / "letter.pdf");
  pdfa_rule_table::ExpectConformingInputIsClaimed(std::string(bytes.begin(), bytes.end()));
}

// Every rule of the checklist of PDF/A-1b, all 129, by section: each has a row in one of the two files,
// and no row stands for a rule not listed.
TEST(PdfARuleTable, EveryRuleOfTheChecklistHasARow) {
  // Rows are matched to this list by the text of the id, so a rule is written here just as in its
  // row. Fonts, annotations and forms have their rows in the other file.
  const std::vector<std::string> ids = {
      // File structure.
      "6.1.2-1", "6.1.2-2", "6.1.3-1", "6.1.3-2", "6.1.3-3", "6.1.3-4", "6.1.4-1", "6.1.4-2", "6.1.4-3",
      "6.1.6-1", "6.1.6-2", "6.1.7-1", "6.1.7-2", "6.1.7-3", "6.1.8-1", "6.1.10-1", "6.1.10-2", "6.1.11-1",
      "6.1.11-2", "6.1.12-1", "6.1.12-2", "6.1.12-3", "6.1.12-4", "6.1.12-5", "6.1.12-6", "6.1.12-7",
      "6.1.12-8", "6.1.12-9", "6.1.12-10", "6.1.13-1",
      // Graphics.
      "6.2.2-1", "6.2.2-2", "6.2.3.2-1", "6.2.3.2-2", "6.2.3.3-1", "6.2.3.3-2", "6.2.3.3-3", "6.2.4-1",
      "6.2.4-2", "6.2.4-3", "6.2.4-4", "6.2.4-5", "6.2.5-1", "6.2.6-1", "6.2.7-1", "6.2.8-1", "6.2.8-2",
      "6.2.9-1", "6.2.10-1",
      // Fonts.
      "6.3.2-1", "6.3.2-2", "6.3.2-3", "6.3.2-4", "6.3.2-5", "6.3.2-6", "6.3.2-7", "6.3.3.1-1", "6.3.3.2-1",
      "6.3.3.3-1", "6.3.3.3-2", "6.3.4-1", "6.3.5-1", "6.3.5-2", "6.3.5-3", "6.3.6-1", "6.3.7-1", "6.3.7-2",
      "6.3.7-3",
      // Transparency.
      "6.4-1", "6.4-2", "6.4-3", "6.4-4", "6.4-5", "6.4-6",
      // Annotations.
      "6.5.2-1", "6.5.3-1", "6.5.3-2", "6.5.3-3", "6.5.3-4", "6.5.3-5", "6.5.3-6",
      // Actions.
      "6.6.1-1", "6.6.1-2", "6.6.1-3", "6.6.2-1", "6.6.2-2", "6.6.2-3",
      // Metadata.
      "6.7.2-1", "6.7.2-2", "6.7.3-1", "6.7.3-2", "6.7.3-3", "6.7.3-4", "6.7.3-5", "6.7.3-6", "6.7.3-7",
      "6.7.3-8", "6.7.5-1", "6.7.5-2", "6.7.8-1", "6.7.8-2", "6.7.8-3", "6.7.8-4", "6.7.8-5", "6.7.8-6",
      "6.7.8-7", "6.7.8-8", "6.7.8-9", "6.7.8-10", "6.7.8-11", "6.7.8-12", "6.7.8-13", "6.7.8-14", "6.7.8-15",
      "6.7.8-16", "6.7.8-17", "6.7.8-18", "6.7.8-19", "6.7.9-1", "6.7.9-2", "6.7.9-3", "6.7.11-1", "6.7.11-2",
      "6.7.11-3", "6.7.11-4", "6.7.11-5", "6.7.11-6",
      // Interactive forms.
      "6.9-1", "6.9-2"};
  // Guards the list itself: an id lost from it would otherwise go unnoticed, together with its
  // rule, if its row were lost as well.
  EXPECT_EQ(ids.size(), size_t(129));
  // Joins the rows of both files before the comparison, since neither list covers the checklist by
  // itself.
  std::vector<TPdfARuleRow> rows = pdfa_rule_table::FileGraphicsActionsMetadataRows();
  const std::vector<TPdfARuleRow> more = pdfa_rule_table::FontAnnotationFormRows();
  rows.insert(rows.end(), more.begin(), more.end());
  pdfa_rule_table::ExpectRowsCover(rows, ids);
}

}  // namespace pdfa_structure_rows
