/*
 * Provides a one-line status label that shortens its text while painting, and a dialog that lists
 * a run's errors and warnings in full. The label keeps the whole text and offers it in the
 * tooltip, so shortening loses nothing. The dialog builds its HTML once in the constructor, and
 * Execute only runs it. Both escape the message texts before adding their own tags, so characters
 * such as "<" appear as written.
 */
#include "apps/joiner/Window/StatusLine.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/shared/Window/Translation.h"

namespace {

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent) {
  setProperty("kvNoTranslate", true);  // shows texts translated where they are made
  setTextFormat(Qt::PlainText);
  // The label takes the room the status bar has, however long its text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TStatusLabel::SetStatus(const QString& text) {
  setText(text);
  // A tooltip in rich text wraps its lines.
  setToolTip(text.trimmed().isEmpty() ? QString()
                                      : "<p>" + text.toHtmlEscaped().replace('\n', "<br>") + "</p>");
}

// Line breaks and runs of blanks become single spaces first, so "a\n  b" is measured and drawn as
// "a b" on one line. The result depends on the current width and is worked out afresh at each
// paint.
QString TStatusLabel::ShownText() const {
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  return fontMetrics().elidedText(text().simplified(), Qt::ElideRight, area.width());
}

// Replaces the label's own painting, which would draw the full text. The area is computed as in
// ShownText, so the shortened text fits it.
void TStatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), ShownText(), foregroundRole());
}

TRunMessagesDialog::TRunMessagesDialog(const std::vector<std::string>& errors,
                                       const std::vector<std::string>& warnings, QWidget* owner)
    : QDialog(owner) {
  QVBoxLayout* layout = InitDialog(this, "Meldungen des letzten Laufs");
  setSizeGripEnabled(true);
  TextMessages = new QTextBrowser(this);
  TextMessages->setProperty("kvNoTranslate", true);
  TextMessages->setOpenLinks(false);
  layout->addWidget(TextMessages, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ButtonOK = new QPushButton("&OK", this);
  ButtonOK->setDefault(true);
  buttons->addWidget(ButtonOK);
  layout->addLayout(buttons);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  TranslateComponent(this);
  // Each text whole, one paragraph each, under a heading that counts them.
  QString html;
  // An empty list adds neither heading nor paragraphs. Two errors give a heading in the plural
  // form filled with 2, then two paragraphs. Escaping comes before line breaks turn into tags,
  // since the other way round the tags themselves would be escaped and shown as text.
  const auto section = [&html](const char* one, const char* several, const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    const std::string heading =
        FormatMessageText(TranslatePlural(one, several, texts.size()), {IntToStr(int64_t(texts.size()))});
    html += "<h4>" + Utf8(heading).toHtmlEscaped() + "</h4>";
    for (const std::string& text : texts)
      html += "<p>" + Utf8(TranslateFilledText(text)).toHtmlEscaped().replace('\n', "<br>") + "</p>";
  };
  section(kRunErrorsHeading, kRunErrorsHeadingPlural, errors);
  section(kRunWarningsHeading, kRunWarningsHeadingPlural, warnings);
  TextMessages->setHtml(html);
  // Only a starting size: the dialog can be enlarged for long messages.
  resize(620, 360);
}

int TRunMessagesDialog::Execute() {
  return ExecuteDialog(*this);
}
