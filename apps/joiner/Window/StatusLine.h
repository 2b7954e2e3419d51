// Status texts shown whole: the status label draws what fits of its text, ending in an ellipsis, and
// holds the whole text as its tooltip; the messages of the last run, its errors and warnings, are
// listed whole in a dialog of their own, since a run that goes on past its errors leaves them nowhere
// else.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>
#include <vector>

#include "apps/shared/Prompts.h"

class QPushButton;
class QTextBrowser;

class TStatusLabel : public QLabel {
 public:
  explicit TStatusLabel(QWidget* parent);
  // The whole text (text() keeps it) and its tooltip, which wraps.
  void SetStatus(const QString& text);
  // What the label draws: the text on one line, cut with an ellipsis where it does not fit.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The dialog's headings, counting their texts: singular and plural of each (TranslatePlural).
inline constexpr const char* kRunErrorsHeading = "%d Fehler";
inline constexpr const char* kRunErrorsHeadingPlural = "%d Fehler";
inline constexpr const char* kRunWarningsHeading = "%d Warnung";
inline constexpr const char* kRunWarningsHeadingPlural = "%d Warnungen";

class TRunMessagesDialog : public QDialog, public IModalDialog {
 public:
  // The German texts of the run, each translated as it is shown.
  TRunMessagesDialog(const std::vector<std::string>& errors, const std::vector<std::string>& warnings,
                     QWidget* owner);
  int Execute() override;

  QTextBrowser* TextMessages;
  QPushButton* ButtonOK;
};
