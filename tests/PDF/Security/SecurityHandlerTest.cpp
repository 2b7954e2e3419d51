/*
 * Tests what the security handlers do without a login: finding classes by name, change notices and
 * rights in the parameters, reading crypt filters, and initialising, loading and saving a handler.
 * Settings flow from TSecurityParams through Initialize into a handler, which writes results back
 * into the same parameters and can then save itself as a dictionary. The tests build their own
 * objects, but the registry test changes process-wide state and has to restore it for later
 * lookups.
 */
#include <gtest/gtest.h>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "PDF/Security/SecurityTestSupport.h"

namespace {

TEST(SecurityRegistry, FindsTheStandardHandlerIgnoringCase) {
  const TPdfSecurityHandlerClass found = FindSecurityHandlerClass("standard");
  ASSERT_NE(found, nullptr);
  auto handler = found();
  EXPECT_EQ(handler->Filter(), "Standard");
  EXPECT_EQ(handler->Handlertype(), shtStandard);
  EXPECT_NE(dynamic_cast<TPdfStandardSecurityHandler*>(handler.get()), nullptr);
  EXPECT_EQ(FindSecurityHandlerClass("Adobe.PubSec"), nullptr);
  EXPECT_NE(FindCryptFilterClass("STANDARD"), nullptr);

  // Registrations come and go by class; the first of a name wins.
  const TPdfSecurityHandlerClass other =
      &CreateInstanceOf<TPdfCustomSecurityHandler, TPdfStandardSecurityHandler>;
  // The standard handler is registered with this same creation function, which is why
  // unregistering by class first hits the entry named Standard and a second call is needed to
  // remove Other.
  RegisterSecurityHandlerClass("Other", other);
  EXPECT_EQ(FindSecurityHandlerClass("OTHER"), other);
  UnregisterSecurityHandlerClass(other);  // removes the first registration of that class: "Standard"
  EXPECT_EQ(FindSecurityHandlerClass("Standard"), nullptr);
  EXPECT_EQ(FindSecurityHandlerClass("Other"), other);
  UnregisterSecurityHandlerClass(other);
  // Puts the entry back under its own name; without it later lookups of Standard in this process
  // would find nothing.
  RegisterSecurityHandlerClass("Standard", other);
  EXPECT_EQ(FindSecurityHandlerClass("Standard"), other);
}

TEST(SecurityParams, PermissionsAndNotifications) {
  TSecurityParams params;
  int changes = 0;
  params.OnChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, &params);
    ++changes;
  };
  EXPECT_EQ(params.GetUserPermissions(), kAllEight);  // "None" grants everything

  params.Clear();
  params.SetFilter("Standard");
  EXPECT_TRUE(params.EncryptMetadata());
  EXPECT_EQ(params.Pkcs7ContentCryptAlgorithm(), 32767);
  EXPECT_TRUE(params.GetUserPermissions().Empty());
  EXPECT_EQ(changes, 2);

  params.SetFilter("STANDARD");  // the same name: no change
  params.SetUserPassword("a");
  params.SetUserPassword("a");
  EXPECT_EQ(changes, 3);

  // Between BeginUpdate and EndUpdate a change raises no notice, and none is made up for at the
  // end: the count stays at 3. The extra EndUpdate leaves notices working, as the count of 4 below
  // shows.
  params.BeginUpdate();
  params.SetUserPermissions({uaPrintDocument, uaCopyContent});
  params.EndUpdate();
  params.EndUpdate();  // never below zero
  EXPECT_EQ(changes, 3);
  // Print is 4 and copy is 16, together 20.
  EXPECT_EQ(params.Permissions(), 20u);
  EXPECT_EQ(params.GetUserPermissions(), (TPdfUserAccessPrivileges{uaPrintDocument, uaCopyContent}));
  params.SetUserPermissions({uaOwnerAccessOnly});
  EXPECT_EQ(params.Permissions(), 0u);
  EXPECT_EQ(changes, 4);
}

// What the base initialisation makes of a method, the metadata switch and the permissions.
TEST(SecurityHandlerInitialize, VersionKeyLengthAndPermissionBits) {
  // The permission word starts from 0xFFFFF0C0 and each right adds its bit: print 4 and copy 16
  // give 0xFFFFF0D4, form filling 256 gives 0xFFFFF1C0. In this table version 1 is left to 40-bit
  // RC4 without rights, as granting one calls for version 2; RC4 with unencrypted metadata needs
  // crypt filters and so version 4.
  struct TCase {
    TEncryptionMethod method;
    bool encryptMetadata;
    TPdfUserAccessPrivileges privileges;
    int32_t version;
    int32_t keyLength;
    TPdfCryptAlgorithm algorithm;
    uint32_t permissions;
  } const cases[] = {
      // Revision 2 would let high-quality print and accessibility follow print and copy.
      {emRC4_40, true, {uaPrintDocument, uaCopyContent}, 2, 5, cmRC4, 0xFFFFF0D4},
      {emRC4_40, true, {uaModifyDocument}, 2, 5, cmRC4, 0xFFFFF0C8},
      {emRC4_40, true, {}, 1, 5, cmRC4, 0xFFFFF0C0},
      {emRC4_40, false, {uaPrintDocument, uaCopyContent}, 4, 5, cmRC4, 0xFFFFF0D4},
      {emRC4_40, true, {uaFillFormFields}, 2, 5, cmRC4, 0xFFFFF1C0},
      {emRC4_128, true, {}, 2, 16, cmRC4, 0xFFFFF0C0},
      {emRC4_128, false, {}, 4, 16, cmRC4, 0xFFFFF0C0},
      {emAES_128, true, {}, 4, 16, cmAES, 0xFFFFF0C0},
      {emAES_256, true, kAllEight, 5, 32, cmAESV3, 0xFFFFFFFC},
  };
  for (const TCase& c : cases) {
    TSecurityParams params;
    FillParams(params,
               {.Method = c.method, .EncryptMetadata = c.encryptMetadata, .Privileges = c.privileges});
    TPdfStandardSecurityHandler handler;
    handler.Initialize(params);
    SCOPED_TRACE(int(c.method));
    EXPECT_EQ(handler.Version(), c.version);
    EXPECT_EQ(handler.KeyLength(), c.keyLength);
    // Initialize also fills params: the key length and algorithm chosen from the method, and a
    // pointer to the handler, which params does not own since it lives on the stack.
    EXPECT_EQ(params.KeyLength(), c.keyLength);
    EXPECT_EQ(params.PdfCryptAlgorithm(), c.algorithm);
    EXPECT_EQ(handler.PermissionBits(), c.permissions);
    EXPECT_EQ(params.SecurityHandler(), &handler);
  }
  // A method the object manager did not resolve leaves no key to encrypt with.
  TSecurityParams unresolved;
  FillParams(unresolved, {.Method = emDocCompatible});
  TPdfStandardSecurityHandler handler;
  EXPECT_THROW(handler.Initialize(unresolved), Exception);
}

// AES has a fixed key size, so /Length does not change it. For RC4 a small value such as 5 counts
// as bytes, and an unusable one falls back to the handler's length: 127 bits are not whole bytes,
// so 16 stands. The fallback is capped as well: 100 leads to the handler's 32, which is cut to 16.
TEST(CryptFilter, KeyLengthIsReadAsBitsOrBytesAndClampedToTheAlgorithm) {
  struct TCase {
    const char* dict;
    int32_t handlerKeyLength;
    TPdfCryptAlgorithm algorithm;
    int32_t keyLength;
  } const cases[] = {
      {"<< /CFM /AESV2 /Length 16 >>", 5, cmAES, 16},
      {"<< /CFM /AESV2 /Length 128 >>", 5, cmAES, 16},
      {"<< /CFM /AESV2 /Length 40 >>", 5, cmAES, 16},  // AES-128 takes no other key
      {"<< /CFM /V2 /Length 5 >>", 16, cmRC4, 5},
      {"<< /CFM /V2 >>", 7, cmRC4, 7},
      // More than RC4 takes, or no length at all: the handler's key length stands.
      {"<< /CFM /V2 /Length 256 >>", 16, cmRC4, 16},
      {"<< /CFM /V2 /Length 256 >>", 5, cmRC4, 5},
      {"<< /CFM /v2 /Length 2000 >>", 5, cmRC4, 5},
      {"<< /CFM /V2 /Length 0 >>", 16, cmRC4, 16},
      {"<< /CFM /V2 /Length 127 >>", 16, cmRC4, 16},
      {"<< /CFM /AESV3 /Length 256 >>", 5, cmAESV3, 32},
      {"<< /CFM /V2 /Length 100 >>", 32, cmRC4, 16},  // past a 16-byte digest
      {"<< /CFM /None >>", 5, cmIdentity, 5},
  };
  for (const TCase& c : cases) {
    TCryptFilter filter;
    filter.LoadFromDict("StdCF", *ParseDictionary(c.dict), c.handlerKeyLength);
    EXPECT_EQ(filter.CryptAlgorithm(), c.algorithm) << c.dict;
    EXPECT_EQ(filter.KeyLength(), c.keyLength) << c.dict;
  }
}

TEST(CryptFilters, InitializeSkipsIdentityNonDictionariesAndOtherTypes) {
  TCryptFilters filters;
  // The temporary dictionary is freed when the statement ends, so the filters must not refer to it
  // later. Identity is built in and comes first, and the document's own /Identity cannot redefine
  // it; with A and D that makes three. B is no dictionary and C has another /Type, while a missing
  // /Type, as in A, is accepted.
  filters.Initialize(ParseDictionary("<< /Identity << /CFM /V2 >> /A << /CFM /AESV2 >> /B 5 "
                                     "/C << /Type /Other /CFM /V2 >> /D << /Type /CryptFilter /CFM /V2 >> >>")
                         .get(),
                     16, "Standard");
  ASSERT_EQ(filters.Count(), 3);
  EXPECT_EQ(filters.Items(0).Filtername(), "Identity");
  EXPECT_EQ(filters.Items(0).CryptAlgorithm(), cmIdentity);
  EXPECT_EQ(filters.Items(1).Filtername(), "A");
  EXPECT_EQ(filters.Items(2).Filtername(), "D");
  EXPECT_EQ(filters.FindByName("a"), &filters.Items(1));

  // A null dictionary empties the list, including the built-in entry left by the call before.
  filters.Initialize(nullptr, 16, "Standard");
  EXPECT_EQ(filters.Count(), 0);
  EXPECT_THROW(filters.Initialize(ParseDictionary("<< /X << /CFM /V2 >> >>").get(), 16, "Unregistered"),
               Exception);
}

TEST(SecurityHandlerLoad, RejectsUnknownVersions) {
  TPdfStandardSecurityHandler handler;
  try {
    // The message carries the number from /V. Version 3 fails differently, as an assertion, and a
    // null dictionary is accepted without an error.
    handler.LoadFromDictionary(ParseDictionary("<< /Filter /Standard /V 6 /R 7 >>").get());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Verschlüsselungsversion nicht unterstützt (Version 6)");
  }
  EXPECT_THROW(handler.LoadFromDictionary(ParseDictionary("<< /Filter /Standard /V 3 >>").get()),
               EAssertionFailed);
  handler.LoadFromDictionary(nullptr);  // nothing to read
}

TEST(SecurityHandlerSave, VersionFourWritesOnlyItsOwnCryptFilter) {
  TSecurityParams params;
  FillParams(params, {.Method = emAES_128, .Privileges = {}});
  TPdfStandardSecurityHandler handler;
  handler.Initialize(params);
  TPdfDictionary dict;
  handler.SaveToDictionary(dict);

  TPdfDictionary* cf = nullptr;
  ASSERT_TRUE(dict.LookupDictionary("CF", cf));
  ASSERT_EQ(cf->Count(), 1);
  TPdfDictionary* stdcf = nullptr;
  ASSERT_TRUE(cf->LookupDictionary("StdCF", stdcf));
  std::string name;
  EXPECT_TRUE(stdcf->LookupName("CFM", name) && name == "AESV2");
  EXPECT_TRUE(stdcf->LookupName("AuthEvent", name) && name == "DocOpen");
  EXPECT_FALSE(stdcf->ContainsKey("Length"));  // 16 bytes is the default
  // The variable name is reused, so the lookup result has to be tested first: a missing /StrF
  // would otherwise pass on the value left by /StmF.
  EXPECT_TRUE(dict.LookupName("StmF", name) && name == "StdCF");
  EXPECT_TRUE(dict.LookupName("StrF", name) && name == "StdCF");
  EXPECT_FALSE(dict.ContainsKey("EFF"));
  int32_t value = 0;
  EXPECT_TRUE(dict.LookupInteger("V", value) && value == 4);
  EXPECT_TRUE(dict.LookupInteger("R", value) && value == 4);
  // The outer /Length counts bits: 16 bytes times 8.
  EXPECT_TRUE(dict.LookupInteger("Length", value) && value == 128);
  // Without rights the word is 0xFFFFF0C0; read as a signed number that is 192 - 4096 = -3904.
  EXPECT_TRUE(dict.LookupInteger("P", value) && value == -3904);
  EXPECT_FALSE(dict.ContainsKey("EncryptMetadata"));
  const auto* o = static_cast<TPdfString*>(dict.Lookup("O"));
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->IsHexEncoded());
  EXPECT_EQ(o->TextAsByteString().size(), 32u);
}

}  // namespace
