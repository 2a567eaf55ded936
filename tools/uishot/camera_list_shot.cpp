// "camera-list": the saved-camera list's entries, Home and 13 cameras: one animated
// (red border, overwrite disabled), one waiting for its delete to be confirmed, one
// without a picture, the current one highlighted.
#include <QAction>
#include <QGridLayout>
#include <QToolButton>
#include <QWidget>

#include "camera_pictures.h"
#include "settings/camera_config.h"
#include "ui/tesmor_camera_widget.h"
#include "ui_shot.h"

namespace {

const char* const names[] = {"Original Camera", "Entrance",    "Lobby",   "Stairs",         "Gallery",
                             "Terrace",         "Walkthrough", "Kitchen", "Library",        "Bedroom",
                             "Bathroom",        "Roof",        "Garden",  "Garage at night"};

}  // namespace

UISHOT("camera-list",
       "Home and 13 saved cameras: one animated, one delete pending, one without a picture, the current one "
       "highlighted") {
  auto* list = new QWidget;
  list->setWindowTitle(QStringLiteral("Saved cameras"));
  auto* layout = new QGridLayout(list);
  layout->setSpacing(4);
  const int count = int(std::size(names));
  for (int i = 0; i < count; ++i) {
    auto* camera = new CameraConfig(list);
    camera->setObjectName(QString::fromLatin1(names[i]));
    if (i == 6) {
      for (int k = 0; k < 3; ++k) camera->addKeyframe(CameraKeyframe{});
    }
    if (i != 9) camera->setThumbnail(landscape(i));
    auto* entry = new TesmorCameraWidget(camera, i, &context.window, &context.app, list);
    context.window.cameras.append(camera);
    if (i == 4) entry->setCurrent(true);
    if (i == 8) {
      // The first of the two clicks a delete asks for; the picture is taken before
      // the confirmation times out.
      entry->deleteButton->defaultAction()->trigger();
    }
    layout->addWidget(entry, i % 7, i / 7);
  }
  return list;
}
