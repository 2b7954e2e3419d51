#include "Libraries/PDF/Objects/PdfStream.h"

#include <climits>

namespace {

// The dictionary as written: /Length set to the raw size, whatever it said before.
void SetLength(TPdfDictionary& dictionary, int64_t length) {
  KV_ASSERT_MSG(length <= INT32_MAX, "Stream too large for /Length");
  dictionary.DeleteKey("Length");
  dictionary.DeleteKey("length");
  dictionary.AddInteger("Length", int32_t(length));
}

}  // namespace

TPdfStream::TPdfStream() : TPdfBaseObject(otStream) {
  SetDictionary(std::make_unique<TPdfDictionary>());
}

TPdfStream::~TPdfStream() {
  std::vector<std::unique_ptr<TPdfBaseObject>> dictionary;
  dictionary.push_back(std::move(dictionary_));
  FreeWithoutRecursion(dictionary);
}

void TPdfStream::SetDictionary(std::unique_ptr<TPdfDictionary> dictionary) {
  KV_ASSERT(dictionary != nullptr);
  SetParentOf(*dictionary, this);
  dictionary_ = std::move(dictionary);
}

TMemoryStream& TPdfStream::PdfStream() {
  std::lock_guard guard(lock_);
  return rawData_;
}

void TPdfStream::DecryptStream() {
  if (!securityHandler_) return;
  securityHandler_->DecryptStream(rawData_, ObjectID(), GenerationID(), "");
  securityHandler_ = nullptr;
}

void TPdfStream::EncodeStream() {
  if (!decoded_) return;
  rawData_.Clear();
  rawData_.WriteBuffer(decodedData_.View());
  decodedData_.Clear();
  decoded_ = false;
}

void TPdfStream::EncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                               const std::string& cryptFilterName) {
  DecryptStream();
  EncodeStream();
  securityHandler_ = handler;
  if (handler) handler->EncryptStream(rawData_, objectId, generationId, cryptFilterName);
}

std::unique_ptr<TPdfBaseObject> TPdfStream::DoGetClassInstance() const {
  return std::make_unique<TPdfStream>();
}

void TPdfStream::DoAssign(const TPdfBaseObject& source) {
  if (&source == this) return;
  const auto& stream = static_cast<const TPdfStream&>(source);
  std::lock_guard guard(stream.lock_);
  decoded_ = stream.decoded_;
  rawData_.Clear();
  decodedData_.Clear();
  if (decoded_)
    decodedData_.WriteBuffer(stream.decodedData_.View());
  else
    rawData_.WriteBuffer(stream.rawData_.View());
  auto dictionary = std::make_unique<TPdfDictionary>();
  dictionary->Assign(*stream.dictionary_, true);
  SetDictionary(std::move(dictionary));
  securityHandler_ = stream.securityHandler_;
}

bool TPdfStream::DoIsEqual(const TPdfBaseObject& other) const {
  return CurrentContent() == static_cast<const TPdfStream&>(other).CurrentContent();
}

std::string TPdfStream::GetAsString() const {
  std::unique_ptr<TPdfDictionary> dictionary = dictionary_->Clone();
  SetLength(*dictionary, Length());
  const std::string text = dictionary->AsString();
  const auto& raw = rawData_.Bytes();
  return text + "stream\n" + std::string(raw.begin(), raw.end()) + "endstream\n";
}

void TPdfStream::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  std::lock_guard guard(lock_);
  EncryptStream(context.SecurityHandler, context.ObjectID, context.GenerationID, context.StreamFilterName);
  SetLength(*dictionary_, Length());
  dictionary_->SaveToStream(stream, context);
  stream.WriteString("\nstream\n");
  stream.WriteBuffer(rawData_.View());
  stream.WriteString("\nendstream");
}

void TPdfStream::DoReleaseChildren(std::vector<std::unique_ptr<TPdfBaseObject>>& into) {
  ReleaseChildrenOf(*dictionary_, into);
}
