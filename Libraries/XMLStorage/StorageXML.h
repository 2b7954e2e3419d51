// The XML form of the settings store: one element per property, no attributes.
//
// Written exactly as below (UTF-8 without byte-order mark, CR LF line ends, two blanks per level):
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
//   <!-- created with Korvalen.Storage.XML V2.0 (https://korvalen.example/) -->
//   <Settings>
//     <Name>a&lt;b</Name>
//     <Lines>
//       <String>x</String>
//     </Lines>
//   </Settings>
//
// String lists write their lines as "String" elements and collections their items as "Item" elements
// after the list's own properties. The reader is a forgiving scanner rather than an XML parser: it
// accepts that output and tolerates comments, declarations, attributes, unknown elements (skipped with
// everything up to their end tag), other letter case in property names and missing elements. A file is
// always read as UTF-8, whatever its declaration says; invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Libraries/XMLStorage/PersistentLists.h"
#include "Libraries/XMLStorage/Storage.h"

enum class TXmlEncodingType { etNone, etISO88591, etUTF8 };

class TXmlProperty : public TCustomProperty {
 public:
  TXmlProperty(TPersistent* AOwner, std::string AOwnerName);

  // 1.0 after creation; a read sets it from the file's declaration.
  double Version() const { return version_; }
  // Only UTF-8 has a value conversion: saving text values with another type fails an assertion.
  TXmlEncodingType EncodingType() const { return encodingType_; }
  void SetEncodingType(TXmlEncodingType value) { encodingType_ = value; }
  bool StandAlone() const { return standAlone_; }
  void SetStandAlone(bool value) { standAlone_ = value; }

  // Pieces of the writer and the reader, for handlers of other classes.
  static std::string Tag(std::string_view AName) { return "<" + std::string(AName) + ">"; }
  void StoreIdent();
  void StoreTag(std::string_view AName);
  void StoreLineFeed();
  // The raw text from the reading position up to the next "<", which is consumed.
  std::string LoadNextPropValue();

 protected:
  void BeginStore() override;
  void EndStore() override;
  void BeginLoad() override;
  void EndLoad() override;
  void BeginStoreObject(TPersistent* Instance, const std::string& Name) override;
  void EndStoreObject(TPersistent* Instance, const std::string& Name) override;
  void BeginStoreValue(const std::string& PropertyName) override;
  void EndStoreValue(const std::string& PropertyName) override;

  void StoreInteger(const std::string& Name, int32_t Value) override;
  void StoreChar(const std::string& Name, char16_t Value) override;
  void StoreEnumeration(const std::string& Name, int64_t Ordinal, const std::string& ValueName) override;
  void StoreBoolean(const std::string& Name, bool Value) override;
  void StoreFloat(const std::string& Name, double Value) override;
  void StoreString(const std::string& Name, const std::string& Value) override;
  void StoreWideString(const std::string& Name, const std::u16string& Value) override;
  void StoreSet(const std::string& Name, uint64_t Bits, const std::string& Members) override;
  void StoreVariant(const std::string& Name, const TVariant& Value) override;
  void StoreInt64(const std::string& Name, int64_t Value) override;

  std::string ReadNextElementName(const std::string& ParentName) override;
  void SkipElement(TPersistent* Instance, const std::string& Name) override;
  int32_t LoadInteger() override;
  char16_t LoadChar() override;
  std::string LoadEnumeration() override;
  bool LoadBoolean() override;
  double LoadFloat() override;
  std::string LoadString() override;
  std::u16string LoadWideString() override;
  std::string LoadSet() override;
  TVariant LoadVariant() override;
  int64_t LoadInt64() override;

 private:
  void Write(std::string_view bytes);
  void WriteText(std::string_view utf8);  // escaped
  void BuildEndTagIndex();

  double version_ = 1.0;
  TXmlEncodingType encodingType_ = TXmlEncodingType::etUTF8;
  bool standAlone_ = true;
  int ident_ = 0;

  // The data of the running read, and the reading position in it.
  std::string data_;
  size_t pos_ = 0;
  // Where each end tag "</name>" occurs, by name, built on the first skip: skipping stays linear
  // however many unknown or unclosed elements the data holds.
  std::unordered_map<std::string_view, std::vector<size_t>> endTags_;
  bool endTagsBuilt_ = false;
};

// A real in the general format with 15 significant digits, "." as separator and without the locale:
// trailing zeros dropped, fixed notation from 0.00001 up to 15 digits before the point, otherwise the
// mantissa, "E" and the exponent ("1E-6", "1.23456789012346E15"); "INF", "-INF", "NAN" for the rest.
std::string FormatFloatGeneral(double value);

// Escapes the four characters the reader decodes ("&quot;", "&amp;", "&lt;", "&gt;"); everything else,
// line breaks and control bytes included, stays as it is. A byte that is not part of valid UTF-8 (a
// file name's, say) becomes "&#xFDD0;&#xHH;" (the noncharacter U+FDD0, then the byte's number), and
// U+FDD0 itself is written twice, so the file stays UTF-8 and the byte comes back as it was.
std::string XmlEscape(std::string_view utf8);
// Decodes those four entities and character references to their characters (any other "&" that starts
// none of them is dropped), and the bytes escaped as above; the bytes come back as they were written,
// valid UTF-8 or not. A value that holds "&#xHH;" for a C1 control (80 to 9F), the form earlier versions
// gave a byte alone, reads each "&#xHH;" from 80 to FF in it as that byte.
std::string XmlUnescape(std::string_view raw);

// Largest settings data a read accepts.
inline constexpr int64_t MaxXmlSettingsSize = 64 * 1024 * 1024;
