/*
 * Checks the ciphers, digests, random bytes and remainder helper of the PDF security code against
 * values made by other tools. Fixed inputs become bytes through Hex and Bytes, run through a
 * primitive, and are compared with a known answer. RC4 is also run on split input and AES is also
 * decrypted, so that an error in either way of working shows. The tests share constants only, but
 * the random test swaps the process-wide source for a while and relies on its scope to put it
 * back.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "PDF/Security/SecurityTestSupport.h"

namespace {

// Vectors made once with `openssl enc` (RC4 through its legacy provider) over these 32 bytes.
const std::string kPlain = "Sixteen byte blkand another one!";
const char kKey16[] = "000102030405060708090a0b0c0d0e0f";
const char kKey32[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kIv[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// RC4 works in place and has no padding, so one Rc4Apply call turns the plain bytes of data into
// cipher text of the same length.
TEST(PdfCrypto, Rc4MatchesOpenSsl) {
  struct TCase {
    const char* key;
    const char* cipher;
  } const cases[] = {
      {"0102030405", "e1501b719558ae07aeba262f2a7374c308ecf06f7992eda1e1a1718415636c38"},
      {kKey16, "baf5388d228777ec64a2e3a32ebf4624b21fe57f93d92d9ae7fbd7f996598623"},
  };
  for (const TCase& c : cases) {
    auto data = Bytes(kPlain);
    Rc4Apply(Hex(c.key), data);
    EXPECT_EQ(ToHex(data), c.cipher) << c.key;
    // The key stream continues across calls of one TRc4, as if applied at once.
    auto split = Bytes(kPlain);
    TRc4 rc4(Hex(c.key));
    // Five bytes, then the remaining 27: a key stream that restarted at the second call would get
    // the first five right and the rest wrong.
    rc4.Apply(std::span(split).first(5));
    rc4.Apply(std::span(split).subspan(5));
    EXPECT_EQ(split, data);
  }
  EXPECT_THROW(TRc4(std::span<const uint8_t>()), EAssertionFailed);
}

TEST(PdfCrypto, AesMatchesOpenSslAndRoundTrips) {
  const auto iv = Hex(kIv);
  const std::span<const uint8_t, 16> iv16(iv.data(), 16);
  const auto plain = Bytes(kPlain);
  // Both directions are computed while the table is built; the loop only compares. No padding is
  // added: 32 bytes in give 32 bytes out.
  struct TCase {
    const char* name;
    std::vector<uint8_t> cipher;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> back;
  } const cases[] = {
      {"AES-128-CBC", AesCbcEncrypt(Hex(kKey16), iv16, plain),
       Hex("3374cb4f15e857165fe8600581acfa35ba8d6cad2127ab631467dbfd60404826"),
       AesCbcDecrypt(Hex(kKey16), iv16,
                     Hex("3374cb4f15e857165fe8600581acfa35ba8d6cad2127ab631467dbfd60404826"))},
      {"AES-256-CBC", AesCbcEncrypt(Hex(kKey32), iv16, plain),
       Hex("619f13fc6e97e9ad8f6ee93f5d7c35197f5a0b3c1dd120e06ae00e04469dc681"),
       AesCbcDecrypt(Hex(kKey32), iv16,
                     Hex("619f13fc6e97e9ad8f6ee93f5d7c35197f5a0b3c1dd120e06ae00e04469dc681"))},
      {"AES-256-ECB", AesEcbEncrypt(Hex(kKey32), plain),
       Hex("ba45b4e252a7a2a5d54417384ad2204935be37d8e129854bb87a000bc9bc6e76"),
       AesEcbDecrypt(Hex(kKey32), Hex("ba45b4e252a7a2a5d54417384ad2204935be37d8e129854bb87a000bc9bc6e76"))},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.cipher, c.expected) << c.name;
    EXPECT_EQ(c.back, plain) << c.name;
  }
}

TEST(PdfCrypto, AesIgnoresAPartialBlockAndRefusesOddKeys) {
  const auto iv = Hex(kIv);
  const std::span<const uint8_t, 16> iv16(iv.data(), 16);
  auto cipher = Hex("3374cb4f15e857165fe8600581acfa35ba8d6cad2127ab631467dbfd60404826");
  cipher.resize(31);  // the second block cut short
  // Of 31 bytes one whole block of 16 is decrypted and 15 bytes are dropped; the 15 bytes below
  // hold no whole block, so the result is empty.
  EXPECT_EQ(AesCbcDecrypt(Hex(kKey16), iv16, cipher), Bytes(kPlain.substr(0, 16)));
  EXPECT_TRUE(AesCbcDecrypt(Hex(kKey16), iv16, std::span(cipher).first(15)).empty());
  EXPECT_THROW(AesCbcEncrypt(Hex("0011223344"), iv16, Bytes(kPlain)), EAssertionFailed);
}

TEST(PdfCrypto, DigestsMatchOpenSsl) {
  EXPECT_EQ(ToHex(Md5Digest(Bytes(kPlain))), "7b826b3b6a9db2d9e9ed36892c3e2b10");
  EXPECT_EQ(
      ToHex(Sha384Digest(Bytes(kPlain))),
      "6c31e0726415a1aeb6653ac28ea47dbe0e7a7c0704fa1335cd4650bd7eb5e3ef202e2a2a49973706692d0e967f8fef5b");
  EXPECT_EQ(ToHex(Sha256Digest({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha512Digest({}).size(), 64u);
}

// MD5 appends a marker byte and an eight-byte length: 55 + 1 + 8 fills a block of 64 exactly,
// while 56 spills into another. 119 is 64 + 55, the same edge after a full block.
TEST(PdfCrypto, Md5AroundTheBlockAndPaddingEdges) {
  // Made with Python's hashlib over the bytes (7 n + 3) mod 256: the length field needs a block of its
  // own from 56 bytes of rest on.
  const std::pair<size_t, const char*> cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e"},   {55, "52c0e574e1198de5fe3f8f11440dcb1b"},
      {56, "46c9907fc908ee68b1e7b8e71286a518"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {1000, "10046f077f2082ac19676b8079f1cb1a"}};
  for (const auto& [length, digest] : cases) {
    std::vector<uint8_t> data(length);
    for (size_t n = 0; n < length; ++n)
      data[n] = uint8_t(n * 7 + 3);
    EXPECT_EQ(ToHex(Md5Digest(data)), digest) << length << " bytes";
  }
}

TEST(PdfCrypto, RandomBytesComeFromTheInjectedSource) {
  const auto a = RandomBytes(32);
  const auto b = RandomBytes(32);
  EXPECT_NE(a, b);  // the kernel's generator, never a fixed pattern
  {
    TScopedCountingRandom counting;
    // The count runs on between calls: 4 bytes take 0 to 3, the next 2 take 4 and 5. After the
    // scope the old source is back, where the counter would have gone on with 06070809.
    EXPECT_EQ(ToHex(RandomBytes(4)), "00010203");
    EXPECT_EQ(ToHex(RandomBytes(2)), "0405");
  }
  EXPECT_NE(ToHex(RandomBytes(4)), "06070809");
}

// 256 leaves 1 modulo 3, so a number has the same remainder as the sum of its bytes: 2^128 + 1 has
// two bytes of 1 and gives 2.
TEST(PdfCrypto, BigEndianModThree) {
  // 0x0100 = 256 -> 1; 0xFFFF = 65535 -> 0; sixteen 0xFF bytes = 2^128 - 1 -> 0; 2^128 + 1 -> 2.
  EXPECT_EQ(BigEndianMod3(Hex("0100")), 1);
  EXPECT_EQ(BigEndianMod3(Hex("ffff")), 0);
  EXPECT_EQ(BigEndianMod3(std::vector<uint8_t>(16, 0xFF)), 0);
  EXPECT_EQ(BigEndianMod3(Hex("0100000000000000000000000000000001")), 2);
  EXPECT_EQ(BigEndianMod3(Hex("05")), 2);
}

}  // namespace
