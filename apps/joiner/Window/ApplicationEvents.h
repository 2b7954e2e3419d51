// What the joining program does with some events of any of its windows: F1 opens the help page of the
// control that has the focus (the nearest help keyword of it and its parents), and hints stay on the
// screen for the hint pause.
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QWidget;

// The help pages that controls name, below the help folder of a language.
namespace help_topic {
inline constexpr char Index[] = "HTML/index.htm";
inline constexpr char Files[] = "HTML/files.htm";
inline constexpr char PageRanges[] = "HTML/pageranges.htm";
inline constexpr char Output[] = "HTML/output.htm";
inline constexpr char Passwords[] = "HTML/passwords.htm";
inline constexpr char Preferences[] = "HTML/preferences.htm";
inline constexpr char PdfA[] = "HTML/pdfa.htm";
inline constexpr char Ocr[] = "HTML/ocr.htm";
inline constexpr char Split[] = "HTML/split.htm";
inline constexpr char Batch[] = "HTML/batch.htm";
inline constexpr char Printer[] = "HTML/printer.htm";
}  // namespace help_topic

// How long a hint stays on the screen.
inline constexpr int kHintHidePauseMs = 2000;

// The help page of a control; not translated with its window.
void SetHelpKeyword(QWidget* control, const char* topic);
// The help keyword of the control or of the nearest of its parents that has one; the index page when
// none has.
std::string HelpTopicOf(const QWidget* control);

// F1 anywhere in the application, in dialogs too, calls the handler with the control that has the
// focus. Installed on the application while the object lives.
class THelpKeyFilter : public QObject {
 public:
  THelpKeyFilter(std::function<void(QWidget* focus)> onHelp, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(QWidget*)> onHelp_;
};

// Hints of controls and of list rows stay for the given time, then go. Installed on the application
// while the object lives.
class THintPauseFilter : public QObject {
 public:
  THintPauseFilter(int hidePauseMs, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int hidePauseMs_;
};
