// The update check and the driver-support check. Two small JSON documents on the
// configuration endpoint: the version file says whether a newer release exists
// (answered by signals for the main window), the driver list whether the installed
// display driver is supported (asked for once at start-up). Lives on the GUI thread
// and is used from there only; replies arrive through that thread's event loop.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QVersionNumber>

#include <chrono>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

// How long start-up waits for the driver list, counted from its fetch.
inline constexpr std::chrono::milliseconds kDriverListWait{2000};
// Both documents are a few KB: a larger reply is cut off as a failed fetch, and so is
// one that takes longer than the transfer limit.
inline constexpr qint64 kMaxReplyBytes = 1 << 20;
inline constexpr std::chrono::milliseconds kReplyTransferLimit{30000};

class UpdateCheckDownloader : public QObject {
  Q_OBJECT

 public:
  // The verdicts of checkDriver.
  enum DriverCheck {
    kDriverSupported = 0,
    kDriverBelowMinimum = 1,
    kDriverDenyListed = 2,
    kDriverNewerThanTested = 3,
    kDriverNoVerdict = 4,
  };

  UpdateCheckDownloader();
  ~UpdateCheckDownloader() override;

  QNetworkAccessManager* networkManager() const { return networkManager_; }
  // How long a reply may take from its request to its last byte (tests shorten it).
  void setTransferLimit(std::chrono::milliseconds limit) { transferLimit_ = limit; }
  // The parsed driver list; null until its reply was handled and when that failed.
  const QJsonDocument& driverList() const { return driverList_; }
  // Set once the driver-list reply was handled, successful or not.
  bool driverListReceived() const { return driverListReceived_; }

  // The start-up fetch of the driver list; the wait below is counted from here.
  void startDriverListFetch();
  // Runs a local event loop (user input held back) until the driver list was handled
  // or limit has passed since its fetch began; returns whether it was handled.
  bool waitForDriverList(std::chrono::milliseconds limit = kDriverListWait);

  // The installed driver (such as "461.40") of a driver family (such as "nvidia-win")
  // against the list: a DriverCheck. Fills recommended when the family's entry is
  // found, and latestChecked only when the driver is neither below the minimum nor
  // deny-listed.
  int checkDriver(const QString& family, const QString& driverVersion, QString* recommended,
                  QString* latestChecked);
  // Logs why no verdict was reached, with the list as it arrived; returns 4.
  int logDriverCheckFailure(const QString& family, const QString& driverVersion);

  // Reads a reply's body as JSON; null (and logged, name naming the document) when it
  // was cut off, after an HTTP status other than 2xx or 404, a network error or a
  // parse error.
  QJsonDocument parseReply(QNetworkReply* reply, const QString& name);
  // Evaluates the version file and emits the signals; emits nothing when the file is
  // unusable.
  void onVersionReply(QNetworkReply* reply);

 public slots:
  void startVersionCheck();
  // Dispatches a finished reply by the document it asked for; deletes it later.
  void onFinished(QNetworkReply* reply);

 signals:
  void versionChecked();
  void updateAvailable(QVersionNumber version, QString name, QString url);
  void updateNotAvailable();

 private:
  // A reply's body as it arrives, and why it was cut off if it was.
  struct Download {
    QByteArray body;
    const char* cutOff = nullptr;
  };

  void fetch(const char* path);
  // Reads what has arrived; cuts the reply off once it passes the size limit.
  void takeBytes(QNetworkReply* reply);
  void cutOff(QNetworkReply* reply, const char* why);

  QNetworkAccessManager* networkManager_;
  QHash<QNetworkReply*, Download> downloads_;
  std::chrono::milliseconds transferLimit_ = kReplyTransferLimit;
  QJsonDocument driverList_;
  bool driverListReceived_ = false;
  QElapsedTimer driverListFetch_;
  QEventLoop* driverListWait_ = nullptr;
};
