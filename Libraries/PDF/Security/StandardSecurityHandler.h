// Object keys and data encryption (TPdfSecurityHandlerBase), and the password security handler of the
// /Filter "Standard" (TPdfStandardSecurityHandler), revisions 2 to 6.
//
// Data layout: RC4 data have the length of the plaintext; AES data (128 and 256 bits) are a 16-byte IV
// followed by the CBC ciphertext of the plaintext padded with k bytes of value k (1 <= k <= 16).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Security/SecurityHandler.h"

// Turns the file key into per-object keys and encrypts and decrypts strings and streams.
//
// Decryption never reads past the data it is given: AES data that are not a whole number of blocks
// are decrypted up to their last whole block and kept without padding removal (they are damaged, and
// the next stage decides what to make of them); padding that cannot be right (a last byte of 0 or
// above 16) removes nothing from a stream.
class TPdfSecurityHandlerBase : public TPdfCustomSecurityHandler {
 protected:
  std::vector<uint8_t> ComputeObjectKey(int32_t objectId, int32_t generationId, int32_t& keyLength,
                                        TPdfCryptAlgorithm algorithm) override;
  void DoDecryptStream(TMemoryStream& data, int32_t objectId, const std::string& cryptFilterName,
                       int32_t generationId) override;
  std::string DoDecryptString(std::string_view bytes, int32_t objectId, int32_t generationId) override;
  void DoEncryptStream(TMemoryStream& data, int32_t objectId, const std::string& cryptFilterName,
                       int32_t generationId) override;
  std::string DoEncryptString(std::string_view bytes, int32_t objectId, int32_t generationId) override;

 private:
  // The key of an AES-256 handler: the first 32 bytes of the file key, empty when it is shorter.
  std::span<const uint8_t> Aes256Key() const;
};

// The 32-byte padding string of passwords for revisions 2 to 4.
extern const uint8_t kPasswordPadding[32];

// The hash of revision 6 (the hardened hash): SHA-256 of password + salt + userKey, then at least 64
// rounds of AES-128 and SHA-256/384/512; the first 32 bytes of the last digest. userKey is the 48-byte
// /U when the owner password is hashed, else empty.
std::vector<uint8_t> HardenedHash(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                  std::span<const uint8_t> userKey);

// 16 cryptographically random bytes for a new document's /ID.
std::vector<uint8_t> NewFileID();

// The text of the error that refuses a password the method cannot write ("%s" the character and the
// method).
inline constexpr const char* kPasswordNeedsAes256 =
    "Das Kennwort enthält das Zeichen \"%s\", das %s nicht verschlüsseln kann: nur AES 256 Bit nimmt jedes "
    "Zeichen auf";

// The name of an encryption method as the texts say it ("RC4 40 Bit"); empty for none and for the
// method the document's version decides.
const char* EncryptionMethodName(TEncryptionMethod method);

// Why the passwords cannot be written with the method, as the error text; empty when they can.
// Revisions 2 to 4 (RC4 and AES 128 bit) hold the characters of PDFDocEncoding only, AES 256 bit every
// character. emDocCompatible is judged when its method is known (at the save).
std::string PasswordMethodError(std::string_view userPassword, std::string_view ownerPassword,
                                TEncryptionMethod method);

class TPdfStandardSecurityHandler : public TPdfSecurityHandlerBase {
 public:
  TPdfStandardSecurityHandler();

  // The owner password was accepted.
  bool IsOwner() const { return ownerAuthenticated_; }
  std::vector<uint8_t> FileId() const { return fileId_; }

  TPdfUserAccessPrivileges GetPermissions() override;

  // The entries as read or as made for writing.
  const std::vector<uint8_t>& OEntry() const { return oEntry_; }
  const std::vector<uint8_t>& UEntry() const { return uEntry_; }
  const std::vector<uint8_t>& OEEntry() const { return oeEntry_; }
  const std::vector<uint8_t>& UEEntry() const { return ueEntry_; }
  const std::vector<uint8_t>& PermsEntry() const { return permissionString_; }
  uint32_t PermissionsEntry() const { return permissionsEntry_; }

  // The bytes a password text stands for: below revision 5 its characters in PDFDocEncoding, at most
  // 32 (a character the encoding lacks as the low byte of its UTF-16 code unit, as files written before
  // took it); from revision 5 on the UTF-8 bytes, at most 127.
  static std::vector<uint8_t> PreparePassword(std::string_view password, int32_t revision);
  // The password bytes tried when a document is opened: those of PreparePassword, and below revision 5
  // also each UTF-16 code unit cut to its low byte, the bytes files written before took for the text.
  static std::vector<std::vector<uint8_t>> PasswordCandidates(std::string_view password, int32_t revision);
  // Password bytes back to text: below revision 5 byte by byte in PDFDocEncoding (a byte it leaves
  // undefined as Latin-1); from 5 on as UTF-8, byte by byte (Latin-1) when they are not valid UTF-8.
  static std::string PasswordBytesToText(std::span<const uint8_t> bytes, int32_t revision);
  // The first 32 password bytes followed by as much of the padding string as fills 32 bytes.
  static std::vector<uint8_t> PadPassword(std::span<const uint8_t> password);

 protected:
  void DoInitialize(TSecurityParams& securityParams) override;
  void DoLoadFromDictionary(const TPdfDictionary* encryptDictionary) override;
  void SetFileId(std::span<const uint8_t> fileId) override;
  void DoSaveToDictionary(TPdfDictionary& dictionary) override;
  bool DoAuthenticate(TPasswordHandler* passwordHandler, TAuthentificationMode authMode) override;
  bool DoAuthenticateWithPermissions(TPasswordHandler* passwordHandler, TAuthentificationMode authMode,
                                     TPdfUserAccessPrivileges requiredPermissions) override;
  void DoGetSecurityParams(TSecurityParams& securityParams) override;

 private:
  // Revisions 2 to 4: the file key of a user password (Algorithm 2 of the standard), the owner key of
  // an owner password, /O made from both, /U made from the file key.
  std::vector<uint8_t> ComputeFileKey(std::span<const uint8_t> userPassword) const;
  std::vector<uint8_t> ComputeOwnerKey(std::span<const uint8_t> ownerPassword) const;
  std::vector<uint8_t> ComputeOEntry(std::span<const uint8_t> ownerPassword,
                                     std::span<const uint8_t> userPassword) const;
  std::vector<uint8_t> ComputeUEntry(std::span<const uint8_t> fileKey) const;
  // Revisions 2 to 4: the padded user password that /O holds for an owner password; empty when /O
  // is too short.
  std::vector<uint8_t> RecoverUserPassword(std::span<const uint8_t> ownerPassword) const;
  // Revisions 5 and 6: the hash of a password with a salt and, for the owner, /U.
  std::vector<uint8_t> RevisionHash(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                    std::span<const uint8_t> userKey) const;

  // The checks set the file key and the authenticated flag on success.
  bool CheckUserPassword(std::span<const uint8_t> password);
  bool CheckOwnerPassword(std::span<const uint8_t> password);
  void ReadPermsEntry();
  // The order of password checks shared by both authentication slots.
  bool RunAuthentication(TPasswordHandler* passwordHandler, TAuthentificationMode authMode,
                         TPdfUserAccessPrivileges requiredPermissions);
  // Runs a password check; when /Length said nothing usable and the check fails, once more with the
  // other key length the revision allows. The length that passed stays.
  bool CheckWithKeyLengths(const std::function<bool()>& check);
  bool TryUserPassword(const std::string& password);
  bool TryOwnerPassword(const std::string& password);
  // A random owner password, made once, for settings reported after a user-only login.
  const std::string& SubstituteOwnerPassword();

  std::vector<uint8_t> oEntry_;
  std::vector<uint8_t> uEntry_;
  std::vector<uint8_t> oeEntry_;
  std::vector<uint8_t> ueEntry_;
  std::vector<uint8_t> fileId_;
  uint32_t permissionsEntry_ = 0;
  std::vector<uint8_t> permissionString_;
  std::string ownerPassword_;
  std::string userPassword_;
  bool ownerAuthenticated_ = false;
  // Whether userPassword_ / ownerPassword_ are known to open the document (a login or DoInitialize).
  bool userPasswordKnown_ = false;
  bool ownerPasswordKnown_ = false;
  std::string substituteOwnerPassword_;
};
