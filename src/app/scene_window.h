// What opening, filling and closing a scene asks of the main window: the object tree,
// the lights and materials panels, the Scene Stats texts, the animation and undo
// controls, the saved-camera list's current entry and the modified mark. QtSceneWindow
// forwards to TesmorQMainWindow; tests record the calls.
#pragma once

#include <QString>
#include <QStringList>

#include "foundation/light_state.h"
#include "foundation/ref_string.h"
#include "ui/object_list_entry.h"

class CameraConfig;

class SceneWindow {
 public:
  virtual ~SceneWindow() = default;

  virtual void processObjectList(const ObjectListTable& list) = 0;
  // The tree, the materials, the light editors and the saved cameras go.
  virtual void clearSceneUi() = 0;
  virtual void clearLightWidgets() = 0;
  // An empty name: the light has no object in the tree.
  virtual void addLightWidget(const zedx::LightEntry& entry, int lightIndex,
                              const ZUtils::RefString& name) = 0;
  virtual void filterLightWidgets(const zedx::LightGroups& groups) = 0;
  // The materials panel's list; its assign control enabled only while the tree has a
  // selection.
  virtual void setMaterialNames(const QStringList& names) = 0;
  // The Scene Stats window's loading and geometry lines.
  virtual void updateLoadInfo(const char* text) = 0;
  virtual void updateGeomInfo(const char* text) = 0;
  virtual void setSceneModified(bool modified) = 0;
  virtual void updateAnimationControls(bool playing) = 0;
  // Both stacks' undo and redo texts emptied (a new scene has no history).
  virtual void clearUndoTexts() = 0;
  virtual void setCurrentCamera(CameraConfig* camera) = 0;
  // -1 and "N/A" for none.
  virtual void setSunInfo(int lightIndex, const QString& name) = 0;
  // The panels' right-click reset values from the settings now in force.
  virtual void fillCameraPanelValues() = 0;
};
