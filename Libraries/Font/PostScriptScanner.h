// The tokenizer of the font-program interpreter: cuts Type 1 font program text into tokens and turns
// token texts into values. Each scanner is an object of its own, so two programs can be read at the
// same time on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"

// Token codes returned by TPsScanner::ScanToken.
enum TPsToken : int32_t {
  psTokEnd = 0,
  psTokCommentEnd = 1000,
  psTokReal = 1001,
  psTokString = 1002,
  psTokLiteralName = 1003,
  psTokName = 1004,
  psTokArrayOpen = 1005,
  psTokArrayClose = 1006,
  psTokInteger = 1007,
  psTokProcOpen = 1008,
  psTokProcClose = 1009,
  psTokRadix = 1010,
};

// Raised when the scanner cannot go on (a token longer than it accepts).
class EPsScannerError : public Exception {
 public:
  using Exception::Exception;
};

class TPsScanner {
 public:
  // The longest token text accepted; a longer string, comment or name ends the scan with
  // EPsScannerError ("LexLib").
  static constexpr size_t kMaxTokenLength = 1 << 20;

  // The stream to scan from its current position (not owned). Forgets any buffered bytes.
  void SetInput(TStream* stream);
  TStream* Input() const { return input_; }

  // The next token; its text is in TokenText(). psTokEnd at the end of the input.
  int32_t ScanToken();
  const std::string& TokenText() const { return text_; }

  // Drops buffered bytes and starts again in the normal condition.
  void ResetScanner();
  // Puts the input stream on the first byte not consumed by a token, skipping exactly one line feed,
  // carriage return or space after it, then resets the scanner.
  void SyncScannerStream();
  // Reads up to count bytes from the input's position into target and pads with zero bytes to count.
  void ReadInputBytes(TStream& target, int64_t count);

  // Token values. ParseInteger gives 0 for text that does not fit 32 bits; ParseReal gives 0 for text
  // that is no number.
  static int32_t ParseInteger(const std::string& text);
  static double ParseReal(const std::string& text);
  // base#digits. False with rangeCheck set when the base is outside 2..36, false with rangeCheck
  // clear when the digits overflow 32 bits.
  static bool ParseRadixNumber(const std::string& text, int32_t& value, bool& rangeCheck);
  // The bytes of a string token "( ... )" with its escapes resolved.
  static std::string DecodeStringToken(const std::string& text);

 private:
  int NextChar();  // -1 at the end of the input
  int PeekChar();
  void Fill();
  int64_t ConsumedPosition() const { return bufferStart_ + int64_t(pos_); }
  void AppendText(int c);

  TStream* input_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  int64_t bufferStart_ = 0;
  bool atEnd_ = false;
  std::string text_;
};
