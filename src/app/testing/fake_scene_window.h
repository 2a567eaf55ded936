// A SceneWindow for the application core's tests: every call recorded as
// "name(arguments)", the last object list and material names kept.
#pragma once

#include <QStringList>

#include "app/scene_window.h"
#include "settings/camera_config.h"

// Turns the calls a scene window receives into text a test can compare. The overrides append one
// line each to calls, in the order they arrive, so a single list shows both what was called and in
// which sequence; the load and geometry texts are the exception and only replace a stored string.
// Lists appear in calls as their size alone.
class FakeSceneWindow : public SceneWindow {
 public:
  void processObjectList(const ObjectListTable& list) override {
    objectList = list;
    calls.append(QStringLiteral("processObjectList(%1)").arg(list.count()));
  }
  void clearSceneUi() override { calls.append(QStringLiteral("clearSceneUi()")); }
  void clearLightWidgets() override { calls.append(QStringLiteral("clearLightWidgets()")); }
  // A name whose c_str() is null is recorded as empty text, so light 3 gives "addLightWidget(3,
  // )".
  void addLightWidget(const zedx::LightEntry&, int lightIndex, const ZUtils::RefString& name) override {
    calls.append(QStringLiteral("addLightWidget(%1, %2)")
                     .arg(lightIndex)
                     .arg(QString::fromUtf8(name.c_str() ? name.c_str() : "")));
  }
  void filterLightWidgets(const zedx::LightGroups& groups) override {
    calls.append(QStringLiteral("filterLightWidgets(%1)").arg(groups.size()));
  }
  void setMaterialNames(const QStringList& names) override {
    materialNames = names;
    calls.append(QStringLiteral("setMaterialNames(%1)").arg(names.size()));
  }
  void updateLoadInfo(const char* text) override { loadInfo = QString::fromUtf8(text); }
  void updateGeomInfo(const char* text) override { geomInfo = QString::fromUtf8(text); }
  void setSceneModified(bool modified) override {
    calls.append(QStringLiteral("setSceneModified(%1)").arg(modified ? "true" : "false"));
  }
  void updateAnimationControls(bool playing) override {
    calls.append(QStringLiteral("updateAnimationControls(%1)").arg(playing ? "true" : "false"));
  }
  void clearUndoTexts() override { calls.append(QStringLiteral("clearUndoTexts()")); }
  // A null camera gives "setCurrentCamera()", the same line as a camera with an empty objectName.
  void setCurrentCamera(CameraConfig* camera) override {
    calls.append(QStringLiteral("setCurrentCamera(%1)").arg(camera ? camera->objectName() : QString()));
  }
  // A null name is written as the word null and an empty one as nothing, which keeps
  // "setSunInfo(2, null)" apart from "setSunInfo(2, )".
  void setSunInfo(int lightIndex, const QString& name) override {
    calls.append(QStringLiteral("setSunInfo(%1, %2)").arg(lightIndex).arg(name.isNull() ? "null" : name));
  }
  void fillCameraPanelValues() override { calls.append(QStringLiteral("fillCameraPanelValues()")); }

  QStringList calls;
  ObjectListTable objectList;
  QStringList materialNames;
  QString loadInfo, geomInfo;
};
