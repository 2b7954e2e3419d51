// The output options of a join or split: the document's information fields, its passwords and the two
// permissions a person can grant.
#pragma once

#include <QWidget>

#include "apps/joiner/Settings/TallowinConfig.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

class TFrameOutputOptions : public QWidget {
 public:
  explicit TFrameOutputOptions(QWidget* parent = nullptr);

  // The options into the controls.
  void ShowOutputOptions(const TPdfOutputOptions& options);
  // The controls into the options. Of the permissions only copying and printing are kept, and only
  // when ticked.
  void ApplyOutputOptions(TPdfOutputOptions& options) const;

  QLineEdit *EditTitle, *EditAuthor, *EditSubject;
  QPlainTextEdit* MemoKeywords;
  QLineEdit *EditOwnerPassword, *EditUserPassword;
  QCheckBox *CheckBoxAllowCopy, *CheckBoxAllowPrint;
};
