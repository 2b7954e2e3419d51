/*
 * Translates the program's encryption methods and privilege sets into the processor's integer
 * codes and /P bits and back, and makes the processor itself. Both privilege conversions and the
 * warnings walk one table, so a privilege absent from it is dropped silently. What a method really
 * grants is decided by processor_privileges::Granted; the warnings compare that answer with what
 * was asked.
 */
#include "apps/joiner/Engines/Processor/PdfProcessor.h"

#include "Common/TextFormat.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

int ProcessorEncryption(TEncryptionMethod method) {
  switch (method) {
    case emRC4_40:
      return 0;
    case emRC4_128:
      return 1;
    case emAES_128:
      return 2;
    case emAES_256:
      return 3;
    case emNoEncryption:
    case emDocCompatible:
      break;
  }
  // emNoEncryption ends here too, so the code alone cannot tell it from emDocCompatible; callers
  // must settle that first.
  return -1;
}

namespace {

// Every privilege a file can grant, with its name in the texts.
constexpr std::pair<TPdfUserAccessPrivilege, const char*> kNamedPrivileges[] = {
    {uaPrintDocument, "Drucken"},
    {uaPrintHighQuality, "Drucken in hoher Qualität"},
    {uaModifyDocument, "Ändern"},
    {uaCopyContent, "Kopieren von Text und Grafik"},
    {uaModifyAnnots, "Kommentieren"},
    {uaFillFormFields, "Formularfelder ausfüllen"},
    {uaExtractTextGraphic, "Inhalt für Bildschirmleser"},
    {uaAssembleDoc, "Seiten zusammenstellen"}};

}  // namespace

uint32_t ProcessorPermissions(TPdfUserAccessPrivileges privileges) {
  uint32_t bits = 0;
  for (const auto& [privilege, name] : kNamedPrivileges)
    if (privileges.Contains(privilege)) bits |= PrivilegeBit(privilege);
  return bits;
}

TPdfUserAccessPrivileges ProcessorPrivilegesGranted(TEncryptionMethod method,
                                                    TPdfUserAccessPrivileges asked) {
  const uint32_t granted =
      processor_privileges::Granted(ProcessorEncryption(method), ProcessorPermissions(asked));
  // Built up from empty rather than cut down from asked, because granted may hold bits nobody
  // asked for.
  TPdfUserAccessPrivileges result;
  for (const auto& [privilege, name] : kNamedPrivileges)
    if ((granted & PrivilegeBit(privilege)) != 0) result.Include(privilege);
  return result;
}

TEncryptionMethod CompatibleEncryptionMethod(int major, int minor) {
  constexpr TEncryptionMethod kMethods[] = {emRC4_40, emRC4_128, emAES_128, emAES_256};
  // The result is used as an index unchecked and must be 0 to 3. The array keeps the order of
  // ProcessorEncryption's codes: 2 gives emAES_128 there and here.
  return kMethods[processor_privileges::VersionCompatibleEncryption(major, minor)];
}

std::vector<std::string> ProcessorPrivilegeWarnings(TEncryptionMethod method,
                                                    TPdfUserAccessPrivileges asked) {
  // Printing in high quality is no privilege of its own without printing.
  if (!asked.Contains(uaPrintDocument)) asked.Exclude(uaPrintHighQuality);
  // Uses asked after the exclusion above, so high quality without printing is never reported as
  // withheld.
  const TPdfUserAccessPrivileges granted = ProcessorPrivilegesGranted(method, asked);
  std::vector<std::string> warnings;
  for (const auto& [privilege, name] : kNamedPrivileges)
    if (asked.Contains(privilege) != granted.Contains(privilege))
      warnings.push_back(FormatMessageText(
          asked.Contains(privilege) ? kProcessorPrivilegeWithheld : kProcessorPrivilegeGranted,
          {EncryptionMethodName(method), name}));
  return warnings;
}

std::unique_ptr<IPdfProcessor> CreatePdfProcessor() {
  return std::make_unique<TBriscoProcessor>();
}

bool PdfProcessorInstalled() {
  return TBriscoProcessor::IsInstalled();
}
