/*
 * Fills, stamps and reads the document information dictionary. Property indexes are turned into
 * dictionary keys through one table, and values live in the dictionary entries, not in fields.
 * Setters store a value and then mark the object modified, whereas SetModified without an argument
 * also overwrites the producer and the modification date. A caller who wants a producer or
 * modification date of its own must therefore set it after New or SetModified.
 */
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"

#include <filesystem>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Platform/SystemUtils.h"

namespace {

// Indexed by the property enum, which starts at 1, hence the empty first entry. The order must
// follow the enum.
constexpr const char* kKeys[] = {"",         "Author", "CreationDate", "ModDate",  "Creator",
                                 "Producer", "Title",  "Subject",      "Keywords", "Trapped"};

// The executable's file name up to its first "."; the whole name when that part is empty.
std::string ProgramBaseName(std::string_view exeFileName) {
  // "/opt/tool.v2.exe" gives "tool", while ".tool" is kept whole because its part before the dot
  // is empty.
  const std::string name = std::filesystem::path(std::string(exeFileName)).filename().string();
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string FormatPdfProgramText(std::string_view exeFileName, std::string_view version) {
  std::string text = "Korvalen " + ProgramBaseName(exeFileName);
  if (version != "0.0.0.0") text += " (Version " + std::string(version) + ")";
  return text;
}

std::string PdfProgramText() {
  return FormatPdfProgramText(ProgramFileName(), GetPdfPlatform().GetVersionInfo());
}

TPdfDictInfo::TPdfDictInfo() {
  Initialize();
}

std::unique_ptr<TPdfBaseObject> TPdfDictInfo::DoGetClassInstance() const {
  return std::make_unique<TPdfDictInfo>();
}

void TPdfDictInfo::DoInitialize(TPdfDictType& dictType) {
  dictType = dtInfo;
  SetDictType(dtInfo);
  for (int32_t index : {kAuthor, kCreator, kTitle, kSubject, kKeywords})
    AddString(GetPropertyKey(index), "");
  // Read once so that both default dates are equal.
  const TPdfDateTime now = PdfNow();
  AddDate(GetPropertyKey(kCreationDate), now);
  AddDate(GetPropertyKey(kModifiedDate), now);
  const std::string exe = ProgramFileName();
  const std::string name = std::filesystem::path(exe).filename().string();
  AddString(GetPropertyKey(kProducer), name.substr(0, name.find('.')));
  AddName(GetPropertyKey(kTrapped), "Unknown");
}

std::string TPdfDictInfo::GetPropertyKey(int32_t index) const {
  // Keeps an index outside the enum from reading beyond the table; it yields an empty key.
  if (index < kAuthor || index > kTrapped) return {};
  return kKeys[index];
}

void TPdfDictInfo::SetText(int32_t index, std::string_view value) {
  SetUnicodeStringByIndex(index, value);
  // The argument selects the base class's overload, which only sets the flag. The overload without
  // one would replace a producer just stored by SetProducer.
  SetModified(true);
}

void TPdfDictInfo::SetModifiedDate(TPdfDateTime utc) {
  SetDateByIndex(kModifiedDate, utc);
  SetModified(true);
}

TPdfTrappedInfo TPdfDictInfo::Trapped() const {
  std::string value;
  // A name is tried first, then a string. If neither is there, value stays empty and matches none
  // of the words below.
  if (!LookupName("Trapped", value)) LookupString("Trapped", value);
  if (SameTextAscii(value, "Unknown")) return tiUnknown;
  if (SameTextAscii(value, "True")) return tiTrue;
  if (SameTextAscii(value, "False")) return tiFalse;
  return tiNotSpecified;
}

void TPdfDictInfo::SetTrapped(TPdfTrappedInfo value) {
  AddName("Trapped", value == tiTrue ? "True" : value == tiFalse ? "False" : "Unknown");
  TPdfBaseObject::SetModified(true);
}

void TPdfDictInfo::New() {
  // Drops the default entries too, so /Trapped is gone and Trapped reports tiNotSpecified
  // afterwards.
  Clear();
  const std::string program = PdfProgramText();
  AddUnicodeString(GetPropertyKey(kCreator), program);
  AddUnicodeString(GetPropertyKey(kProducer), program);
  AddDate(GetPropertyKey(kCreationDate), PdfNow());
  SetModified();
}

void TPdfDictInfo::SetModified() {
  AddUnicodeString(GetPropertyKey(kProducer), PdfProgramText());
  AddDate(GetPropertyKey(kModifiedDate), PdfNow());
  TPdfBaseObject::SetModified(true);
}
