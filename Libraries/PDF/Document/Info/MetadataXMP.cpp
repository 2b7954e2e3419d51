/*
 * Reads, edits and writes an XMP packet as a pugixml tree, and compares it with a PDF information
 * dictionary. Loading parses into a fresh tree and swaps it in only after every check has passed;
 * the node handle rdf points into that tree, so the two are replaced together. Reads, deletions
 * and comparisons walk the rdf:Description children of rdf and match by namespace URI and local
 * name. Writing deletes the old occurrences first, then appends an element to a description whose
 * prefixes fit. Saving prints the tree between a new packet header and trailer.
 */
#include "Libraries/PDF/Document/Info/MetadataXMP.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/XmpNodes.h"

namespace {

// The packet wrapper of the XMP standard; the id is the one fixed by it. Padding lets a later
// editor grow the packet in place.
constexpr const char* kPacketHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr const char* kPacketTrailer = "<?xpacket end=\"w\"?>";
// Each line is 99 spaces and a line feed, so 20 lines leave 2000 bytes of room before the trailer.
constexpr int kPaddingLines = 20;
constexpr const char* kEmptyPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";

using xmp_nodes::InNamespace;
using xmp_nodes::IsElement;
using xmp_nodes::kMaxXmpTreeDepth;
using xmp_nodes::LocalOf;
using xmp_nodes::PrefixOf;
using xmp_nodes::ResolvePrefix;
using xmp_nodes::TreeDepth;

// A property attribute: prefixed, not a namespace declaration.
bool IsAttribute(pugi::xml_node owner, pugi::xml_attribute attribute, std::string_view ns,
                 std::string_view local) {
  // An unprefixed attribute belongs to no namespace in XML, not even the default one, so it can't
  // match. A declaration such as xmlns:dc carries the prefix xmlns and is turned away before its
  // local name could pass for a property.
  const std::string_view name = attribute.name();
  const std::string_view prefix = PrefixOf(name);
  if (prefix.empty() || prefix == "xmlns") return false;
  return LocalOf(name) == local && InNamespace(owner, name, ns);
}

// Finds an attribute of the RDF namespace under whatever prefix the packet binds to it. The result
// is a null attribute when there is none, which callers test as false.
pugi::xml_attribute RdfAttribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute attribute : node.attributes())
    if (IsAttribute(node, attribute, kXmpNsRdf, local)) return attribute;
  return {};
}

// XML 1.0 allows no control characters but tab, line feed and carriage return.
std::string XmlSafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there and fail the
  // comparison, so accented letters would be lost. Escaping of & and < is left to pugixml when it
  // prints.
  for (const char c : text)
    if (uint8_t(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') safe += c;
  return safe;
}

// The first rdf:RDF element, searched breadth-first.
pugi::xml_node FindRdf(const pugi::xml_document& document) {
  // Each round tests the children of one level and gathers them for the next, so the shallowest
  // rdf:RDF wins, and among equals the one that comes first in the document. The depth bound ends
  // the search with a null node, which TryLoadFromBytes takes as no packet.
  std::vector<pugi::xml_node> level{document};
  for (int depth = 0; depth < kMaxXmpSearchDepth && !level.empty(); ++depth) {
    std::vector<pugi::xml_node> next;
    for (pugi::xml_node parent : level)
      for (pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (IsElement(child, kXmpNsRdf, "RDF")) return child;
        next.push_back(child);
      }
    level = std::move(next);
  }
  return {};
}

// The value of a property element: rdf:resource, an array's (x-default) item, a structure's
// rdf:value, else its text.
std::string ElementValue(pugi::xml_node property) {
  // The order of the tests decides the value: a resource attribute wins over any content, and
  // plain text is read only when the property has no child element. Otherwise the indentation in
  // front of a nested array would be taken for the value.
  if (const pugi::xml_attribute resource = RdfAttribute(property, "resource"))
    return TrimBlanks(resource.value());
  const pugi::xml_node inner =
      property.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
  if (!inner) return TrimBlanks(property.child_value());
  if (IsElement(inner, kXmpNsRdf, "Alt") || IsElement(inner, kXmpNsRdf, "Seq") ||
      IsElement(inner, kXmpNsRdf, "Bag")) {
    pugi::xml_node chosen;
    for (pugi::xml_node item : inner.children()) {
      if (!IsElement(item, kXmpNsRdf, "li")) continue;
      // The first item stands in until an x-default one turns up. With items "de" and "x-default"
      // the second is returned; with "de" and "fr" it is "de". An array without items gives an
      // empty string.
      if (!chosen) chosen = item;
      const pugi::xml_attribute lang = item.attribute("xml:lang");
      if (lang && std::string_view(lang.value()) == "x-default") {
        chosen = item;
        break;
      }
    }
    return chosen ? TrimBlanks(chosen.child_value()) : std::string();
  }
  // A structure without rdf:value falls through to an empty string, so a caller of GetProperty
  // can't tell it from an absent property; HasProperty can.
  for (pugi::xml_node item : inner.children())
    if (IsElement(item, kXmpNsRdf, "value")) return TrimBlanks(item.child_value());
  return {};
}

// Collects what pugixml prints. The printer calls write repeatedly with pieces of the output, so
// the text must be appended, not assigned; SaveToString relies on this to keep the header it puts
// in first.
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

// Returns an empty string when the time can't be converted to local time. Milliseconds are written
// as 000 because the time is counted in whole seconds.
std::string FormatXmpDate(TPdfDateTime utc) {
  const std::time_t when = std::time_t(utc.time_since_epoch().count());
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  const long offset = local.tm_gmtoff;
  // The sign is split off so that hours and minutes are both computed from a positive number. An
  // offset of -12600 seconds gives 12600 / 3600 = 3 and 1800 / 60 = 30, printed as -03:30;
  // dividing the negative value would put a minus sign into both fields.
  const long magnitude = offset < 0 ? -offset : offset;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.000%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
  return buffer;
}

// Scans left to right with one cursor, at, which number and take move only on success. utc is
// assigned at the very end, so a rejected text leaves the caller's value untouched.
bool ParseXmpDate(std::string_view text, TPdfDateTime& utc) {
  const std::string value = TrimBlanks(std::string(text));
  size_t at = 0;
  // Reads exactly the given count of digits; fewer digits, or the end of the text, is a failure.
  const auto number = [&](size_t digits, int& out) {
    if (at + digits > value.size()) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
      const char c = value[at + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    at += digits;
    return true;
  };
  const auto take = [&](char c) {
    if (at < value.size() && value[at] == c) {
      ++at;
      return true;
    }
    return false;
  };
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (!number(4, year)) return false;
  // A dash commits to what follows: "2024-" and "2024-03-" are rejected, while "2024" and
  // "2024-03" keep the defaults of 1 for the parts left out.
  if (take('-') && (!number(2, month) || (take('-') && !number(2, day)))) return false;
  int offsetMinutes = 0;
  if (take('T')) {
    if (!number(2, hour) || !take(':') || !number(2, minute)) return false;
    if (take(':')) {
      if (!number(2, second)) return false;
      // Digits of a fraction are skipped, not rounded: 10:30:59.9 counts as 10:30:59.
      if (take('.') || take(','))
        while (at < value.size() && value[at] >= '0' && value[at] <= '9')
          ++at;
    }
    if (at < value.size()) {
      const char sign = value[at];
      if (sign == 'Z') {
        ++at;
      } else if (sign == '+' || sign == '-') {
        ++at;
        int zoneHours = 0, zoneMinutes = 0;
        if (!number(2, zoneHours) || !take(':') || !number(2, zoneMinutes)) return false;
        // The offset is how far local time is ahead of UTC, so it is subtracted below. 10:30+02:00
        // gives 120 minutes and 08:30 UTC; 10:30-03:30 gives -210 and 14:00 UTC.
        offsetMinutes = (zoneHours * 60 + zoneMinutes) * (sign == '-' ? -1 : 1);
      }
    }
  }
  // The cursor must have reached the end, which is what rejects trailing text and an unknown zone
  // letter. Second 60 is let through for leap seconds and carries over: 23:59:60 becomes 00:00:00
  // of the next day.
  if (at != value.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                            std::chrono::day(unsigned(day))};
  // Catches days the range test above lets by, such as 30 February or 29 February outside a leap
  // year.
  if (!date.ok()) return false;
  utc = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
  return true;
}

// The tree and what is known about it. document owns the nodes and rdf is a mere handle into it,
// so rdf must be set anew whenever document is replaced. After Reset or a successful load rdf is a
// real element, and the packet's methods use it without testing it.
struct TPdfXMPPacket::TImpl {
  std::unique_ptr<pugi::xml_document> document;
  pugi::xml_node rdf;
  bool furtherPackets = false;

  void Reset() {
    furtherPackets = false;
    document = std::make_unique<pugi::xml_document>();
    document->load_string(kEmptyPacket);
    rdf = FindRdf(*document);
  }

  template <class F>
  void ForEachDescription(F&& visit) const {
    // Visits the descriptions in document order and can't be stopped early, so a visitor that
    // wants the first match keeps a flag. A visitor may change what is inside its description but
    // must not remove the description itself, because the walk goes on from that node.
    for (pugi::xml_node description : rdf.children())
      if (IsElement(description, kXmpNsRdf, "Description")) visit(description);
  }

  // A description whose scope declares prefix for ns and "rdf" for RDF; a new one when none does.
  pugi::xml_node DescriptionFor(std::string_view ns, std::string_view prefix) {
    pugi::xml_node found;
    std::string about;
    bool haveAbout = false;
    ForEachDescription([&](pugi::xml_node description) {
      // Only the first description is asked for rdf:about. A new description repeats its value,
      // since the descriptions of one packet must all be about the same resource.
      if (!haveAbout) {
        if (const pugi::xml_attribute attribute = RdfAttribute(description, "about"))
          about = attribute.value();
        haveAbout = true;
      }
      const char* uri = ResolvePrefix(description, prefix);
      const char* rdfUri = ResolvePrefix(description, "rdf");
      // Both prefixes are checked because SetProperty writes literal names such as dc:title and
      // rdf:Alt. If the packet bound either prefix to another URI, the new elements would land in
      // the wrong namespace and no later lookup would find them.
      if (!found && uri && ns == uri && rdfUri && std::string_view(rdfUri) == kXmpNsRdf) found = description;
    });
    if (found) return found;
    pugi::xml_node description = rdf.append_child("rdf:Description");
    const char* rdfUri = ResolvePrefix(rdf, "rdf");
    // Needed when the packet uses another prefix for RDF, or binds "rdf" to something else. The
    // declaration on the new element then makes its own name and the names written below it
    // resolve to the RDF namespace.
    if (!rdfUri || std::string_view(rdfUri) != kXmpNsRdf)
      description.append_attribute("xmlns:rdf") = kXmpNsRdf;
    description.append_attribute("rdf:about") = about.c_str();
    description.append_attribute(("xmlns:" + std::string(prefix)).c_str()) = std::string(ns).c_str();
    return description;
  }
};

TPdfXMPPacket::TPdfXMPPacket() : impl_(std::make_unique<TImpl>()) {
  impl_->Reset();
}

TPdfXMPPacket::~TPdfXMPPacket() = default;

void TPdfXMPPacket::Clear() {
  impl_->Reset();
}

bool TPdfXMPPacket::TryLoadFromStream(TStream& stream) {
  // Counts only what lies beyond the current position, and the limit is tested before anything is
  // read into memory. A refused stream keeps its position.
  const int64_t available = stream.GetSize() - stream.Position();
  if (available <= 0 || uint64_t(available) > kMaxXmpPacketSize) return false;
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  return TryLoadFromBytes(bytes);
}

bool TPdfXMPPacket::TryLoadFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxXmpPacketSize) return false;
  // Parsing goes into a separate document so that each early return leaves the current packet
  // alone. pugixml copies the buffer, so bytes need not outlive the call. The default parse
  // options drop processing instructions, and with them the old xpacket wrapper, so SaveToString
  // does not write it twice.
  auto document = std::make_unique<pugi::xml_document>();
  if (!document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto))
    return false;
  if (TreeDepth(*document, kMaxXmpTreeDepth) > kMaxXmpTreeDepth) return false;
  const pugi::xml_node rdf = FindRdf(*document);
  if (!rdf) return false;
  // A packet is one element (x:xmpmeta, or rdf:RDF alone): any element beside the one read is another
  // packet, which goes.
  pugi::xml_node packet = rdf;
  // Climbs from rdf:RDF to the element directly below the document: x:xmpmeta in the usual layout,
  // or rdf:RDF itself when it stands alone.
  while (packet.parent() != *document)
    packet = packet.parent();
  // The handles are gathered first because removing a node during the walk would cut the iteration
  // off from its siblings.
  std::vector<pugi::xml_node> further;
  for (pugi::xml_node child : document->children())
    if (child.type() == pugi::node_element && child != packet) further.push_back(child);
  for (pugi::xml_node child : further)
    document->remove_child(child);
  // Moving the pointer leaves the document object where it is, so the handle rdf found above stays
  // valid.
  impl_->document = std::move(document);
  impl_->rdf = rdf;
  impl_->furtherPackets = !further.empty();
  return true;
}

bool TPdfXMPPacket::HeldFurtherPackets() const {
  return impl_->furtherPackets;
}

std::string TPdfXMPPacket::SaveToString() const {
  TStringWriter writer;
  writer.text = kPacketHeader;
  // The XML declaration is suppressed because XML allows one only at the very start, where the
  // packet header already stands.
  impl_->document->print(writer, " ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  const std::string padding(99, ' ');
  for (int i = 0; i < kPaddingLines; ++i)
    writer.text += padding + "\n";
  writer.text += kPacketTrailer;
  return writer.text;
}

void TPdfXMPPacket::SaveToStream(TStream& stream) const {
  stream.WriteString(SaveToString());
}

std::string TPdfXMPPacket::GetProperty(std::string_view ns, std::string_view name) const {
  std::string value;
  bool found = false;
  // The first description that states the property decides, and within one description attributes
  // are looked at before elements. Once found is set, the remaining visits return at once, so an
  // empty first value is not replaced by a later one.
  impl_->ForEachDescription([&](pugi::xml_node description) {
    if (found) return;
    for (pugi::xml_attribute attribute : description.attributes())
      if (IsAttribute(description, attribute, ns, name)) {
        value = TrimBlanks(attribute.value());
        found = true;
        return;
      }
    for (pugi::xml_node child : description.children())
      if (IsElement(child, ns, name)) {
        value = ElementValue(child);
        found = true;
        return;
      }
  });
  return value;
}

bool TPdfXMPPacket::HasProperty(std::string_view ns, std::string_view name) const {
  bool found = false;
  impl_->ForEachDescription([&](pugi::xml_node description) {
    for (pugi::xml_attribute attribute : description.attributes())
      found = found || IsAttribute(description, attribute, ns, name);
    for (pugi::xml_node child : description.children())
      found = found || IsElement(child, ns, name);
  });
  return found;
}

std::vector<TPdfXMPPacket::TStated> TPdfXMPPacket::Properties() const {
  std::vector<TStated> properties;
  impl_->ForEachDescription([&](pugi::xml_node description) {
    for (pugi::xml_attribute attribute : description.attributes()) {
      const std::string_view name = attribute.name(), prefix = PrefixOf(name);
      // Namespace declarations and xml: attributes such as xml:lang are no properties. Attributes
      // of the RDF namespace, such as rdf:about, are dropped below, once the prefix has been
      // resolved.
      if (prefix.empty() || prefix == "xmlns" || prefix == "xml") continue;
      const char* ns = ResolvePrefix(description, prefix);
      // A prefix that resolves to nothing is still reported, with an empty namespace.
      if (!ns || std::string_view(ns) != kXmpNsRdf)
        properties.push_back({ns ? ns : "", std::string(LocalOf(name)), 1});
    }
    for (pugi::xml_node child : description.children()) {
      if (child.type() != pugi::node_element) continue;
      const char* ns = ResolvePrefix(child, PrefixOf(child.name()));
      TStated stated{ns ? ns : "", std::string(LocalOf(child.name())), 1};
      const pugi::xml_node inner =
          child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
      if (inner && (IsElement(inner, kXmpNsRdf, "Alt") || IsElement(inner, kXmpNsRdf, "Seq") ||
                    IsElement(inner, kXmpNsRdf, "Bag"))) {
        // An array is counted by its rdf:li items, so a title in three languages gives 3 and an
        // empty array gives 0, whereas a simple value keeps the 1 set above.
        stated.Items = 0;
        for (pugi::xml_node item : inner.children())
          if (IsElement(item, kXmpNsRdf, "li")) ++stated.Items;
      }
      properties.push_back(std::move(stated));
    }
  });
  return properties;
}

// Removes the property from every description, in attribute and in element form. A description
// left empty stays, along with its namespace declarations, so DescriptionFor can use it again.
void TPdfXMPPacket::DeleteProperty(std::string_view ns, std::string_view name) {
  impl_->ForEachDescription([&](pugi::xml_node description) {
    // Matches are collected before they are removed, here and for the elements below, because
    // removal would invalidate the iterator of the running loop.
    std::vector<pugi::xml_attribute> attributes;
    for (pugi::xml_attribute attribute : description.attributes())
      if (IsAttribute(description, attribute, ns, name)) attributes.push_back(attribute);
    for (pugi::xml_attribute attribute : attributes)
      description.remove_attribute(attribute);
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : description.children())
      if (IsElement(child, ns, name)) children.push_back(child);
    for (pugi::xml_node child : children)
      description.remove_child(child);
  });
}

void TPdfXMPPacket::SetProperty(std::string_view ns, std::string_view prefix, std::string_view name,
                                std::string_view value, TKind kind) {
  // Deleting first keeps the property single even if the packet stated it several times or under
  // another prefix. It also means that its other languages or items are lost and that it moves to
  // the end of its description.
  DeleteProperty(ns, name);
  pugi::xml_node description = impl_->DescriptionFor(ns, prefix);
  pugi::xml_node property = description.append_child((std::string(prefix) + ":" + std::string(name)).c_str());
  // holder is the element that receives the text: the property itself for a simple value, else the
  // single rdf:li. A title "Report" written as LangAlt becomes dc:title, rdf:Alt, rdf:li with
  // xml:lang "x-default", then the text.
  pugi::xml_node holder = property;
  if (kind != TKind::Simple) {
    holder = property.append_child(kind == TKind::LangAlt ? "rdf:Alt" : "rdf:Seq").append_child("rdf:li");
    if (kind == TKind::LangAlt) holder.append_attribute("xml:lang") = "x-default";
  }
  holder.append_child(pugi::node_pcdata).set_value(XmlSafe(value).c_str());
}

void TPdfXMPPacket::SetDocumentInfo(const TPdfDictInfo& info, bool removeAbsent) {
  // An exception ends the update where it happens, so properties written before it stay changed
  // and later ones keep their old values.
  try {
    const auto text = [&](std::string_view ns, std::string_view prefix, std::string_view name,
                          const char* key, const std::string& value, TKind kind) {
      if (info.ContainsKey(key)) {
        // Where only the information's entries are stated, a property that says the same already stays
        // as it is (with its other languages or names), and an empty entry adds no empty property.
        if (!removeAbsent && GetProperty(ns, name) == TrimBlanks(XmlSafe(value))) return;
        SetProperty(ns, prefix, name, value, kind);
      } else if (removeAbsent) {
        DeleteProperty(ns, name);
      }
    };
    const auto date = [&](std::string_view name, const char* key, TPdfDateTime value) {
      // The date is formatted only when its key exists. With removeAbsent false the comparison is
      // between texts, so a date in the packet that names the same second in another zone is
      // rewritten.
      text(kXmpNsBasic, "xmp", name, key, info.ContainsKey(key) ? FormatXmpDate(value) : std::string(),
           TKind::Simple);
    };
    date("ModifyDate", "ModDate", info.ModifiedDate());
    // The dictionary has no entry for the metadata date, so ModDate supplies both.
    date("MetadataDate", "ModDate", info.ModifiedDate());
    date("CreateDate", "CreationDate", info.CreationDate());
    text(kXmpNsBasic, "xmp", "CreatorTool", "Creator", info.Creator(), TKind::Simple);
    text(kXmpNsDc, "dc", "title", "Title", info.Title(), TKind::LangAlt);
    text(kXmpNsDc, "dc", "creator", "Author", info.Author(), TKind::Seq);
    text(kXmpNsDc, "dc", "description", "Subject", info.Subject(), TKind::LangAlt);
    text(kXmpNsPdf, "pdf", "Producer", "Producer", info.Producer(), TKind::Simple);
    text(kXmpNsPdf, "pdf", "Keywords", "Keywords", info.Keywords(), TKind::Simple);
  } catch (const Exception&) {
  }
}

// Three checks add keys: text compares values, date compares points in time, and items looks at
// the layout of the array. items runs last and skips keys already listed, so a key that fails on
// value and on layout is reported once.
std::vector<std::string> TPdfXMPPacket::DocumentInfoDifferences(const TPdfDictInfo& info) const {
  std::vector<std::string> differences;
  const auto text = [&](const char* key, const std::string& value, std::string_view ns,
                        std::string_view name) {
    if (info.ContainsKey(key) && TrimBlanks(XmlSafe(value)) != GetProperty(ns, name))
      differences.push_back(key);
  };
  // The author is the one creator, a title and subject the x-default item of their alternatives.
  const auto items = [&](const char* key, std::string_view name, bool xDefault) {
    if (!info.ContainsKey(key)) return;
    // Counts rdf:li items two levels below the property, over all descriptions. An author stored
    // as plain text or as an attribute therefore counts 0 and is reported even if its value
    // agrees.
    size_t count = 0;
    bool defaultItem = false;
    impl_->ForEachDescription([&](pugi::xml_node description) {
      for (pugi::xml_node child : description.children())
        if (IsElement(child, kXmpNsDc, name))
          for (pugi::xml_node array : child.children())
            for (pugi::xml_node item : array.children())
              if (IsElement(item, kXmpNsRdf, "li")) {
                ++count;
                defaultItem =
                    defaultItem || std::string_view(item.attribute("xml:lang").value()) == "x-default";
              }
    });
    // For a title or subject only the presence of an x-default item matters, and further languages
    // are accepted. An author needs exactly one item.
    if ((xDefault ? !defaultItem : count != 1) &&
        std::find(differences.begin(), differences.end(), key) == differences.end())
      differences.push_back(key);
  };

  const auto date = [&](const char* key, TPdfDateTime value, std::string_view name) {
    if (!info.ContainsKey(key) || value == kNullDateTime) return;
    TPdfDateTime stated{};
    // Comparing parsed times lets 10:30:00+02:00 match 08:30:00Z. A missing or unreadable date in
    // the packet counts as a difference.
    if (!ParseXmpDate(GetProperty(kXmpNsBasic, name), stated) || stated != value) differences.push_back(key);
  };
  text("Title", info.Title(), kXmpNsDc, "title");
  text("Author", info.Author(), kXmpNsDc, "creator");
  text("Subject", info.Subject(), kXmpNsDc, "description");
  text("Keywords", info.Keywords(), kXmpNsPdf, "Keywords");
  text("Creator", info.Creator(), kXmpNsBasic, "CreatorTool");
  text("Producer", info.Producer(), kXmpNsPdf, "Producer");
  date("CreationDate", info.CreationDate(), "CreateDate");
  date("ModDate", info.ModifiedDate(), "ModifyDate");
  items("Author", "creator", false);
  items("Title", "title", true);
  items("Subject", "description", true);
  return differences;
}

void TPdfXMPPacket::RemovePDFAIdentification() {
  for (const char* name : {"part", "conformance", "amd", "rev"})
    DeleteProperty(kXmpNsPdfaId, name);
}

void TPdfXMPPacket::RemoveConformanceClaims() {
  RemovePDFAIdentification();
  for (const char* name : {"part", "amd", "corr", "rev"})
    DeleteProperty(kXmpNsPdfuaId, name);
  DeleteProperty(kXmpNsPdfxId, "GTS_PDFXVersion");
  // Only these two entries of the pdfx namespace are removed; other properties stated in it are
  // kept.
  for (const char* name : {"GTS_PDFXVersion", "GTS_PDFXConformance"})
    DeleteProperty(kXmpNsPdfx, name);
}

void TPdfXMPPacket::SetPDFAMode(TPdfAMode mode) {
  try {
    SetProperty(kXmpNsPdfaId, "pdfaid", "part", "1");
    // Any mode other than paPDFA1A is written as conformance B.
    SetProperty(kXmpNsPdfaId, "pdfaid", "conformance", mode == paPDFA1A ? "A" : "B");
  } catch (const Exception&) {
  }
}

TPdfConformanceLevel TPdfXMPPacket::ConformanceLevel() const {
  try {
    const std::string part = GetProperty(kXmpNsPdfaId, "part");
    const std::string conformance = GetProperty(kXmpNsPdfaId, "conformance");
    TPdfConformanceLevel level = clNotSpecified;
    // Conformance is considered for part 1 only, and in exact capitals: "a" gives clNotSpecified.
    // Parts 2 and 3 map to one level each, whatever their conformance says.
    if (part == "1")
      level = conformance == "A" ? clPDFA1a : conformance == "B" ? clPDFA1b : clNotSpecified;
    else if (part == "2")
      level = clPdfA2;
    else if (part == "3")
      level = clPdfA3;
    // Checked last so that PDF/UA wins: a packet that states both PDF/A-1b and PDF/UA-1 reports
    // clPDFUA1.
    if (GetProperty(kXmpNsPdfuaId, "part") == "1") level = clPDFUA1;
    return level;
  } catch (const Exception&) {
    return clUnknown;
  }
}
