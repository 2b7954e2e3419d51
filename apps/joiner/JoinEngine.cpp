/*
 * Turns a join's security and version settings into the values its engines take, and hands out the
 * engines behind their interfaces. The conversions keep no state, so they can be called in any
 * order.
 */
#include "apps/joiner/JoinEngine.h"

#include "apps/joiner/ProcessorClient.h"

void FillSecurityParams(const TOutputSecurity& security, TSecurityParams& params) {
  params.BeginUpdate();
  params.SetFilter("Standard");
  params.SetUserPassword(security.UserPassword);
  params.SetOwnerPassword(security.OwnerPassword);
  params.SetUserPermissions(security.Permissions);
  params.SetEncryptionMethod(security.EncryptionMethod);
  params.SetPdfCryptAlgorithm(security.CryptAlgorithm);
  // Leaves the description in clear text; with RC4 128 bit that takes revision 4, which
  // CheckWrittenEncryption accepts beside 3.
  params.SetEncryptMetadata(false);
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
  // Reached only by a value outside the enumerators, which is then treated like vlPreserve.
  return {};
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
    // Both give -1, the best the file's version allows: 1.6 leads to AES 128 bit. So -1 never
    // means a plain file; that is said by giving no encryption at all.
    case emNoEncryption:
    case emDocCompatible:
      break;
  }
  return -1;
}

int ProcessorPermissions(TPdfUserAccessPrivileges privileges) {
  int bits = 0;
  if (privileges.Contains(uaPrintDocument)) bits |= 1;
  if (privileges.Contains(uaCopyContent)) bits |= 2;
  if (privileges.Contains(uaModifyDocument)) bits |= 4;
  return bits;
}

// The native engine lives in NativeJoinEngine.cpp, the processor client in ProcessorClient.cpp.
std::shared_ptr<IJoinEngine> MakeNativeJoinEngine();

std::shared_ptr<IJoinEngine> CreateNativeJoinEngine() {
  return MakeNativeJoinEngine();
}

std::unique_ptr<IPdfProcessor> CreatePdfProcessor() {
  return std::make_unique<TBriscoProcessor>();
}

// Asks the class itself, so no processor has to be created first.
bool PdfProcessorInstalled() {
  return TBriscoProcessor::IsInstalled();
}

bool CanLinearize() {
  return true;  // libqpdf is linked into every build
}
