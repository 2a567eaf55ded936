// The program's SceneWindow over the main window.
#pragma once

#include <QPointer>

#include "app/scene_window.h"

class TesmorQMainWindow;

// Does not own the window and never deletes it; it only looks through its owner's pointer.
class QtSceneWindow : public SceneWindow {
 public:
  // The window as its owner holds it: null once the window is gone.
  explicit QtSceneWindow(const QPointer<TesmorQMainWindow>& window) : main_(window) {}

  void processObjectList(const ObjectListTable& list) override;
  void clearSceneUi() override;
  void clearLightWidgets() override;
  void addLightWidget(const zedx::LightEntry& entry, int lightIndex, const ZUtils::RefString& name) override;
  void filterLightWidgets(const zedx::LightGroups& groups) override;
  void setMaterialNames(const QStringList& names) override;
  void updateLoadInfo(const char* text) override;
  void updateGeomInfo(const char* text) override;
  void setSceneModified(bool modified) override;
  void updateAnimationControls(bool playing) override;
  void clearUndoTexts() override;
  void setCurrentCamera(CameraConfig* camera) override;
  void setSunInfo(int lightIndex, const QString& name) override;
  void fillCameraPanelValues() override;

 private:
  // A reference to the owner's QPointer, so that pointer must outlive this object. Passing a plain
  // window pointer to the constructor would bind this to a temporary that is gone right
  // afterwards.
  const QPointer<TesmorQMainWindow>& main_;
};
