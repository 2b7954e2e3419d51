// The passwords a join offers its encrypted inputs, the same whichever engine joins them: the empty
// password first (the security handler tries it before it asks, so a file protected by an owner password
// alone opens without a question), then the known passwords in their order, then the owner, at most
// kMaxPasswordPrompts times for one document. Once the owner cancelled (or had his tries) every later
// request for that document is cancelled without asking: opening and authenticating may ask more than
// once. An answer of the owner that opened a document becomes a known password, so that the next input
// with the same password opens without asking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// How often the owner is asked for the password of one document before it is given up.
inline constexpr int kMaxPasswordPrompts = 3;

class TJoinPasswords {
 public:
  // The owner's answer for the document asking: the password, or cancel. Unset: every request that the
  // known passwords do not answer is cancelled.
  std::function<void(std::string& password, bool& cancel)> OnAsk;

  // Known passwords, tried in order before the owner is asked; grows by the answers that opened a document.
  std::vector<std::string>& Known() { return known_; }
  const std::vector<std::string>& Known() const { return known_; }

  // A new document asks from the start.
  void Begin();
  // Answers one request of the document's security handler.
  void Answer(std::string& password, bool& cancel);
  // The document opened: the owner's answer that opened it becomes known.
  void Remember();
  // The password the last request of this document was answered with; empty while none was asked.
  const std::string& LastAnswer() const { return lastAnswer_; }

 private:
  std::vector<std::string> known_;
  size_t next_ = 0;       // the known password to offer next
  int prompts_ = 0;       // owner prompts for the current document
  bool givenUp_ = false;  // the current document asks no more
  std::string answered_;  // the owner's last answer for the current document
  std::string lastAnswer_;
};

// The password that opens the file's encryption, found as a join of the built-in engine finds it (the
// empty one, the known ones, then the owner), reading no more of the file than its trailer and
// encryption dictionary: empty for a file that opens without one, nullopt when no password offered
// opens it (or the owner cancelled). A file whose pages are not encrypted but its attachments are needs
// the password of its attachments. An answer that opened it becomes known. Raises Exception when the
// file cannot be read.
std::optional<std::string> FindOpeningPassword(const std::string& fileName, TJoinPasswords& passwords);
