/*
 * Turns a buffer holding raw DER or Base64 text into the fields of an attribute certificate.
 * LoadFromBuffer settles the encoding, resets the object and stores the bytes in data_; Parse then
 * builds a tree of TDerElement over data_, and ReadInfo walks the signed part item by item, with
 * ReadHolder taking the holder. The tree's Content spans point into data_ and the tree is local to
 * Parse, so whatever is kept gets copied into strings. Offsets in the tree count from the start of
 * data_, so data_ must be filled before parsing and stay unchanged during it.
 */
#include "Libraries/PDF/Document/Signatures/X509AC.h"

#include <algorithm>
#include <chrono>
#include <typeinfo>

#include "Common/TextEncoding.h"

namespace {

// Deeper nesting than any certificate needs; input that goes further is refused.
constexpr int kMaxDerDepth = 24;

// Universal tags (the other string types are taken as they are).
constexpr uint32_t kBoolean = 1, kInteger = 2, kBitString = 3, kOctetString = 4, kOid = 6, kEnumerated = 10,
                   kSequence = 16, kSet = 17, kT61String = 20, kUtcTime = 23, kGeneralizedTime = 24,
                   kUniversalString = 28, kBmpString = 30;

// Raises the one error used for malformed data. The Read functions mostly return false instead,
// and Parse turns that false into this exception, so callers of LoadFromBuffer see the same error
// either way.
[[noreturn]] void Invalid() {
  throw EElCertificateError(kX509ACInvalid);
}

// Reads one element at pos and leaves pos just behind it; end is exclusive and base is added to
// the recorded Offset. Children are parsed by recursion with the parent's content end as their
// limit, so a child whose length runs past its parent is refused even when the buffer itself goes
// on.
TDerElement ParseElement(std::span<const uint8_t> buffer, size_t& pos, size_t end, size_t base, int depth) {
  // The root has depth 0, so elements down to depth 24 are accepted. The second test also refuses
  // an empty buffer before the identifier is read.
  if (depth > kMaxDerDepth || pos >= end) Invalid();
  TDerElement element;
  element.Offset = base + pos;
  const size_t start = pos;
  const uint8_t identifier = buffer[pos++];
  // The identifier octet packs the class in its top two bits, the constructed flag in the next and
  // the tag number in the low five: 0x30 gives class 0, constructed, number 16, which is a
  // SEQUENCE.
  element.TagClass = uint8_t(identifier >> 6);
  element.Constructed = (identifier & 0x20) != 0;
  element.TagNumber = identifier & 0x1F;
  if (element.TagNumber == 0x1F) {
    // High tag numbers: base-128 digits, at most four of them.
    element.TagNumber = 0;
    for (int digits = 0;; ++digits) {
      // Four digits of seven bits give at most 28 bits, so the tag number cannot overflow its
      // 32-bit field.
      if (pos >= end || digits == 4) Invalid();
      const uint8_t digit = buffer[pos++];
      element.TagNumber = (element.TagNumber << 7) | (digit & 0x7F);
      if (!(digit & 0x80)) break;
    }
  }
  if (pos >= end) Invalid();
  size_t length = buffer[pos++];
  // Below 0x80 the octet is the length itself. Otherwise its low seven bits count the length
  // octets that follow, high byte first: 82 01 0A means two octets and a length of 266.
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    // Indefinite lengths (0x80) are not DER; more than four length octets cannot fit the data.
    if (octets == 0 || octets > 4) Invalid();
    length = 0;
    for (size_t i = 0; i < octets; ++i) {
      if (pos >= end) Invalid();
      length = (length << 8) | buffer[pos++];
    }
  }
  // Comparing with the remaining room, rather than adding length to pos, keeps the test free of
  // overflow. It must come before subspan, which does not check its range.
  if (length > end - pos) Invalid();
  element.Content = buffer.subspan(pos, length);
  const size_t contentEnd = pos + length;
  if (element.Constructed) {
    size_t child = pos;
    // ParseElement moves child past each element. As no element can end beyond contentEnd, the
    // loop stops exactly there.
    while (child < contentEnd)
      element.Children.push_back(ParseElement(buffer, child, contentEnd, base, depth + 1));
  }
  pos = contentEnd;
  element.Size = pos - start;
  return element;
}

std::string Bytes(std::span<const uint8_t> content) {
  return std::string(content.begin(), content.end());
}

// The encoding of the element, identifier to the end of its content.
std::string Encoding(const TDerElement& element, std::span<const uint8_t> data) {
  // The offset is relative to the buffer that was parsed, so data must be that same buffer.
  return Bytes(data.subspan(element.Offset, element.Size));
}

// Converts by the universal string tag, since the bytes alone do not tell their character set. A
// value of another tag class comes back as its raw content.
std::string StringValueText(const TDerElement& element) {
  if (element.TagClass != 0) return Bytes(element.Content);
  switch (element.TagNumber) {
    case kBmpString: {
      std::u16string units;
      // Units are two bytes, high byte first: 00 41 becomes U+0041, "A". An odd byte at the end is
      // left out.
      for (size_t i = 0; i + 1 < element.Content.size(); i += 2)
        units.push_back(char16_t((element.Content[i] << 8) | element.Content[i + 1]));
      return Utf16ToUtf8(units);
    }
    case kUniversalString: {
      std::string text;
      for (size_t i = 0; i + 3 < element.Content.size(); i += 4) {
        const char32_t ch = (char32_t(element.Content[i]) << 24) | (char32_t(element.Content[i + 1]) << 16) |
                            (char32_t(element.Content[i + 2]) << 8) | element.Content[i + 3];
        // Values beyond the last Unicode code point are skipped and the rest of the text is kept.
        if (ch <= 0x10FFFF) AppendUtf8(text, ch);
      }
      return text;
    }
    case kT61String:
      return CodePageToUtf8(Bytes(element.Content));
    default:  // UTF8String, PrintableString, IA5String and the like
      return Bytes(element.Content);
  }
}

// GeneralNames: every child a context-tagged GeneralName. A directory name ([4], explicit) holds a
// Name: a SEQUENCE of SETs of SEQUENCE {type, value}.
bool ReadGeneralNames(const TDerElement& names, TGeneralNames& into) {
  // The tag of the list itself is left to the callers, because in version 2 data a context tag
  // stands in place of the SEQUENCE tag. An empty list succeeds; after a failure the names read so
  // far remain in the output.
  if (!names.Constructed) return false;
  into.clear();
  for (const TDerElement& element : names.Children) {
    // Limiting the tag number to 8 keeps the cast to TKind within the enumerators, whose order
    // follows the tag numbers.
    if (element.TagClass != 2 || element.TagNumber > 8) return false;
    TGeneralName name;
    name.NameType = TGeneralName::TKind(element.TagNumber);
    if (name.NameType == TGeneralName::gnDirectory) {
      if (!element.Constructed || element.Children.size() != 1) return false;
      const TDerElement& rdnSequence = element.Children[0];
      if (!rdnSequence.IsUniversal(kSequence, true)) return false;
      for (const TDerElement& rdn : rdnSequence.Children) {
        if (!rdn.IsUniversal(kSet, true)) return false;
        for (const TDerElement& pair : rdn.Children) {
          if (!pair.IsUniversal(kSequence, true) || pair.Children.size() != 2 ||
              !pair.Children[0].IsUniversal(kOid, false))
            return false;
          name.DirectoryName.emplace_back(Bytes(pair.Children[0].Content), StringValueText(pair.Children[1]));
        }
      }
    } else {
      name.Value = Bytes(element.Content);
    }
    into.push_back(std::move(name));
  }
  return true;
}

// Days since 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls at the end of the year. For 1970-01-01, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and
  // subtracting that constant gives day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Returns false for a malformed value but throws for a primitive universal tag that is neither
// time type. Both end as the same error once Parse is left.
bool ReadTime(const TDerElement& element, TPdfDateTime& into) {
  if (element.TagClass != 0 || element.Constructed) return false;
  const std::string text = Bytes(element.Content);
  size_t yearDigits = 0;
  if (element.TagNumber == kUtcTime)
    yearDigits = 2;
  else if (element.TagNumber == kGeneralizedTime)
    yearDigits = 4;
  else
    Invalid();
  // The year is followed by month, day, hour and minute of two digits each, which makes the 8
  // required digits. Seconds may be absent and then count as zero.
  if (text.size() < yearDigits + 8) return false;
  for (size_t i = 0; i < yearDigits + 8; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  const auto number = [&](size_t at, size_t digits) {
    int64_t value = 0;
    for (size_t i = 0; i < digits; ++i)
      value = value * 10 + (text[at + i] - '0');
    return value;
  };
  int64_t year = number(0, yearDigits);
  // Two-digit years pivot at 50: 49 is read as 2049 and 50 as 1950.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  const int64_t month = number(yearDigits, 2), day = number(yearDigits + 2, 2);
  const int64_t hour = number(yearDigits + 4, 2), minute = number(yearDigits + 6, 2);
  int64_t second = 0;
  if (text.size() >= yearDigits + 10 && text[yearDigits + 8] >= '0' && text[yearDigits + 8] <= '9')
    second = number(yearDigits + 8, 2);
  // Second 60 admits a leap second; the addition below carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  const int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day));
  into = TPdfDateTime(std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second));
  return true;
}

// Decides whether input is text or already binary. The first byte cannot tell, because the
// SEQUENCE tag 0x30 is also the character '0', so the whole buffer is scanned and one byte outside
// the alphabet, line breaks and padding makes it binary. After the first '=' just further '=' and
// line breaks may follow.
bool IsBase64Text(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  size_t padding = 0;
  size_t letters = 0;
  for (const uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') continue;
    if (byte == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    if (!(std::isalnum(byte) || byte == '+' || byte == '/')) return false;
    ++letters;
  }
  return padding <= 2 && letters > 0;
}

// Collects six bits per character and emits a byte whenever eight are ready. "MIIB" has the values
// 12, 8, 8 and 1 and yields 30 82 01. Padding and line breaks have no value and are skipped; bits
// left over at the end are dropped.
std::vector<uint8_t> DecodeBase64(std::span<const uint8_t> text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (const uint8_t byte : text) {
    int value = -1;
    if (byte >= 'A' && byte <= 'Z')
      value = byte - 'A';
    else if (byte >= 'a' && byte <= 'z')
      value = byte - 'a' + 26;
    else if (byte >= '0' && byte <= '9')
      value = byte - '0' + 52;
    else if (byte == '+')
      value = 62;
    else if (byte == '/')
      value = 63;
    if (value < 0) continue;
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already written stay in the upper part of the accumulator; the cast cuts them off, so
      // it needs no clearing.
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

}  // namespace

TDerElement ParseDer(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  TDerElement element = ParseElement(bytes, pos, bytes.size(), 0, 0);
  // Bytes left behind the root element make the whole input invalid.
  if (pos != bytes.size()) Invalid();
  return element;
}

std::string OidToText(std::span<const uint8_t> content) {
  std::string text;
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < content.size(); ++i) {
    // Checked before the shift: a value of at most 2^56 stays within 64 bits when moved up by
    // seven.
    if (value > (uint64_t(1) << 56)) return {};
    value = (value << 7) | (content[i] & 0x7F);
    if (content[i] & 0x80) continue;
    if (first) {
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  // A set high bit in the last byte announces a further digit that is not there, so the identifier
  // is cut short.
  if (!content.empty() && (content.back() & 0x80)) return {};
  return text;
}

// ---- Holder ----

bool TX509AttributeCertificateHolder::Has(TAttrCertHolderType type) const {
  // HolderTypes is a list because a version 2 holder can carry several forms at once. The readers
  // add a type after its fields have all been read.
  return std::find(HolderTypes.begin(), HolderTypes.end(), type) != HolderTypes.end();
}

std::string TX509AttributeCertificateHolder::IssuerCommonName() const {
  if (!Has(achBaseCertID) || BaseCertIssuer.size() != 1 ||
      BaseCertIssuer[0].NameType != TGeneralName::gnDirectory)
    return {};
  static const std::string kCommonName("\x55\x04\x03", 3);
  for (const auto& [oid, value] : BaseCertIssuer[0].DirectoryName)
    if (oid == kCommonName) return value;
  return {};
}

void TX509AttributeCertificateHolder::Clear() {
  *this = TX509AttributeCertificateHolder();
}

// ---- Certificate ----

void TX509AttributeCertificate::Clear() {
  *this = TX509AttributeCertificate();
}

// The destination parses the data anew instead of copying fields, so this call can throw, and by
// then the destination's earlier contents are gone. Without data here the destination is left as
// it was, not cleared.
void TX509AttributeCertificate::Clone(TX509AttributeCertificate* dest) const {
  if (data_.empty() || !dest || dest == this) return;
  // A copy first: dest may share nothing with this certificate once it loads.
  const std::vector<uint8_t> copy = data_;
  dest->LoadFromBuffer(copy);
}

void TX509AttributeCertificate::AssignTo(TObject& dest) const {
  if (auto* certificate = dynamic_cast<TX509AttributeCertificate*>(&dest)) {
    Clone(certificate);
    return;
  }
  throw EConvertError("Cannot assign an attribute certificate to " + std::string(typeid(dest).name()));
}

// The buffer must not be a view of this object's own data_, because Clear releases that storage
// before the new bytes are copied.
void TX509AttributeCertificate::LoadFromBuffer(std::span<const uint8_t> buffer) {
  std::vector<uint8_t> decoded;
  // Text in 16-bit characters: every second byte zero.
  bool wide = buffer.size() >= 2 && buffer.size() % 2 == 0;
  // The high byte comes second in each pair, so "MI" arrives as 4D 00 49 00. One nonzero high byte
  // means the buffer is not treated as wide text.
  for (size_t i = 1; wide && i < buffer.size(); i += 2)
    wide = buffer[i] == 0;
  if (wide) {
    std::vector<uint8_t> narrow;
    for (size_t i = 0; i < buffer.size(); i += 2)
      narrow.push_back(buffer[i]);
    if (IsBase64Text(narrow)) decoded = DecodeBase64(narrow);
  } else if (IsBase64Text(buffer)) {
    decoded = DecodeBase64(buffer);
  }
  // An empty result means the input was not Base64 or was too short to give a byte; the buffer is
  // then taken as it stands.
  const std::span<const uint8_t> data = decoded.empty() ? buffer : std::span<const uint8_t>(decoded);
  Clear();
  // The limit applies after decoding: 40000 Base64 characters make about 30000 bytes and are
  // accepted.
  if (data.size() > kX509ACMaxSize) return;
  data_.assign(data.begin(), data.end());
  Parse();
}

// Splits the outer SEQUENCE into signed part, algorithm and signature. Fields are filled as
// reading proceeds and are not rolled back when a later check throws.
void TX509AttributeCertificate::Parse() {
  const TDerElement root = ParseDer(data_);
  if (!root.IsUniversal(kSequence, true) || root.Children.size() != 3) Invalid();
  const TDerElement& info = root.Children[0];
  const TDerElement& algorithm = root.Children[1];
  const TDerElement& signature = root.Children[2];
  if (!info.IsUniversal(kSequence, true) || !algorithm.IsUniversal(kSequence, true) ||
      !signature.IsUniversal(kBitString, false))
    Invalid();
  if (!ReadInfo(info)) Invalid();
  if (algorithm.Children.empty() || !algorithm.Children[0].IsUniversal(kOid, false)) Invalid();
  // Replaces the identifier that ReadInfo took from inside the signed part, so the accessor
  // reports the outer one after a successful load.
  signatureAlgorithm_ = Bytes(algorithm.Children[0].Content);
  // The first content byte of a BIT STRING counts the unused bits of its last byte and is not part
  // of the signature.
  if (!signature.Content.empty()) signatureValue_ = Bytes(signature.Content.subspan(1));
}

// Reads the signed part in its fixed order with one index, i, which moves on as each item is
// accepted. The version comes first because it decides which form the holder and issuer must have.
bool TX509AttributeCertificate::ReadInfo(const TDerElement& info) {
  // Size includes the identifier and length octets, so offset and size together cut the complete
  // signed encoding out of data_. With a four-byte outer header the offset is 4.
  infoOffset_ = info.Offset;
  infoSize_ = info.Size;
  const std::vector<TDerElement>& items = info.Children;
  size_t i = 0;
  // Gives the current item without advancing, or nullptr at the end, which is why each step tests
  // it before use.
  const auto next = [&]() -> const TDerElement* { return i < items.size() ? &items[i] : nullptr; };

  version_ = 1;
  if (next() && next()->IsUniversal(kInteger, false)) {
    // The encoding counts from zero: content 0 is version 1 and content 1 is version 2. A missing
    // INTEGER leaves the default of 1, and versions beyond 2 are refused by ReadHolder.
    if (!next()->Content.empty()) version_ = next()->Content[0] + 1;
    ++i;
  }
  if (!next() || !ReadHolder(*next(), version_)) return false;
  ++i;

  const TDerElement* issuer = next();
  if (!issuer) return false;
  if (version_ == 1) {
    if (!issuer->IsUniversal(kSequence, true) || !ReadGeneralNames(*issuer, issuer_)) return false;
  } else if (version_ == 2) {
    // In version 2 the issuer is a context-tagged [0] wrapper. An empty one is accepted and leaves
    // issuer_ empty.
    if (!issuer->Is(2, 0, true) || issuer->Children.size() > 3) return false;
    if (!issuer->Children.empty()) {
      // Only issuerName may be there: a baseCertificateID or objectDigestInfo is not read.
      if (issuer->Children.size() != 1 || !issuer->Children[0].IsUniversal(kSequence, true) ||
          !ReadGeneralNames(issuer->Children[0], issuer_))
        return false;
    }
  } else {
    return false;
  }
  ++i;

  if (!next() || !next()->IsUniversal(kSequence, true)) return false;
  if (!next()->Children.empty() && next()->Children[0].IsUniversal(kOid, false))
    signatureAlgorithm_ = Bytes(next()->Children[0].Content);
  ++i;

  if (!next() || !next()->IsUniversal(kInteger, false)) return false;
  serial_ = Bytes(next()->Content);
  ++i;

  const TDerElement* validity = next();
  if (!validity || !validity->IsUniversal(kSequence, true) || validity->Children.size() != 2) return false;
  if (!ReadTime(validity->Children[0], notBefore_) || !ReadTime(validity->Children[1], notAfter_))
    return false;
  ++i;

  const TDerElement* attributes = next();
  if (!attributes || !attributes->IsUniversal(kSequence, true)) return false;
  for (const TDerElement& attribute : attributes->Children) {
    if (!attribute.IsUniversal(kSequence, true) || attribute.Children.size() != 2 ||
        !attribute.Children[0].IsUniversal(kOid, false) || !attribute.Children[1].IsUniversal(kSet, true))
      return false;
    TX509AttributeCertificateAttribute read;
    read.OID = Bytes(attribute.Children[0].Content);
    for (const TDerElement& value : attribute.Children[1].Children)
      read.Values.push_back(Encoding(value, data_));
    attributes_.push_back(std::move(read));
  }
  ++i;

  if (next() && next()->IsUniversal(kBitString, false)) {
    // Kept with its leading unused-bits byte, unlike signatureValue_, where that byte is removed.
    issuerUniqueId_ = Bytes(next()->Content);
    ++i;
  }
  if (next() && next()->IsUniversal(kSequence, true)) {
    for (const TDerElement& extension : next()->Children) {
      if (!extension.IsUniversal(kSequence, true) || extension.Children.size() < 2 ||
          !extension.Children[0].IsUniversal(kOid, false))
        return false;
      TX509CertificateExtension read;
      read.OID = Bytes(extension.Children[0].Content);
      size_t k = 1;
      // The BOOLEAN is optional and Critical stays false without it. DER encodes true as the
      // single byte FF.
      if (extension.Children[k].IsUniversal(kBoolean, false)) {
        read.Critical = extension.Children[k].Content.size() == 1 && extension.Children[k].Content[0] == 0xFF;
        ++k;
      }
      // The OCTET STRING must be the last child: without the BOOLEAN k is 1 of 2 children, with it
      // 2 of 3.
      if (k + 1 != extension.Children.size() || !extension.Children[k].IsUniversal(kOctetString, false))
        return false;
      read.Value = Bytes(extension.Children[k].Content);
      extensions_.push_back(std::move(read));
    }
    ++i;
  }
  // Succeeds if every item was used. Unknown items, or a unique identifier placed after the
  // extensions, stop the index early and fail here.
  return i == items.size();
}

namespace {

// Expects issuer names, serial number and an optional unique identifier. The element's own tag is
// not checked, since version 1 passes the inner SEQUENCE and version 2 the context-tagged element
// itself.
bool ReadIssuerSerial(const TDerElement& element, TX509AttributeCertificateHolder& holder) {
  const auto& items = element.Children;
  if (items.size() != 2 && items.size() != 3) return false;
  if (!items[0].Constructed || !ReadGeneralNames(items[0], holder.BaseCertIssuer)) return false;
  if (!items[1].IsUniversal(kInteger, false)) return false;
  holder.BaseCertSerialNumber = Bytes(items[1].Content);
  if (items.size() == 3) {
    if (!items[2].IsUniversal(kBitString, false)) return false;
    holder.BaseIssuerUniqueID = Bytes(items[2].Content);
  }
  holder.HolderTypes.push_back(achBaseCertID);
  return true;
}

bool ReadEntityName(const TDerElement& element, TX509AttributeCertificateHolder& holder) {
  if (!ReadGeneralNames(element, holder.EntityName)) return false;
  holder.HolderTypes.push_back(achEntityName);
  return true;
}

bool ReadObjectDigestInfo(const TDerElement& element, TX509AttributeCertificateHolder& holder) {
  const auto& items = element.Children;
  // Three items are the minimum, so the second and third can be indexed even after the optional
  // identifier has been skipped.
  if (items.size() < 3) return false;
  size_t i = 0;
  // The upper bound of 2 matches the last value of TObjectDigestInfoType and keeps the cast below
  // valid.
  if (!items[i].IsUniversal(kEnumerated, false) || items[i].Content.size() != 1 || items[i].Content[0] > 2)
    return false;
  holder.ObjectDigestInfo_Type = TObjectDigestInfoType(items[i].Content[0]);
  ++i;
  if (items[i].IsUniversal(kOid, false)) {
    holder.ObjectDigestInfo_OtherObjectTypeID = Bytes(items[i].Content);
    ++i;
  }
  if (i >= items.size() || !items[i].IsUniversal(kSequence, true) || items[i].Children.empty() ||
      items[i].Children.size() > 2 || !items[i].Children[0].IsUniversal(kOid, false))
    return false;
  holder.ObjectDigestInfo_AlgorithmOID = Bytes(items[i].Children[0].Content);
  ++i;
  // The digest must be the final item; with all four items present i is 3 here. Testing the
  // position first guards the access, and refusing empty content lets the unused-bits byte be cut
  // off below.
  if (i + 1 != items.size() || !items[i].IsUniversal(kBitString, false) || items[i].Content.empty())
    return false;
  holder.ObjectDigestInfo_DigestValue = Bytes(items[i].Content.subspan(1));
  holder.HolderTypes.push_back(achObjectDigestInfo);
  return true;
}

}  // namespace

bool TX509AttributeCertificate::ReadHolder(const TDerElement& element, int32_t version) {
  if (version == 1) {
    // Version 1 holds exactly one choice, with the context tag wrapped around a complete SEQUENCE;
    // that inner element goes to the reader.
    if (!element.Constructed || element.TagClass != 2 || element.Children.size() != 1 ||
        !element.Children[0].IsUniversal(kSequence, true))
      return false;
    if (element.TagNumber == 0) return ReadIssuerSerial(element.Children[0], holder_);
    if (element.TagNumber == 1) return ReadEntityName(element.Children[0], holder_);
    return false;
  }
  if (version != 2 || !element.IsUniversal(kSequence, true)) return false;
  size_t i = 0;
  const auto& items = element.Children;
  // In version 2 the context tag replaces the SEQUENCE tag, so the element itself is passed on.
  // Each of the three parts is optional, but they must come in tag order: [1] before [0] leaves an
  // item over and fails at the end. An empty SEQUENCE passes with no holder types.
  if (i < items.size() && items[i].IsContext(0)) {
    if (!items[i].Constructed || !ReadIssuerSerial(items[i], holder_)) return false;
    ++i;
  }
  if (i < items.size() && items[i].IsContext(1)) {
    if (!items[i].Constructed || !ReadEntityName(items[i], holder_)) return false;
    ++i;
  }
  if (i < items.size() && items[i].IsContext(2)) {
    if (!items[i].Constructed || !ReadObjectDigestInfo(items[i], holder_)) return false;
    ++i;
  }
  return i == items.size();
}
