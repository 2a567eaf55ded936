// "light-editors": one light editor per kind side by side, as the lights panel builds
// them, with a photometric profile behind the IES light and the rectangle light leading a
// group of three; --advanced and --compact pick
// the mode (Basic otherwise).
#include <QGridLayout>
#include <QWidget>

#include "ui/tesmor_light_widget.h"
#include "ui_shot.h"

UISHOT("light-editors", "a light editor of every kind in Basic, --advanced or --compact mode") {
  LightUIMode mode = LightUIMode::Basic;
  if (context.takeOption(QStringLiteral("--advanced"))) mode = LightUIMode::Advanced;
  if (context.takeOption(QStringLiteral("--compact"))) mode = LightUIMode::Compact;
  context.app.profiles[6] = LightProfileInfo{1, 0.6f, 1.2f, 0, 0, 1000.0f, 1200.0f, 300.0f};
  auto* window = new QWidget;
  window->setWindowTitle(QStringLiteral("Light editors"));
  auto* grid = new QGridLayout(window);
  static LightFileChoice iesFiles;
  static LightFileChoice textureFiles;
  const char* const names[] = {"Omni",      "Spot",    "Direct", "Max omni", "Max spot", "Max direct",
                               "Wall wash", "Softbox", "Globe",  "Dome",     "Sun"};
  for (int type = 0; type <= zedx::kLightSun; ++type) {
    zedx::LightEntry entry;
    zedx::initLightEntry(entry);
    entry.light.type = type;
    if (type == zedx::kLightRectangle) entry.light.hasTextureMaterial = true;
    if (type == zedx::kLightIES) entry.light.iesFile = ZUtils::RefString("/lamps/wall_wash.ies");
    auto* column = new QWidget;
    column->setFixedWidth(290);
    auto* editor = new TesmorLightWidget(column, &context.app, entry, type, ZUtils::RefString(names[type]), mode,
                                         &iesFiles, &textureFiles, &context.prompts);
    editor->setFixedWidth(290);
    if (type == zedx::kLightSpot) editor->setHighlighted(true);
    // The softbox leads a group of two more.
    for (int k = 0; type == zedx::kLightRectangle && k < 2; ++k)
      editor->addToGroup(new TesmorLightWidget(column, &context.app, entry, 11 + k, ZUtils::RefString("Softbox copy"),
                                               mode, &iesFiles, &textureFiles, &context.prompts));
    grid->addWidget(column, type / 6, type % 6, Qt::AlignTop);
    column->setMinimumHeight(editor->sizeHint().height());
  }
  return window;
}
