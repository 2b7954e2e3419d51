// The cryptographic primitives of the security handlers: digests, RC4, AES without padding, random
// bytes and the remainder modulo 3 of a big-endian number.
//
// SHA-2 digests and AES come from libcrypto, random bytes from the kernel. RC4 is written here:
// libcrypto keeps it in its legacy provider, which a system need not load, and a document must open
// whatever the system's provider configuration is. MD5 is written here too: every document written
// gets an identifier made with it, and a run that encrypts nothing should not start libcrypto.
//
// Every function is a plain function on whole buffers; nothing keeps state between calls except the
// process-wide random source, which tests replace to get deterministic salts, IVs and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

using TBytes = std::vector<uint8_t>;

TBytes Md5Digest(std::span<const uint8_t> data);
TBytes Sha256Digest(std::span<const uint8_t> data);
TBytes Sha384Digest(std::span<const uint8_t> data);
TBytes Sha512Digest(std::span<const uint8_t> data);

// The RC4 key stream. A key has 1 to 256 bytes; anything else is an assertion failure.
class TRc4 {
 public:
  explicit TRc4(std::span<const uint8_t> key);
  // XORs the next key-stream bytes over data, in place.
  void Apply(std::span<uint8_t> data);

 private:
  uint8_t state_[256];
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

// RC4 with a fresh key schedule over data, in place.
void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

// AES with a 16-byte (AES-128) or 32-byte (AES-256) key, no padding; any other key length is an
// assertion failure. Only whole 16-byte blocks are processed: trailing bytes of a partial block are
// left out of the result, so the result never covers more than the input.
TBytes AesCbcEncrypt(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv,
                     std::span<const uint8_t> data);
TBytes AesCbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv,
                     std::span<const uint8_t> data);
TBytes AesEcbEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> data);
TBytes AesEcbDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Fills a buffer with random bytes; raises when the source cannot deliver. The source is copied for
// each call (so that it runs without a lock held): a stateful source keeps its state behind a pointer.
using TRandomBytesSource = std::function<void(std::span<uint8_t> out)>;

// Replaces the process-wide source of RandomBytes and returns the one in force before; an empty source
// restores the kernel's cryptographic generator. Meant for tests, which need repeatable output.
TRandomBytesSource SetRandomBytesSource(TRandomBytesSource source);
TBytes RandomBytes(size_t count);

// The remainder of the big-endian number in bytes divided by 3.
int BigEndianMod3(std::span<const uint8_t> bytes);
