// X.509 attribute certificates (versions 1 and 2) read from their DER encoding: holder, issuer, serial
// number, validity, attributes, issuer unique identifier and extensions. Only reading: nothing is
// written or verified.
//
// The DER reader is our own and trusts nothing: every length is checked against the bytes that are
// there, indefinite lengths are refused and nesting is bounded, so damaged or hostile input raises
// EElCertificateError with kX509ACInvalid and never reads past its buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

inline constexpr const char* kX509ACInvalid = "Ungültige Attribut-Zertifikatdaten";
// Larger data is dropped: the certificate stays empty.
inline constexpr size_t kX509ACMaxSize = 32768;

class EElCertificateError : public Exception {
 public:
  using Exception::Exception;
};

// One element of a DER encoding. Constructed elements hold their children.
struct TDerElement {
  uint8_t TagClass = 0;  // 0 universal, 1 application, 2 context-specific, 3 private
  bool Constructed = false;
  uint32_t TagNumber = 0;
  size_t Offset = 0;  // of the identifier octet within the parsed buffer
  size_t Size = 0;    // identifier, length and content
  std::span<const uint8_t> Content;
  std::vector<TDerElement> Children;

  bool Is(uint8_t tagClass, uint32_t number, bool constructed) const {
    return TagClass == tagClass && TagNumber == number && Constructed == constructed;
  }
  bool IsUniversal(uint32_t number, bool constructed) const { return Is(0, number, constructed); }
  bool IsContext(uint32_t number) const { return TagClass == 2 && TagNumber == number; }
};

// Parses exactly one element that fills the bytes; kX509ACInvalid otherwise.
TDerElement ParseDer(std::span<const uint8_t> bytes);

// The dotted text of the content bytes of an OBJECT IDENTIFIER ("2.5.4.3"); empty when malformed.
std::string OidToText(std::span<const uint8_t> content);

// One general name. A directory name keeps its attributes (type OID content and value text); the
// other kinds keep their content bytes as they are.
struct TGeneralName {
  enum TKind : uint8_t {
    gnOther,
    gnRfc822,
    gnDns,
    gnX400,
    gnDirectory,
    gnEdiParty,
    gnUri,
    gnIpAddress,
    gnRegisteredId
  };
  TKind NameType = gnOther;
  std::string Value;  // the content bytes, for every kind but a directory name
  std::vector<std::pair<std::string, std::string>> DirectoryName;  // (OID content, value text)
};
using TGeneralNames = std::vector<TGeneralName>;

enum TAttrCertHolderType : uint8_t { achUnknown, achBaseCertID, achEntityName, achObjectDigestInfo };
enum TObjectDigestInfoType : uint8_t { odiPublicKey, odiPublicKeyCert, odiOtherObjectType };

struct TX509AttributeCertificateAttribute {
  std::string OID;                  // content bytes of the attribute type
  std::vector<std::string> Values;  // each value's complete DER encoding, in SET order
};

struct TX509CertificateExtension {
  std::string OID;  // content bytes
  bool Critical = false;
  std::string Value;  // content of extnValue
};

class TX509AttributeCertificateHolder {
 public:
  std::vector<TAttrCertHolderType> HolderTypes;
  TGeneralNames BaseCertIssuer;
  std::string BaseCertSerialNumber;
  std::string BaseIssuerUniqueID;
  TGeneralNames EntityName;
  TObjectDigestInfoType ObjectDigestInfo_Type = odiPublicKey;
  std::string ObjectDigestInfo_OtherObjectTypeID;
  std::string ObjectDigestInfo_AlgorithmOID;
  std::string ObjectDigestInfo_DigestValue;

  bool Has(TAttrCertHolderType type) const;
  // The commonName of the base certificate's issuer when that is one directory name; else empty.
  std::string IssuerCommonName() const;
  void Clear();
};

class TX509AttributeCertificate : public TObject {
 public:
  // Base64 text (8- or 16-bit characters, line breaks allowed) is decoded first. Data above
  // kX509ACMaxSize is dropped and the certificate stays empty. Malformed data raises
  // EElCertificateError; the fields read before the failure keep their values.
  void LoadFromBuffer(std::span<const uint8_t> buffer);
  void Clear();
  // dest loads a copy of the data; nothing when this certificate holds none or dest is nullptr.
  void Clone(TX509AttributeCertificate* dest) const;
  // An attribute certificate is cloned into; any other destination raises EConvertError.
  virtual void AssignTo(TObject& dest) const;

  int32_t Version() const { return version_; }
  const TX509AttributeCertificateHolder& Holder() const { return holder_; }
  const TGeneralNames& Issuer() const { return issuer_; }
  const std::string& SerialNumber() const { return serial_; }
  TPdfDateTime ValidFrom() const { return notBefore_; }
  TPdfDateTime ValidTo() const { return notAfter_; }
  const std::vector<TX509AttributeCertificateAttribute>& Attributes() const { return attributes_; }
  const std::string& IssuerUniqueID() const { return issuerUniqueId_; }
  const std::vector<TX509CertificateExtension>& Extensions() const { return extensions_; }
  const std::string& SignatureAlgorithmOID() const { return signatureAlgorithm_; }
  const std::string& SignatureValue() const { return signatureValue_; }
  // The raw data as loaded (decoded); the signed part's offset and size within it.
  const std::vector<uint8_t>& Data() const { return data_; }
  size_t CertificateOffset() const { return infoOffset_; }
  size_t CertificateSize() const { return infoSize_; }

 private:
  void Parse();
  bool ReadInfo(const TDerElement& info);
  bool ReadHolder(const TDerElement& element, int32_t version);

  std::vector<uint8_t> data_;
  int32_t version_ = 0;
  TX509AttributeCertificateHolder holder_;
  TGeneralNames issuer_;
  std::string serial_;
  TPdfDateTime notBefore_{};
  TPdfDateTime notAfter_{};
  std::vector<TX509AttributeCertificateAttribute> attributes_;
  std::string issuerUniqueId_;
  std::vector<TX509CertificateExtension> extensions_;
  std::string signatureAlgorithm_;
  std::string signatureValue_;
  size_t infoOffset_ = 0;
  size_t infoSize_ = 0;
};
