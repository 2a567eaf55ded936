// The input's first line is a version text, the rest a document: handled as the
// driver list, checked against with the text as the driver version, and handled as
// the version file; the text also goes through both matchers. Verdicts must stay
// within 0 to 4 and pattern results within 0 to 3, and versions must read as Qt
// reads them.
#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "telemetry/canned_network_reply.h"
#include "telemetry/driver_version_pattern.h"
#include "telemetry/update_check_downloader.h"
#include "telemetry/version_text.h"

namespace {

UpdateCheckDownloader& downloader() {
  static int argc = 1;
  static char name[] = "driver_check_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  static UpdateCheckDownloader* instance = new UpdateCheckDownloader;
  (void)app;
  return *instance;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Qt 5.15's JSON parser drops a few bytes when an object with a repeated key comes
// before a syntax error; that is Qt's, not the code under test. Qt is built without
// frame pointers, so only the full unwinder reaches the parser's frame.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UpdateCheckDownloader& checker = downloader();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const int newline = bytes.indexOf('\n');
  const QString text = QString::fromUtf8(newline < 0 ? bytes.left(64) : bytes.left(newline));
  const QByteArray document = newline < 0 ? bytes : bytes.mid(newline + 1);

  checker.onFinished(new CannedNetworkReply(QUrl("http://127.0.0.1/prosket/drivers.json"), document));
  for (const QString& family : {QStringLiteral("nvidia-win"), text}) {
    QString recommended, latestChecked;
    const int verdict = checker.checkDriver(family, text, &recommended, &latestChecked);
    require(verdict >= 0 && verdict <= 4);
  }
  checker.onFinished(new CannedNetworkReply(QUrl("http://127.0.0.1/prosket/version.json"), document));

  const QVersionNumber version = QVersionNumber::fromString(text);
  for (const QVersionNumber& against : {version, QVersionNumber(461, 40), QVersionNumber()}) {
    const int result = matchDriverVersionPattern(text, against);
    require(result >= 0 && result <= 3);
    matchDriverVersionRange(text, against);
  }
  // The driver check reads versions as Qt does.
  require(readVersionText(text).segments() == version.segments());
  // A version always equals its own text as a pattern.
  require(matchDriverVersionPattern(version.toString(), version) == 0);

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
