/*
 * Checks the hexadecimal, base-85 and run-length codecs against reference files, by round trip,
 * and on short inputs whose exact bytes or error text are written out. The buffer forms return a
 * new vector, and a decoder's optional second argument caps its output; the last test runs the
 * stream forms, whose destination already holds data. Encoder output is stripped of line breaks
 * before it is compared with a reference file, because those files have none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "Libraries/PDF/Filters/StreamUtils.h"
#include "PDF/Filters/FilterTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Treats drop as a set of characters, not as a sequence. The vector is taken by value, so the
// caller's encoded bytes stay intact for later checks of the line breaks.
std::vector<uint8_t> Without(std::vector<uint8_t> bytes, std::string_view drop) {
  std::erase_if(bytes, [&](uint8_t c) { return drop.find(char(c)) != std::string_view::npos; });
  return bytes;
}

// The vectors were made by Python's base64 module (a85encode, b16encode).
TEST(TextCodecs, AgreeWithPythonBase64) {
  const auto sample = FilterFixture("sample.bin");
  const auto a85 = FilterFixture("sample.a85");
  const auto b16 = FilterFixture("sample.hex");

  EXPECT_EQ(ASCII85Decode(a85), sample);
  const auto encoded85 = ASCII85Encode(sample);
  EXPECT_EQ(Without(encoded85, "\r\n"), a85) << "the same groups, with our line breaks";
  EXPECT_NE(std::search(encoded85.begin(), encoded85.end(), std::begin("\r\n"), std::end("\r\n") - 1),
            encoded85.end());

  EXPECT_EQ(ASCIIHexDecode(b16), sample);
  // The reference has upper-case digits and no end marker, while the encoder writes lower case and
  // a closing '>', so the expected text is adapted before comparing.
  auto lower = b16;
  for (auto& c : lower)
    c = uint8_t(std::tolower(c));
  lower.push_back('>');
  const auto encodedHex = ASCIIHexEncode(sample);
  EXPECT_EQ(Without(encodedHex, "\n"), lower);
  const std::string text = BytesText(encodedHex);
  EXPECT_EQ(text.find('\n'), 64u) << "lines of 64 digits";

  // No reference file exists for run lengths here, so only the round trip is checked; the exact
  // bytes are pinned in RunLengthEdges.
  EXPECT_EQ(RunLengthDecode(RunLengthEncode(sample)), sample);
}

TEST(TextCodecs, AsciiHexEdges) {
  // An odd last digit counts as the high half of a byte: 4A6 gives 0x4A, then 6 is completed with
  // 0 to 0x60.
  EXPECT_EQ(ASCIIHexDecode(Bytes("4A6>")), (std::vector<uint8_t>{0x4A, 0x60}));
  EXPECT_EQ(ASCIIHexDecode(Bytes("4a 6\n")), (std::vector<uint8_t>{0x4A, 0x60})) << "no '>' needed";
  EXPECT_EQ(ASCIIHexDecode(Bytes("41>zz")), (std::vector<uint8_t>{0x41})) << "nothing after '>' counts";
  EXPECT_EQ(BytesText(ASCIIHexEncode(Bytes("J"))), "4a>");
  EXPECT_EQ(BytesText(ASCIIHexEncode({})), ">");
  // 32 bytes make exactly 64 digits, one full line. The break is written even though no digit
  // follows, so '>' stands alone on the next line.
  const auto line = ASCIIHexEncode(std::vector<uint8_t>(32, 0xAB));
  EXPECT_EQ(BytesText(line).substr(62), "ab\n>");

  // The code is '#' and the decimal value of the offending character, so 'G' gives #71. The text
  // with a zero byte needs its explicit length 3, or the view would end after the 4.
  struct Bad {
    std::string_view text;
    std::string_view code;
  } bad[] = {{"4G>", "#71"}, {std::string_view("4\0>", 3), "#0"}, {"\b", "#8"}};
  for (const auto& b : bad) {
    try {
      ASCIIHexDecode(Bytes(b.text));
      ADD_FAILURE() << "no error for " << b.code;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(),
                "Ungültiges Zeichen im hexadizimal kodierten String oder Stream: " + std::string(b.code));
    }
  }
}

TEST(TextCodecs, Ascii85Edges) {
  // Four zero bytes shorten to 'z', but a partial group does not: n bytes become n + 1 characters,
  // so a single zero byte is written as "!!".
  EXPECT_EQ(BytesText(ASCII85Encode(B{0, 0, 0, 0})), "z~>");
  EXPECT_EQ(BytesText(ASCII85Encode(B{0})), "!!~>");
  EXPECT_EQ(BytesText(ASCII85Encode(Bytes("Man "))), "9jqo^~>");
  EXPECT_EQ(BytesText(ASCII85Encode(B{})), "~>");
  EXPECT_EQ(BytesText(ASCII85Decode(Bytes("9jqo^~>"))), "Man ");
  EXPECT_EQ(BytesText(ASCII85Decode(Bytes("9jqo~>"))), "Man");
  EXPECT_EQ(BytesText(ASCII85Decode(Bytes("9j\tq o^ ~ \n>garbage"))), "Man ") << "white space, also in ~>";
  EXPECT_EQ(BytesText(ASCII85Decode(Bytes("9jqo^"))), "Man ") << "data without ~> decode to their end";
  EXPECT_EQ(ASCII85Decode(Bytes("z!!~>")), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(BytesText(ASCII85Decode(Bytes("9j{q}o^~>"))), "Man ")
      << "characters outside the alphabet are ignored";
  // A group above 2^32 - 1 wraps instead of failing.
  EXPECT_EQ(ASCII85Decode(Bytes("uuuuu~>")), (std::vector<uint8_t>{0x08, 0x78, 0x0E, 0xC4}));

  // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
  // exception. One leftover character is an error because a partial group needs at least two to
  // yield a byte.
  EXPECT_THROW(
      {
        try {
          ASCII85Decode(Bytes("9~>"));
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Illegal length in ASCII85Decode.");
          throw;
        }
      },
      Exception);
  // The number after '$' is the character in hexadecimal: 'x' is $78. When the data end right
  // after '~', the marker reported is the '~' itself, $7E. A 'z' is accepted only between groups,
  // not inside one.
  struct Bad {
    std::string_view text;
    std::string_view message;
  } bad[] = {{"9j~x", "ASCII85 Decoder: Invalid EOF marker $78."},
             {"9j~", "ASCII85 Decoder: Invalid EOF marker $7E."},
             {"9jz~>", "Illegal character in ASCII85Decode: $7A"}};
  for (const auto& b : bad) {
    try {
      ASCII85Decode(Bytes(b.text));
      ADD_FAILURE() << "no assertion for " << b.text;
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(e.Message().starts_with(b.message)) << e.Message();
    }
  }
}

TEST(TextCodecs, RunLengthEdges) {
  // A length byte above 128 repeats the next byte 257 - n times, so 0xFE means 3; one below 128
  // copies n + 1 bytes. Empty input gives no output at all, not even the 0x80 end mark.
  struct Case {
    std::string_view plain;
    std::vector<uint8_t> encoded;
  } cases[] = {{"AAAB", {0xFE, 'A', 0x00, 'B', 0x80}},
               {"AB", {0x01, 'A', 'B', 0x80}},
               {"ABA", {0x01, 'A', 'B', 0x00, 'A', 0x80}},
               {"", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(RunLengthEncode(Bytes(c.plain)), c.encoded) << c.plain;

  // Runs and literals stop at 127 bytes.
  const auto longRun = RunLengthEncode(std::vector<uint8_t>(300, 7));
  // 300 = 127 + 127 + 46, with length bytes 257 - 127 = 130 and 257 - 46 = 211.
  EXPECT_EQ(longRun, (std::vector<uint8_t>{130, 7, 130, 7, 211, 7, 0x80}));
  std::vector<uint8_t> distinct(200);
  for (size_t i = 0; i < distinct.size(); ++i)
    distinct[i] = uint8_t(i);
  const auto literal = RunLengthEncode(distinct);
  // 126 announces 127 literal bytes, at indexes 1 to 127. The next length byte is therefore at
  // 128, where the remaining 73 bytes give 72.
  EXPECT_EQ(literal[0], 126);
  EXPECT_EQ(literal[128], 72);
  EXPECT_EQ(RunLengthDecode(literal), distinct);

  EXPECT_EQ(BytesText(RunLengthDecode(B{0xFE, 'A', 0x80, 0x00, 'X'})), "AAA") << "128 ends the data";
  EXPECT_EQ(BytesText(RunLengthDecode(B{0x00, 'A', 0xFE})), "A") << "a run without its byte writes nothing";
  // A literal that claims more bytes than remain is skipped; its bytes are read as lengths.
  EXPECT_EQ(BytesText(RunLengthDecode(B{0x00, 'A', 0x05, 0x00, 'B'})), "AB");
}

TEST(TextCodecs, DecodeLimitStopsExpansion) {
  // 0x81 serves as length and as value: 257 - 129 = 128 copies. The 200 bytes form 100 pairs,
  // 12800 bytes in all.
  const std::vector<uint8_t> runs(200, 0x81);  // each pair asks for 128 bytes
  EXPECT_THROW(RunLengthDecode(runs, 1000), EDecodeLimitExceeded);
  EXPECT_EQ(RunLengthDecode(runs, 100 * 128).size(), 100u * 128) << "exactly the limit is allowed";
  EXPECT_THROW(ASCII85Decode(Bytes("zzzz"), 15), EDecodeLimitExceeded);
}

TEST(TextCodecs, StreamFormsReplaceTheDestination) {
  TScratchDir dir;
  WriteBytes(dir / "in.txt", "4A6>");
  TFileStream source(dir / "in.txt", TFileMode::OpenRead);
  source.SetPosition(3);  // codecs read from the start whatever the position
  // The destination starts out longer than the result, so leftover bytes would show up in the
  // comparison. Its position must end up behind the two bytes written.
  TMemoryStream dest(std::string_view("old content"));
  ASCIIHexDecode(source, dest);
  EXPECT_EQ(dest.Bytes(), (std::vector<uint8_t>{0x4A, 0x60}));
  EXPECT_EQ(dest.Position(), 2);

  TFileStream out(dir / "out.txt", TFileMode::Create);
  out.WriteString("previous, longer content");
  TMemoryStream plain(std::string_view("AAAB"));
  RunLengthEncode(plain, out);
  EXPECT_EQ(out.GetSize(), 5);
  EXPECT_THROW(LZWEncode(plain, out), Exception);
}

}  // namespace
