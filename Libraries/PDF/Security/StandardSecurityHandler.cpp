/*
 * Encrypts and decrypts strings and streams with RC4 or AES, and derives and checks the passwords
 * and keys of revisions 2 to 6. Reading fills the entry fields from the Encrypt dictionary; a
 * password check then recomputes /U or /O and, on a match, leaves the file key in
 * keyGenerationValue_, from which the string and stream operations work. Writing runs the same
 * derivations forwards from the security parameters and saves the resulting entries. The file ID,
 * /O, /P, the key length and the metadata flag must be in place before a key of revisions 2 to 4
 * is derived.
 */
#include "Libraries/PDF/Security/StandardSecurityHandler.h"

#include <algorithm>
#include <cstring>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Security/PdfCrypto.h"

const uint8_t kPasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                      0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                      0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Added to the hash input of an object key for AES but not for RC4, so one object gets different
// keys under the two algorithms.
constexpr uint8_t kAesSalt[4] = {0x73, 0x41, 0x6C, 0x54};
// The IV for wrapping the 32-byte file key in /UE and /OE. The wrapping key comes from a salted
// hash, and 32 bytes are two whole blocks, so no padding is involved.
constexpr uint8_t kZeroIv[16] = {};
// Revisions 5 and up cut the UTF-8 password at this length; the older ones stop at
// kMaxPasswordBytes, the size of the padded block.
constexpr size_t kMaxPasswordBytesV5 = 127;
constexpr size_t kMaxPasswordBytes = 32;
constexpr uint32_t kAllPermissions = 0xFFFFFFFF;

void Append(TBytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes the count lowest bytes, lowest first, and drops the rest: 0x012345 with count 3 gives 45
// 23 01.
void AppendLittleEndian(TBytes& out, uint32_t value, int count) {
  for (int n = 0; n < count; ++n)
    out.push_back(uint8_t(value >> (8 * n)));
}

// The result is a view into the text, so the text must outlive it.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string AsString(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// At most count leading bytes.
std::span<const uint8_t> Head(std::span<const uint8_t> bytes, size_t count) {
  return bytes.first(std::min(count, bytes.size()));
}

// The sizes are compared first because std::equal reads as many elements from b as a has.
bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// RC4 with the key, then with the key's bytes XORed with each of the values, in that order.
void Rc4Passes(std::span<const uint8_t> key, std::span<uint8_t> data, int firstXor, int lastXor) {
  TBytes passKey(key.begin(), key.end());
  const int step = firstXor <= lastXor ? 1 : -1;
  for (int value = firstXor;; value += step) {
    for (size_t n = 0; n < key.size(); ++n)
      passKey[n] = uint8_t(key[n] ^ value);
    Rc4Apply(passKey, data);
    if (value == lastXor) break;
  }
}

// IV and CBC ciphertext of whole blocks, decrypted. Data past the last whole block cannot be
// decrypted; wholeBlocks tells whether there was any.
TBytes AesDecryptPayload(std::span<const uint8_t> key, std::span<const uint8_t> data, bool& wholeBlocks) {
  const auto iv = data.first<16>();
  const auto body = data.subspan(16);
  wholeBlocks = body.size() % 16 == 0;
  return AesCbcDecrypt(key, iv, body);
}

// Pads to whole blocks with k bytes of value k and puts a random IV in front of the ciphertext.
TBytes AesEncryptPayload(std::span<const uint8_t> key, std::span<const uint8_t> plain) {
  TBytes padded(plain.begin(), plain.end());
  const size_t k = 16 - plain.size() % 16;
  padded.insert(padded.end(), k, uint8_t(k));
  TBytes out = RandomBytes(16);
  // The ciphertext is complete before Append grows the buffer, so the IV view into out is still
  // valid while it is used.
  Append(out, AesCbcEncrypt(key, std::span<const uint8_t, 16>(out.data(), 16), padded));
  return out;
}

// Password bytes as text, byte by byte: in PDFDocEncoding (a byte it leaves undefined as the Latin-1
// character of its code), or in Latin-1.
std::string PasswordBytesAsCharacters(std::span<const uint8_t> bytes, bool pdfDoc) {
  std::string out;
  for (uint8_t byte : bytes) {
    const char32_t ch = pdfDoc ? PdfDocEncodingToChar(byte) : byte;
    AppendUtf8(out, ch == 0xFFFD ? char32_t(byte) : ch);
  }
  return out;
}

// The password in a padded 32-byte block: the bytes before the padding string begins.
std::span<const uint8_t> StripPadding(std::span<const uint8_t> padded) {
  for (size_t length = 0; length <= padded.size(); ++length) {
    const auto rest = padded.subspan(length);
    if (rest.size() <= 32 && std::equal(rest.begin(), rest.end(), kPasswordPadding))
      return padded.first(length);
  }
  return padded;
}

[[noreturn]] void RaiseUnsupportedRevision(int32_t version, int32_t revision) {
  throw Exception("Verschlüsselungsmethode nicht unterstützt (Version " + std::to_string(version) +
                  "; Revision: " + std::to_string(revision) + ")");
}

}  // namespace

// The empty name for emNoEncryption and emDocCompatible also tells PasswordMethodError that there
// is no method to check against.
const char* EncryptionMethodName(TEncryptionMethod method) {
  switch (method) {
    case emRC4_40:
      return "RC4 40 Bit";
    case emRC4_128:
      return "RC4 128 Bit";
    case emAES_128:
      return "AES 128 Bit";
    case emAES_256:
      return "AES 256 Bit";
    case emNoEncryption:
    case emDocCompatible:
      break;
  }
  return "";
}

// Returns an empty string when the passwords fit the method, else a message that quotes the first
// character PDFDocEncoding lacks. The user password is searched before the owner password.
// NextUtf8Char moves pos on, so start to pos spans exactly the bytes of the character.
std::string PasswordMethodError(std::string_view userPassword, std::string_view ownerPassword,
                                TEncryptionMethod method) {
  // AES 256 bit takes every character.
  if (method == emAES_256) return {};
  const char* name = EncryptionMethodName(method);
  if (*name == '\0') return {};
  for (const std::string_view password : {userPassword, ownerPassword})
    for (size_t pos = 0; pos < password.size();) {
      const size_t start = pos;
      uint8_t byte = 0;
      if (!CharToPdfDocEncoding(NextUtf8Char(password, pos), byte))
        return FormatMessageText(kPasswordNeedsAes256,
                                 {std::string(password.substr(start, pos - start)), name});
    }
  return {};
}

// The hash of revision 6, which repeats AES and SHA-2 to make guessing slow. userKey is empty for
// a user password and the 48 bytes of /U for an owner password; it enters both the first digest
// and each round.
std::vector<uint8_t> HardenedHash(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                  std::span<const uint8_t> userKey) {
  TBytes input(password.begin(), password.end());
  Append(input, salt);
  Append(input, userKey);
  TBytes k = Sha256Digest(input);
  TBytes k1;
  TBytes e;
  int round = 0;
  do {
    // k has 32, 48 or 64 bytes depending on the digest of the round before. Repeating the sequence
    // 64 times makes its length a multiple of 16 whatever the password length, so AES needs no
    // padding.
    TBytes sequence(password.begin(), password.end());
    Append(sequence, k);
    Append(sequence, userKey);
    k1.clear();
    k1.reserve(sequence.size() * 64);
    for (int n = 0; n < 64; ++n)
      Append(k1, sequence);
    // The first 16 bytes of k are the key and the next 16 the IV; the shortest digest has 32
    // bytes, so both are there.
    e = AesCbcEncrypt(std::span(k).first(16), std::span<const uint8_t, 16>(k.data() + 16, 16), k1);
    // The first 16 ciphertext bytes, taken as one big number modulo 3, choose the digest that
    // makes the next k.
    switch (BigEndianMod3(std::span(e).first(16))) {
      case 0:
        k = Sha256Digest(e);
        break;
      case 1:
        k = Sha384Digest(e);
        break;
      default:
        k = Sha512Digest(e);
        break;
    }
    // The count goes up before the test, so there are at least 64 rounds. After round 64 the loop
    // ends if the last byte of e is at most 32, after round 65 if it is at most 33, and so on. A
    // byte cannot exceed 255, so round 287 is the latest possible end.
    ++round;
  } while (round < 64 || int(e.back()) > round - 32);
  // The last digest may be longer than 32 bytes; only its beginning is the hash.
  k.resize(32);
  return k;
}

std::vector<uint8_t> NewFileID() {
  return RandomBytes(16);
}

// TPdfSecurityHandlerBase

std::vector<uint8_t> TPdfSecurityHandlerBase::ComputeObjectKey(int32_t objectId, int32_t generationId,
                                                               int32_t& keyLength,
                                                               TPdfCryptAlgorithm algorithm) {
  if (algorithm != cmRC4 && algorithm != cmAES) {
    keyLength = 0;
    return {};
  }
  TBytes input = keyGenerationValue_;
  // Three bytes of the object number and two of the generation number go into the hash; higher
  // bits have no effect on the key.
  AppendLittleEndian(input, uint32_t(objectId), 3);
  AppendLittleEndian(input, uint32_t(generationId), 2);
  if (algorithm == cmAES) Append(input, kAesSalt);
  TBytes key = Md5Digest(input);
  // The digest has 16 bytes; a longer key length read from a file must not reach past it.
  key.resize(size_t(std::clamp<int64_t>(int64_t(keyLength) + 5, 1, 16)));
  // Reports the real length back. A 5-byte file key gives 10 bytes, and a 16-byte one would give
  // 21 but is limited to 16. The AES branches need exactly 16, which takes a key length of at
  // least 11.
  keyLength = int32_t(key.size());
  return key;
}

// Empty when the file key has fewer than 32 bytes, which the callers take as "no AES-256 key".
std::span<const uint8_t> TPdfSecurityHandlerBase::Aes256Key() const {
  if (keyGenerationValue_.size() < 32) return {};
  return std::span(keyGenerationValue_).first(32);
}

// Decrypts in place. Without a usable key the data stays as it is, except that AES data too short
// to hold more than an IV becomes empty.
void TPdfSecurityHandlerBase::DoDecryptStream(TMemoryStream& data, int32_t objectId,
                                              const std::string& cryptFilterName, int32_t generationId) {
  TBytes& bytes = data.Bytes();
  if (bytes.empty()) return;
  TObjectKey key = GetStreamKey(objectId, generationId, cryptFilterName);
  // The pair -1, -1 stands for data that belongs to no object: the file key is used directly,
  // without the object and generation numbers mixed in. The algorithm still comes from the crypt
  // filter.
  if (objectId == -1 && generationId == -1) key.Key = keyGenerationValue_;
  std::span<const uint8_t> aesKey;
  switch (key.Algorithm) {
    case cmIdentity:
      return;
    case cmRC4:
      if (!key.Key.empty()) Rc4Apply(key.Key, bytes);
      return;
    case cmAES:
      aesKey = key.Key.size() == 16 ? std::span<const uint8_t>(key.Key) : std::span<const uint8_t>();
      break;
    case cmAESV3:
      aesKey = Aes256Key();
      break;
  }
  // An IV alone carries no content.
  if (bytes.size() <= 16) {
    data.Clear();
    return;
  }
  if (aesKey.empty()) return;
  bool wholeBlocks = false;
  TBytes plain = AesDecryptPayload(aesKey, bytes, wholeBlocks);
  if (!wholeBlocks) {
    // Cut-off data: the last block is missing, so there is no padding to remove.
    GetPdfPlatform().DebugPrint("AES stream of object %d is not a whole number of blocks", objectId);
  } else {
    // A last byte outside 1 to 16 is no padding count, so the data is kept whole instead of losing
    // real bytes. With 12 as the last byte of 32, 20 remain.
    const uint8_t k = plain.back();
    if (k >= 1 && k <= 16) plain.resize(plain.size() - k);
  }
  // plain replaces the buffer only now, since the ciphertext was still being read from it; the
  // position goes back to the start for the next reader.
  bytes = std::move(plain);
  data.SetPosition(0);
}

// Differs from the stream version where decryption fails: an AES string without a usable key, or
// with a last byte above 16, comes back empty, where a stream would keep its data.
std::string TPdfSecurityHandlerBase::DoDecryptString(std::string_view bytes, int32_t objectId,
                                                     int32_t generationId) {
  const TObjectKey key = GetStringKey(objectId, generationId);
  std::span<const uint8_t> aesKey;
  switch (key.Algorithm) {
    case cmIdentity:
      return std::string(bytes);
    case cmRC4: {
      std::string out(bytes);
      // Without a key the RC4 string is returned still encrypted.
      if (!key.Key.empty()) Rc4Apply(key.Key, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
      return out;
    }
    case cmAES:
      if (key.Key.size() != 16) return {};
      aesKey = key.Key;
      break;
    case cmAESV3:
      aesKey = Aes256Key();
      if (aesKey.empty()) return {};
      break;
  }
  if (bytes.size() <= 16) return {};
  bool wholeBlocks = false;
  TBytes plain = AesDecryptPayload(aesKey, AsBytes(bytes), wholeBlocks);
  // When the length is not a whole number of blocks, the end with the padding is missing and what
  // could be decrypted is returned uncut.
  if (wholeBlocks) {
    const uint8_t k = plain.back();
    if (k > 16) return {};
    plain.resize(plain.size() - k);
  }
  return AsString(plain);
}

// Encrypts in place. A missing or wrongly sized key throws, because going on would write plain
// text into a file that declares itself encrypted. Empty streams stay empty, which decryption
// accepts too.
void TPdfSecurityHandlerBase::DoEncryptStream(TMemoryStream& data, int32_t objectId,
                                              const std::string& cryptFilterName, int32_t generationId) {
  TBytes& bytes = data.Bytes();
  if (bytes.empty()) return;
  TObjectKey key = GetStreamKey(objectId, generationId, cryptFilterName);
  // The same key as decryption uses, so that what is written here reads back.
  if (objectId == -1 && generationId == -1 && key.Algorithm != cmIdentity) key.Key = keyGenerationValue_;
  switch (key.Algorithm) {
    case cmIdentity:
      return;
    case cmRC4:
      if (key.Key.empty()) throw Exception("Kein Schlüssel für die Verschlüsselung");
      Rc4Apply(key.Key, bytes);
      return;
    case cmAES:
      if (key.Key.size() != 16) throw Exception("Ungültiger Schlüssel für die AES-Verschlüsselung");
      bytes = AesEncryptPayload(key.Key, bytes);
      break;
    case cmAESV3:
      if (Aes256Key().empty()) throw Exception("Ungültiger Schlüssel für die AES-Verschlüsselung");
      bytes = AesEncryptPayload(Aes256Key(), bytes);
      break;
  }
  data.SetPosition(0);
}

// An empty string grows under AES to 32 bytes, the IV and one block of padding; DoDecryptString
// removes 16 padding bytes from that block and gives back the empty string.
std::string TPdfSecurityHandlerBase::DoEncryptString(std::string_view bytes, int32_t objectId,
                                                     int32_t generationId) {
  const TObjectKey key = GetStringKey(objectId, generationId);
  switch (key.Algorithm) {
    case cmIdentity:
      return std::string(bytes);
    case cmRC4: {
      if (key.Key.empty()) throw Exception("Kein Schlüssel für die Verschlüsselung");
      std::string out(bytes);
      Rc4Apply(key.Key, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
      return out;
    }
    case cmAES:
      // A string written empty in place of its value would lose it without a word.
      if (key.Key.size() != 16) throw Exception("Ungültiger Schlüssel für die AES-Verschlüsselung");
      return AsString(AesEncryptPayload(key.Key, AsBytes(bytes)));
    case cmAESV3:
      if (Aes256Key().empty()) throw Exception("Ungültiger Schlüssel für die AES-Verschlüsselung");
      return AsString(AesEncryptPayload(Aes256Key(), AsBytes(bytes)));
  }
  return std::string(bytes);
}

// TPdfStandardSecurityHandler

TPdfStandardSecurityHandler::TPdfStandardSecurityHandler() {
  filter_ = "Standard";
  handlertype_ = shtStandard;
}

std::vector<uint8_t> TPdfStandardSecurityHandler::PreparePassword(std::string_view password,
                                                                  int32_t revision) {
  if (revision >= 5) {
    // The cut counts bytes, not characters, so a long password may end in the middle of a UTF-8
    // sequence. Writing and checking both cut here and so agree.
    const auto bytes = Head(AsBytes(password), kMaxPasswordBytesV5);
    return {bytes.begin(), bytes.end()};
  }
  TBytes out;
  for (size_t pos = 0; pos < password.size() && out.size() < kMaxPasswordBytes;) {
    const char32_t ch = NextUtf8Char(password, pos);
    uint8_t byte = 0;
    if (CharToPdfDocEncoding(ch, byte)) {
      out.push_back(byte);
      continue;
    }
    // A character outside PDFDocEncoding contributes the low byte of each of its UTF-16 units:
    // U+0416 gives 0x16, and a character made of a surrogate pair gives two bytes. The limit is
    // tested per unit because such a pair can cross it.
    std::string utf8;
    AppendUtf8(utf8, ch);
    for (const char16_t unit : Utf8ToUtf16(utf8))
      if (out.size() < kMaxPasswordBytes) out.push_back(uint8_t(unit & 0xFF));
  }
  return out;
}

// For revisions 2 to 4 there may be a second reading of the password, made of the low bytes of its
// UTF-16 units, for files whose writer skipped PDFDocEncoding. The euro sign is 0xA0 in the first
// reading and 0xAC in the second. When both agree, as for plain ASCII, one candidate is enough and
// no check runs twice.
std::vector<std::vector<uint8_t>> TPdfStandardSecurityHandler::PasswordCandidates(std::string_view password,
                                                                                  int32_t revision) {
  std::vector<TBytes> candidates{PreparePassword(password, revision)};
  if (revision >= 5) return candidates;
  TBytes lowBytes;
  for (const char16_t unit : Utf8ToUtf16(password)) {
    if (lowBytes.size() == kMaxPasswordBytes) break;
    lowBytes.push_back(uint8_t(unit & 0xFF));
  }
  if (lowBytes != candidates.front()) candidates.push_back(std::move(lowBytes));
  return candidates;
}

// Turns password bytes back into text that can be reported as a setting. From revision 5 on the
// bytes should be UTF-8; if they are not, each byte becomes the Latin-1 character of its code, so
// the text stays valid UTF-8.
std::string TPdfStandardSecurityHandler::PasswordBytesToText(std::span<const uint8_t> bytes,
                                                             int32_t revision) {
  if (revision >= 5) {
    std::string text = AsString(bytes);
    return IsValidUtf8(text) ? text : PasswordBytesAsCharacters(bytes, false);
  }
  return PasswordBytesAsCharacters(bytes, true);
}

// The result always has 32 bytes: an empty password gives the whole padding string, and 32 or more
// bytes leave no room for any. An already padded block passes through unchanged, which lets the
// result of RecoverUserPassword be used as a user password without stripping it.
std::vector<uint8_t> TPdfStandardSecurityHandler::PadPassword(std::span<const uint8_t> password) {
  TBytes out;
  Append(out, Head(password, 32));
  out.insert(out.end(), kPasswordPadding, kPasswordPadding + (32 - out.size()));
  return out;
}

// Derives the file key of revisions 2 to 4 from the padded user password, /O, /P and the file ID,
// in this order. A change to one of these values gives another key and makes the file unreadable.
// keyLength_ must be between 5 and 16, because that many bytes are taken from a 16-byte digest.
std::vector<uint8_t> TPdfStandardSecurityHandler::ComputeFileKey(
    std::span<const uint8_t> userPassword) const {
  const size_t length = revision_ == 2 ? 5 : size_t(keyLength_);
  TBytes input = PadPassword(userPassword);
  // /O has 32 bytes up to revision 4; bytes some writers add after them are no part of the key.
  Append(input, Head(oEntry_, 32));
  // The stored /P value is hashed, not permissions_, which an owner login raises to all bits.
  AppendLittleEndian(input, permissionsEntry_, 4);
  Append(input, fileId_);
  if (revision_ >= 3 && !encryptMetadata_) AppendLittleEndian(input, 0xFFFFFFFF, 4);
  TBytes digest = Md5Digest(input);
  if (revision_ >= 3)
    for (int n = 0; n < 50; ++n)
      digest = Md5Digest(std::span(digest).first(length));
  digest.resize(length);
  return digest;
}

// The key that encrypts the user password into /O. It depends on the owner password and the key
// length alone, so it can be computed before the file key exists. From revision 3 on, 50 more
// digests make each guess more expensive.
std::vector<uint8_t> TPdfStandardSecurityHandler::ComputeOwnerKey(
    std::span<const uint8_t> ownerPassword) const {
  const size_t length = revision_ == 2 ? 5 : size_t(keyLength_);
  TBytes digest = Md5Digest(PadPassword(ownerPassword));
  if (revision_ >= 3)
    for (int n = 0; n < 50; ++n)
      digest = Md5Digest(std::span(digest).first(length));
  digest.resize(length);
  return digest;
}

// /O holds the padded user password encrypted with the owner's key, so whoever has the owner
// password can get the user password back. From revision 3 on there are 20 RC4 passes: the plain
// key first, then the key XORed with 1 to 19.
std::vector<uint8_t> TPdfStandardSecurityHandler::ComputeOEntry(std::span<const uint8_t> ownerPassword,
                                                                std::span<const uint8_t> userPassword) const {
  const TBytes key = ComputeOwnerKey(ownerPassword.empty() ? userPassword : ownerPassword);
  TBytes entry = PadPassword(userPassword);
  Rc4Apply(key, entry);
  if (revision_ >= 3) Rc4Passes(key, entry, 1, 19);
  return entry;
}

// /U is the proof that a file key is right. Revision 2 encrypts the padding string with it; the
// later ones encrypt a 16-byte digest of the padding string and the file ID in 20 passes.
std::vector<uint8_t> TPdfStandardSecurityHandler::ComputeUEntry(std::span<const uint8_t> fileKey) const {
  if (revision_ == 2) {
    TBytes entry(kPasswordPadding, kPasswordPadding + 32);
    Rc4Apply(fileKey, entry);
    return entry;
  }
  TBytes input(kPasswordPadding, kPasswordPadding + 32);
  Append(input, fileId_);
  TBytes entry = Md5Digest(input);
  Rc4Passes(fileKey, entry, 0, 19);
  // Zeros fill the entry up to 32 bytes. They carry no information, so comparisons from revision 3
  // on look at the first 16 bytes only.
  entry.resize(32, 0);
  return entry;
}

// Undoes ComputeOEntry and returns the user password still padded. Nothing here tells whether the
// owner password was right: a wrong one gives meaningless bytes, which the caller must test
// against /U. The result is empty when /O is too short from revision 3 on.
std::vector<uint8_t> TPdfStandardSecurityHandler::RecoverUserPassword(
    std::span<const uint8_t> ownerPassword) const {
  const TBytes key = ComputeOwnerKey(ownerPassword);
  if (revision_ >= 3 && oEntry_.size() < 32) return {};
  const auto head = Head(oEntry_, 32);
  TBytes padded(head.begin(), head.end());
  if (revision_ == 2)
    Rc4Apply(key, padded);
  else
    Rc4Passes(key, padded, 19, 0);
  return padded;
}

// The password hash of revisions 5 and 6: a single SHA-256 for 5, the many rounds of HardenedHash
// for 6.
std::vector<uint8_t> TPdfStandardSecurityHandler::RevisionHash(std::span<const uint8_t> password,
                                                               std::span<const uint8_t> salt,
                                                               std::span<const uint8_t> userKey) const {
  if (revision_ == 6) return HardenedHash(password, salt, userKey);
  TBytes input(password.begin(), password.end());
  Append(input, salt);
  Append(input, userKey);
  return Sha256Digest(input);
}

// Computes what /U would be for this password and compares. On success it stores the file key and
// sets authenticated_; on failure the handler's state is unchanged, so candidates can be tried one
// after another. Revisions below 2 compute nothing and fail, and those above 6 throw.
bool TPdfStandardSecurityHandler::CheckUserPassword(std::span<const uint8_t> password) {
  if (revision_ > 6) RaiseUnsupportedRevision(version_, revision_);
  TBytes computed;
  TBytes fileKey;
  size_t compared = 32;
  if (revision_ >= 2 && revision_ <= 4) {
    fileKey = ComputeFileKey(password);
    computed = ComputeUEntry(fileKey);
    if (revision_ != 2) compared = 16;
  } else if (revision_ >= 5) {
    // The 48 bytes are a 32-byte hash, 8 bytes of salt for checking the password (from 32) and 8
    // bytes of salt for the key that unwraps the file key (from 40).
    const auto userKey = Head(uEntry_, 48);
    if (userKey.size() != 48) return false;
    computed = RevisionHash(password, userKey.subspan(32, 8), {});
  }
  if (computed.empty() || uEntry_.size() < compared) return false;
  if (!std::equal(computed.begin(), computed.begin() + ptrdiff_t(compared), uEntry_.begin())) return false;

  if (revision_ >= 5) {
    if (ueEntry_.size() != 32) return false;
    // A second hash with the other salt unwraps the file key from /UE. The hash compared above
    // stands readable in the file, so it could not serve as the key.
    const TBytes key = RevisionHash(password, std::span(uEntry_).subspan(40, 8), {});
    fileKey = AesCbcDecrypt(key, kZeroIv, ueEntry_);
  }
  keyGenerationValue_ = std::move(fileKey);
  if (revision_ == 2) keyLength_ = 5;
  authenticated_ = true;
  return true;
}

bool TPdfStandardSecurityHandler::CheckOwnerPassword(std::span<const uint8_t> password) {
  if (revision_ > 6) RaiseUnsupportedRevision(version_, revision_);
  if (revision_ >= 5) {
    const auto ownerKey = Head(oEntry_, 48);
    const auto userKey = Head(uEntry_, 48);
    if (ownerKey.size() != 48 || userKey.size() != 48) return false;
    // The owner hash takes in the whole 48 bytes of /U, which ties /O to this user entry:
    // replacing /U makes the owner password fail.
    const TBytes computed = RevisionHash(password, ownerKey.subspan(32, 8), userKey);
    if (!SameBytes(computed, ownerKey.first(32)) || oeEntry_.size() != 32) return false;
    const TBytes key = RevisionHash(password, ownerKey.subspan(40, 8), userKey);
    keyGenerationValue_ = AesCbcDecrypt(key, kZeroIv, oeEntry_);
    authenticated_ = true;
    return true;
  }
  if (revision_ < 2) return false;
  // Up to revision 4 the owner password opens the file by way of the user password: it is
  // recovered from /O and checked like a typed one, which also yields the file key.
  const TBytes padded = RecoverUserPassword(password);
  return !padded.empty() && CheckUserPassword(padded);
}

// Replaces the permissions of /P by the copy encrypted with the file key, so it must run after a
// successful check. A /Perms entry below 16 bytes leaves /P in force; a longer one, or one whose
// marker bytes are not "adb" after decryption, leaves no permission bit set.
void TPdfStandardSecurityHandler::ReadPermsEntry() {
  if (revision_ < 5 || permissionString_.size() < 16 || keyGenerationValue_.size() != 32) return;
  permissions_ = 0;
  if (permissionString_.size() != 16) return;
  const TBytes plain = AesEcbDecrypt(keyGenerationValue_, permissionString_);
  if (plain[9] != 'a' || plain[10] != 'd' || plain[11] != 'b') return;
  // The bits are stored lowest byte first: FC FF FF FF gives 0xFFFFFFFC.
  permissions_ =
      uint32_t(plain[0]) | uint32_t(plain[1]) << 8 | uint32_t(plain[2]) << 16 | uint32_t(plain[3]) << 24;
  if (plain[8] == 'F') encryptMetadata_ = false;
  if (plain[8] == 'T') encryptMetadata_ = true;
}

bool TPdfStandardSecurityHandler::CheckWithKeyLengths(const std::function<bool()>& check) {
  if (check()) return true;
  // Without a usable /Length, revisions 3 and 4 were tried with the 128 bits most writers use; the
  // 40 bits that a missing /Length means by the letter are the other candidate.
  if (!keyLengthImplied_ || revision_ < 3 || revision_ > 4 || keyLength_ == 5) return false;
  // If the check succeeds with 5 bytes, keyLength_ stays at 5, because the object keys must be
  // derived with the same length. If not, the old value returns so that the next candidate starts
  // from it.
  const int32_t implied = keyLength_;
  keyLength_ = 5;
  if (check()) return true;
  keyLength_ = implied;
  return false;
}

bool TPdfStandardSecurityHandler::TryUserPassword(const std::string& password) {
  const std::vector<TBytes> candidates = PasswordCandidates(password, revision_);
  // The search stops at the first candidate that matches, so the file key left behind is the one
  // of that candidate.
  if (std::none_of(candidates.begin(), candidates.end(), [&](const TBytes& prepared) {
        return CheckWithKeyLengths([&] { return CheckUserPassword(prepared); });
      }))
    return false;
  ReadPermsEntry();
  fileKeyKnown_ = true;
  return true;
}

bool TPdfStandardSecurityHandler::TryOwnerPassword(const std::string& password) {
  const std::vector<TBytes> candidates = PasswordCandidates(password, revision_);
  if (std::none_of(candidates.begin(), candidates.end(), [&](const TBytes& prepared) {
        return CheckWithKeyLengths([&] { return CheckOwnerPassword(prepared); });
      }))
    return false;
  ReadPermsEntry();
  fileKeyKnown_ = true;
  // Must follow ReadPermsEntry, which assigns permissions_ itself: the owner is not bound by the
  // restrictions.
  permissions_ = kAllPermissions;
  ownerPassword_ = password;
  ownerPasswordKnown_ = true;
  ownerAuthenticated_ = true;
  return true;
}

// Tries the empty user password, then the empty owner password, then asks until an answer fits or
// the user cancels. A user login must also grant the required privileges, whereas an owner login
// is enough by itself. If all fail, the file key and the login state from before the call come
// back.
bool TPdfStandardSecurityHandler::RunAuthentication(TPasswordHandler* passwordHandler,
                                                    TAuthentificationMode authMode,
                                                    TPdfUserAccessPrivileges requiredPermissions) {
  // Starts again from /P, so that the full rights of an earlier owner login do not count for this
  // one.
  permissions_ = permissionsEntry_;
  ownerAuthenticated_ = false;
  const bool wasAuthenticated = authenticated_;

  const auto isIdentity = [](const TCryptFilter* filter) {
    return filter && filter->IsStandardCryptFilter();
  };
  // If streams and strings both use "Identity" there is nothing to decrypt, so no password is
  // asked for and authenticated_ stays as it was. A handler without default filters never takes
  // this way out, since a null filter is not "Identity".
  if (authMode == amOpenDocument && isIdentity(defaultStreamFilter_) && isIdentity(defaultStringFilter_))
    return true;
  if (authMode == amAccessEmbeddedFile && isIdentity(defaultEffFilter_)) return true;

  // A user password can be correct and still lack a required privilege. By then it has replaced
  // the file key, which is why the old one is kept for a failure.
  const TPdfEncryptionKey savedKey = keyGenerationValue_;
  const bool keyWasKnown = fileKeyKnown_;
  bool result = false;
  std::string userPassword;
  bool userLogin = false;
  const auto tryUser = [&](const std::string& password) {
    if (!TryUserPassword(password)) return false;
    userPassword = password;
    userLogin = true;
    return CheckPermissions(requiredPermissions);
  };

  // No user login can satisfy uaOwnerAccessOnly, so the empty user password is not tried for it.
  if (!requiredPermissions.Contains(uaOwnerAccessOnly)) result = tryUser(std::string());
  if (!result) result = TryOwnerPassword(std::string());
  for (int attempt = 0; !result && attempt < 1026; ++attempt) {
    std::string answer;
    bool cancel = false;
    if (passwordHandler)
      passwordHandler->RequestPassword(answer, cancel);
    else
      cancel = true;
    // Having no one to ask counts as a cancel and sets the same abort flag.
    if (cancel) {
      progress_->SetAbortFlag();
      break;
    }
    // The owner check comes first, so a password that is valid as both gives full rights.
    result = TryOwnerPassword(answer) || tryUser(answer);
  }

  // The password checks set authenticated_ as soon as one matches. Here it gets its final value,
  // and a failed request for more rights does not undo an earlier login.
  authenticated_ = result || wasAuthenticated;
  if (!result) {
    keyGenerationValue_ = savedKey;
    fileKeyKnown_ = keyWasKnown;
    ownerAuthenticated_ = false;
  } else if (!ownerAuthenticated_ && userLogin) {
    userPassword_ = userPassword;
    userPasswordKnown_ = true;
  }
  return result;
}

bool TPdfStandardSecurityHandler::DoAuthenticate(TPasswordHandler* passwordHandler,
                                                 TAuthentificationMode authMode) {
  // With no required privileges, a correct password is all that CheckPermissions asks of a user
  // login.
  return RunAuthentication(passwordHandler, authMode, {});
}

bool TPdfStandardSecurityHandler::DoAuthenticateWithPermissions(
    TPasswordHandler* passwordHandler, TAuthentificationMode authMode,
    TPdfUserAccessPrivileges requiredPermissions) {
  return RunAuthentication(passwordHandler, authMode, requiredPermissions);
}

TPdfUserAccessPrivileges TPdfStandardSecurityHandler::GetPermissions() {
  if (authenticated_ && ownerAuthenticated_) permissions_ = kAllPermissions;
  return PermissionsToPrivileges(revision_);
}

// Copies the bytes. The ID must be set before authentication, because the file key of revisions 2
// to 4 and /U from revision 3 on are hashed from it.
void TPdfStandardSecurityHandler::SetFileId(std::span<const uint8_t> fileId) {
  fileId_.assign(fileId.begin(), fileId.end());
}

// Prepares the handler for writing: picks the revision, makes the password entries and the file
// key, and sets up the crypt filter. The base class runs first, since the version, key length and
// permissions are read from its fields below. Parameters for another filter end the work there.
void TPdfStandardSecurityHandler::DoInitialize(TSecurityParams& securityParams) {
  TPdfSecurityHandlerBase::DoInitialize(securityParams);
  if (!SameTextAscii(securityParams.Filter(), "Standard")) return;
  if (keyLength_ == 0) throw Exception("Keine Verschlüsselungsmethode angegeben");

  // The file key of revisions 2 to 4 depends on the /ID; a document without one gets a random one,
  // which the caller finds in the parameters and must write as the first /ID string.
  if (securityParams.FileID().empty()) securityParams.SetFileID(NewFileID());
  fileId_ = securityParams.FileID();

  // Later lines override earlier ones. Version 1 stays at revision 2 unless the permissions need
  // 3, versions 2 and 3 give 3, version 4 gives 4 and version 5 gives 6; revision 5 can be read
  // but is not written.
  revision_ = 2;
  if (version_ > 1 || PermissionsNeedRevision3(permissions_)) revision_ = 3;
  if (version_ == 4) revision_ = 4;
  if (version_ == 5) revision_ = 6;
  // Must be set before the file key is computed, because ComputeFileKey hashes this field.
  permissionsEntry_ = permissions_;
  fileKeyKnown_ = true;

  // An empty owner password is replaced by the user password, as the older revisions prescribe; in
  // revision 6 an empty owner password would open the document with full rights and no password.
  const std::string& userText = securityParams.UserPassword();
  const std::string& ownerText =
      securityParams.OwnerPassword().empty() ? userText : securityParams.OwnerPassword();
  // A character the older revisions cannot hold would give a password no reader can type.
  if (revision_ < 5)
    if (const std::string error = PasswordMethodError(userText, ownerText,
                                                      securityParams.PdfCryptAlgorithm() == cmAES ? emAES_128
                                                      : keyLength_ == 5                           ? emRC4_40
                                                                        : emRC4_128);
        !error.empty())
      throw Exception(error);
  const TBytes userPassword = PreparePassword(userText, revision_);
  const TBytes ownerPassword = PreparePassword(ownerText, revision_);

  if (revision_ == 6) {
    // In revision 6 the file key is random and depends on neither password nor ID. It is wrapped
    // twice, in /UE for the user and in /OE for the owner, so either password leads to the same
    // key.
    keyGenerationValue_ = RandomBytes(32);
    // The first 8 bytes are the salt for checking the password and the last 8 the salt for the
    // wrapping key, as CheckUserPassword reads them at 32 and 40.
    const TBytes userSalts = RandomBytes(16);
    uEntry_ = HardenedHash(userPassword, std::span(userSalts).first(8), {});
    Append(uEntry_, userSalts);
    ueEntry_ = AesCbcEncrypt(HardenedHash(userPassword, std::span(userSalts).subspan(8), {}), kZeroIv,
                             keyGenerationValue_);
    const TBytes ownerSalts = RandomBytes(16);
    // /U must be complete with its salts by now, since the owner hashes take in all its 48 bytes.
    // Making /O first would give entries that CheckOwnerPassword rejects.
    oEntry_ = HardenedHash(ownerPassword, std::span(ownerSalts).first(8), uEntry_);
    Append(oEntry_, ownerSalts);
    oeEntry_ = AesCbcEncrypt(HardenedHash(ownerPassword, std::span(ownerSalts).subspan(8), uEntry_), kZeroIv,
                             keyGenerationValue_);
    // One AES block: 4 bytes of permissions, 4 bytes of 0xFF, the metadata flag at 8, the marker
    // at 9 to 11 and 4 closing bytes, 16 in all. ReadPermsEntry relies on these positions.
    TBytes perms;
    AppendLittleEndian(perms, permissions_, 4);
    AppendLittleEndian(perms, 0xFFFFFFFF, 4);
    perms.push_back(encryptMetadata_ ? 'T' : 'F');
    perms.insert(perms.end(), {'a', 'd', 'b', 0, 0, 0, 0});
    permissionString_ = AesEcbEncrypt(keyGenerationValue_, perms);
  } else {
    // The order is fixed: the file key is hashed from /O, and /U is encrypted with the file key.
    oEntry_ = ComputeOEntry(ownerPassword, userPassword);
    keyGenerationValue_ = ComputeFileKey(userPassword);
    uEntry_ = ComputeUEntry(keyGenerationValue_);
    if (revision_ == 2) keyLength_ = 5;
    // These entries belong to revision 6; values from an earlier use of the handler must not
    // linger.
    oeEntry_.clear();
    ueEntry_.clear();
    permissionString_.clear();
  }

  userPassword_ = userText;
  ownerPassword_ = ownerText;
  userPasswordKnown_ = ownerPasswordKnown_ = true;
  ownerAuthenticated_ = false;

  // Clear destroys the filters that the default pointers refer to, so the pointers are reset along
  // with it. It also removes "Identity", which has to be added again.
  cryptFilters_.Clear();
  cryptFilters_.AddStandardCryptFilters();
  defaultStreamFilter_ = defaultStringFilter_ = defaultEffFilter_ = nullptr;
  if (version_ == 4 || version_ == 5) {
    auto filter = std::make_unique<TCryptFilter>();
    filter->SetFiltername("StdCF");
    filter->SetCryptAlgorithm(securityParams.PdfCryptAlgorithm());
    filter->SetAuthEvent("DocOpen");
    filter->SetKeyLength(keyLength_);
    // The collection owns the filter, and both pointers merely refer to it. Strings and streams
    // thus share one algorithm and key length.
    defaultStreamFilter_ = defaultStringFilter_ = cryptFilters_.Add(std::move(filter));
  }
}

// Takes over the entries that the password checks compare against; no key is known yet afterwards.
// The base class reads its part first, because version_ and keyLength_ are used and corrected
// below.
void TPdfStandardSecurityHandler::DoLoadFromDictionary(const TPdfDictionary* encryptDictionary) {
  if (!encryptDictionary) return;
  TPdfSecurityHandlerBase::DoLoadFromDictionary(encryptDictionary);
  const TPdfDictionary& dict = *encryptDictionary;
  if (!dict.LookupInteger("R", revision_)) revision_ = 2;
  dict.LookupByteString("O", oEntry_);
  dict.LookupByteString("U", uEntry_);
  dict.LookupByteString("OE", oeEntry_);
  dict.LookupByteString("UE", ueEntry_);
  dict.LookupByteString("Perms", permissionString_);
  // Some writers give /P unsigned (4294967292 for -4); both mean the same 32 bits.
  double permissions = 0;
  dict.LookupReal("P", permissions);
  // The detour over a signed 64-bit integer is needed because C++ does not define converting a
  // negative floating-point value to an unsigned type. Both -4 and 4294967292 become 0xFFFFFFFC; a
  // value outside the range gives 0, which grants nothing.
  permissionsEntry_ =
      (permissions >= -2147483648.0 && permissions <= 4294967295.0) ? uint32_t(int64_t(permissions)) : 0;
  permissions_ = permissionsEntry_;
  // Metadata counts as encrypted unless the dictionary says otherwise, and the field itself starts
  // out false.
  encryptMetadata_ = true;
  if (version_ == 4 || version_ == 5) {
    bool encryptMetadata = true;
    if (dict.LookupBoolean("EncryptMetadata", encryptMetadata)) encryptMetadata_ = encryptMetadata;
  }
  // The key derivations of revisions 2 to 4 take key-length bytes of a 16-byte digest; a /Length
  // outside 40 to 128 bits must not make them read past it.
  if (revision_ == 2)
    keyLength_ = 5;
  else if (revision_ <= 4)
    keyLength_ = std::clamp(keyLength_, 5, 16);
  else
    keyLength_ = 32;
}

void TPdfStandardSecurityHandler::DoSaveToDictionary(TPdfDictionary& dictionary) {
  TPdfSecurityHandlerBase::DoSaveToDictionary(dictionary);
  dictionary.AddByteString("O", std::span<const uint8_t>(oEntry_));
  dictionary.AddByteString("U", std::span<const uint8_t>(uEntry_));
  dictionary.AddInteger("R", revision_);
  // Written signed, so 0xFFFFFFFC appears as -4. It is the stored entry and not permissions_,
  // since the file key was derived from it and an owner login may have raised the other.
  dictionary.AddInteger("P", int32_t(permissionsEntry_));
  // Written only when false, because a missing entry reads as true.
  if ((version_ == 4 || version_ == 5) && !encryptMetadata_) dictionary.AddBoolean("EncryptMetadata", false);
  if (version_ == 5) {
    dictionary.AddByteString("OE", std::span<const uint8_t>(oeEntry_));
    dictionary.AddByteString("UE", std::span<const uint8_t>(ueEntry_));
    dictionary.AddByteString("Perms", std::span<const uint8_t>(permissionString_));
  }
}

// Makes an owner password of 32 hexadecimal digits from 16 random bytes on the first call and
// keeps it, so repeated calls report the same one. Plain ASCII of this length fits the password
// limit of every revision.
const std::string& TPdfStandardSecurityHandler::SubstituteOwnerPassword() {
  if (substituteOwnerPassword_.empty()) {
    static const char kHex[] = "0123456789abcdef";
    for (const uint8_t byte : RandomBytes(16)) {
      substituteOwnerPassword_ += kHex[byte >> 4];
      substituteOwnerPassword_ += kHex[byte & 15];
    }
  }
  return substituteOwnerPassword_;
}

// Describes the open document as settings with which it can be saved again. The parameters keep a
// plain pointer to this handler, which must outlive their use of it.
void TPdfStandardSecurityHandler::DoGetSecurityParams(TSecurityParams& securityParams) {
  securityParams.BeginUpdate();
  securityParams.Clear();
  securityParams.SetFilter("Standard");
  securityParams.SetEncryptMetadata(encryptMetadata_);
  securityParams.SetPermissions(authenticated_ && ownerAuthenticated_ ? kAllPermissions : permissions_);
  securityParams.SetSecurityHandler(this);
  securityParams.SetPdfCryptAlgorithm(GetStreamAlgorithm());
  securityParams.SetEncryptionMethod(emDocCompatible);
  securityParams.SetKeyLength(GetStreamKeyLength());

  // The passwords are what a save of these settings encrypts with, so they must keep the document
  // as closed as it is: a user password that is not known is never reported as empty.
  std::string user;
  std::string owner;
  if (ownerPasswordKnown_) {
    owner = ownerPassword_;
    user = owner;  // revisions 5 and 6 hold no recoverable user password
    if (userPasswordKnown_) {
      user = userPassword_;
    } else if (revision_ >= 2 && revision_ <= 4) {
      const TBytes padded = RecoverUserPassword(PreparePassword(owner, revision_));
      // The recovered password is accepted only if it reproduces /U. Otherwise user keeps the
      // owner password set above, so the saved document still asks for one.
      if (!padded.empty() && SameBytes(Head(ComputeUEntry(ComputeFileKey(padded)), revision_ == 2 ? 32 : 16),
                                       Head(uEntry_, revision_ == 2 ? 32 : 16)))
        user = PasswordBytesToText(StripPadding(padded), revision_);
    }
  } else if (userPasswordKnown_) {
    // Only the user password is known: a new owner password nobody knows keeps the restrictions.
    user = userPassword_;
    // The usual case is a file that opens with an empty user password but restricts its use. With
    // an empty owner password here, DoInitialize would take the user password in its place, and
    // anyone could then log in as owner.
    owner = SubstituteOwnerPassword();
  }
  securityParams.SetUserPassword(user);
  securityParams.SetOwnerPassword(owner);

  securityParams.EndUpdate();
  // The settings now mirror the document, so they do not count as changes by the caller.
  securityParams.SetModified(false);
}
