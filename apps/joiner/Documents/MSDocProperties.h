// The document properties Office applications store in their files: the Office 2003 XML form and the
// Office Open XML package. XML is read without document types, entities or network access, and a
// package's property parts are read only up to a size limit.
#pragma once

#include <cstdint>
#include <string>

struct TOfficeDocumentProperties {
  std::string Title, Author, Application, Security, AppVersion;
  int32_t PageCount = -1;
};

// The security text of a package whose password protects it.
inline constexpr const char* kOfficePasswordProtected = "<Kennwortschutz>";
// Parts larger than this (uncompressed) are not read.
inline constexpr uint64_t kMaxPropertyPartSize = 4 * 1024 * 1024;

bool GetXmlDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props);
bool GetOpenXmlDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props);
// An OpenDocument file (".odt", ".ods", ".odp", ".odg"): title, author and the page count of its
// meta part.
bool IsOpenDocumentFile(const std::string& fileName);
bool GetOpenDocumentProperties(const std::string& fileName, TOfficeDocumentProperties& props);
