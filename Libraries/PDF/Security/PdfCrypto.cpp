/*
 * Hashes, enciphers and draws random bytes for the encryption of PDF files. The SHA-2 functions go
 * through Digest and the AES functions through AesRun; both get their function pointers from
 * CryptoLibrary, which binds libcrypto once per process and raises the caller's message when that
 * failed. MD5 and RC4 are computed right here without that table. RandomBytes copies the installed
 * source under a mutex and runs the copy unlocked, or reads the kernel's generator when none is
 * installed.
 */
#include "Libraries/PDF/Security/PdfCrypto.h"

#include <sys/random.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/evp.h>

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"

namespace {

// libcrypto, bound on the first SHA-2 digest or AES pass: linked, it cost every run about 1.5 MB of
// mappings, while only encrypted documents need it.
struct TCryptoApi {
  // decltype takes only the signature from the OpenSSL header and does not evaluate the name, so
  // no link dependency arises. A new member also needs its BindSymbol call in CryptoLibrary;
  // without one it stays null.
  decltype(&::EVP_Digest) Digest = nullptr;
  decltype(&::EVP_sha256) Sha256 = nullptr;
  decltype(&::EVP_sha384) Sha384 = nullptr;
  decltype(&::EVP_sha512) Sha512 = nullptr;
  decltype(&::EVP_aes_128_cbc) Aes128Cbc = nullptr;
  decltype(&::EVP_aes_128_ecb) Aes128Ecb = nullptr;
  decltype(&::EVP_aes_256_cbc) Aes256Cbc = nullptr;
  decltype(&::EVP_aes_256_ecb) Aes256Ecb = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) ContextNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) ContextFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) SetPadding = nullptr;
  decltype(&::EVP_CipherInit_ex2) CipherInit = nullptr;
  decltype(&::EVP_CipherUpdate) CipherUpdate = nullptr;
  decltype(&::EVP_CipherFinal_ex) CipherFinal = nullptr;
  std::string LoadError;
};

// The bound library; raises failure (with the loader's reason) when it cannot be used.
const TCryptoApi& CryptoLibrary(const char* failure) {
  // The static is initialised once, thread-safely, and keeps a failed binding as well: later calls
  // then raise again without another attempt.
  static const TCryptoApi api =
      BindLibraryOnFirstUse<TCryptoApi>("libcrypto.so.3", "cryptography", [](void* library, TCryptoApi& t) {
        return BindSymbol(library, "EVP_Digest", t.Digest) && BindSymbol(library, "EVP_sha256", t.Sha256) &&
               BindSymbol(library, "EVP_sha384", t.Sha384) && BindSymbol(library, "EVP_sha512", t.Sha512) &&
               BindSymbol(library, "EVP_aes_128_cbc", t.Aes128Cbc) &&
               BindSymbol(library, "EVP_aes_128_ecb", t.Aes128Ecb) &&
               BindSymbol(library, "EVP_aes_256_cbc", t.Aes256Cbc) &&
               BindSymbol(library, "EVP_aes_256_ecb", t.Aes256Ecb) &&
               BindSymbol(library, "EVP_CIPHER_CTX_new", t.ContextNew) &&
               BindSymbol(library, "EVP_CIPHER_CTX_free", t.ContextFree) &&
               BindSymbol(library, "EVP_CIPHER_CTX_set_padding", t.SetPadding) &&
               BindSymbol(library, "EVP_CipherInit_ex2", t.CipherInit) &&
               BindSymbol(library, "EVP_CipherUpdate", t.CipherUpdate) &&
               BindSymbol(library, "EVP_CipherFinal_ex", t.CipherFinal);
      });
  if (!api.LoadError.empty()) throw Exception(std::string(failure) + " (" + api.LoadError + ")");
  return api;
}

using TDigestMethod = decltype(&::EVP_sha256);

// md is a pointer to a member, so a caller can name the hash before the library is bound; it is
// resolved only after CryptoLibrary has returned.
TBytes Digest(TDigestMethod TCryptoApi::*md, std::span<const uint8_t> data) {
  const char* failure = "Hashfunktion nicht verfügbar";
  const TCryptoApi& crypto = CryptoLibrary(failure);
  TBytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (crypto.Digest(data.data(), data.size(), out.data(), &length, (crypto.*md)(), nullptr) != 1)
    throw Exception(failure);
  out.resize(length);
  return out;
}

// One pass of AES over the whole blocks of data, without padding.
TBytes AesRun(bool encrypt, bool cbc, std::span<const uint8_t> key, const uint8_t* iv,
              std::span<const uint8_t> data) {
  KV_ASSERT_MSG(key.size() == 16 || key.size() == 32, "AES key must have 16 or 32 bytes");
  const size_t length = data.size() - data.size() % 16;
  TBytes out(length);
  // Leaves before CryptoLibrary, so input shorter than one block does not load libcrypto.
  if (length == 0) return out;
  const char* failure = "AES-Verschlüsselung fehlgeschlagen";
  const TCryptoApi& crypto = CryptoLibrary(failure);
  const EVP_CIPHER* cipher = key.size() == 16 ? (cbc ? crypto.Aes128Cbc() : crypto.Aes128Ecb())
                                              : (cbc ? crypto.Aes256Cbc() : crypto.Aes256Ecb());
  // Frees the context on the exception path too; a null context is caught by the first test of ok.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(crypto.ContextFree)> context(crypto.ContextNew(),
                                                                        crypto.ContextFree);
  int written = 0;
  int last = 0;
  // Padding is switched off after CipherInit has set the cipher and before any data goes in. Left
  // on, encryption would append a block for which out has no room, and decryption would check and
  // strip the final block as padding.
  const bool ok = context &&
                  crypto.CipherInit(context.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                  crypto.SetPadding(context.get(), 0) == 1 &&
                  crypto.CipherUpdate(context.get(), out.data(), &written, data.data(), int(length)) == 1 &&
                  crypto.CipherFinal(context.get(), out.data() + written, &last) == 1;
  if (!ok || size_t(written + last) != length) throw Exception(failure);
  return out;
}

// MD5 (RFC 1321). Every document written gets an identifier made with it, so it is written here: a
// join that encrypts nothing never starts libcrypto, whose initialisation costs megabytes of memory.
const std::array<uint32_t, 64> kMd5Sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Four shifts per round, repeated within it: step 17 lies in round 1 and takes entry 1 * 4 + 1, a
// shift by 9.
const std::array<int, 16> kMd5Shifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

void Md5Block(std::array<uint32_t, 4>& state, const uint8_t* block) {
  // Little-endian words put together byte by byte, independent of the host's byte order and
  // alignment.
  uint32_t words[16];
  for (int n = 0; n < 16; ++n)
    words[n] = uint32_t(block[4 * n]) | uint32_t(block[4 * n + 1]) << 8 | uint32_t(block[4 * n + 2]) << 16 |
               uint32_t(block[4 * n + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int n = 0; n < 64; ++n) {
    uint32_t f;
    int word;
    const int round = n / 16;
    if (round == 0) {
      f = (b & c) | (~b & d);
      word = n;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      // Rounds visit the 16 words in different orders; here steps 16, 17 and 18 read words 1, 6
      // and 11.
      word = (5 * n + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      word = (3 * n + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      word = (7 * n) % 16;
    }
    // Needs the old a and b, so it is computed before the four values move on; the sums wrap
    // modulo 2^32, as MD5 requires.
    const uint32_t next = b + std::rotl(a + f + kMd5Sines[n] + words[word], kMd5Shifts[round * 4 + n % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

std::mutex& RandomSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

// To be used only with RandomSourceMutex held. A function-local static exists as soon as it is
// asked for, even from another file's static initialiser.
TRandomBytesSource& RandomSourceSlot() {
  static TRandomBytesSource source;
  return source;
}

}  // namespace

TBytes Md5Digest(std::span<const uint8_t> data) {
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t done = 0;
  for (; data.size() - done >= 64; done += 64)
    Md5Block(state, data.data() + done);
  // The rest, the bit 1, zeros up to 56 bytes of the last block and the length in bits.
  uint8_t tail[128] = {};
  const size_t rest = data.size() - done;
  // An empty span may carry a null pointer, which memcpy must not get.
  if (rest) std::memcpy(tail, data.data() + done, rest);
  tail[rest] = 0x80;
  // The marker byte and the 8-byte length must both fit: with 55 bytes left they end exactly at
  // 64, with 56 a second block is needed.
  const size_t tailLength = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Low byte first: 3 bytes of data are 24 bits, so byte 56 of the block becomes 24 and the seven
  // after it stay 0.
  for (int n = 0; n < 8; ++n)
    tail[tailLength - 8 + n] = uint8_t(bits >> (8 * n));
  for (size_t at = 0; at < tailLength; at += 64)
    Md5Block(state, tail + at);
  TBytes out(16);
  for (int n = 0; n < 16; ++n)
    out[n] = uint8_t(state[n / 4] >> (8 * (n % 4)));
  return out;
}
TBytes Sha256Digest(std::span<const uint8_t> data) {
  return Digest(&TCryptoApi::Sha256, data);
}
TBytes Sha384Digest(std::span<const uint8_t> data) {
  return Digest(&TCryptoApi::Sha384, data);
}
TBytes Sha512Digest(std::span<const uint8_t> data) {
  return Digest(&TCryptoApi::Sha512, data);
}

TRc4::TRc4(std::span<const uint8_t> key) {
  KV_ASSERT_MSG(!key.empty() && key.size() <= 256, "RC4 key must have 1 to 256 bytes");
  for (int n = 0; n < 256; ++n)
    state_[n] = uint8_t(n);
  // The key schedule shuffles the identity permutation and repeats a short key through n %
  // key.size(), which would divide by zero for an empty key. j wraps at 256 by its type.
  uint8_t j = 0;
  for (size_t n = 0; n < 256; ++n) {
    j = uint8_t(j + state_[n] + key[n % key.size()]);
    std::swap(state_[n], state_[j]);
  }
}

// Carries i_ and j_ over to the next call, so two calls of 10 bytes give the same as one of 20.
// Encrypting and decrypting are the same operation.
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

// Starts the key stream anew each time, so a second call with the same key restores the data.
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
  // Salts, IVs and keys must be unpredictable: they come from the kernel's generator, which blocks only
  // until it is seeded at boot. A generator that cannot deliver is an error, never a reason to fall back
  // to something weaker.
  for (size_t done = 0; done < count;) {
    // May deliver fewer bytes than asked, hence the loop; a call interrupted by a signal is simply
    // repeated.
    const ssize_t got = ::getrandom(out.data() + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 counts as a failure too, or the loop could spin without progress.
    if (got <= 0) throw Exception("Zufallszahlengenerator nicht verfügbar");
    done += size_t(got);
  }
  return out;
}

int BigEndianMod3(std::span<const uint8_t> bytes) {
  // 256 leaves the remainder 1 when divided by 3, so every byte counts with weight 1.
  unsigned remainder = 0;
  // Reducing at every step keeps the sum small for any length. The bytes {1, 2} stand for 258: the
  // remainder goes to 1, then to 3 % 3 = 0, and 258 is divisible by 3. No bytes give 0.
  for (uint8_t byte : bytes)
    remainder = (remainder + byte) % 3;
  return int(remainder);
}
