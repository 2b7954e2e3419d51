/*
 * Keeps a trailer's file identifier, writes the trailer and the encryption dictionary unencrypted,
 * and creates the security handler from an encryption dictionary. The identifier lives in two
 * places, the /ID array and internalId_: GetID refreshes the second from the first, and both
 * saving and handler creation ask GetID. Saving works on a clone, so the trailer in memory keeps
 * its own /ID. The handler is shared between trailer and caller.
 */
#include "Libraries/PDF/File/PdfDictTrailer.h"

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

namespace {

// The writing context of a dictionary that must never be encrypted: the caller's, without the handler.
void MakeUnencryptedContext(const TPdfSaveContext& context, TPdfSaveContext& plain) {
  // Fills a second context, so the caller's own keeps its handler for whatever is written next.
  // The fields set below must follow Assign, which could overwrite them.
  plain.Assign(context);
  plain.MinorPdfVersion = context.MinorPdfVersion;  // name escapes depend on it
  plain.SecurityHandler = nullptr;
}

// [<id> <id>]: the file identifier as both strings, in hexadecimal.
std::unique_ptr<TPdfArray> IdentifierPair(std::span<const uint8_t> id) {
  auto ids = std::make_unique<TPdfArray>();
  ids->Add(TPdfString::CreateFromByteArray(id));
  ids->Add(TPdfString::CreateFromByteArray(id));
  return ids;
}

// The cast matters where char is signed: a byte such as 0xE9 would be -23 there, count as less
// than a space and be cut off.
std::string TrimmedRight(std::string text) {
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.pop_back();
  return text;
}

}  // namespace

// ---- TPdfDictTrailer ----

TPdfDictTrailer::TPdfDictTrailer(IPdfObjectResolver* objectManager) : objectManager_(objectManager) {
  Initialize();
}

void TPdfDictTrailer::DoInitialize(TPdfDictType& dictType) {
  dictType = dtTrailer;
  internalId_.clear();
}

std::string TPdfDictTrailer::GetPropertyKey(int32_t index) const {
  switch (index) {
    case kSize:
      return "Size";
    case kPrev:
      return "Prev";
    case kRoot:
      return "Root";
    case kInfo:
      return "Info";
    case kID:
      return "ID";
    case kEncrypt:
      return "Encrypt";
    case kXRefStm:
      return "XRefStm";
    default:
      return {};
  }
}

std::unique_ptr<TPdfBaseObject> TPdfDictTrailer::DoGetClassInstance() const {
  return std::make_unique<TPdfDictTrailer>(objectManager_);
}

// internalId_ comes along only from another trailer. securityHandler_ is not copied here.
void TPdfDictTrailer::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  if (const auto* trailer = dynamic_cast<const TPdfDictTrailer*>(&source)) internalId_ = trailer->internalId_;
}

// Const for callers, yet it updates the mutable internalId_. A missing or empty array, a first
// element that is no string, or an empty string leaves the last known identifier in place, and
// that is returned.
std::vector<uint8_t> TPdfDictTrailer::GetID() const {
  TPdfArray* ids = nullptr;
  if (LookupArray(GetPropertyKey(kID), ids) && ids->Count() > 0) {
    const TPdfBaseObject* first = ids->Items(0);
    // A reference that nothing can resolve names no identifier (and must not fail the lookup).
    if (first->ObjectType() == otReference && !static_cast<const TPdfReference*>(first)->Resolver())
      first = nullptr;
    else
      first = first->AsObject();
    if (first && first->ObjectType() == otString) {
      const std::string& bytes = static_cast<const TPdfString*>(first)->TextAsByteString();
      if (!bytes.empty()) internalId_.assign(bytes.begin(), bytes.end());
    }
  }
  return internalId_;
}

// Sets both places, so GetID still returns these bytes if /ID is removed from the dictionary
// later.
void TPdfDictTrailer::AddID(std::span<const uint8_t> id) {
  const std::string key = GetPropertyKey(kID);
  DeleteKey(key);
  Add(key, IdentifierPair(id));
  internalId_.assign(id.begin(), id.end());
}

std::string TPdfDictTrailer::GetAsString() const {
  std::string text = "<<\n";
  for (const TEntry& entry : Entries()) {
    if (!entry.Value) continue;
    const TPdfBaseObject& value = *entry.Value;
    if (entry.Key == GetPropertyKey(kPrev) && value.ObjectType() == otNumber &&
        static_cast<const TPdfNumber&>(value).AsInteger() == 0)
      continue;
    std::string valueText;
    if (entry.Key == GetPropertyKey(kID) && value.ObjectType() == otArray) {
      // The identifier is binary: show its strings in hexadecimal (on a copy; the trailer stays as it is).
      std::unique_ptr<TPdfArray> ids = static_cast<const TPdfArray&>(value).Clone();
      for (const auto& item : ids->ItemList())
        if (item->ObjectType() == otString) static_cast<TPdfString&>(*item).EncodeHex();
      valueText = ids->AsString();
    } else {
      valueText = value.AsString();
    }
    // The trim ends each entry with one line break, whatever white space its value ends with: "12
    // " under Size becomes "/Size 12" and the break.
    text += "/" + entry.Key + " " + TrimmedRight(std::move(valueText)) + "\n";
  }
  return text + ">>\n";
}

void TPdfDictTrailer::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  std::unique_ptr<TPdfDictTrailer> copy = Clone();
  const std::vector<uint8_t> id = GetID();
  if (!id.empty()) {
    // Both strings are the identifier, in the place /ID had (if any).
    copy->Add(GetPropertyKey(kID), IdentifierPair(id));
  }
  TPdfSaveContext plain;
  MakeUnencryptedContext(context, plain);
  // The qualified call picks the base version; an unqualified one would come back to this override
  // and recurse without end.
  copy->TPdfDictionary::DoSaveToStream(stream, plain);
}

bool TPdfDictTrailer::InitSecurityHandler(const TPdfDictionary* encryptionDict,
                                          std::shared_ptr<TPdfCustomSecurityHandler>& securityHandler,
                                          std::shared_ptr<IPdfProgress> progress) {
  const std::vector<uint8_t> fileId = GetID();
  std::string filterName;
  if (!encryptionDict || !encryptionDict->LookupName("Filter", filterName)) return false;
  // Only this trailer's share goes; a handler that the document still uses stays alive.
  securityHandler_.reset();
  const TPdfSecurityHandlerClass handlerClass = FindSecurityHandlerClass(filterName);
  if (!handlerClass)
    throw EUnsupportedSecurityHandlerException("Nicht unterstützte Verschlüsselungsmethode (Filtername: \"" +
                                               CodePageToUtf8(filterName) + "\")");
  // The identifier is set before the dictionary is loaded, because a handler may need it to derive
  // the key. Both shares are assigned last: if loading throws, the caller's pointer is unchanged,
  // while the trailer has already given up its old handler.
  std::shared_ptr<TPdfCustomSecurityHandler> handler = handlerClass();
  handler->SetFileID(fileId);
  handler->LoadFromDictionary(encryptionDict);
  handler->SetProgress(std::move(progress));
  securityHandler_ = handler;
  securityHandler = std::move(handler);
  return true;
}

// ---- TPdfEncryptionDictionary ----

std::unique_ptr<TPdfBaseObject> TPdfEncryptionDictionary::DoGetClassInstance() const {
  return std::make_unique<TPdfEncryptionDictionary>();
}

// Needs no clone, unlike the trailer, since only the context changes and not the entries.
void TPdfEncryptionDictionary::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  TPdfSaveContext plain;
  MakeUnencryptedContext(context, plain);
  TPdfDictionary::DoSaveToStream(stream, plain);
}
