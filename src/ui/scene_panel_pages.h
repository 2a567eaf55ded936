// The builders of the six side-panel pages, each filling its part of the panel record
// on an empty page widget. They create and lay out widgets only; the window's wiring
// connects them to the properties and the application.
#pragma once

#include <functional>

class QSizePolicy;
class QWidget;
struct CameraPageWidgets;
struct LightsPageWidgets;
struct MaterialsPageWidgets;
struct ObjectsPageWidgets;
struct PostPageWidgets;
struct RenderPageWidgets;
struct SidePanelWidgets;

// What the camera page leaves to the window: the camera sections, built into the
// "Basic" group once the three groups exist, and the saved-camera list, filled once its
// content widget exists.
struct CameraPageHooks {
  std::function<void()> buildCameraSections;
  std::function<void()> fillCameraList;
};

void buildCameraPage(CameraPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy,
                     const CameraPageHooks& hooks);
void buildPostPage(PostPageWidgets& w, QWidget* page);
void buildRenderPage(RenderPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy);
void buildLightsPage(LightsPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy);
void buildMaterialsPage(MaterialsPageWidgets& w, QWidget* page, const QSizePolicy& listPolicy);
void buildObjectsPage(ObjectsPageWidgets& w, QWidget* page, const QSizePolicy& listPolicy);

// The fixed choice lists of the panels' combo boxes, each item with its integer data
// (those not built yet are passed over).
void fillPanelChoiceLists(SidePanelWidgets& panel);
