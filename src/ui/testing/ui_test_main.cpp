// The main of every interface test program: a QApplication with the program's look in
// the C locale, offscreen unless told otherwise, with Qt's standard paths in test mode
// below a home folder of its own, so that a test program run by hand writes nothing into
// the user's home.
// Qt's critical messages and the warnings that mean a fault fail the running test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>

#include "ui/ui_look.h"

namespace {

// Warnings of the offscreen platform and the font system that say nothing about the
// code under test.
bool isHarmless(const QString& message) {
  static const char* const harmless[] = {
      "This plugin does not support",
      "QFont::setPointSizeF: Point size <= 0",
  };
  for (const char* text : harmless) {
    if (message.contains(QLatin1String(text))) return true;
  }
  return false;
}

void failOnQtFaults(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
  if (type == QtWarningMsg && isHarmless(message)) return;
  const bool fault = type == QtCriticalMsg || type == QtFatalMsg || type == QtWarningMsg;
  std::fprintf(stderr, "%s\n", qUtf8Printable(message));
  if (fault) ADD_FAILURE() << "Qt: " << message.toStdString();
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(name, (home.path() + "/" + (qstrcmp(name, "HOME") == 0 ? "" : name)).toLocal8Bit());
  QStandardPaths::setTestModeEnabled(true);
  QLocale::setDefault(QLocale::c());
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // QApplication takes the environment's locale
  installUiLook(app);
  qInstallMessageHandler(failOnQtFaults);
  return RUN_ALL_TESTS();
}
