/*
 * Tests the reading of X.509 attribute certificates from DER or Base64 data. Fixture files with
 * known contents go through LoadFromBuffer and the fields are compared one by one; damaged or
 * hand-made bytes must raise the reader's own error and no other. Data above the size limit is the
 * exception, as it is dropped without an error. The last test covers copying between certificate
 * objects.
 */
#include "Libraries/PDF/Document/Signatures/X509AC.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Libraries/PDF/Objects/PdfUtils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Made by tests/fixtures/signatures/make_attribute_certificates.py (python3-asn1crypto).
std::vector<uint8_t> Fixture(const std::string& name) {
  return ReadBytes(fs::path(KV_FIXTURE_DIR) / "signatures" / name);
}

std::string Oid(const std::string& content) {
  return OidToText(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

// Expects exactly one name, in directory form, and returns its common name, 2.5.4.3. Everything
// else gives "?", which matches no expected name, so a wrong structure fails the comparison
// instead of reading past the list.
std::string CommonName(const TGeneralNames& names) {
  if (names.size() != 1 || names[0].NameType != TGeneralName::gnDirectory) return "?";
  for (const auto& [oid, value] : names[0].DirectoryName)
    if (Oid(oid) == "2.5.4.3") return value;
  return "?";
}

// Leaves exceptions to the caller: in a test that expects good data, an error from the reader ends
// the test as a failure.
TX509AttributeCertificate Load(const std::vector<uint8_t>& bytes) {
  TX509AttributeCertificate certificate;
  certificate.LoadFromBuffer(bytes);
  return certificate;
}

// Requires both the error type and its message. An exception of another type is not caught here
// and fails the calling test, so a stray library error does not pass as a proper refusal.
void ExpectInvalid(const std::vector<uint8_t>& bytes, const std::string& what) {
  TX509AttributeCertificate certificate;
  try {
    certificate.LoadFromBuffer(bytes);
    ADD_FAILURE() << what << " was accepted";
  } catch (const EElCertificateError& error) {
    EXPECT_EQ(error.Message(), kX509ACInvalid) << what;
  }
}

TEST(X509AC, ReadsVersionOneAndTwo) {
  struct Case {
    const char* file;
    int32_t version;
    std::vector<TAttrCertHolderType> holder;
    std::string holderName;  // entity name, else the base certificate's issuer
    std::string serial;
    size_t attributes;
  };
  // One row per way of naming the holder. The third has an entity name and a base certificate
  // together, and there the entity name is compared. The digest row names nobody, so its
  // holderName stays empty and neither branch below looks at it.
  const std::vector<Case> cases = {
      {"ac-v1-entity.der", 1, {achEntityName}, "Erika Mustermann", "\x12\x34", 1},
      {"ac-v1-basecert.der", 1, {achBaseCertID}, "Holder CA", "\x07", 1},
      {"ac-v2.der",
       2,
       {achBaseCertID, achEntityName},
       "Erika Mustermann",
       std::string("\x01\x02\x03\x04\x05"),
       2},
      {"ac-v2-digest.der", 2, {achObjectDigestInfo}, "", "\x09", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TX509AttributeCertificate certificate = Load(Fixture(c.file));
    EXPECT_EQ(certificate.Version(), c.version);
    EXPECT_EQ(certificate.Holder().HolderTypes, c.holder);
    const TX509AttributeCertificateHolder& holder = certificate.Holder();
    if (holder.Has(achEntityName)) {
      EXPECT_EQ(CommonName(holder.EntityName), c.holderName);
    } else if (holder.Has(achBaseCertID)) {
      EXPECT_EQ(holder.IssuerCommonName(), c.holderName);
    }
    EXPECT_EQ(CommonName(certificate.Issuer()), "AA Issuer");
    EXPECT_EQ(certificate.SerialNumber(), c.serial);
    EXPECT_EQ(certificate.ValidFrom(), PdfDateToDateTime("D:20260102030405Z"));
    EXPECT_EQ(certificate.ValidTo(), PdfDateToDateTime("D:20270607080910Z"));
    EXPECT_EQ(certificate.Attributes().size(), c.attributes);
    // This identifier stands for SHA-256 with RSA encryption.
    EXPECT_EQ(Oid(certificate.SignatureAlgorithmOID()), "1.2.840.113549.1.1.11");
    EXPECT_EQ(certificate.SignatureValue(), "\x01\x02\x03\x04");
  }
}

TEST(X509AC, AttributesHolderDetailsAndExtensions) {
  const TX509AttributeCertificate v1 = Load(Fixture("ac-v1-entity.der"));
  ASSERT_EQ(v1.Attributes().size(), 1u);
  const TX509AttributeCertificateAttribute& group = v1.Attributes()[0];
  // In the expected values 0C is the tag of a UTF8String and the next byte is its length. The
  // literals are split after that byte because a hex escape takes in every hex digit that follows:
  // "\x05first" would swallow the f.
  EXPECT_EQ(Oid(group.OID), "1.3.6.1.4.1.99999.1");
  // Three values, in SET order, each with its tag and length.
  EXPECT_EQ(group.Values, (std::vector<std::string>{"\x0C\x05"
                                                    "first",
                                                    "\x0C\x06"
                                                    "second",
                                                    "\x0C\x05"
                                                    "third"}));

  const TX509AttributeCertificate v2 = Load(Fixture("ac-v2.der"));
  EXPECT_EQ(v2.Holder().BaseCertSerialNumber, "\x12\x34");
  EXPECT_EQ(v2.Holder().IssuerCommonName(), "Holder CA");
  // These are bit strings, whose first byte gives the number of unused bits, here 0. The length 3
  // is passed because a string built from the bare literal would end at that zero byte.
  EXPECT_EQ(v2.Holder().BaseIssuerUniqueID, std::string("\x00\xAB\xCD", 3));
  EXPECT_EQ(v2.IssuerUniqueID(), std::string("\x00\x55\x66", 3));
  ASSERT_EQ(v2.Attributes().size(), 2u);
  EXPECT_EQ(Oid(v2.Attributes()[0].OID), "2.5.4.72");
  // The length is 7 for a word of six letters, because ü takes two bytes in UTF-8.
  EXPECT_EQ(v2.Attributes()[0].Values, (std::vector<std::string>{"\x0C\x07Pr\xC3\xBC"
                                                                 "fer"}));
  ASSERT_EQ(v2.Extensions().size(), 2u);
  EXPECT_EQ(Oid(v2.Extensions()[0].OID), "2.5.29.19");
  EXPECT_TRUE(v2.Extensions()[0].Critical);
  EXPECT_EQ(Oid(v2.Extensions()[1].OID), "2.5.29.15");
  EXPECT_FALSE(v2.Extensions()[1].Critical);

  const TX509AttributeCertificate digest = Load(Fixture("ac-v2-digest.der"));
  EXPECT_EQ(digest.Holder().ObjectDigestInfo_Type, odiPublicKeyCert);
  EXPECT_EQ(Oid(digest.Holder().ObjectDigestInfo_AlgorithmOID), "2.16.840.1.101.3.4.2.1");
  // The algorithm is SHA-256, so the digest has 32 bytes; the last one is checked to catch a value
  // that was cut short.
  ASSERT_EQ(digest.Holder().ObjectDigestInfo_DigestValue.size(), 32u);
  EXPECT_EQ(digest.Holder().ObjectDigestInfo_DigestValue[31], '\x1F');
}

TEST(X509AC, Base64TextInEightAndSixteenBitCharacters) {
  const std::vector<uint8_t> der = Fixture("ac-v2.der");
  std::string text;
  // The line breaks that base64 puts in after every 64 characters stay in the text, so the reader
  // has to cope with them.
  ASSERT_EQ(RunProgram({"sh", "-c", "base64 -w 64 \"$0\"",
                        (fs::path(KV_FIXTURE_DIR) / "signatures" / "ac-v2.der").string()},
                       &text),
            0);
  const TX509AttributeCertificate narrow = Load(std::vector<uint8_t>(text.begin(), text.end()));
  // Data returns the decoded bytes and not the text that was loaded.
  EXPECT_EQ(narrow.Data(), der);
  std::vector<uint8_t> wide;
  for (const char ch : text) {
    // Each character is followed by a zero byte, which is how UTF-16 with the low byte first
    // stores ASCII text.
    wide.push_back(uint8_t(ch));
    wide.push_back(0);
  }
  EXPECT_EQ(Load(wide).SerialNumber(), narrow.SerialNumber());
}

TEST(X509AC, MalformedDataRaisesAndNeverReadsBeyondIt) {
  ExpectInvalid(Fixture("ac-v2-baseid-issuer.der"), "a V2Form with a baseCertificateID");
  const std::vector<uint8_t> der = Fixture("ac-v2.der");
  // Every truncation, and every single byte changed, either reads or raises the reader's error.
  for (size_t size = 0; size < der.size(); ++size)
    ExpectInvalid(std::vector<uint8_t>(der.begin(), der.begin() + ptrdiff_t(size)), "a truncation");
  // Flips all eight bits of one byte at a time. A change inside a name or number may still read
  // well, so both results are accepted, but an exception of another type would leave the loop and
  // fail the test.
  for (size_t at = 0; at < der.size(); ++at) {
    std::vector<uint8_t> changed = der;
    changed[at] ^= 0xFF;
    TX509AttributeCertificate certificate;
    try {
      certificate.LoadFromBuffer(changed);
    } catch (const EElCertificateError&) {
    }
  }
  // A length beyond the data, an indefinite length, and nesting deeper than any certificate.
  ExpectInvalid({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01}, "a length beyond the data");
  // The length byte 0x80 means "until the end marker 00 00". BER allows that form, DER does not.
  ExpectInvalid({0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00}, "an indefinite length");
  // SEQUENCEs nested 20000 deep, with long-form lengths where they are needed.
  std::vector<size_t> contentSizes{0};
  // Works from the inside out, because an outer length depends on everything within it. Each step
  // adds the inner header to the inner content: 126 takes a header of 2 bytes and gives 128, and
  // 128 needs the long form with 3 bytes and gives 131.
  for (int level = 1; level < 20000; ++level) {
    const size_t inner = contentSizes.back() + (contentSizes.back() < 0x80      ? 2
                                                : contentSizes.back() < 0x100   ? 3
                                                : contentSizes.back() < 0x10000 ? 4
                                                                                : 5);
    contentSizes.push_back(inner);
  }
  std::vector<uint8_t> nested;
  // Walks the sizes backwards, since the outermost header has to be written first.
  for (auto size = contentSizes.rbegin(); size != contentSizes.rend(); ++size) {
    nested.push_back(0x30);
    if (*size < 0x80) {
      nested.push_back(uint8_t(*size));
    } else {
      // Three octets are enough: 20000 levels with at most 5 header bytes each stay below 100000.
      // The first byte carries 0x80 plus the number of octets, and the octets follow with the
      // highest first.
      const int octets = *size < 0x100 ? 1 : *size < 0x10000 ? 2 : 3;
      nested.push_back(uint8_t(0x80 | octets));
      for (int i = octets - 1; i >= 0; --i)
        nested.push_back(uint8_t(*size >> (8 * i)));
    }
  }
  // All lengths in this data are right, so the depth is left as the reason for the error.
  EXPECT_THROW(ParseDer(nested), EElCertificateError) << "deep nesting";
  // A version 2 certificate without its version INTEGER reads as version 1 and then fails on its holder.
  std::vector<uint8_t> unversioned = Fixture("ac-v2-digest.der");
  // Makes sure that the version INTEGER starts at byte 6, as the edit below assumes: two SEQUENCE
  // headers of 3 bytes each come before it, with their length bytes at 2 and 5. Another fixture
  // layout would stop the test here.
  ASSERT_EQ(unversioned[6], 0x02);
  unversioned.erase(unversioned.begin() + 6, unversioned.begin() + 9);
  // Both SEQUENCEs enclose the three removed bytes, so both lengths shrink by 3. Without this the
  // data would fail for its wrong lengths and not for its holder.
  unversioned[2] = uint8_t(unversioned[2] - 3);
  unversioned[5] = uint8_t(unversioned[5] - 3);
  ExpectInvalid(unversioned, "a version 2 holder under version 1");
}

TEST(X509AC, OversizedDataIsDroppedQuietly) {
  // One byte over the limit. The bytes would not read as a certificate, so the missing error shows
  // that the size is looked at first.
  std::vector<uint8_t> big(kX509ACMaxSize + 1, 0xFF);
  TX509AttributeCertificate certificate;
  EXPECT_NO_THROW(certificate.LoadFromBuffer(big));
  EXPECT_TRUE(certificate.Data().empty());
  EXPECT_EQ(certificate.Version(), 0);
}

// A clone reads the data anew: it holds what the original read, and a later change of either leaves
// the other as it is. An empty certificate leaves its destination alone.
TEST(X509AC, CloneAndAssignToCopyTheData) {
  TX509AttributeCertificate source = Load(Fixture("ac-v2.der"));
  // The destination already holds another certificate, so the checks also show that its version 1
  // contents are replaced and not mixed in.
  TX509AttributeCertificate clone = Load(Fixture("ac-v1-entity.der"));
  source.Clone(&clone);
  EXPECT_EQ(clone.Data(), source.Data());
  EXPECT_EQ(clone.Version(), 2);
  EXPECT_EQ(clone.Holder().IssuerCommonName(), "Holder CA");
  EXPECT_EQ(clone.Extensions().size(), 2u);
  // Clears the source while the clone is still in use; shared data would be lost here.
  source.Clear();
  EXPECT_EQ(clone.SerialNumber(), Load(Fixture("ac-v2.der")).SerialNumber());

  TX509AttributeCertificate assigned;
  clone.AssignTo(assigned);
  EXPECT_EQ(assigned.Data(), clone.Data());
  TX509AttributeCertificate().AssignTo(assigned);  // holds no data: nothing changes
  EXPECT_EQ(assigned.Version(), 2);
  // A null destination is let pass without an error, whereas an object of the wrong type raises
  // EConvertError in the call below.
  EXPECT_NO_THROW(clone.Clone(nullptr));
  TObject other;
  EXPECT_THROW(clone.AssignTo(other), EConvertError);
}

}  // namespace
