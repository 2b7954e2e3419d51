// The catalog's /Metadata stream and its XMP packet, and the catalog's /OutputIntents.
//
// Both are bound to a catalog they do not own and read its entries on demand. The packet is loaded from
// the stream on first use and kept until ClearXMP: the document drops it whenever it closes, so a
// document object opened again never sees the packet of the file it had open before.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Document/Info/MetadataXMP.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPdfDictInfo;
class TPdfObjectManager;

// The values of the GTS_PDFA1 output intent this system writes.
inline constexpr const char* kSrgbOutputCondition = "sRGB IEC61966-2.1";
inline constexpr const char* kIccRegistryName = "http://www.color.org";

// Replaces the stream's content by bytes, Flate-encoded or as they are; the dictionary says the same at
// once, not only in the written file.
void ReplaceStreamContent(TPdfStream& stream, const std::vector<uint8_t>& bytes, bool flate);

class TPdfMetaData {
 public:
  explicit TPdfMetaData(TPdfDictionary* catalog) : FCatalog(catalog) {}

  // The catalog's /Metadata stream; nullptr when absent or not a stream.
  TPdfStream* Stream() const;
  // Made on first use and loaded from a non-empty /Metadata stream; a stream that does not read leaves
  // the packet empty.
  TPdfXMPPacket& XMPPacket();
  // Whether a packet is held (made and not dropped since).
  bool HasXMPPacket() const { return FXMPPacket != nullptr; }
  // Whether the packet held was read from the /Metadata stream (False for a new, empty one).
  bool XMPPacketRead() { return XMPPacket(), FPacketRead; }

  void SetDocumentInfo(const TPdfDictInfo& info) { XMPPacket().SetDocumentInfo(info); }
  void SetPDFAMode(TPdfAMode mode) { XMPPacket().SetPDFAMode(mode); }
  // Writes the packet into the /Metadata stream, unfiltered; stream and catalog are marked modified.
  // Without a /Metadata stream nothing happens.
  void ApplyXMPPacket();
  // Drops the packet; the next access loads it anew.
  void ClearXMP() {
    FXMPPacket.reset();
    FPacketRead = false;
  }
  // Brings the packet of the /Metadata stream in line with the document information (the keys the
  // dictionary has; other properties stay) and writes it back. Nothing when there is no stream or its
  // packet does not read: what cannot be read is not replaced. True when the stream was rewritten.
  bool SyncDocumentInfo(const TPdfDictInfo& info);

 private:
  TPdfDictionary* FCatalog;
  std::unique_ptr<TPdfXMPPacket> FXMPPacket;
  bool FPacketRead = false;
};

class TPdfOutputIntents {
 public:
  explicit TPdfOutputIntents(TPdfDictionary* catalog) : FCatalog(catalog) {}

  // The first intent dictionary whose /S equals name ignoring case; nullptr when none.
  TPdfDictionary* Profiles(std::string_view name) const;
  // How many intent dictionaries have that /S.
  int32_t Count(std::string_view name) const;
  // The /DestOutputProfile stream of the first intent with that /S that has one; nullptr otherwise.
  TPdfStream* GetICCStream(std::string_view intentName) const;

  // /OutputIntents becomes one GTS_PDFA1 intent without a profile (both modes write the same intent).
  void SetPDFAMode(TPdfAMode mode);
  // Puts the built-in profile into an ICC stream (Flate, /N 3, marked modified); refused (False, stream
  // unchanged) when /N is an integer other than 3.
  static bool Repair(TPdfStream& stream);
  // Attaches a new built-in profile stream, registered in the object manager, to the GTS_PDFA1 intent;
  // without such an intent /OutputIntents is replaced by one holding only /S /GTS_PDFA1.
  void AddGTS_PDFA1Profile(TPdfObjectManager& objectManager);
  // The GTS_PDFA1 intent takes the profile given (Flate, /N components) and its condition texts name
  // the condition; False (nothing changed) without such an intent with a profile stream.
  bool ReplaceGTS_PDFA1Profile(const std::vector<uint8_t>& profile, int32_t components,
                               const std::string& condition);

 private:
  TPdfArray* Intents() const;
  template <class F>
  void ForEachIntent(std::string_view name, F&& visit) const;

  TPdfDictionary* FCatalog;
};
