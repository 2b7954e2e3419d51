// The application object of the window tests of both programs (offscreen unless the caller chose a
// platform) and prompts that answer from a script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Platform/PlatformTestSupport.h"
#include "apps/shared/Prompts.h"

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Waits, handling events, until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

class TScriptedPrompts : public IPrompts {
 public:
  struct TMessage {
    std::string Instruction;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    std::string Content;
  };
  std::vector<TMessage> messages;
  std::deque<int> messageAnswers;  // mrCancel when empty
  std::deque<std::vector<std::string>> openAnswers;
  std::deque<std::string> saveAnswers;  // "" cancels
  int saveFilterAnswer = 1;
  int saveFilterOffered = 0;
  std::string saveOffered;  // the file name the last save dialog proposed
  std::deque<std::string> folderAnswers;
  std::vector<std::string> passwordRequests;
  std::vector<bool> passwordAgain;          // each request said the password before was wrong
  std::deque<std::string> passwordAnswers;  // cancels when empty
  std::function<void()> onPassword;         // runs while the password question is open
  // Answers the program's own dialogs (it may fill their controls first); cancel when not set.
  std::function<int(IModalDialog&)> onDialog;
  int dialogs = 0;

  int MessageDlg(const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                 const std::string& content) override {
    messages.push_back({instruction, type, buttons, content});
    return Next(messageAnswers, int(mrCancel));
  }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&) override {
    return Next(openAnswers, std::vector<std::string>{});
  }
  bool SaveFile(const std::string&, const std::string&, std::string& fileName, int& filterIndex) override {
    saveFilterOffered = filterIndex;
    saveOffered = fileName;
    fileName = Next(saveAnswers, std::string());
    filterIndex = saveFilterAnswer;
    return !fileName.empty();
  }
  bool SelectFolder(const std::string&, std::string& folder) override {
    folder = Next(folderAnswers, std::string());
    return !folder.empty();
  }
  bool Password(const std::string& fileName, std::string& password, bool again) override {
    passwordRequests.push_back(fileName);
    passwordAgain.push_back(again);
    if (onPassword) onPassword();
    if (passwordAnswers.empty()) return false;
    password = Next(passwordAnswers, std::string());
    return true;
  }
  int RunDialog(IModalDialog& dialog) override {
    ++dialogs;
    return onDialog ? onDialog(dialog) : int(mrCancel);
  }

 private:
  template <class T>
  static T Next(std::deque<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};
