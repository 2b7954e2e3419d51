#include "apps/joiner/Engines/JoinEngine.h"

#include "Common/TextFormat.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

void FillSecurityParams(const TOutputSecurity& security, TSecurityParams& params) {
  params.BeginUpdate();
  params.SetFilter("Standard");
  params.SetUserPassword(security.UserPassword);
  params.SetOwnerPassword(security.OwnerPassword);
  params.SetUserPermissions(security.Permissions);
  params.SetEncryptionMethod(security.EncryptionMethod);
  params.SetPdfCryptAlgorithm(security.CryptAlgorithm);
  // The description stays readable where the method allows it: RC4 encrypts it with the rest.
  params.SetEncryptMetadata(security.EncryptionMethod == emRC4_40 || security.EncryptionMethod == emRC4_128);
  params.EndUpdate();
}

TTargetVersion TargetVersionOf(TPdfVersionLevel level) {
  switch (level) {
    case TPdfVersionLevel::vlPreserve:
      return {};
    case TPdfVersionLevel::vlForcePDF14:
      return {std::pair(1, 4), false};
    case TPdfVersionLevel::vlForcePDF15:
      return {std::pair(1, 5), true};
    case TPdfVersionLevel::vlForcePDF16:
      return {std::pair(1, 6), true};
    case TPdfVersionLevel::vlForcePDF17:
      return {std::pair(1, 7), true};
  }
  return {};
}

std::string EncryptionRaisesVersionText(const TRunOutput& output) {
  if (!output.Security || !output.Version.Version || output.Version.Version->first != 1) return {};
  const TEncryptionMethod method = output.Security->EncryptionMethod;
  const int needed = method == emAES_256 ? 7 : method == emAES_128 ? 6 : 0;
  const int chosen = output.Version.Version->second;
  if (chosen >= needed) return {};
  const std::string version = "1." + std::to_string(needed);
  return FormatMessageText(kEncryptionRaisesVersion,
                           {EncryptionMethodName(method), version, version, "1." + std::to_string(chosen)});
}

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
  TPdfUserAccessPrivileges result;
  for (const auto& [privilege, name] : kNamedPrivileges)
    if ((granted & PrivilegeBit(privilege)) != 0) result.Include(privilege);
  return result;
}

TEncryptionMethod CompatibleEncryptionMethod(int major, int minor) {
  constexpr TEncryptionMethod kMethods[] = {emRC4_40, emRC4_128, emAES_128, emAES_256};
  return kMethods[processor_privileges::VersionCompatibleEncryption(major, minor)];
}

std::vector<std::string> ProcessorPrivilegeWarnings(TEncryptionMethod method,
                                                    TPdfUserAccessPrivileges asked) {
  // Printing in high quality is no privilege of its own without printing.
  if (!asked.Contains(uaPrintDocument)) asked.Exclude(uaPrintHighQuality);
  const TPdfUserAccessPrivileges granted = ProcessorPrivilegesGranted(method, asked);
  std::vector<std::string> warnings;
  for (const auto& [privilege, name] : kNamedPrivileges)
    if (asked.Contains(privilege) != granted.Contains(privilege))
      warnings.push_back(FormatMessageText(
          asked.Contains(privilege) ? kProcessorPrivilegeWithheld : kProcessorPrivilegeGranted,
          {EncryptionMethodName(method), name}));
  return warnings;
}

// The native engine lives in NativeJoinEngine.cpp, the processor client in ProcessorClient.cpp.
std::shared_ptr<IJoinEngine> MakeNativeJoinEngine();

std::shared_ptr<IJoinEngine> CreateNativeJoinEngine() {
  return MakeNativeJoinEngine();
}

std::unique_ptr<IPdfProcessor> CreatePdfProcessor() {
  return std::make_unique<TBriscoProcessor>();
}

bool PdfProcessorInstalled() {
  return TBriscoProcessor::IsInstalled();
}

bool CanLinearize() {
  return true;  // libqpdf is linked into every build
}
