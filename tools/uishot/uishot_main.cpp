// uishot NAME [--tab N] [OPTION [VALUE]...] [--out FILE]: shows a named widget or dialog of the
// interface as a top-level window with the program's look and fake application, window
// and prompts (on page N of a window with tabs), writes its grab() as PNG and prints
// "TITLE WxH FILE". uishot --list names them.
#include <QApplication>
#include <QPixmap>
#include <QStandardPaths>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ui/ui_look.h"
#include "ui_shot.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: uishot NAME [--tab N] [OPTION [VALUE]...] [--out FILE]\n       uishot --list\n");
  return 2;
}

const UiShot* findShot(const std::string& name) {
  for (const UiShot& shot : uiShots()) {
    if (name == shot.name) return &shot;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::string out;
  QStringList options;
  bool list = false;
  int tab = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--tab") == 0 && i + 1 < argc) {
      char* end = nullptr;
      tab = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || tab < 0) return usage();
    } else if (argv[i][0] != '-' && name.empty()) {
      name = argv[i];
    } else if (argv[i][0] != '-' && !options.isEmpty()) {
      options.append(QString::fromLocal8Bit(argv[i]));  // an option's value ("--tree 2000")
    } else if (std::strncmp(argv[i], "--", 2) == 0 && !name.empty()) {
      options.append(QString::fromLocal8Bit(argv[i]));
    } else if (argv[i][0] != '-' && !options.isEmpty()) {
      options.append(QString::fromLocal8Bit(argv[i]));  // the value of the option before it
    } else {
      return usage();
    }
  }
  if (list) {
    for (const UiShot& shot : uiShots()) std::printf("%s\t%s\n", shot.name, shot.description);
    return 0;
  }
  if (name.empty()) return usage();
  const UiShot* shot = findShot(name);
  if (!shot) {
    std::fprintf(stderr, "uishot: no widget named '%s' (uishot --list names them)\n", name.c_str());
    return 2;
  }

  // Without a display the picture is made offscreen; the widgets never touch the
  // user's settings.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The program's names, so the main window keeps the program's prosket.ini. Only where
  // the caller named a data folder (XDG_DATA_HOME) does it go there; otherwise Qt's test
  // folders keep the user's own settings untouched.
  QCoreApplication::setOrganizationName(QStringLiteral("Zubra Group"));
  QCoreApplication::setApplicationName(QStringLiteral("Prosket"));
  if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME")) QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  installUiLook(app);

  auto context = std::make_unique<UiShotContext>();
  context->options = options;
  context->tab = tab;
  std::unique_ptr<QWidget> widget(shot->make(*context));
  if (!widget) {
    std::fprintf(stderr, "uishot: '%s' made no widget\n", shot->name);
    return 1;
  }
  if (!context->options.isEmpty()) {
    std::fprintf(stderr, "uishot: '%s' takes no option %s\n", shot->name,
                 qUtf8Printable(context->options.join(' ')));
    return 2;
  }
  if (!widget->isVisible()) widget->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // Without --out the shot only prints what it was asked to (uishot main-window --menus).
  if (out.empty()) return 0;
  const QPixmap picture = widget->grab();
  const QString file = QString::fromStdString(out);
  if (!picture.save(file, "PNG")) {
    std::fprintf(stderr, "uishot: cannot write '%s'\n", out.c_str());
    return 1;
  }
  std::printf("%s %dx%d %s\n", qUtf8Printable(widget->windowTitle()), picture.width(), picture.height(),
              out.c_str());
  return 0;
}
