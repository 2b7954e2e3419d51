/*
 * Reads title, author, page count and similar properties from office documents without opening
 * them in their applications. Three readers share the helpers above them: one loads a single XML
 * file, the other two take named parts out of a zip archive through ReadPart and parse them from
 * memory. Each reader first resets props, so nothing of an earlier document remains. Missing
 * elements travel through the lookups as null nodes and end as empty texts or -1, which is why the
 * readers chain calls without checking each step.
 */
#include "apps/joiner/Documents/MSDocProperties.h"

#include "Common/ZipLibrary.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <pugixml.hpp>
#include <string_view>

namespace {

// Elements are matched by these addresses, since a document may bind any prefix to them. They are
// compared as plain text, character for character.
constexpr const char* kOfficeNs = "urn:schemas-microsoft-com:office:office";
constexpr const char* kCorePropertiesNs =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr const char* kDublinCoreNs = "http://purl.org/dc/elements/1.1/";
constexpr const char* kOdfOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kOdfMetaNs = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";

// Standard entities only: no document type is read, no entity of one substituted, nothing fetched.
constexpr unsigned kParseOptions = pugi::parse_default & ~pugi::parse_doctype;

// Gives "title" for "dc:title" and the whole name when there is no colon. The view points into the
// parsed document and is valid only as long as that is.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace the node's prefix stands for, looked up through its ancestors.
std::string_view NamespaceOf(const pugi::xml_node& node) {
  // For "dc:title" the attribute sought is "xmlns:dc"; for a name without a prefix it is "xmlns",
  // the default namespace. The walk starts at the node itself, so the nearest declaration wins
  // over one further out.
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node at = node; at; at = at.parent())
    if (const pugi::xml_attribute found = at.attribute(attribute.c_str())) return found.value();
  return {};
}

// Looks at direct children only and returns the first match. A null parent has no children, so the
// result is then a null node too.
pugi::xml_node ChildNs(const pugi::xml_node& parent, std::string_view local, std::string_view ns) {
  for (const pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child) == local && NamespaceOf(child) == ns)
      return child;
  return {};
}

// The text of an element whose value is a text; empty otherwise.
std::string TextOf(const pugi::xml_node& element) {
  // Exactly one text or CDATA child is accepted; an element with nested elements gives an empty
  // text rather than a fragment of its content.
  const pugi::xml_node first = element.first_child();
  if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) ||
      first.next_sibling())
    return {};
  return first.value();
}

// Uses -1 for "no number", so callers can try another source. The whole trimmed text must be a
// number that fits: " 12 " gives 12, while "12a", an empty text and an overflow give -1.
int32_t DecimalOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  int32_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// The value is compared as a whole, not bit by bit: 3 takes the default branch, as does the -1
// that DecimalOf gives for a missing element.
std::string SecurityText(int32_t value) {
  switch (value) {
    case 0:
      return "";
    case 1:
      return kOfficePasswordProtected;
    case 2:
    case 4:
      return "<Schreibgeschützt>";
    case 8:
      return "<Anmerkungen gesperrt>";
    default:
      return "<nicht verfügbar>";
  }
}

// discard() closes the archive without writing anything back, which suits archives opened only for
// reading.
struct TZipCloser {
  void operator()(zip_t* archive) const { ZipLibrary().discard(archive); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* file) const { ZipLibrary().fclose(file); }
};

// The part's bytes; false when it is missing, too large or unreadable.
bool ReadPart(zip_t* archive, const char* name, std::string& bytes) {
  zip_stat_t stat;
  ZipLibrary().stat_init(&stat);
  // The size may be used only when its bit in valid is set; the limit below is then checked before
  // memory of that size is reserved.
  if (ZipLibrary().stat(archive, name, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return false;
  if (stat.size > kMaxPropertyPartSize) return false;
  std::unique_ptr<zip_file_t, TZipFileCloser> file(ZipLibrary().fopen(archive, name, 0));
  if (!file) return false;
  bytes.assign(size_t(stat.size), '\0');
  zip_int64_t got = 0;
  // One read may deliver less than asked for, so reading goes on at the offset reached. An error
  // or an end before the stated size makes the part unreadable.
  while (got < zip_int64_t(bytes.size())) {
    const zip_int64_t n = ZipLibrary().fread(file.get(), bytes.data() + got, bytes.size() - size_t(got));
    if (n <= 0) return false;
    got += n;
  }
  // The size the archive states is all that is read, whatever the stream holds beyond it.
  return true;
}

// Children are found by their literal names here, without a namespace check. For the page count
// each later source is tried only while the value is -1: without "Pages", a "Slides" of 12 gives
// 12, whereas a "Pages" of 0 stays 0.
void ReadAppPart(const pugi::xml_node& root, TOfficeDocumentProperties& props) {
  const auto child = [&root](const char* name) { return root.child(name); };
  props.PageCount = DecimalOf(TextOf(child("Pages")));
  if (props.PageCount == -1) props.PageCount = DecimalOf(TextOf(child("Slides")));
  if (props.PageCount == -1)
    props.PageCount = DecimalOf(child("HeadingPairs").child("vt:vector").attribute("size").value());
  props.Application = TextOf(child("Application"));
  props.AppVersion = TextOf(child("AppVersion"));
  props.Security = SecurityText(DecimalOf(TextOf(child("DocSecurity"))));
}

}  // namespace

bool GetXmlDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props) {
  props = TOfficeDocumentProperties();
  pugi::xml_document document;
  if (!document.load_file(fileName.c_str(), kParseOptions)) return false;
  const pugi::xml_node found = ChildNs(document.document_element(), "DocumentProperties", kOfficeNs);
  if (!found) return false;
  // The prefix is kept with its colon so that it can be put before the child names:
  // "o:DocumentProperties" gives "o:" and then "o:Title", a name without a prefix gives "Title".
  // The children must therefore be written with the same prefix as their parent.
  const std::string prefix = [&found] {
    const std::string_view name = found.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
  }();
  props.Title = TextOf(found.child((prefix + "Title").c_str()));
  props.Author = TextOf(found.child((prefix + "Author").c_str()));
  props.PageCount = DecimalOf(TextOf(found.child((prefix + "Pages").c_str())));
  return true;
}

bool GetOpenXmlDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props) {
  props = TOfficeDocumentProperties();
  int error = 0;
  std::unique_ptr<zip_t, TZipCloser> archive(ZipLibrary().open(fileName.c_str(), ZIP_RDONLY, &error));
  if (!archive) return false;
  std::string bytes;
  // Either part may be absent and the result is still true, with the fields it would fill left as
  // reset. Only a part that is there but does not parse makes the call fail.
  if (ReadPart(archive.get(), "docProps/app.xml", bytes)) {
    pugi::xml_document app;
    if (!app.load_buffer(bytes.data(), bytes.size(), kParseOptions)) return false;
    ReadAppPart(app.document_element(), props);
  }
  if (ReadPart(archive.get(), "docProps/core.xml", bytes)) {
    pugi::xml_document core;
    if (!core.load_buffer(bytes.data(), bytes.size(), kParseOptions)) return false;
    const pugi::xml_node root = core.document_element();
    // With another root element the title and author stay empty, but the call still succeeds.
    if (LocalName(root) == "coreProperties" && NamespaceOf(root) == kCorePropertiesNs) {
      props.Title = TextOf(ChildNs(root, "title", kDublinCoreNs));
      props.Author = TextOf(ChildNs(root, "creator", kDublinCoreNs));
    }
  }
  return true;
}

// The extension, compared in lower case, is checked first so that other files are never opened.
// The archive must then open as a zip; the temporary pointer closes it again at once.
bool IsOpenDocumentFile(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = fileName.substr(dot);
  for (char& c : extension)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".odt" && extension != ".ods" && extension != ".odp" && extension != ".odg") return false;
  int error = 0;
  return std::unique_ptr<zip_t, TZipCloser>(ZipLibrary().open(fileName.c_str(), ZIP_RDONLY, &error)) !=
         nullptr;
}

bool GetOpenDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props) {
  props = TOfficeDocumentProperties();
  int error = 0;
  std::unique_ptr<zip_t, TZipCloser> archive(ZipLibrary().open(fileName.c_str(), ZIP_RDONLY, &error));
  if (!archive) return false;
  std::string bytes;
  // Unlike the parts in GetOpenXmlDocumentProperties, this one is required.
  if (!ReadPart(archive.get(), "meta.xml", bytes)) return false;
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size(), kParseOptions)) return false;
  const pugi::xml_node meta = ChildNs(document.document_element(), "meta", kOdfOfficeNs);
  if (!meta) return false;
  props.Title = TextOf(ChildNs(meta, "title", kDublinCoreNs));
  props.Author = TextOf(ChildNs(meta, "initial-creator", kOdfMetaNs));
  // The first author is preferred; dc:creator serves only when that element is missing or empty.
  if (props.Author.empty()) props.Author = TextOf(ChildNs(meta, "creator", kDublinCoreNs));
  const pugi::xml_node statistic = ChildNs(meta, "document-statistic", kOdfMetaNs);
  for (const pugi::xml_attribute attribute : statistic.attributes()) {
    const std::string_view name = attribute.name();
    // Compares the end of the name, so any prefix will do. ":page-count" has 11 characters, and
    // the size test keeps substr within the name: for "meta:page-count", 15 long, it starts at 4.
    // Without a statistics element the loop does not run.
    if (name.size() > 11 && name.substr(name.size() - 11) == ":page-count")
      props.PageCount = DecimalOf(attribute.value());
  }
  return true;
}
