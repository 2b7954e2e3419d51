// Helpers of the security tests: hex bytes, a reader of the small dictionary syntax of the fixtures,
// a password handler that answers from a list, and a deterministic random source.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

std::vector<uint8_t> Hex(std::string_view hex);
std::string ToHex(std::span<const uint8_t> bytes);
inline std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Reads "<< /Key value ... >>" where a value is a name, an integer, true/false, a hex string or a
// nested dictionary, as the fixture files write them; anything else fails the test.
std::unique_ptr<TPdfDictionary> ParseDictionary(std::string_view text);

// What a caller asks of the standard handler for a save.
struct TWriteSettings {
  TEncryptionMethod Method = emRC4_128;
  bool EncryptMetadata = true;
  std::string User = "user pw";
  std::string Owner = "owner pw";
  TPdfUserAccessPrivileges Privileges = {uaPrintDocument};
};

extern const std::vector<uint8_t> kTestFileId;
// Every one of the eight user access rights.
inline const TPdfUserAccessPrivileges kAllEight = {uaPrintDocument, uaModifyDocument,  uaCopyContent,
                                                   uaModifyAnnots,  uaFillFormFields,  uaExtractTextGraphic,
                                                   uaAssembleDoc,   uaPrintHighQuality};

// Parameters of the filter "Standard" with the settings and kTestFileId.
void FillParams(TSecurityParams& params, const TWriteSettings& settings);

// Answers password requests with the given passwords in turn, then cancels; counts the requests.
class TScriptedPasswords {
 public:
  explicit TScriptedPasswords(std::vector<std::string> answers = {});
  TPasswordHandler Handler;
  int Requests = 0;

 private:
  std::deque<std::string> answers_;
};

// Makes RandomBytes repeatable (a counter stream) for the life of the object.
class TScopedCountingRandom {
 public:
  TScopedCountingRandom();
  ~TScopedCountingRandom();

 private:
  TRandomBytesSource previous_;
};
