/*
 * Turns a line-based fixture into records of encrypted files, and holds Python source for test
 * scripts. A file line opens a record and the lines after it fill the record opened last, so their
 * order matters. Ids and passwords are written as hex, which keeps bytes that are not text.
 */
#include "support/CorpusSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// bool is tested before int because Python counts True as an int and would print it capitalized.
// As a name, "/A B" gives /A#20B.
const char* const kQpdfJsonToPdfSyntax = R"PY(
REGULAR = set(range(0x21, 0x7F)) - set(b"#%()/<>[]{}")
def name(text):
    if text.startswith("n:"):
        return text[2:]
    return "/" + "".join(chr(b) if b in REGULAR else "#%02X" % b for b in text[1:].encode("utf-8"))
def pdf(v):
    if v is None: return "null"
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return format(v, ".6f")
    if isinstance(v, list): return "[ " + " ".join(pdf(x) for x in v) + " ]"
    if isinstance(v, dict): return "<< " + " ".join(name(k) + " " + pdf(x) for k, x in v.items()) + " >>"
    if v.startswith("/") or v.startswith("n:/"): return name(v)
    if v.startswith("b:"): return "<" + v[2:] + ">"
    if v.startswith("u:"): return pdf_text(v[2:])
    return v
)PY";

namespace {

std::vector<uint8_t> HexBytes(const std::string& hex) {
  // Without this a lone last digit would pass as a byte of its own.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex digits in the corpus fixture: " + hex);
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

std::vector<TCorpusEncryptedFile> ReadCorpusEncryption() {
  std::ifstream in(std::string(KV_FIXTURE_DIR) + "/security/corpus-encryption.txt");
  std::vector<TCorpusEncryptedFile> files;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "file") {
      files.emplace_back().Name = line.substr(5);
    } else if (files.empty() || tag.empty() || tag[0] == '#') {
      // Also skips fields that come before the first file line, so the branches below have a
      // record to fill.
      continue;
    } else if (tag == "encrypt") {
      files.back().Encrypt = line.substr(8);
    } else if (tag == "id") {
      files.back().Id = HexBytes(line.substr(3));
    } else if (tag == "R") {
      fields >> files.back().Revision;
    } else if (tag == "P") {
      fields >> files.back().P;
    } else if (tag == "password") {
      std::string hex, roles;
      TCorpusPassword password;
      fields >> hex >> roles >> password.Key;
      // A "-" stands for the empty password, since >> skips blanks and cannot yield an empty
      // field.
      if (hex != "-") {
        const std::vector<uint8_t> bytes = HexBytes(hex);
        password.Password.assign(bytes.begin(), bytes.end());
      }
      password.User = roles.find("user") != std::string::npos;
      password.Owner = roles.find("owner") != std::string::npos;
      files.back().Passwords.push_back(password);
    }
  }
  return files;
}
