// The rules an XMP packet of an archival (PDF/A-1) file keeps: a packet header without the bytes and
// encoding attributes, well-formed XML with its RDF, every property of a schema the XMP standard
// of 2004 predefines or of an extension schema the packet describes, each value of the type its schema
// gives, extension schemas described with the fields of the PDF/A extension schemas only, and in the
// document's own packet the PDF/A identification under the prefix pdfaid.
//
// The packet is parsed once (pugixml, which does not recurse while parsing) and its properties are
// visited level by level without recursion; a packet larger than kMaxXmpPacketSize is not read, and
// one deeper than a packet may be is not changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One rule the packet breaks: its code (PdfConformance.h) and the property or field it concerns.
struct TXmpFault {
  int32_t Code;
  std::string Subject;
  bool operator==(const TXmpFault&) const = default;
};

// The faults of the packet, each code with the first subject met; empty when it keeps every rule.
// document: the catalog's packet, which must identify the file as PDF/A-1.
std::vector<TXmpFault> PdfAXmpFaults(std::span<const uint8_t> packet, bool document);

// The packet of a part of a document (a picture's, a page's, a font's) as far as it keeps the rules:
// every property that breaks one (of no schema predefined or described, of a value of the wrong type,
// a PDF/A identification under another prefix) left out, and every field of no schema of a structure,
// the rest as it was under a packet header without the bytes and encoding attributes.
struct TXmpKept {
  // The faults of the packet, each code once with every distinct subject met for it (the first few
  // dozen named, then "…"), in the order met; empty when the packet keeps every rule.
  std::vector<TXmpFault> Faults;
  // The packet as kept; empty when it keeps every rule, and when none of it can be kept: it cannot be
  // read, an extension schema it describes is faulty, or it describes nothing without what it loses.
  std::string Packet;
};
TXmpKept PdfAXmpKept(std::span<const uint8_t> packet);
