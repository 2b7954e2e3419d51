// libFuzzer entry point for the PDF tokenizer.
//
// The input is read object by object over an in-memory stream and again over a stream that is read in
// blocks, with a resolver that loads indirect objects through the same tokenizer (so /Length references,
// loops of them included, are followed) and a security handler that changes every string it decrypts.
// The indirect-object levels run as well. The tokenizer must never crash, hang or read out of bounds;
// raising the library's own errors is fine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/Parser/PdfTokenizer.h"

namespace {

// Bytes that the tokenizer cannot see as an in-memory stream, so that it reads them in blocks.
class TSpanStream : public TStream {
 public:
  TSpanStream(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
    if (n > 0) std::memcpy(buffer, data_ + position_, size_t(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : size_;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  int64_t GetSize() override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

class TReversingHandler : public IPdfSecurityHandler {
 public:
  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override {
    return std::string(bytes.rbegin(), bytes.rend());
  }
  void EncryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
  void DecryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
};

// Loads "N G obj" by searching for it with the tokenizer under test, as an object table would.
class TSearchingResolver : public IPdfObjectResolver {
 public:
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext context,
                                      TObject*) override {
    if (!tokenizer || kept.size() > 256) return {};
    tokenizer->Stream()->SetPosition(0);
    bool valid = false;
    auto object = tokenizer->LoadCurrentIndirectObject(reference.ObjectID(), reference.GenerationID(), valid,
                                                       context, nullptr);
    if (!object) return {};
    kept.push_back(std::move(object));
    return TPdfObjectHandle::Borrow(kept.back().get());
  }
  TPdfTokenizer* tokenizer = nullptr;
  std::vector<std::unique_ptr<TPdfBaseObject>> kept;
};

void ReadAll(TStream& stream, bool encrypted) {
  TSearchingResolver resolver;
  TReversingHandler handler;
  TPdfTokenizer tokenizer(&stream, encrypted ? &handler : nullptr, nullptr, nullptr, &resolver);
  resolver.tokenizer = &tokenizer;
  tokenizer.OnObjectDamaged = [](TObject*, bool) {};
  try {
    int64_t last = -1;
    while (stream.Position() < stream.GetSize() && stream.Position() > last) {
      last = stream.Position();
      tokenizer.LoadCurrentObject(1, 0, lcNormal, nullptr);
    }
  } catch (const Exception&) {
  }
  try {
    stream.SetPosition(0);
    int32_t number = 0, generation = 0;
    int64_t position = 0;
    for (int i = 0; i < 64 && tokenizer.FindNextIndirectObject(number, generation, position); ++i) {
    }
  } catch (const Exception&) {
  }
  try {
    stream.SetPosition(0);
    bool valid = false;
    tokenizer.LoadCurrentIndirectObject(1, 0, valid, lcSignatureDict, nullptr);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream memory(std::string_view(reinterpret_cast<const char*>(data), size));
  ReadAll(memory, false);
  TSpanStream blocks(data, size);
  ReadAll(blocks, true);
  return 0;
}
