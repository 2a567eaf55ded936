// A finished network reply that holds a given body, for driving reply handlers
// without a server (the fuzz target and the benchmark).
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cstring>

class CannedNetworkReply : public QNetworkReply {
 public:
  // Everything is set up in the constructor, so the reply is finished and readable at once.
  // Setting the error and the finished state emits no signal; a handler has to be invoked by the
  // code that drives it.
  CannedNetworkReply(const QUrl& url, QByteArray body, NetworkError error = NoError)
      : body_(std::move(body)) {
    setRequest(QNetworkRequest(url));
    setUrl(url);
    setOperation(QNetworkAccessManager::GetOperation);
    if (error != NoError) setError(error, QStringLiteral("canned error"));
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setFinished(true);
  }

  void abort() override {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return body_.size() - offset_ + QIODevice::bytesAvailable(); }

 protected:
  // Hands out the body in pieces: 10 bytes read with maxSize 4 give 4, 4 and 2, then -1, which
  // tells QIODevice that no more data will come.
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 count = std::min<qint64>(maxSize, body_.size() - offset_);
    if (count <= 0) return -1;
    std::memcpy(data, body_.constData() + offset_, static_cast<size_t>(count));
    offset_ += count;
    return count;
  }

 private:
  QByteArray body_;
  qint64 offset_ = 0;
};
