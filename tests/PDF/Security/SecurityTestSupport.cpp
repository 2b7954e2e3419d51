/*
 * Turns the hex text and small dictionaries of the fixtures into objects, and supplies scripted
 * passwords and predictable random bytes. ParseDictionary runs a recursive reader whose methods
 * share one cursor: Next cuts off a token, Value turns it into an object and calls Dictionary
 * again for a nested one. The password script and the counting source hook into the code under
 * test through callbacks, so they have to live as long as they are needed there.
 */
#include "PDF/Security/SecurityTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "Common/Numbers.h"

// Filled by Hex while the program starts, so other files may bind a reference to it early but
// should read its bytes only once main runs.
const std::vector<uint8_t> kTestFileId = Hex("00112233445566778899aabbccddeeff");

void FillParams(TSecurityParams& params, const TWriteSettings& settings) {
  params.Clear();
  params.SetFilter("Standard");
  params.SetEncryptionMethod(settings.Method);
  params.SetEncryptMetadata(settings.EncryptMetadata);
  params.SetUserPermissions(settings.Privileges);
  params.SetUserPassword(settings.User);
  params.SetOwnerPassword(settings.Owner);
  params.SetFileID(kTestFileId);
}

std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair until its partner comes, -1 meaning that none is waiting. Only
  // a pair yields a byte, and blanks may stand between.
  int high = -1;
  for (const char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument("not a hex digit");
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(uint8_t(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

namespace {

// Keeps a view and no copy, so the text must outlive the reader.
class TFixtureReader {
 public:
  explicit TFixtureReader(std::string_view text) : text_(text) {}

  std::unique_ptr<TPdfDictionary> Dictionary() {
    Expect("<<");
    auto dict = std::make_unique<TPdfDictionary>();
    for (std::string token = Next(); token != ">>"; token = Next()) {
      if (token.empty() || token[0] != '/') throw std::runtime_error("key expected: " + token);
      dict->Add(token.substr(1), Value(Next()));
    }
    return dict;
  }

 private:
  std::unique_ptr<TPdfBaseObject> Value(const std::string& token) {
    if (token == "<<") {
      // Steps back over the opening mark, because Dictionary expects to read it itself.
      pos_ -= 2;
      return Dictionary();
    }
    if (token[0] == '/') return std::make_unique<TPdfName>(token.substr(1));
    if (token[0] == '<') {
      const auto bytes = Hex(std::string_view(token).substr(1, token.size() - 2));
      return TPdfString::CreateFromByteArray(bytes);
    }
    if (token == "true" || token == "false") return std::make_unique<TPdfBoolean>(token == "true");
    return TPdfNumber::CreateAsString(token);
  }

  void Expect(std::string_view token) {
    if (Next() != token) throw std::runtime_error("expected " + std::string(token));
  }

  std::string Next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
      ++pos_;
    if (pos_ >= text_.size()) return {};
    // The double marks are looked for first, or << would be taken for the start of a hex string.
    if (text_.substr(pos_, 2) == "<<" || text_.substr(pos_, 2) == ">>") {
      pos_ += 2;
      return std::string(text_.substr(pos_ - 2, 2));
    }
    const size_t start = pos_;
    if (text_[pos_] == '<') {
      pos_ = text_.find('>', pos_) + 1;
      return std::string(text_.substr(start, pos_ - start));
    }
    // The first character is taken without a test, so the slash of a name does not end its own
    // token. The next slash does, which splits /CFM/V2 in two.
    ++pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '/' && text_[pos_] != '<' && text_[pos_] != '>')
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<TPdfDictionary> ParseDictionary(std::string_view text) {
  return TFixtureReader(text).Dictionary();
}

TScriptedPasswords::TScriptedPasswords(std::vector<std::string> answers)
    : answers_(answers.begin(), answers.end()) {
  // The callback holds this object's address, so the object must stay in place while Handler is
  // used. Counting comes before the check for answers, so the cancel counts too: two refused
  // passwords make three requests.
  Handler.OnPassword = [this](TObject*, std::string& password, bool& cancel) {
    ++Requests;
    if (answers_.empty()) {
      cancel = true;
      return;
    }
    password = answers_.front();
    answers_.pop_front();
  };
}

TScopedCountingRandom::TScopedCountingRandom() {
  // The source is copied for each call, so the counter lives outside it.
  previous_ = SetRandomBytesSource([counter = std::make_shared<uint8_t>(0)](std::span<uint8_t> out) {
    // The counter is a single byte: after 255 the stream starts again at 0.
    for (uint8_t& byte : out)
      byte = (*counter)++;
  });
}

TScopedCountingRandom::~TScopedCountingRandom() {
  // Each object gives back the source it found, so nested ones must end in reverse order.
  SetRandomBytesSource(previous_);
}
