/*
 * Keeps a PDF's XMP metadata packet and its output intents in step with the objects the catalog
 * holds. The packet is loaded from the metadata stream on demand, changed in memory, and reaches
 * the stream only through ApplyXMPPacket. Output intents have no such cache: lookups walk the
 * catalog's array and edits go straight into its dictionaries. Both sides write stream data
 * through ReplaceStreamContent, which keeps the bytes and the filter entries consistent.
 */
#include "Libraries/PDF/Document/Info/PdfMetaData.h"

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

constexpr const char* kPdfA1IntentName = "GTS_PDFA1";

// ReplaceStreamContent leaves /N alone, so it is set here; otherwise the RGB profile could stand
// beside the component count of the profile it replaces.
void WriteBuiltInProfile(TPdfStream& stream) {
  ReplaceStreamContent(stream, BuiltInRgbProfile(), true);
  stream.Dictionary()->AddInteger("N", 3);
}

}  // namespace

void ReplaceStreamContent(TPdfStream& stream, const std::vector<uint8_t>& bytes, bool flate) {
  TPdfStreamFilterList& chain = stream.FilterList();
  chain.Clear();
  if (flate) chain.Add(sfFlate);
  TMemoryStream source(bytes);
  stream.EncodeStream(source);
  TPdfDictionary& dictionary = *stream.Dictionary();
  // These parameters belonged to the former filters; left in place, a reader would apply them, a
  // predictor for instance, to the new data.
  dictionary.DeleteKey("DecodeParms");
  if (flate)
    dictionary.AddName("Filter", "FlateDecode");
  else
    dictionary.DeleteKey("Filter");
  stream.SetModified(true);
}

// TPdfMetaData

TPdfStream* TPdfMetaData::Stream() const {
  TPdfStream* stream = nullptr;
  FCatalog->LookupStream("Metadata", stream);
  return stream;
}

// The packet is created before loading is tried, so a failed read is not repeated on later calls:
// the same empty packet is returned until ClearXMP.
TPdfXMPPacket& TPdfMetaData::XMPPacket() {
  if (FXMPPacket) return *FXMPPacket;
  FXMPPacket = std::make_unique<TPdfXMPPacket>();
  try {
    if (TPdfStream* stream = Stream()) {
      const TMemoryStream& content = stream->DecodedStream();
      if (!content.Bytes().empty()) FPacketRead = FXMPPacket->TryLoadFromBytes(content.View());
    }
  } catch (const Exception&) {
    // An exception may come midway through loading; clearing keeps a half-read packet from being
    // used.
    FXMPPacket->Clear();
    FPacketRead = false;
  }
  return *FXMPPacket;
}

bool TPdfMetaData::SyncDocumentInfo(const TPdfDictInfo& info) {
  // The stream is tested first, so without one no packet is created just to find that out.
  if (!Stream() || !XMPPacketRead()) return false;
  XMPPacket().SetDocumentInfo(info, false);
  ApplyXMPPacket();
  return true;
}

void TPdfMetaData::ApplyXMPPacket() {
  TPdfStream* stream = Stream();
  if (!stream) return;
  // The text must be taken before the stream is overwritten, because XMPPacket may still have to
  // load from that stream.
  const std::string text = XMPPacket().SaveToString();
  ReplaceStreamContent(*stream, std::vector<uint8_t>(text.begin(), text.end()), false);
  FCatalog->SetModified(true);
  // The stream holds the packet now.
  FPacketRead = true;
}

// TPdfOutputIntents

TPdfArray* TPdfOutputIntents::Intents() const {
  TPdfArray* intents = nullptr;
  FCatalog->LookupArray("OutputIntents", intents);
  return intents;
}

// The visitor returns true to go on and false to stop. Items that are not dictionaries or have no
// /S are skipped.
template <class F>
void TPdfOutputIntents::ForEachIntent(std::string_view name, F&& visit) const {
  TPdfArray* intents = Intents();
  if (!intents) return;
  for (int32_t i = 0; i < intents->Count(); ++i) {
    TPdfDictionary* intent = nullptr;
    std::string kind;
    if (!intents->GetDictionaryValue(i, intent) || !intent->LookupName("S", kind) ||
        !SameTextAscii(kind, name))
      continue;
    if (!visit(intent)) return;
  }
}

TPdfDictionary* TPdfOutputIntents::Profiles(std::string_view name) const {
  TPdfDictionary* found = nullptr;
  ForEachIntent(name, [&](TPdfDictionary* intent) {
    found = intent;
    return false;
  });
  return found;
}

int32_t TPdfOutputIntents::Count(std::string_view name) const {
  int32_t count = 0;
  ForEachIntent(name, [&](TPdfDictionary*) {
    ++count;
    return true;
  });
  return count;
}

// Passes over matching intents without a profile: if the first has none and the second has one,
// the second's stream is returned, although Profiles would give the first intent.
TPdfStream* TPdfOutputIntents::GetICCStream(std::string_view intentName) const {
  TPdfStream* found = nullptr;
  ForEachIntent(intentName,
                [&](TPdfDictionary* intent) { return !intent->LookupStream("DestOutputProfile", found); });
  return found;
}

// Intents of every kind are removed, along with their profile references, so AddGTS_PDFA1Profile
// has to come after this call; it then finds this intent and keeps its texts.
void TPdfOutputIntents::SetPDFAMode(TPdfAMode) {
  TPdfArray* intents = Intents();
  if (!intents) intents = FCatalog->Add("OutputIntents", std::make_unique<TPdfArray>());
  intents->Clear();
  auto intent = std::make_unique<TPdfDictionary>();
  intent->AddName("Type", "OutputIntent");
  intent->AddName("S", kPdfA1IntentName);
  intent->AddString("OutputCondition", kSrgbOutputCondition);
  intent->AddString("OutputConditionIdentifier", kSrgbOutputCondition);
  intent->AddString("RegistryName", kIccRegistryName);
  intent->AddString("Info", kSrgbOutputCondition);
  intents->Add(std::move(intent));
  intents->SetModified(true);
  FCatalog->SetModified(true);
}

bool TPdfOutputIntents::Repair(TPdfStream& stream) {
  int32_t components = 0;
  // A missing /N is accepted, while 1 or 4 is refused: colours with that many components would not
  // fit a three-component profile.
  if (stream.Dictionary()->LookupInteger("N", components) && components != 3) return false;
  WriteBuiltInProfile(stream);
  return true;
}

bool TPdfOutputIntents::ReplaceGTS_PDFA1Profile(const std::vector<uint8_t>& profile, int32_t components,
                                                const std::string& condition) {
  TPdfDictionary* intent = Profiles(kPdfA1IntentName);
  TPdfStream* stream = nullptr;
  // Both lookups come before the first write, so a failure leaves everything as it was.
  if (!intent || !intent->LookupStream("DestOutputProfile", stream)) return false;
  ReplaceStreamContent(*stream, profile, true);
  stream->Dictionary()->AddInteger("N", components);
  for (const char* key : {"OutputCondition", "OutputConditionIdentifier", "Info"})
    intent->AddString(key, condition);
  intent->SetModified(true);
  return true;
}

void TPdfOutputIntents::AddGTS_PDFA1Profile(TPdfObjectManager& objectManager) {
  auto stream = std::make_unique<TPdfStream>();
  // The raw pointer is taken before ownership moves to the object manager, and is used at the end
  // to fill the stream.
  TPdfStream* profile = stream.get();
  std::unique_ptr<TPdfReference> reference = objectManager.AddObjectRef(std::move(stream));
  TPdfDictionary* intent = Profiles(kPdfA1IntentName);
  if (!intent) {
    auto intents = std::make_unique<TPdfArray>();
    auto fresh = std::make_unique<TPdfDictionary>();
    fresh->AddName("S", kPdfA1IntentName);
    intent = fresh.get();
    intents->Add(std::move(fresh));
    FCatalog->Add("OutputIntents", std::move(intents));
    FCatalog->SetModified(true);
  }
  intent->Add("DestOutputProfile", std::move(reference));
  intent->SetModified(true);
  WriteBuiltInProfile(*profile);
}
