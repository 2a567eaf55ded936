// The splash screen shown while the renderer core is built: the program's image with its
// version, a loading message whose dots grow every 100 ms, and no closing by a click.
#pragma once

#include <QSplashScreen>

class QFont;

class TesmorSplashScreen : public QSplashScreen {
  Q_OBJECT

 public:
  explicit TesmorSplashScreen(const QPixmap& pixmap);

  // Shows the loading message and starts the dot timer (owned by the splash).
  void startProgress();

 protected:
  // Mouse presses, releases and double clicks are consumed: a click does not hide it.
  bool event(QEvent* event) override;
};

// ":/res/splash.png" with the program's version drawn in white (bold, 18 points, baseline
// at 1200, 636), at `scale` device pixels per pixel, scaled to 640 x 360 times scale.
QPixmap makeSplashPixmap(QFont font, float scale);

// The next loading message: one more dot, after removing every run of four or more dots
// once the message is longer than 200 characters.
QString nextSplashMessage(QString message);
