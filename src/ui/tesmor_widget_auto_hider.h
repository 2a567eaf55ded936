// Hides a floating panel: 600 ms after the pointer left it, or at once when focus moves
// outside it while the pointer is elsewhere. Does nothing while the panel is pinned.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TesmorWidgetAutoHider : public QObject {
  Q_OBJECT

 public:
  TesmorWidgetAutoHider(QWidget* watched, QObject* parent);

  bool eventFilter(QObject* object, QEvent* event) override;

  // What the hide timer does when it fires: hides the panel, then says so.
  void hideNow();

  // Null once the panel is gone.
  QPointer<QWidget> watched;
  QTimer hideTimer;
  bool pinned = false;
  bool pointerInside = false;
  bool hideOnFocusLoss = true;

 public slots:
  void onAppFocusChanged(QWidget* old, QWidget* now);

 signals:
  void timedOut();

 private:
  bool containsFocus(QWidget* widget) const;
};
