/*
 * Builds the start-up picture and keeps its text moving. Drawing the version and scaling happen
 * once, in makeSplashPixmap; after startProgress a repeating timer feeds the text on show back
 * through nextSplashMessage, so the message itself is the only progress state.
 */
#include "ui/tesmor_splash_screen.h"

#include <QEvent>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include "telemetry/program_version.h"
#include "ui/ui_look.h"

namespace {

// Horizontal centre with the bottom and vertical-centre bits.
constexpr Qt::Alignment kMessageAlignment = Qt::Alignment(196);

}  // namespace

TesmorSplashScreen::TesmorSplashScreen(const QPixmap& pixmap) : QSplashScreen(pixmap) {}

void TesmorSplashScreen::startProgress() {
  showMessage(tr("Loading... The first start takes longer because the GPU pipeline is being compiled.\n"),
              kMessageAlignment, Qt::white);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this,
          [this] { showMessage(nextSplashMessage(message()), kMessageAlignment, Qt::white); });
  timer->start(100);
}

bool TesmorSplashScreen::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      event->accept();
      return true;
    default:
      return QSplashScreen::event(event);
  }
}

QPixmap makeSplashPixmap(QFont font, float scale) {
  initUiResources();
  QImage image(QStringLiteral(":/res/splash.png"));
  {
    // The block ends the painter before the image is scaled below; the text position is in the
    // unscaled picture's pixels.
    QPainter painter(&image);
    font.setBold(true);
    font.setPointSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(1200, 636), QStringLiteral("%1.%2.%3")
                                            .arg(kProgramVersionMajor)
                                            .arg(kProgramVersionMinor)
                                            .arg(kProgramVersionPatch));
  }
  image.setDevicePixelRatio(scale);
  // A scale of 1.5 gives 960 x 540 pixels, which the ratio set on the pixmap shows as 640 x 360.
  QPixmap pixmap = QPixmap::fromImage(image.scaled(int(640 * scale), int(360 * scale), Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(scale);
  return pixmap;
}

QString nextSplashMessage(QString message) {
  static const QRegularExpression dotRuns(QStringLiteral("\\.{4,}"));
  // The three dots of "Loading..." are too short a run to match. Untranslated, the text starts at
  // 84 characters, so at 201 the 117 added dots go and the length restarts at 85.
  if (message.size() > 200) message.remove(dotRuns);
  return message + QLatin1Char('.');
}
