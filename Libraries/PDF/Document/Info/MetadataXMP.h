// The XMP packet of a document's /Metadata stream: a small model of our own over pugixml.
//
// The packet is kept as the XML tree it was read from, so everything we do not touch (other schemas,
// extension schemas, properties in attribute or element form) is written back as it came. Properties
// are found by namespace URI and local name, whatever prefix the packet uses for them; properties we
// write go into an rdf:Description that declares our prefix for the namespace (a new one when none does).
//
// Hostile packets: at most kMaxXmpPacketSize bytes are parsed (pugixml neither recurses while parsing
// nor expands entities of a document type), and the search for rdf:RDF stops kMaxXmpSearchDepth
// levels down; everything else we read lies at fixed, shallow places below rdf:RDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfDictInfo;

inline constexpr size_t kMaxXmpPacketSize = 16 * 1024 * 1024;
inline constexpr int kMaxXmpSearchDepth = 32;

// Namespaces this system reads or writes.
inline constexpr const char* kXmpNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* kXmpNsMeta = "adobe:ns:meta/";
inline constexpr const char* kXmpNsBasic = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kXmpNsDc = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kXmpNsPdf = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* kXmpNsPdfaId = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr const char* kXmpNsPdfuaId = "http://www.aiim.org/pdfua/ns/id/";
inline constexpr const char* kXmpNsMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr const char* kXmpNsPdfxId = "http://www.npes.org/pdfx/ns/id/";
inline constexpr const char* kXmpNsPdfx = "http://ns.adobe.com/pdfx/1.3/";
inline constexpr const char* kXmpNsPdfaExtension = "http://www.aiim.org/pdfa/ns/extension/";

// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm": the UTC time in local time with the local offset then in force.
std::string FormatXmpDate(TPdfDateTime utc);
// Reads an XMP date ("YYYY", "YYYY-MM", "YYYY-MM-DD", then "Thh:mm", ":ss", fractions of a second and a
// zone, "Z" or "+hh:mm"/"-hh:mm"; without a zone the time counts as UTC) to the second; False when the
// text is none.
bool ParseXmpDate(std::string_view text, TPdfDateTime& utc);

class TPdfXMPPacket {
 public:
  // How a property's value is laid out.
  enum class TKind { Simple, LangAlt, Seq };

  // An empty packet.
  TPdfXMPPacket();
  ~TPdfXMPPacket();
  TPdfXMPPacket(const TPdfXMPPacket&) = delete;
  TPdfXMPPacket& operator=(const TPdfXMPPacket&) = delete;

  // Reads the stream from its position to its end; True when it held an XMP packet (an rdf:RDF
  // element). Otherwise the packet stays as it was.
  bool TryLoadFromStream(TStream& stream);
  bool TryLoadFromBytes(std::span<const uint8_t> bytes);
  // Whether the bytes read last held further packets beside the first, which alone was read.
  bool HeldFurtherPackets() const;
  // Writes the packet, wrapped in xpacket processing instructions with writable padding, in UTF-8.
  void SaveToStream(TStream& stream) const;
  std::string SaveToString() const;
  // Back to an empty packet.
  void Clear();

  // Writes the document information (dates as XMP dates, Creator, Title, Author, Subject, Producer,
  // Keywords); a key the dictionary lacks removes the property, unless removeAbsent is False (the
  // property then stays as it is, and so does one that says what the dictionary says already, an absent
  // one where the dictionary's text is empty). Errors are ignored.
  void SetDocumentInfo(const TPdfDictInfo& info, bool removeAbsent = true);
  // The keys of the document information whose value the packet does not repeat: a text that differs
  // (compared as the packet would store it), a date that is another second, an author that is not the
  // one creator, a title or subject without an x-default item; keys the dictionary lacks are not looked
  // at.
  std::vector<std::string> DocumentInfoDifferences(const TPdfDictInfo& info) const;
  // pdfaid:part "1" and pdfaid:conformance "A" or "B". Errors are ignored.
  void SetPDFAMode(TPdfAMode mode);
  // Takes the PDF/A identification (every pdfaid property) out of the packet.
  void RemovePDFAIdentification();
  // Takes every claim of conformance out of the packet: the PDF/A, PDF/UA and PDF/X identifications.
  void RemoveConformanceClaims();
  // The level the PDF/A (and PDF/UA) identification states; clUnknown on any error.
  TPdfConformanceLevel ConformanceLevel() const;

  // The value of a property: a simple value, the x-default (else first) item of a language
  // alternative, or the first item of an array; empty when absent. Surrounding white space is dropped.
  std::string GetProperty(std::string_view ns, std::string_view name) const;
  bool HasProperty(std::string_view ns, std::string_view name) const;
  // A property the packet states: its namespace and local name, and the items of its value (1 for a
  // value that is no array).
  struct TStated {
    std::string Namespace, Name;
    size_t Items = 1;
  };
  // Every property the packet states, in the packet's order (one stated twice comes twice).
  std::vector<TStated> Properties() const;
  // Replaces every occurrence of the property by one of the given kind.
  void SetProperty(std::string_view ns, std::string_view prefix, std::string_view name,
                   std::string_view value, TKind kind = TKind::Simple);
  void DeleteProperty(std::string_view ns, std::string_view name);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
