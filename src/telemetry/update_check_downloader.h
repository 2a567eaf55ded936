// The update check and the driver-support check. Two small JSON documents on the
// configuration endpoint: the version file says whether a newer release exists
// (answered by signals for the main window), the driver list whether the installed
// display driver is supported (asked for once at start-up). Lives on the GUI thread
// and is used from there only; replies arrive through that thread's event loop.
#pragma once

#include <QElapsedTimer>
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

  // Reads a reply's body as JSON; null (and logged, name naming the document) after a
  // network error other than 404 or on a parse error.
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
  QNetworkAccessManager* networkManager_;
  QJsonDocument driverList_;
  bool driverListReceived_ = false;
  QElapsedTimer driverListFetch_;
  QEventLoop* driverListWait_ = nullptr;
};
