/*
 * Lays out two groups of controls, one for the document's information fields and one for passwords
 * and permissions, and copies a TPdfOutputOptions into them and back. ShowOutputOptions has to
 * come before ApplyOutputOptions, because the latter overwrites six texts and the permissions with
 * whatever the controls hold, blank ones included. Nothing is kept between the two calls except
 * the state of the controls.
 */
#include "apps/joiner/Window/OutputOptionsFrame.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "apps/joiner/Window/ApplicationEvents.h"
#include "apps/shared/Window/MessageBox.h"

namespace {

// The result is UTF-8, so its length counts bytes: "ü" takes two.
std::string Text(const QString& text) {
  return text.toStdString();
}

}  // namespace

TFrameOutputOptions::TFrameOutputOptions(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* metadata = new QGroupBox("Dokument Metadaten", this);
  auto* metadataForm = new QFormLayout(metadata);
  EditTitle = new QLineEdit(metadata);
  EditAuthor = new QLineEdit(metadata);
  EditSubject = new QLineEdit(metadata);
  MemoKeywords = new QPlainTextEdit(metadata);
  // Without this the memo would take Tab as text, and the keyboard could not move on to the
  // password fields.
  MemoKeywords->setTabChangesFocus(true);
  metadataForm->addRow(new QLabel("Titel:", metadata), EditTitle);
  metadataForm->addRow(new QLabel("Autor:", metadata), EditAuthor);
  metadataForm->addRow(new QLabel("Thema:", metadata), EditSubject);
  metadataForm->addRow(new QLabel("Stichwörter:", metadata), MemoKeywords);
  layout->addWidget(metadata, 1);

  auto* security = new QGroupBox(" Kennwortschutz ", this);
  SetHelpKeyword(security, help_topic::Passwords);
  auto* securityForm = new QFormLayout(security);
  EditOwnerPassword = new QLineEdit(security);
  EditUserPassword = new QLineEdit(security);
  // Passwords are never shown as typed.
  for (QLineEdit* edit : {EditOwnerPassword, EditUserPassword}) {
    edit->setEchoMode(QLineEdit::Password);
    // The echo mode hides the text only on the screen; these hints ask an input method not to
    // suggest or store it either.
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  }
  securityForm->addRow(new QLabel("Besitzer-Kennwort:", security), EditOwnerPassword);
  securityForm->addRow(new QLabel("Kennwort zum Öffnen:", security), EditUserPassword);
  CheckBoxAllowCopy = new QCheckBox("Kopieren zulassen", security);
  CheckBoxAllowPrint = new QCheckBox("Drucken zulassen", security);
  securityForm->addRow(CheckBoxAllowCopy);
  securityForm->addRow(CheckBoxAllowPrint);
  layout->addWidget(security);
}

void TFrameOutputOptions::ShowOutputOptions(const TPdfOutputOptions& options) {
  EditTitle->setText(QStr(options.Title));
  EditAuthor->setText(QStr(options.Author));
  EditSubject->setText(QStr(options.Subject));
  MemoKeywords->setPlainText(QStr(options.Keywords));
  EditOwnerPassword->setText(QStr(options.OwnerPassword));
  EditUserPassword->setText(QStr(options.Userpassword));
  CheckBoxAllowCopy->setChecked(options.Permissions.Contains(uaCopyContent));
  CheckBoxAllowPrint->setChecked(options.Permissions.Contains(uaPrintDocument));
}

void TFrameOutputOptions::ApplyOutputOptions(TPdfOutputOptions& options) const {
  options.Title = Text(EditTitle->text());
  options.Author = Text(EditAuthor->text());
  options.Subject = Text(EditSubject->text());
  // The memo separates lines with a bare "\n" while the options hold "\r\n": "a\nb" is stored as
  // "a\r\nb". A single line or an empty memo passes through unchanged.
  options.Keywords = Text(MemoKeywords->toPlainText().split('\n').join("\r\n"));
  options.OwnerPassword = Text(EditOwnerPassword->text());
  options.Userpassword = Text(EditUserPassword->text());
  // Collected in a fresh set and assigned whole, so that a permission granted earlier does not
  // survive once its box is cleared.
  TPdfUserAccessPrivileges permissions;
  if (CheckBoxAllowCopy->isChecked()) permissions.Include(uaCopyContent);
  if (CheckBoxAllowPrint->isChecked()) permissions.Include(uaPrintDocument);
  options.Permissions = permissions;
}
