/*
 * Exercises the standard security handler from both ends. Write fills parameters, initialises a
 * handler and saves its Encrypt dictionary; Reader loads such a dictionary into a new handler;
 * Login feeds it passwords from a list, after which data can be decrypted and rights queried. Some
 * tests alter the dictionary between these steps to see what a reader accepts, others compare keys
 * with a corpus fixture or let qpdf open a file encrypted here. Writer and reader have to agree on
 * the file ID and on object and generation numbers, as the RC4 and AES-128 keys depend on them.
 */
#include <gtest/gtest.h>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "PDF/Security/SecurityTestSupport.h"
#include "support/CorpusSupport.h"
#include "support/TestSupport.h"

namespace {

// Only a reference is bound here. The vector is filled by another file's start-up code, so it is
// read inside the tests and not earlier.
const std::vector<uint8_t>& kFileId = kTestFileId;

// Opens the handler's key material to the tests.
class TTestHandler : public TPdfStandardSecurityHandler {
 public:
  using TPdfStandardSecurityHandler::ComputeObjectKey;
  // Sets the state a login would leave, without a dictionary or a password. Ownership is not part
  // of it, so the rights reported afterwards come from the permission word and the revision.
  void SetState(std::vector<uint8_t> fileKey, int32_t revision, uint32_t permissions, bool authenticated) {
    keyGenerationValue_ = std::move(fileKey);
    revision_ = revision;
    permissions_ = permissions;
    authenticated_ = authenticated;
  }
};

std::unique_ptr<TPdfStandardSecurityHandler> NewHandler() {
  const TPdfSecurityHandlerClass standard = FindSecurityHandlerClass("Standard");
  KV_ASSERT(standard != nullptr);
  auto handler = standard();
  // Ownership passes straight from the base pointer to the new one. The static_cast is valid
  // because the class registered as Standard creates this very type, so the registry must hold
  // that entry when a test gets here.
  return std::unique_ptr<TPdfStandardSecurityHandler>(
      static_cast<TPdfStandardSecurityHandler*>(handler.release()));
}

// A handler that reads the Encrypt dictionary, as the trailer reader sets it up.
std::unique_ptr<TPdfStandardSecurityHandler> Reader(const TPdfDictionary& encrypt,
                                                    const std::vector<uint8_t>& fileId = kFileId) {
  // The file ID comes from outside because the Encrypt dictionary does not contain it. With a
  // different one the keys of revisions 2 to 4 come out different and a right password fails.
  auto handler = NewHandler();
  handler->SetFileID(fileId);
  handler->LoadFromDictionary(&encrypt);
  return handler;
}

// Authenticates with the passwords a user types in turn.
bool Login(TPdfCustomSecurityHandler& handler, std::vector<std::string> passwords,
           TPdfUserAccessPrivileges required = {}, int* requests = nullptr) {
  // The script exists for this call only, so a handler can be tried again with a new list. Once
  // the list is used up the request is cancelled: an empty list plays a user who cancels the first
  // prompt.
  TScriptedPasswords script(std::move(passwords));
  const bool ok = handler.AuthenticateWithPermissions(&script.Handler, amOpenDocument, required);
  if (requests) *requests = script.Requests;
  return ok;
}

// A writing handler initialised from the settings, and the Encrypt dictionary it saves.
struct TWritten {
  std::unique_ptr<TPdfStandardSecurityHandler> Writer;
  std::unique_ptr<TPdfDictionary> Encrypt;
};

// The writer has its file key after Initialize and can encrypt at once, without a login.
// SaveToDictionary comes second because it writes down what Initialize worked out. The parameters
// end with this function, so the writer must not need them later.
TWritten Write(const TWriteSettings& settings) {
  TSecurityParams params;
  FillParams(params, settings);
  TWritten written{NewHandler(), std::make_unique<TPdfDictionary>()};
  written.Writer->Initialize(params);
  written.Writer->SaveToDictionary(*written.Encrypt);
  return written;
}

std::vector<uint8_t> ByteEntry(const TPdfDictionary& dict, std::string_view key) {
  std::vector<uint8_t> value;
  dict.LookupByteString(key, value);
  return value;
}

// ---- the corpus: every encrypted file, through the fixture made from qpdf's view of it ----

TEST(StandardSecurityHandlerCorpus, PasswordsOpenEveryFileWithQpdfsKey) {
  const auto files = ReadCorpusEncryption();
  // Without this floor an empty fixture would let the loop run zero times and the test pass; the
  // count of checkedKeys at the end does the same for the passwords.
  ASSERT_GE(files.size(), 20u) << "fixture missing or unreadable";
  int checkedKeys = 0;
  for (const TCorpusEncryptedFile& file : files) {
    SCOPED_TRACE(file.Name);
    const auto encrypt = ParseDictionary(file.Encrypt);
    // Serves to look at the revision and filters and to try an opening without password. Each
    // password gets a handler of its own, so no login can profit from an earlier one.
    const auto probe = Reader(*encrypt, file.Id);
    ASSERT_EQ(probe->Revision(), file.Revision);
    // Files whose strings and streams are not encrypted open without a password; their passwords
    // guard the embedded files.
    const bool identity =
        probe->DefaultStreamFilter() && probe->DefaultStreamFilter()->IsStandardCryptFilter() &&
        probe->DefaultStringFilter() && probe->DefaultStringFilter()->IsStandardCryptFilter();
    if (identity) {
      int requests = -1;
      EXPECT_TRUE(Login(*probe, {}, {}, &requests));
      EXPECT_EQ(requests, 0);
    }
    const TAuthentificationMode mode = identity ? amAccessEmbeddedFile : amOpenDocument;

    bool emptyOpensAsOwner = false;
    bool emptyOpensAsUser = false;
    for (const TCorpusPassword& password : file.Passwords) {
      SCOPED_TRACE("password '" + password.Password + "'");
      // Assigns to whichever flag the conditional selects. An empty password that is both owner
      // and user password sets just the owner flag.
      if (password.Password.empty()) (password.Owner ? emptyOpensAsOwner : emptyOpensAsUser) = true;
      if (password.User) {
        auto handler = Reader(*encrypt, file.Id);
        TScriptedPasswords script({password.Password});
        ASSERT_TRUE(handler->Authenticate(&script.Handler, mode));
        EXPECT_TRUE(handler->Authenticated());
        EXPECT_EQ(ToHex(handler->EncryptionKey()), password.Key);
        // The empty user password is tried before anything is asked, so it opens as user even when it
        // is the owner password too; a typed password is tried as owner first.
        EXPECT_EQ(handler->IsOwner(), password.Owner && !password.Password.empty());
        if (!handler->IsOwner()) EXPECT_EQ(int32_t(handler->PermissionBits()), file.P);
        ++checkedKeys;
      }
      if (password.Owner) {
        auto handler = Reader(*encrypt, file.Id);
        TScriptedPasswords script({password.Password});
        // Requiring owner access keeps an empty user password from ending the login early with
        // user rights.
        ASSERT_TRUE(handler->AuthenticateWithPermissions(&script.Handler, mode, {uaOwnerAccessOnly}));
        EXPECT_TRUE(handler->IsOwner());
        EXPECT_EQ(ToHex(handler->EncryptionKey()), password.Key);
        const TPdfUserAccessPrivileges oldest = {uaPrintDocument, uaModifyDocument, uaCopyContent,
                                                 uaModifyAnnots};
        EXPECT_EQ(handler->GetPermissions(), probe->Revision() >= 3 ? kAllEight : oldest);
        ++checkedKeys;
      }
    }

    // A wrong password is refused, and the handler keeps no key from the attempt.
    if (emptyOpensAsOwner) continue;
    auto handler = Reader(*encrypt, file.Id);
    // Neither text may be a password of a corpus file. Two refusals and the cancel that follows
    // make the three requests expected below.
    TScriptedPasswords script({"wrong password", "view1"});
    // Where the empty password opens the file as user, a login without demands would succeed
    // unasked; demanding owner access makes the wrong passwords count.
    const TPdfUserAccessPrivileges required =
        emptyOpensAsUser ? TPdfUserAccessPrivileges{uaOwnerAccessOnly} : TPdfUserAccessPrivileges{};
    EXPECT_FALSE(handler->AuthenticateWithPermissions(&script.Handler, mode, required));
    EXPECT_EQ(script.Requests, 3);
    EXPECT_FALSE(handler->Authenticated());
    EXPECT_EQ(handler->EncryptionKey(), TPdfEncryptionKey(5, 0));
    EXPECT_TRUE(handler->Progress()->GetAborted());
  }
  EXPECT_GE(checkedKeys, 25);
}

// ---- object keys and data ----

TEST(SecurityHandlerBase, ObjectKeysOfRc4AndAes) {
  // The expected key is rebuilt by hand: MD5 over the file key, the object number in three bytes
  // and the generation in two, low byte first, so object 12 gives 0c 00 00 00 00; AES adds four
  // more bytes. The digest is cut to the key length plus 5, at most 16: 5 gives 10, while 11 and
  // 32 both give 16.
  TTestHandler handler;
  const auto key5 = Hex("0102030405");
  const auto key16 = Hex("000102030405060708090a0b0c0d0e0f");
  struct TCase {
    std::vector<uint8_t> fileKey;
    int32_t keyLength;
    TPdfCryptAlgorithm algorithm;
    std::string hashed;  // what follows the file key in the digest input
    size_t expectedLength;
  } const cases[] = {
      {key5, 5, cmRC4, "0c000000 00", 10},
      {key16, 16, cmRC4, "0c000000 00", 16},
      {key16, 16, cmAES, "0c000000 00 73416c54", 16},
      {key16, 11, cmAES, "0c000000 00 73416c54", 16},
      {key16, 32, cmRC4, "0c000000 00", 16},  // never past the 16-byte digest
  };
  for (const TCase& c : cases) {
    handler.SetState(c.fileKey, 3, 0, true);
    // Goes in as the file key length and comes back as the object key length. It does not shorten
    // the digest input: with 11 and a 16-byte file key, all 16 bytes are hashed.
    int32_t keyLength = c.keyLength;
    const auto key = handler.ComputeObjectKey(12, 0, keyLength, c.algorithm);
    auto input = c.fileKey;
    const auto tail = Hex(c.hashed);
    input.insert(input.end(), tail.begin(), tail.end());
    auto digest = Md5Digest(input);
    digest.resize(c.expectedLength);
    EXPECT_EQ(key, digest);
    EXPECT_EQ(keyLength, int32_t(c.expectedLength));
  }
  int32_t keyLength = 16;
  // AES-256 encrypts with the file key itself, so there is no object key and the length comes back
  // as 0.
  EXPECT_TRUE(handler.ComputeObjectKey(12, 0, keyLength, cmAESV3).empty());
  EXPECT_EQ(keyLength, 0);
}

// An AES-128 handler for object 5 generation 0, and the object key its data use.
struct TAesFixture {
  TWritten Written = Write({.Method = emAES_128});
  TPdfStandardSecurityHandler& Handler = *Written.Writer;
  std::vector<uint8_t> ObjectKey() {
    // The writer does not open its object keys to the test, so a second handler gets the same file
    // key and computes the key for object 5. The length 16 + 5 is capped at 16.
    TTestHandler keys;
    keys.SetState(Handler.EncryptionKey(), 4, 0, true);
    int32_t length = 16;
    return keys.ComputeObjectKey(5, 0, length, cmAES);
  }
  // IV followed by the AES-128 CBC ciphertext of blocks chosen by the test, without padding.
  std::string Encrypted(const std::vector<uint8_t>& blocks) {
    // A fixed IV makes the data repeatable. Blocks must come in whole multiples of 16 with their
    // padding already in them, because nothing is added here.
    const auto iv = Hex("0f0e0d0c0b0a09080706050403020100");
    auto out = iv;
    const auto body = AesCbcEncrypt(ObjectKey(), std::span<const uint8_t, 16>(iv.data(), 16), blocks);
    out.insert(out.end(), body.begin(), body.end());
    return {out.begin(), out.end()};
  }
};

std::string DecryptedStream(TPdfCustomSecurityHandler& handler, const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteString(bytes);
  // Replaces the content of the stream in place; the empty name leaves the choice to the default
  // filter. Object 5 generation 0 must match the key in TAesFixture.
  handler.DecryptStream(stream, 5, 0, "");
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

TEST(SecurityHandlerBase, AesDataLayoutAndPadding) {
  TAesFixture aes;
  const std::string sixteen = "0123456789abcdef";
  const std::string encrypted = aes.Handler.EncryptString(sixteen, 5, 0);
  ASSERT_EQ(encrypted.size(), 48u);  // IV, the data block, a block of sixteen 0x10
  const auto iv = Bytes(encrypted.substr(0, 16));
  const auto plain = AesCbcDecrypt(aes.ObjectKey(), std::span<const uint8_t, 16>(iv.data(), 16),
                                   Bytes(encrypted.substr(16)));
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 16), sixteen);
  EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 16, plain.end()), std::vector<uint8_t>(16, 0x10));
  EXPECT_EQ(aes.Handler.DecryptString(encrypted, 5, 0), sixteen);
  EXPECT_EQ(aes.Handler.EncryptString("", 5, 0).size(), 32u);

  const std::vector<uint8_t> block(16, 'x');
  // Gives 32 bytes: 16 x, 15 y and the byte under test. With 3 the last three bytes go, leaving 16
  // x and 13 y; two of those three are y and not 3, so the last byte alone decides.
  auto withPad = [&](uint8_t last) {
    auto blocks = block;
    blocks.insert(blocks.end(), 15, 'y');
    blocks.push_back(last);
    return blocks;
  };
  // Strings and streams treat a bad last byte differently, so each case has two expected values.
  // In the truncated case, 39 bytes with the IV, the 7 left over are dropped and the 16 x come
  // back whole, although their last byte, 0x78, is above 16.
  struct TCase {
    const char* name;
    std::string data;
    std::string asString;
    std::string asStream;
  } const cases[] = {
      {"16 bytes or fewer", aes.Encrypted(block).substr(0, 16), "", ""},
      {"only padding", aes.Encrypted(std::vector<uint8_t>(16, 0x10)), "", ""},
      {"padding of 3", aes.Encrypted(withPad(3)), std::string(16, 'x') + std::string(13, 'y'),
       std::string(16, 'x') + std::string(13, 'y')},
      // A last byte above 16 cannot be padding: the string is dropped, the stream keeps every byte.
      {"padding of 0x40", aes.Encrypted(withPad(0x40)), "",
       std::string(16, 'x') + std::string(15, 'y') + "@"},
      {"padding of 0", aes.Encrypted(withPad(0)), std::string(16, 'x') + std::string(15, 'y') + '\0',
       std::string(16, 'x') + std::string(15, 'y') + '\0'},
      // Cut off inside the second block: the whole block is kept, nothing read past the end.
      {"partial block", aes.Encrypted(withPad(3)).substr(0, 16 + 16 + 7), std::string(16, 'x'),
       std::string(16, 'x')},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(aes.Handler.DecryptString(c.data, 5, 0), c.asString) << c.name;
    EXPECT_EQ(DecryptedStream(aes.Handler, c.data), c.asStream) << c.name;
  }
}

TEST(SecurityHandlerBase, StreamsRoundTripForEveryAlgorithm) {
  std::string payload(1000, '\0');
  for (size_t n = 0; n < payload.size(); ++n)
    payload[n] = char(n * 7);
  for (const TEncryptionMethod method : {emRC4_40, emRC4_128, emAES_128, emAES_256}) {
    TWritten written = Write({.Method = method});
    TMemoryStream stream;
    stream.WriteString(payload);
    written.Writer->EncryptStream(stream, 9, 2, "");
    const std::string encrypted(stream.Bytes().begin(), stream.Bytes().end());
    EXPECT_NE(encrypted.substr(0, 100), payload.substr(0, 100));
    // AES pads 1000 to 1008 and puts a 16-byte IV in front, 1024 in all; RC4 keeps the length. The
    // comparison relies on the AES methods standing after the RC4 ones in the enumeration.
    EXPECT_EQ(encrypted.size(), method >= emAES_128 ? 16 + 1008u : 1000u);
    written.Writer->DecryptStream(stream, 9, 2, "");
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), payload) << int(method);
    // Another object has another key, except with AES-256, which uses the file key throughout.
    stream.Clear();
    stream.WriteString(encrypted);
    written.Writer->DecryptStream(stream, 10, 2, "");
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()) == payload, method == emAES_256);
    // An empty stream stays empty and unencrypted.
    TMemoryStream empty;
    written.Writer->EncryptStream(empty, 9, 2, "");
    EXPECT_EQ(empty.GetSize(), 0);
  }
}

TEST(SecurityHandlerBase, CryptFilterNamedByTheStream) {
  // A stream that names Identity is not encrypted even when the default filter is AES.
  TWritten written = Write({.Method = emAES_128});
  TMemoryStream stream;
  stream.WriteString("plain text");
  written.Writer->EncryptStream(stream, 3, 0, "Identity");
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "plain text");
  // The Identity call left the 10 bytes as they were, so they are encrypted for the first time
  // here: padded to 16, plus the IV, they make 32.
  written.Writer->EncryptStream(stream, 3, 0, "NoSuchFilter");  // unknown names take the default
  EXPECT_EQ(stream.GetSize(), 32);
}

// ---- writing and reading back each revision ----

TEST(StandardSecurityHandler, EachWrittenRevisionOpensWithBothPasswords) {
  // The revision follows from the settings: 40-bit RC4 has revision 2 without rights and 3 once
  // printing is granted, unencrypted metadata makes either RC4 length revision 4, and AES-256 is 6
  // in both cases. Rows without a last value grant printing.
  struct TCase {
    TEncryptionMethod method;
    bool encryptMetadata;
    int32_t revision;
    TPdfCryptAlgorithm streamAlgorithm;
    int32_t keyLength;
    TPdfUserAccessPrivileges privileges = {uaPrintDocument};
  } const cases[] = {
      {emRC4_40, true, 2, cmRC4, 5, {}},  {emRC4_40, true, 3, cmRC4, 5},
      {emRC4_128, true, 3, cmRC4, 16},    {emRC4_128, false, 4, cmRC4, 16},
      {emRC4_40, false, 4, cmRC4, 5},     {emAES_128, true, 4, cmAES, 16},
      {emAES_128, false, 4, cmAES, 16},   {emAES_256, true, 6, cmAESV3, 32},
      {emAES_256, false, 6, cmAESV3, 32},
  };
  const std::string text = "Der Inhalt dieses Strings ist geheim.";
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int(c.method) << " metadata " << c.encryptMetadata);
    const TWritten written =
        Write({.Method = c.method, .EncryptMetadata = c.encryptMetadata, .Privileges = c.privileges});
    const std::string encrypted = written.Writer->EncryptString(text, 7, 0);
    int32_t revision = 0;
    ASSERT_TRUE(written.Encrypt->LookupInteger("R", revision));
    EXPECT_EQ(revision, c.revision);

    auto user = Reader(*written.Encrypt);
    EXPECT_EQ(user->GetStreamAlgorithm(), c.streamAlgorithm);
    EXPECT_EQ(user->GetStreamKeyLength(), c.keyLength);
    EXPECT_EQ(user->EncryptMetadata(), c.encryptMetadata);
    int requests = 0;
    ASSERT_TRUE(Login(*user, {"user pw"}, {}, &requests));
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(user->IsOwner());
    EXPECT_EQ(user->EncryptionKey(), written.Writer->EncryptionKey());
    EXPECT_EQ(user->DecryptString(encrypted, 7, 0), text);
    EXPECT_EQ(user->GetPermissions(), c.privileges);

    auto owner = Reader(*written.Encrypt);
    ASSERT_TRUE(Login(*owner, {"owner pw"}));
    EXPECT_TRUE(owner->IsOwner());
    EXPECT_EQ(owner->DecryptString(encrypted, 7, 0), text);
    // No row grants this right to the user, and revision 2 already knows it, so finding it shows
    // that the owner is not bound by the user's rights in any of these revisions.
    EXPECT_TRUE(owner->GetPermissions().Contains(uaModifyAnnots));

    auto stranger = Reader(*written.Encrypt);
    // The first try differs from the right password only in the case of one letter. Two refusals
    // and the cancel make three requests.
    EXPECT_FALSE(Login(*stranger, {"User pw", ""}, {}, &requests));
    EXPECT_EQ(requests, 3);
    EXPECT_FALSE(stranger->Authenticated());
  }
}

// The dictionaries we write are read by an independent tool: a small file encrypted through our
// handler and our object writer must open in qpdf with both passwords, with our file key, and give
// back its content.
TEST(StandardSecurityHandler, QpdfOpensWhatWeEncrypt) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TScratchDir dir;
  for (const TEncryptionMethod method : {emRC4_40, emRC4_128, emAES_128, emAES_256}) {
    for (const bool encryptMetadata : {true, false}) {
      // Unencrypted metadata needs crypt filters, and qpdf reads every crypt filter key of that
      // version as 128 bits; the object manager never asks for 40 bits together with it.
      if (method == emRC4_40 && !encryptMetadata) continue;
      SCOPED_TRACE(testing::Message() << "method " << int(method) << " metadata " << encryptMetadata);
      const TWritten written = Write({.Method = method, .EncryptMetadata = encryptMetadata});
      TMemoryStream file;
      std::vector<int64_t> offsets;
      // Notes where each object starts, for the cross-reference table. The table lists offsets
      // without object numbers, so the objects have to be written in the order 1 to 6.
      const auto object = [&](int number) {
        offsets.push_back(file.Position());
        file.WriteString(std::to_string(number) + " 0 obj\n");
      };
      file.WriteString("%PDF-1.7\n");
      object(1);
      file.WriteString("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
      object(2);
      file.WriteString("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
      object(3);
      file.WriteString("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>\nendobj\n");
      TMemoryStream content;
      content.WriteString("BT /F1 12 Tf (geheim) Tj ET");
      // Encrypted before its object is written, because /Length must give the encrypted size. The
      // numbers 4 and 0 are those of the object header, from which a reader derives the key.
      written.Writer->EncryptStream(content, 4, 0, "");
      object(4);
      file.WriteString("<< /Length " + std::to_string(content.GetSize()) + " >>\nstream\n");
      file.WriteBuffer(content.View());
      file.WriteString("\nendstream\nendobj\n");
      object(5);
      TPdfDictionary info;
      info.AddString("Title", "Vertraulich");
      TPdfSaveContext context;
      context.SecurityHandler = written.Writer.get();
      context.ObjectID = 5;
      info.SaveToStream(file, context);
      file.WriteString("\nendobj\n");
      object(6);
      // Saved with a context that names no handler, so its strings stay plain: a reader needs them
      // to find the key.
      written.Encrypt->SaveToStream(file, TPdfSaveContext());
      file.WriteString("\nendobj\n");
      const int64_t xref = file.Position();
      // Seven entries: the free entry 0 and the six objects. Each takes 20 bytes with its line
      // end, so offsets are filled up to ten digits; object 1, after the 9 bytes of the header
      // line, gets 0000000009.
      file.WriteString("xref\n0 7\n0000000000 65535 f \n");
      for (const int64_t offset : offsets) {
        const std::string number = std::to_string(offset);
        file.WriteString(std::string(10 - number.size(), '0') + number + " 00000 n \n");
      }
      // The first ID string has to be the one Write used, since a reader computes the RC4 and
      // AES-128 file keys from it.
      file.WriteString("trailer\n<< /Size 7 /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [<" + ToHex(kFileId) +
                       "> <" + ToHex(kFileId) + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
      const auto path = dir / ("m" + std::to_string(int(method)) + (encryptMetadata ? "t" : "f") + ".pdf");
      file.SaveToFile(path);

      for (const char* password : {"user pw", "owner pw"}) {
        std::string out;
        ASSERT_EQ(RunProgram({"qpdf", "--show-encryption", "--show-encryption-key",
                              std::string("--password=") + password, path.string()},
                             &out),
                  0)
            << out;
        EXPECT_NE(out.find("Encryption key = " + ToHex(written.Writer->EncryptionKey())), std::string::npos)
            << out;
        EXPECT_NE(out.find(password[0] == 'u' ? "Supplied password is user password"
                                              : "Supplied password is owner password"),
                  std::string::npos)
            << out;
      }
      std::string content_out;
      ASSERT_EQ(RunProgram({"qpdf", "--password=user pw", "--show-object=4", "--filtered-stream-data",
                            path.string()},
                           &content_out),
                0);
      EXPECT_EQ(content_out, "BT /F1 12 Tf (geheim) Tj ET");
      std::string info_out;
      ASSERT_EQ(RunProgram({"qpdf", "--password=user pw", "--show-object=5", path.string()}, &info_out), 0);
      EXPECT_NE(info_out.find("(Vertraulich)"), std::string::npos) << info_out;
      std::string check;
      EXPECT_NE(RunProgram({"qpdf", "--password=wrong", "--check", path.string()}, &check), 0);
    }
  }
}

TEST(StandardSecurityHandler, RevisionSixUsesFreshSaltsUnlessTheRandomSourceIsFixed) {
  const TWritten first = Write({.Method = emAES_256});
  const TWritten second = Write({.Method = emAES_256});
  for (const char* key : {"U", "O"})
    EXPECT_EQ(ByteEntry(*first.Encrypt, key).size(), 48u);
  for (const char* key : {"UE", "OE"})
    EXPECT_EQ(ByteEntry(*first.Encrypt, key).size(), 32u);
  EXPECT_EQ(ByteEntry(*first.Encrypt, "Perms").size(), 16u);
  EXPECT_NE(ByteEntry(*first.Encrypt, "U"), ByteEntry(*second.Encrypt, "U"));
  EXPECT_NE(first.Writer->EncryptionKey(), second.Writer->EncryptionKey());

  TScopedCountingRandom fixed;
  const TWritten a = Write({.Method = emAES_256});
  // A second counter starts at 0 while the first is still installed; at the end of the test they
  // are taken down in reverse order. The same random bytes give the same salts and the same key.
  TScopedCountingRandom again;
  const TWritten b = Write({.Method = emAES_256});
  EXPECT_EQ(ByteEntry(*a.Encrypt, "U"), ByteEntry(*b.Encrypt, "U"));
  EXPECT_EQ(ByteEntry(*a.Encrypt, "OE"), ByteEntry(*b.Encrypt, "OE"));
  // The file key takes the first bytes from the source, before any salt; drawing in another order
  // would change this result.
  EXPECT_EQ(ToHex(std::span(a.Writer->EncryptionKey()).first(4)), "00010203");
}

TEST(StandardSecurityHandler, PermissionsByRevision) {
  TTestHandler handler;
  // Of the bits for rights only 4, printing, is set here. In the next state all of them are, yet
  // revision 2 reports just four rights, while revision 3 reports eight for the same word.
  handler.SetState(Hex("0102030405"), 2, 0xFFFFF0C4, true);
  EXPECT_EQ(handler.GetPermissions(), TPdfUserAccessPrivileges{uaPrintDocument});
  handler.SetState(Hex("0102030405"), 2, 0xFFFFFFFC, true);
  EXPECT_EQ(handler.GetPermissions(),
            (TPdfUserAccessPrivileges{uaPrintDocument, uaModifyDocument, uaCopyContent, uaModifyAnnots}));
  handler.SetState(Hex("0102030405"), 3, 0xFFFFFFFC, true);
  EXPECT_EQ(handler.GetPermissions(), kAllEight);
  EXPECT_TRUE(handler.CheckPermissions(kAllEight));
  EXPECT_FALSE(handler.CheckPermissions({uaOwnerAccessOnly}));
  handler.SetState(Hex("0102030405"), 3, 0xFFFFFFFC, false);
  EXPECT_FALSE(handler.CheckPermissions({uaPrintDocument}));  // nothing before a login
}

TEST(StandardSecurityHandler, PermsThatDoNotVerifyGrantNothing) {
  const TWritten written = Write({.Method = emAES_256, .Privileges = kAllEight});
  auto good = Reader(*written.Encrypt);
  ASSERT_TRUE(Login(*good, {"user pw"}));
  EXPECT_EQ(good->GetPermissions(), kAllEight);

  // /Perms holds an encrypted copy of the permissions. One changed byte garbles the whole
  // decrypted block, while the password check rests on other entries and still succeeds. With the
  // copy unreadable no right is granted, although /P still names all eight.
  auto perms = ByteEntry(*written.Encrypt, "Perms");
  perms[3] ^= 0x55;
  written.Encrypt->AddByteString("Perms", std::span<const uint8_t>(perms));
  auto bad = Reader(*written.Encrypt);
  ASSERT_TRUE(Login(*bad, {"user pw"}));
  EXPECT_TRUE(bad->GetPermissions().Empty());
}

TEST(StandardSecurityHandler, LongPasswordsAreCutPerRevision) {
  const std::string forty = "0123456789012345678901234567890123456789";
  const TWritten rc4 = Write({.Method = emRC4_128, .User = forty});
  auto handler = Reader(*rc4.Encrypt);
  EXPECT_TRUE(Login(*handler, {forty.substr(0, 32)}));

  std::string utf8;
  for (int n = 0; n < 65; ++n)
    utf8 += "\xc3\xa4";  // 130 bytes of "ä"
  // Revision 6 cuts at 127 bytes without regard to characters: 63 whole letters of two bytes and
  // the first half of the next. 126 bytes are therefore a different password.
  const TWritten aes = Write({.Method = emAES_256, .User = utf8});
  auto cut = Reader(*aes.Encrypt);
  EXPECT_TRUE(Login(*cut, {utf8.substr(0, 127)}));
  auto shorter = Reader(*aes.Encrypt);
  EXPECT_FALSE(Login(*shorter, {utf8.substr(0, 126)}));

  // "ä€" in PDFDocEncoding; opening also tries the low bytes of the UTF-16 units, as files written
  // before took them.
  EXPECT_EQ(TPdfStandardSecurityHandler::PreparePassword("\xc3\xa4\xe2\x82\xac", 3), Hex("e4a0"));
  // The euro sign is A0 in PDFDocEncoding and 20AC in UTF-16, low byte AC, hence two candidates.
  // For the next text both ways give 61 E4, and the duplicate is left out.
  EXPECT_EQ(TPdfStandardSecurityHandler::PasswordCandidates("\xc3\xa4\xe2\x82\xac", 3),
            (std::vector<std::vector<uint8_t>>{Hex("e4a0"), Hex("e4ac")}));
  EXPECT_EQ(TPdfStandardSecurityHandler::PasswordCandidates("a\xc3\xa4", 4),
            (std::vector<std::vector<uint8_t>>{Hex("61e4")}));
  // Bytes that are not valid UTF-8 fall back to a reading of one character per byte. C3 A4 is
  // valid, so revision 6 takes it as one letter, while revision 4 reads two characters.
  EXPECT_EQ(TPdfStandardSecurityHandler::PasswordBytesToText(Hex("e4"), 6), "\xc3\xa4");  // not UTF-8
  EXPECT_EQ(TPdfStandardSecurityHandler::PasswordBytesToText(Hex("c3a4"), 6), "\xc3\xa4");
  EXPECT_EQ(TPdfStandardSecurityHandler::PasswordBytesToText(Hex("c3a4"), 4), "\xc3\x83\xc2\xa4");
}

TEST(StandardSecurityHandler, RequiredPermissionsDecideWhichPasswordIsEnough) {
  const TWritten written = Write({.User = "", .Owner = "o", .Privileges = {uaPrintDocument}});
  int requests = 0;

  auto open = Reader(*written.Encrypt);
  EXPECT_TRUE(Login(*open, {}, {}, &requests));  // the empty user password opens it without asking
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(open->IsOwner());

  auto ownerOnly = Reader(*written.Encrypt);
  // The script is empty and the open user password is not enough, so the one request is cancelled.
  // The failed attempt does not lock the handler: the next login on it succeeds.
  EXPECT_FALSE(Login(*ownerOnly, {}, {uaOwnerAccessOnly}, &requests));
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(ownerOnly->Progress()->GetAborted());
  EXPECT_TRUE(Login(*ownerOnly, {"o"}, {uaOwnerAccessOnly}));
  EXPECT_TRUE(ownerOnly->IsOwner());

  // The empty user password lacks the copy right: the handler asks, and the owner password grants it.
  auto copy = Reader(*written.Encrypt);
  EXPECT_TRUE(Login(*copy, {"o"}, {uaCopyContent}, &requests));
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(copy->IsOwner());

  const TWritten userOnly = Write({.User = "u", .Owner = "o", .Privileges = {uaPrintDocument}});
  auto lacking = Reader(*userOnly.Encrypt);
  // The password u is accepted, but the user's printing right does not cover copying, so the
  // handler asks again and o answers.
  EXPECT_TRUE(Login(*lacking, {"u", "o"}, {uaCopyContent}, &requests));
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(lacking->IsOwner());
}

TEST(StandardSecurityHandler, EmptyOwnerPasswordIsTheUserPassword) {
  for (const TEncryptionMethod method : {emRC4_128, emAES_256}) {
    // With no owner password given, the user password takes its place. A typed password is tried
    // as owner first, so u opens the file with owner rights.
    const TWritten written = Write({.Method = method, .User = "u", .Owner = ""});
    auto handler = Reader(*written.Encrypt);
    int requests = 0;
    EXPECT_FALSE(Login(*handler, {}, {}, &requests));  // no password at all does not open it
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(Login(*handler, {"u"}));
    EXPECT_TRUE(handler->IsOwner());
  }
}

TEST(StandardSecurityHandler, MalformedEntriesFailWithoutReadingPastThem) {
  // A /Length beyond 128 bits, negative or zero says nothing: the key stays a 16-byte one and still
  // opens the file.
  const TWritten rc4 = Write({.Method = emRC4_128});
  for (const int32_t length : {256, 4096, -8, 0}) {
    rc4.Encrypt->AddInteger("Length", length);
    auto handler = Reader(*rc4.Encrypt);
    EXPECT_TRUE(Login(*handler, {"user pw"})) << length;
    EXPECT_EQ(handler->EncryptionKey().size(), 16u);
  }
  rc4.Encrypt->AddInteger("Length", 128);

  // Revisions 3 and 4 compare 16 bytes of /U; fewer fail.
  auto u = ByteEntry(*rc4.Encrypt, "U");
  rc4.Encrypt->AddByteString("U", std::span<const uint8_t>(u).first(16));
  EXPECT_TRUE(Login(*Reader(*rc4.Encrypt), {"user pw"}));
  rc4.Encrypt->AddByteString("U", std::span<const uint8_t>(u).first(15));
  EXPECT_FALSE(Login(*Reader(*rc4.Encrypt), {"user pw"}));
  rc4.Encrypt->AddByteString("U", std::span<const uint8_t>(u));
  auto o = ByteEntry(*rc4.Encrypt, "O");
  rc4.Encrypt->AddByteString("O", std::span<const uint8_t>(o).first(20));
  EXPECT_FALSE(Login(*Reader(*rc4.Encrypt), {"owner pw"}));

  // Revision 6: /U of 48 bytes (longer is cut), /UE of 32.
  const TWritten aes = Write({.Method = emAES_256});
  auto u6 = ByteEntry(*aes.Encrypt, "U");
  auto padded = u6;
  padded.resize(127, 0);
  aes.Encrypt->AddByteString("U", std::span<const uint8_t>(padded));
  EXPECT_TRUE(Login(*Reader(*aes.Encrypt), {"user pw"}));
  aes.Encrypt->AddByteString("U", std::span<const uint8_t>(u6).first(47));
  EXPECT_FALSE(Login(*Reader(*aes.Encrypt), {"user pw", "owner pw"}));
  aes.Encrypt->AddByteString("U", std::span<const uint8_t>(u6));
  auto ue = ByteEntry(*aes.Encrypt, "UE");
  // /U is whole again here, so the password itself can be verified; with 31 bytes of /UE the file
  // key cannot be recovered, and the login fails.
  aes.Encrypt->AddByteString("UE", std::span<const uint8_t>(ue).first(31));
  EXPECT_FALSE(Login(*Reader(*aes.Encrypt), {"user pw"}));

  aes.Encrypt->AddInteger("R", 7);
  // The unknown revision gets through loading, outside the try block. The error comes from Login,
  // whose result is therefore not looked at.
  auto future = Reader(*aes.Encrypt);
  try {
    Login(*future, {"user pw"});
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Verschlüsselungsmethode nicht unterstützt (Version 5; Revision: 7)");
  }
}

// What a handler reports for a re-save must keep the document closed: the passwords reported must
// open the re-saved document the way the original opened, and never leave it open to everyone.
TEST(StandardSecurityHandler, ReportedSettingsKeepTheProtection) {
  // The field login is the password typed, reportedUser the user password the handler should then
  // name. With RC4 and AES-128 an owner login can get it back from /O. Revision 6 stores only
  // hashes of passwords, so after an owner login the owner password is reported in its place,
  // which keeps the file closed.
  struct TCase {
    TEncryptionMethod method;
    const char* user;
    const char* login;
    const char* reportedUser;
  } const cases[] = {
      {emRC4_40, "view", "view", "view"},
      {emRC4_40, "view", "master", "view"},
      {emRC4_128, "view", "master", "view"},
      {emAES_128, "view", "master", "view"},
      // Recovered from /O as PDFDocEncoding bytes, and written back the same.
      {emAES_128, "\xc3\xa4\xe2\x82\xac", "master", "\xc3\xa4\xe2\x82\xac"},
      {emAES_128, "", "", ""},
      {emAES_128, "", "master", ""},
      {emAES_256, "view", "view", "view"},
      {emAES_256, "view", "master", "master"},
      {emAES_256, "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int(c.method) << " login '" << c.login << "'");
    const TWritten written = Write({.Method = c.method, .User = c.user, .Owner = "master"});
    const bool ownerLogin = std::string(c.login) == "master";
    // Without this demand a file with an empty user password would open as user before master is
    // tried.
    const TPdfUserAccessPrivileges required =
        ownerLogin ? TPdfUserAccessPrivileges{uaOwnerAccessOnly} : TPdfUserAccessPrivileges{};
    auto opened = Reader(*written.Encrypt);
    ASSERT_TRUE(Login(*opened, {c.login}, required));
    ASSERT_EQ(opened->IsOwner(), ownerLogin);

    TSecurityParams params;
    opened->GetSecurityParams(params);
    EXPECT_EQ(params.Filter(), "Standard");
    EXPECT_FALSE(params.Modified());
    EXPECT_EQ(params.UserPassword(), c.reportedUser);
    // An empty owner password would make the user password the owner's as well and lift the
    // restrictions, so one must be reported even when the handler has only seen the user password.
    ASSERT_FALSE(params.OwnerPassword().empty());
    if (ownerLogin) EXPECT_EQ(params.OwnerPassword(), "master");
    EXPECT_EQ(params.GetUserPermissions(),
              ownerLogin ? kAllEight : TPdfUserAccessPrivileges{uaPrintDocument});

    // Save again with what was reported.
    params.SetEncryptionMethod(c.method);
    params.SetFileID(kFileId);
    TWritten again{NewHandler(), std::make_unique<TPdfDictionary>()};
    again.Writer->Initialize(params);
    again.Writer->SaveToDictionary(*again.Encrypt);
    auto reopened = Reader(*again.Encrypt);
    ASSERT_TRUE(Login(*reopened, {c.login}, required));
    EXPECT_EQ(reopened->IsOwner(), ownerLogin);
    if (!ownerLogin) {
      // The owner password nobody knows keeps the restrictions of the original.
      EXPECT_NE(params.OwnerPassword(), c.login);
      EXPECT_EQ(reopened->GetPermissions(), TPdfUserAccessPrivileges{uaPrintDocument});
    }
    // With an empty user password the file opens for everyone as the original did, so a refusal is
    // expected only where one was set.
    if (*c.user != 0) {
      auto stranger = Reader(*again.Encrypt);
      EXPECT_FALSE(Login(*stranger, {}));
    }
  }
}

}  // namespace

// A /Length that is missing, zero, not whole bytes or longer than the algorithm takes says nothing: the
// key length comes from /V and /R (for /V 2 and 3 the 128 bits most writers use, and the 40 bits a
// missing /Length stands for by the letter), so the empty user password still opens the file at once.
TEST(StandardSecurityHandler, UnusableLengthGivesWayToTheVersionsKeyLength) {
  const std::string text = "Der Inhalt dieses Strings ist geheim.";
  struct TCase {
    const char* Name;
    TWriteSettings Settings;
    int32_t KeyLength;
  };
  const TCase cases[] = {
      {"RC4 40 bit, version 1", {.Method = emRC4_40, .User = ""}, 5},
      {"RC4 40 bit, version 2",
       {.Method = emRC4_40, .User = "", .Privileges = {uaPrintDocument, uaFillFormFields}},
       5},
      {"RC4 128 bit", {.Method = emRC4_128, .User = ""}, 16},
      {"RC4 128 bit, crypt filters", {.Method = emRC4_128, .EncryptMetadata = false, .User = ""}, 16},
      {"AES 128 bit", {.Method = emAES_128, .User = ""}, 16},
      {"AES 256 bit", {.Method = emAES_256, .User = ""}, 32},
  };
  for (const TCase& c : cases) {
    const TWritten written = Write(c.Settings);
    const std::string encrypted = written.Writer->EncryptString(text, 7, 0);
    // The numbers are codes for three variants: -1 leaves the entry as written, 0 deletes it and 1
    // stores a 0. Any other number is stored as it is.
    for (const auto& [variant, length] :
         std::vector<std::pair<const char*, int32_t>>{{"as written", -1},
                                                      {"missing", 0},
                                                      {"zero", 1},
                                                      {"not whole bytes", 127},
                                                      {"too long", 4096},
                                                      {"negative", -128}}) {
      SCOPED_TRACE(std::string(c.Name) + ", /Length " + variant);
      auto encrypt = written.Encrypt->Clone();
      if (length == 0) encrypt->DeleteKey("Length");
      if (length == 1) encrypt->AddInteger("Length", 0);
      if (length != -1 && length != 0 && length != 1) encrypt->AddInteger("Length", length);
      auto reader = Reader(*encrypt);
      int requests = 0;
      // RC4 files with 40 and with 128 bits can carry the same /V and /R, so with /Length gone
      // only a check against /U can tell 5 bytes from 16. A wrong length would refuse the empty
      // password and lead to a request.
      ASSERT_TRUE(Login(*reader, {}, {}, &requests));
      EXPECT_EQ(requests, 0);
      EXPECT_EQ(reader->KeyLength(), c.KeyLength);
      EXPECT_EQ(reader->EncryptionKey(), written.Writer->EncryptionKey());
      EXPECT_EQ(reader->DecryptString(encrypted, 7, 0), text);
      // The owner password finds the same key.
      auto owner = Reader(*encrypt);
      ASSERT_TRUE(Login(*owner, {"owner pw"}, {uaOwnerAccessOnly}));
      EXPECT_EQ(owner->EncryptionKey(), written.Writer->EncryptionKey());
    }
  }
}
