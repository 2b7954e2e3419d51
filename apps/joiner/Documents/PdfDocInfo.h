// What the document list shows of a PDF file: pages, version, encryption, damage, web optimisation,
// structure, signatures, conformance and attached files. A probe opens the file read-only and never
// raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfDocumentInfo {
 public:
  // Probes the file; failures end up in LastError. OnFinished follows once, whatever the outcome.
  void Execute(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }
  int32_t VersionMajor = 0, VersionMinor = 0, ExtensionLevel = 0;
  int32_t PageCount = 0;
  bool IsEncrypted = false, IsRepaired = false, IsLinearized = false, IsTagged = false, IsSigned = false;
  TPdfConformanceLevel ConformanceLevel = clNotSpecified;
  // The names of the files attached through the catalog's embedded-files tree, in the tree's order.
  // Names only: the document they come from is closed when the probe ends.
  std::vector<std::string> EmbeddedFiles;
  std::string LastError;

  // Asked before the probe starts; true stops it.
  std::function<bool()> OnCancel;
  // The file turns out damaged and is repaired while it is opened.
  std::function<void(TPdfDocumentInfo&)> OnRepair;
  // Raised once at the end of every Execute (also a cancelled one), on the probing thread, with the
  // probe's result in the object.
  std::function<void(TPdfDocumentInfo&)> OnFinished;

 private:
  void Probe(const std::string& fileName);
  std::string fileName_;
};

inline constexpr const char* kDocInfoDamaged = "Dokument ist beschädigt";
inline constexpr const char* kDocInfoRepaired = "Dokument ist beschädigt und wurde repariert";
