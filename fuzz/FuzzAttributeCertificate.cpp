// libFuzzer entry point for the attribute-certificate reader and its DER parser.
//
// Every input is read as a certificate (binary and, through the Base64 recognition, as text). The
// reader must never crash, hang or read out of bounds; raising its own error is fine.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Libraries/PDF/Document/Signatures/X509AC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TX509AttributeCertificate certificate;
  try {
    certificate.LoadFromBuffer(std::span<const uint8_t>(data, size));
    (void)certificate.Holder().IssuerCommonName();
    for (const auto& attribute : certificate.Attributes())
      (void)OidToText(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(attribute.OID.data()),
                                               attribute.OID.size()));
  } catch (const EElCertificateError&) {
  }
  return 0;
}
