/*
 * Paints the about picture in code and shows it in a frameless pop-up with two version labels laid
 * over it. The constructor fills in everything that is known without the printer; each show then
 * queues FormActivate, which asks for the printer's version and replaces the "--". A left click on
 * the picture accepts the box, while the keys and clicks outside reject it.
 */
#include "apps/joiner/Window/InfoForm.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/shared/Window/MessageBox.h"
#include "apps/shared/Window/Translation.h"

namespace {

// A picture that takes clicks: they close the box with OK.
class TClickImage : public QLabel {
 public:
  TClickImage(QDialog* box) : QLabel(box), box_(box) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) box_->accept();
  }

 private:
  // Also the label's parent, which deletes it, so the pointer holds for the label's whole life.
  QDialog* box_;
};

// The pattern is translated before it is filled, as the catalogue is looked up by the text with
// its "%s".
std::string VersionText(const char* pattern, const std::string& version) {
  return FormatMessageText(TranslateText(pattern), {version});
}

}  // namespace

// The slogan is painted in the language bound at the time of the call; a later language change
// needs a new picture.
QPixmap InfoPicture() {
  QPixmap picture(432, 288);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  QLinearGradient band(0, 0, 432, 0);
  band.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  band.setColorAt(1, QColor(0x4f, 0x9a, 0xd8));
  painter.fillRect(0, 0, 432, 96, band);
  QFont font = painter.font();
  font.setPixelSize(34);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(24, 0, 400, 96), Qt::AlignVCenter | Qt::AlignLeft, "Korvalen Sandrel");
  font.setPixelSize(13);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.drawText(
      QRect(24, 112, 400, 60), Qt::AlignLeft | Qt::TextWordWrap,
      QStr(TranslateText("PDF-Dokumente, Bilder und Office-Dokumente zu einem PDF-Dokument zusammenführen")));
  painter.setPen(QColor(0xc0, 0xc0, 0xc0));
  // With the picture moved by (1, 1) this line lies at y 221 of the box, just above the labels at
  // 231 and 248.
  painter.drawLine(24, 220, 408, 220);
  return picture;
}

TFormInfo::TFormInfo(std::function<std::string()> printerVersion, QWidget* owner)
    : QDialog(owner), printerVersion_(std::move(printerVersion)) {
  // A pop-up closes when the mouse is pressed outside it.
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  ImageInfo = new TClickImage(this);
  ImageInfo->setPixmap(InfoPicture());
  ImageInfo->setFixedSize(432, 288);
  ImageInfo->move(1, 1);
  // Leaves a white edge of one pixel around the picture: 434 x 290 in all.
  setFixedSize(432 + 2, 288 + 2);
  LabelProgramVersion = new QLabel(this);
  LabelPrinterVersion = new QLabel(this);
  for (QLabel* label : {LabelProgramVersion, LabelPrinterVersion}) {
    label->setTextFormat(Qt::PlainText);
    // The labels lie over the picture; letting the mouse through makes a click on their text reach
    // TClickImage too.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setProperty("kvNoTranslate", true);
  }
  LabelProgramVersion->move(248, 231);
  LabelPrinterVersion->move(248, 248);
  TranslateComponent(this);
  // FormShow.
  std::string version = GetFileVersionString("");
  LabelProgramVersion->setText(QStr(VersionText("Programm-Version: %s", version.empty() ? "--" : version)));
  LabelPrinterVersion->setText(QStr(VersionText("Vendrel-Version: %s", "--")));
  // No layout manages the labels, so they must be resized after each change of text.
  for (QLabel* label : {LabelProgramVersion, LabelPrinterVersion})
    label->adjustSize();
}

void TFormInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The zero timer lets showing finish before the printer is asked, and having the box as its
  // context drops the call if the box is gone by then.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TFormInfo::FormActivate() {
  if (!printerVersion_) return;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // Runs on the window's own thread and holds it until the answer comes, hence the wait cursor.
  const std::string version = printerVersion_();
  QGuiApplication::restoreOverrideCursor();
  if (version.empty()) return;
  LabelPrinterVersion->setText(QStr(VersionText("Vendrel-Version: %s", version)));
  LabelPrinterVersion->adjustSize();
}

void TFormInfo::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      reject();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void TFormInfo::mousePressEvent(QMouseEvent* event) {
  // A pop-up also receives presses made outside it, with positions beyond its rectangle: x = 434
  // is already outside, as the last column is 433.
  if (!rect().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

int TFormInfo::Execute() {
  return ExecuteDialog(*this);
}
