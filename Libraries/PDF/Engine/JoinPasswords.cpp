#include "Libraries/PDF/Engine/JoinPasswords.h"

#include <memory>

#include "Common/Exceptions.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

void TJoinPasswords::Begin() {
  next_ = 0;
  prompts_ = 0;
  givenUp_ = false;
  // Only a password that opened this document is learned: an answer typed for an earlier document that
  // was refused or given up must not join the known passwords.
  answered_.clear();
  lastAnswer_.clear();
}

void TJoinPasswords::Answer(std::string& password, bool& cancel) {
  if (!givenUp_ && next_ < known_.size()) {
    cancel = false;
    password = known_[next_++];
    lastAnswer_ = password;
    return;
  }
  if (!givenUp_ && OnAsk && prompts_ < kMaxPasswordPrompts) {
    ++prompts_;
    password.clear();
    cancel = false;
    OnAsk(password, cancel);
    if (!cancel) {
      answered_ = password;
      lastAnswer_ = password;
      return;
    }
  }
  givenUp_ = true;
  password.clear();
  cancel = true;
}

void TJoinPasswords::Remember() {
  if (answered_.empty()) return;
  for (const std::string& known : known_)
    if (known == answered_) return;
  known_.push_back(answered_);
}

std::optional<std::string> FindOpeningPassword(const std::string& fileName, TJoinPasswords& passwords) {
  const std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  TPasswordHandler handler;
  handler.OnPassword = [&passwords](TObject*, std::string& password, bool& cancel) {
    passwords.Answer(password, cancel);
  };
  passwords.Begin();
  struct TClose {
    TPdfObjectManager& Manager;
    ~TClose() { Manager.CloseDocument(); }
  } close{*manager};
  if (!manager->OpenDocument(fileName, {}, &handler, true))
    throw EMergerException(FormatMessageText(kMergeNotFound, {fileName}));
  if (!manager->AuthenticateWithPermissions(amOpenDocument, {})) return std::nullopt;
  // A file whose pages and strings are not encrypted (only its attachments, say) opens without a
  // password, but its key needs one all the same: the password of its attachments.
  const auto* impl = dynamic_cast<const TPdfObjectManagerImpl*>(manager.get());
  if (impl && impl->SecurityHandler() && !impl->SecurityHandler()->Authenticated() &&
      !manager->Authenticate(amAccessEmbeddedFile))
    return std::nullopt;
  passwords.Remember();
  return passwords.LastAnswer();
}
