// The Office property readers on small packages made here: page counts from Pages, Slides or the
// heading pairs, security texts, and parts that try document types, entities or sheer size.
#include <filesystem>

#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Documents/MSDocProperties.h"

namespace {

namespace fs = std::filesystem;

// A ZIP package with the given parts, written by Python's zipfile (deflated).
void WritePackage(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
  std::vector<std::string> argv{"python3", "-c", "", file.string()};
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path body = file.string() + ".part" + std::to_string(i);
    WriteBytes(body, parts[i].second);
    // sys.argv starts at "-c": two places before our own vector's index.
    script += "z.write(sys.argv[" + std::to_string(argv.size() - 2) + "], sys.argv[" +
              std::to_string(argv.size() - 1) + "])\n";
    argv.push_back(body.string());
    argv.push_back(parts[i].first);
  }
  argv[2] = script + "z.close()\n";
  ASSERT_EQ(RunProgram(argv), 0);
}

std::string App(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
         body + "</Properties>";
}

TEST(OfficeProperties, OpenXmlPackages) {
  TScratchDir dir;
  const std::string core =
      "<?xml version=\"1.0\"?><cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
      "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bericht</dc:title>"
      "<dc:creator>Anna</dc:creator></cp:coreProperties>";
  struct TCase {
    const char* name;
    std::string app;
    int pages;
    const char* security;
  };
  const std::string big = App("<Pages>7</Pages><Notes>" + std::string(5 * 1024 * 1024, 'x') + "</Notes>");
  const TCase cases[] = {
      {"secured.docx", App("<DocSecurity>1</DocSecurity><Application>Writer</Application>"), -1,
       "<Kennwortschutz>"},
      {"slides.pptx", App("<Slides>12</Slides><DocSecurity>2</DocSecurity>"), 12, "<Schreibgeschützt>"},
      {"sheets.xlsx",
       App("<HeadingPairs><vt:vector size=\"4\" baseType=\"variant\"/></HeadingPairs>"
           "<DocSecurity>8</DocSecurity>"),
       4, "<Anmerkungen gesperrt>"},
      {"odd.docx", App("<Pages>3</Pages><DocSecurity>5</DocSecurity>"), 3, "<nicht verfügbar>"},
      // A document type with entities: nothing of it is read or substituted.
      {"entity.docx",
       "<?xml version=\"1.0\"?><!DOCTYPE Properties [<!ENTITY n \"99\"><!ENTITY f SYSTEM "
       "\"file:///etc/hostname\">]>"
       "<Properties><Pages>&n;</Pages><Application>&f;</Application></Properties>",
       -1, "<nicht verfügbar>"},
      // A property part beyond the size limit is not read.
      {"big.docx", big, -1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    WritePackage(file, {{"docProps/app.xml", c.app}, {"docProps/core.xml", core}});
    TOfficeDocumentProperties props;
    EXPECT_TRUE(GetOpenXmlDocumentProperties(file.string(), props));
    EXPECT_EQ(props.PageCount, c.pages);
    EXPECT_EQ(props.Security, c.security);
    EXPECT_EQ(props.Title, "Bericht");
    EXPECT_EQ(props.Author, "Anna");
    EXPECT_EQ(props.Application.find("etc"), std::string::npos);
  }
  TOfficeDocumentProperties props;
  WriteBytes(dir / "broken.docx", "PK not really");
  EXPECT_FALSE(GetOpenXmlDocumentProperties((dir / "broken.docx").string(), props));
}

TEST(OfficeProperties, Office2003Xml) {
  TScratchDir dir;
  WriteBytes(
      dir / "doc.xml",
      "<?xml version=\"1.0\"?><?mso-application progid=\"Word.Document\"?>"
      "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\" "
      "xmlns:o=\"urn:schemas-microsoft-com:office:office\"><o:DocumentProperties><o:Title>Brief</o:Title>"
      "<o:Author>Ben</o:Author><o:Pages>5</o:Pages></o:DocumentProperties></w:wordDocument>");
  TOfficeDocumentProperties props;
  ASSERT_TRUE(GetXmlDocumentProperties((dir / "doc.xml").string(), props));
  EXPECT_EQ(props.Title, "Brief");
  EXPECT_EQ(props.Author, "Ben");
  EXPECT_EQ(props.PageCount, 5);
  // The properties in another namespace are not the Office ones.
  WriteBytes(dir / "other.xml",
             "<?xml version=\"1.0\"?><r xmlns:o=\"urn:other\"><o:DocumentProperties>"
             "<o:Pages>5</o:Pages></o:DocumentProperties></r>");
  EXPECT_FALSE(GetXmlDocumentProperties((dir / "other.xml").string(), props));
  EXPECT_EQ(props.PageCount, -1);
}

}  // namespace
