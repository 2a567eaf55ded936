// Stands in for the desktop's browser while it lives: what QDesktopServices was asked to
// open with an http, https or file address, in order.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder();
  ~UrlRecorder() override;

  QStringList opened;

 public slots:
  void open(const QUrl& url);
};
