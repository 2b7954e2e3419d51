#include "Libraries/PDF/Security/PdfCrypto.h"

#include <memory>
#include <mutex>
#include <utility>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Common/Exceptions.h"

namespace {

TBytes Digest(const EVP_MD* md, std::span<const uint8_t> data) {
  TBytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
    throw Exception("Hashfunktion nicht verfügbar");
  out.resize(length);
  return out;
}

struct TCipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER* AesCipher(size_t keyLength, bool cbc) {
  KV_ASSERT_MSG(keyLength == 16 || keyLength == 32, "AES key must have 16 or 32 bytes");
  if (keyLength == 16) return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

// One pass of AES over the whole blocks of data, without padding.
TBytes AesRun(bool encrypt, bool cbc, std::span<const uint8_t> key, const uint8_t* iv,
              std::span<const uint8_t> data) {
  const EVP_CIPHER* cipher = AesCipher(key.size(), cbc);
  const size_t length = data.size() - data.size() % 16;
  TBytes out(length);
  if (length == 0) return out;
  std::unique_ptr<EVP_CIPHER_CTX, TCipherContextFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  const bool ok = context &&
                  EVP_CipherInit_ex2(context.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                  EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), int(length)) == 1 &&
                  EVP_CipherFinal_ex(context.get(), out.data() + written, &last) == 1;
  if (!ok || size_t(written + last) != length) throw Exception("AES-Verschlüsselung fehlgeschlagen");
  return out;
}

std::mutex& RandomSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

TRandomBytesSource& RandomSourceSlot() {
  static TRandomBytesSource source;
  return source;
}

}  // namespace

TBytes Md5Digest(std::span<const uint8_t> data) {
  return Digest(EVP_md5(), data);
}
TBytes Sha256Digest(std::span<const uint8_t> data) {
  return Digest(EVP_sha256(), data);
}
TBytes Sha384Digest(std::span<const uint8_t> data) {
  return Digest(EVP_sha384(), data);
}
TBytes Sha512Digest(std::span<const uint8_t> data) {
  return Digest(EVP_sha512(), data);
}

TRc4::TRc4(std::span<const uint8_t> key) {
  KV_ASSERT_MSG(!key.empty() && key.size() <= 256, "RC4 key must have 1 to 256 bytes");
  for (int n = 0; n < 256; ++n)
    state_[n] = uint8_t(n);
  uint8_t j = 0;
  for (size_t n = 0; n < 256; ++n) {
    j = uint8_t(j + state_[n] + key[n % key.size()]);
    std::swap(state_[n], state_[j]);
  }
}

void TRc4::Apply(std::span<uint8_t> data) {
  uint8_t i = i_;
  uint8_t j = j_;
  for (uint8_t& byte : data) {
    i = uint8_t(i + 1);
    j = uint8_t(j + state_[i]);
    std::swap(state_[i], state_[j]);
    byte ^= state_[uint8_t(state_[i] + state_[j])];
  }
  i_ = i;
  j_ = j;
}

void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  TRc4(key).Apply(data);
}

TBytes AesCbcEncrypt(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv,
                     std::span<const uint8_t> data) {
  return AesRun(true, true, key, iv.data(), data);
}

TBytes AesCbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv,
                     std::span<const uint8_t> data) {
  return AesRun(false, true, key, iv.data(), data);
}

TBytes AesEcbEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return AesRun(true, false, key, nullptr, data);
}

TBytes AesEcbDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return AesRun(false, false, key, nullptr, data);
}

TRandomBytesSource SetRandomBytesSource(TRandomBytesSource source) {
  std::lock_guard lock(RandomSourceMutex());
  return std::exchange(RandomSourceSlot(), std::move(source));
}

TBytes RandomBytes(size_t count) {
  TBytes out(count);
  if (count == 0) return out;
  TRandomBytesSource source;
  {
    std::lock_guard lock(RandomSourceMutex());
    source = RandomSourceSlot();
  }
  if (source) {
    source(out);
    return out;
  }
  // Salts, IVs and keys must be unpredictable; a generator that cannot seed itself is an error, never
  // a reason to fall back to something weaker.
  if (RAND_bytes(out.data(), int(count)) != 1) throw Exception("Zufallszahlengenerator nicht verfügbar");
  return out;
}

int BigEndianMod3(std::span<const uint8_t> bytes) {
  // 256 leaves the remainder 1 when divided by 3, so every byte counts with weight 1.
  unsigned remainder = 0;
  for (uint8_t byte : bytes)
    remainder = (remainder + byte) % 3;
  return int(remainder);
}
