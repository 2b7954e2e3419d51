// What several corpus tests share: the passwords and keys of the encrypted corpus files, and the Python
// that turns qpdf's JSON view of a file into PDF syntax our tokenizer reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Python defining name(key) and pdf(value) for the values of qpdf's JSON (--json=2): names with the
// bytes outside the regular characters escaped, numbers, arrays, dictionaries, hex strings. A text string
// ("u:...") becomes pdf_text(text), which the script that follows defines (qpdf gives such strings as
// text only, so each test picks the form it compares).
extern const char* const kQpdfJsonToPdfSyntax;

struct TCorpusPassword {
  std::string Password;  // the bytes; empty for the empty password
  bool User = false;
  bool Owner = false;
  std::string Key;  // the file key qpdf derives, in lowercase hex
};

struct TCorpusEncryptedFile {
  std::string Name;
  std::string Encrypt;  // the Encrypt dictionary in PDF syntax
  std::vector<uint8_t> Id;
  int32_t Revision = 0;
  int32_t P = 0;
  std::vector<TCorpusPassword> Passwords;
};

// The encrypted corpus files as tests/fixtures/security/corpus-encryption.txt describes them, in its order;
// empty when the fixture cannot be read.
std::vector<TCorpusEncryptedFile> ReadCorpusEncryption();
