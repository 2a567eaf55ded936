// The scene panel: two stacks of three pages and the side bars whose tabs open them.
#include <QIcon>
#include <QStackedWidget>

#include "ui/panel_building.h"
#include "ui/scene_panel_pages.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_side_bar.h"

namespace {

struct PanelTab {
  const char* text;
  const char* icon;
  int page;
};

const PanelTab kLeftTabs[] = {
    {"Camera", ":/res/icons/camera_settings.svg", 0},
    {"Post", ":/res/icons/post_processing_settings.svg", 1},
    {"Render", ":/res/icons/render_settings.svg", 2},
};
const PanelTab kRightTabs[] = {
    {"Lights", ":/res/icons/lights.svg", 0},
    {"Materials", ":/res/icons/materials_settings.svg", 1},
    {"Objects", ":/res/icons/objects.svg", 2},
};

// A hidden stack of three empty pages; its side bar shows it floating or pinned.
QStackedWidget* newPageStack(QWidget* parent) {
  auto* stack = new QStackedWidget(parent);
  for (int i = 0; i < 3; ++i) stack->addWidget(new QWidget);
  panel::fixWidthPolicy(stack);
  stack->hide();
  return stack;
}

}  // namespace

void TesmorQMainWindow::buildScenePanel() {
  panel = std::make_unique<SidePanelWidgets>();
  SidePanelWidgets& w = *panel;
  // The side bars place a pinned stack into the central grid and float it over the
  // viewport otherwise: both live in the central widget.
  QWidget* parent = centralWidget();
  w.leftStack = newPageStack(parent);
  w.rightStack = newPageStack(parent);

  const QSizePolicy rolloutPolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QSizePolicy listPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  listPolicy.setVerticalStretch(1);

  buildCameraPage(w.camera, w.leftStack->widget(0), rolloutPolicy,
                  CameraPageHooks{[this] { rebuildCameraPanel(false); }, [this] { rebuildCameraList(); }});
  buildPostPage(w.post, w.leftStack->widget(1));
  buildRenderPage(w.render, w.leftStack->widget(2), rolloutPolicy);
  buildLightsPage(w.lights, w.rightStack->widget(0), rolloutPolicy);
  buildMaterialsPage(w.materials, w.rightStack->widget(1), listPolicy);
  buildObjectsPage(w.objects, w.rightStack->widget(2), listPolicy);

  leftSideBar = new TesmorSideBar(w.leftStack, false, parent);
  rightSideBar = new TesmorSideBar(w.rightStack, true, parent);
  for (const PanelTab& tab : kLeftTabs)
    leftSideBar->addPanelTab(QIcon(QString::fromLatin1(tab.icon)), tr(tab.text), tab.page);
  for (const PanelTab& tab : kRightTabs)
    rightSideBar->addPanelTab(QIcon(QString::fromLatin1(tab.icon)), tr(tab.text), tab.page);
}
