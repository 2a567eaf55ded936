/*
 * Sets up the process and runs the application until its event loop ends. The log output comes
 * first, then Qt's paths and attributes, the application object, the prompts, the instance guard
 * and last the program's own object. Environment variables can replace the prompts and ask for a
 * scene, a screenshot or a deliberate crash.
 */
#include "app/program_entry.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/answer_file_prompts.h"
#include "app/command_line.h"
#include "app/crash_guard.h"
#include "app/instance_guard.h"
#include "app/qt_ui_prompts.h"
#include "app/tesmor_app.h"
#include "foundation/log.h"
#include "ui/ui_look.h"

namespace {

void printLog(void*, const char* text, int, int) {
  std::fputs(text, stdout);
  // Flushed at each call, so the text is out even if the process then crashes.
  std::fflush(stdout);
}

QString programFolder() {
  // The link leads to the running binary, so the folder does not depend on the working directory,
  // which serves only when the link cannot be resolved.
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return self.isEmpty() ? QDir::currentPath() : QFileInfo(self).absolutePath();
}

// The program's own plug-in folder first, the system's after it.
void setLibraryPaths(const QString& pluginFolder) {
  QStringList paths = QCoreApplication::libraryPaths();
  paths.removeAll(pluginFolder);
  paths.prepend(pluginFolder);
  QCoreApplication::setLibraryPaths(paths);
}

QString environmentText(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

}  // namespace

int runProgram(int argc, char** argv) {
  const std::string commandLine = joinArguments(argc, argv);
  globalLogHandler() = {&printLog, nullptr};
  const QString folder = programFolder();
  const QString pluginFolder = QDir(folder).filePath(QStringLiteral("qt_plugins"));
  setLibraryPaths(pluginFolder);

  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  // Qt gets one made-up argument and so takes no options from the user's; those reach init()
  // through commandLine. Both variables must outlive the application object, which keeps referring
  // to them.
  int qtArgc = 1;
  char appArgument[] = "app";
  char* qtArgv[] = {appArgument, nullptr};
  QApplication application(qtArgc, qtArgv);
  // Repeated so that the folder is first whatever constructing the application did to the list.
  // The earlier call is needed too, because the constructor already loads the platform plug-in.
  setLibraryPaths(pluginFolder);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/main_app_icon_green.svg")));
  installUiLook(application);
  QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
  QCoreApplication::setApplicationName(QStringLiteral("Prosket"));
  QCoreApplication::setOrganizationName(QStringLiteral("Zubra Group"));

  std::unique_ptr<UiPrompts> prompts;
  const QString answers = environmentText("PROSKET_TEST_PROMPTS");
  if (!answers.isEmpty())
    prompts = std::make_unique<AnswerFilePrompts>(answers);
  else
    prompts = std::make_unique<QtUiPrompts>();

  // The guard asks its question through the prompts, so it comes after the application
  // object; the segment lives until the process ends.
  InstanceGuard guard;
  if (!guard.acquire(*prompts)) return 0;

  int exitCode = 0;
  {
    // The inner scope destroys app while the log handler and the prompts, passed as a plain
    // pointer, are still there.
    AppEnvironment environment;
    environment.prompts = prompts.get();
    environment.programFolder = folder;
    TesmorApp app(std::move(environment));
    app.screenshotPath = environmentText("PROSKET_SCREENSHOT");
    // A scene opened as File > Open would, once the program runs.
    app.pendingScenePath = environmentText("PROSKET_TEST_OPEN");
    bool framesOk = false;
    const int frames = environmentText("PROSKET_SCREENSHOT_FRAMES").toInt(&framesOk);
    // A missing, non-numeric or non-positive count leaves the app's own default.
    if (framesOk && frames > 0) app.screenshotFrames = frames;
    const QString crash = environmentText("PROSKET_TEST_CRASH");
    exitCode = crash_guard::runGuarded([&] {
      if (crash == QLatin1String("init")) crash_guard::crashNow();
      if (!app.init(commandLine)) return 1;
      // The zero timer fires once exec() processes events, so this crash happens inside the loop.
      if (crash == QLatin1String("loop")) QTimer::singleShot(0, [] { crash_guard::crashNow(); });
      return QApplication::exec();
    }, *prompts);
  }
  globalLogHandler() = {nullptr, nullptr};
  return exitCode;
}
