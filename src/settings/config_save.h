// The .prosket document writer. The application makes one writer per save, calls the
// operations it needs in the order the sections are to appear (each appends its part to
// the root), then finish, and deletes the writer through ConfigSave.
//
// For a document: saveCamera (when the camera is kept in documents), saveOptions with
// paths, saveRootFilename (when there is a main scene), saveCameras, the six record
// operations, saveAnimationTracks, finish. For the defaults document: saveCamera with the
// defaults flag, saveOptions without paths, finish.
#pragma once

#include <QVector>

#include <string>

#include "foundation/error_code.h"
#include "settings/document_records.h"
#include "settings/json_document.h"

class AnimationGroup;
class AppProps;
class CameraConfig;
class ObjectPathSource;
class SceneProps;

class ConfigSave {
 public:
  virtual ~ConfigSave() = default;
  virtual void saveRootFilename(const char* utf8Path) = 0;
  // The view camera and the camera properties; with `defaults` without "dof".
  virtual void saveCamera(const SceneProps& scene, const ZUtils::Transform& view, float roll, bool defaults) = 0;
  // Every slot after the first that has a keyframe; nothing for fewer than two slots.
  virtual void saveCameras(const QVector<CameraConfig*>& cameraSlots) = 0;
  // The five settings sections; the image and look-up-table paths only with `paths`.
  virtual void saveOptions(const SceneProps& scene, const AppProps& app, double time, double speed,
                           bool paths) = 0;
  virtual void saveImports(const ZE::Table<SceneImport>& imports) = 0;
  virtual void saveTransforms(const ZE::Table<TransformChange>& transforms, const ZE::Table<PivotChange>& pivots) = 0;
  virtual void saveVisibility(const ZE::Table<VisibilityChange>& visibility) = 0;
  virtual void saveLights(const ZE::Table<LightChange>& lights) = 0;
  virtual void saveMaterials(const ZE::Table<MaterialChange>& materials) = 0;
  virtual void saveDeleted(const ZE::Table<DeletedObject>& deleted) = 0;
  // Every track of the timeline; nothing when its duration is 0.
  virtual void saveAnimationTracks(const AnimationGroup& root) = 0;
  // "changes" (when any record was saved) and "version", then the file
  // (saveRapidJSONDocToFile's error record).
  virtual ZUtils::ErrorCode finish(const char* path) = 0;
};

class ConfigSaveImpl : public ConfigSave {
 public:
  // Object references name their object by the path `paths` gives for its index.
  explicit ConfigSaveImpl(const ObjectPathSource& paths);
  // The writer keeps the source: a temporary one would be gone before the first record.
  explicit ConfigSaveImpl(const ObjectPathSource&& paths) = delete;
  ~ConfigSaveImpl() override;

  void saveRootFilename(const char* utf8Path) override;
  void saveCamera(const SceneProps& scene, const ZUtils::Transform& view, float roll, bool defaults) override;
  void saveCameras(const QVector<CameraConfig*>& cameraSlots) override;
  void saveOptions(const SceneProps& scene, const AppProps& app, double time, double speed, bool paths) override;
  void saveImports(const ZE::Table<SceneImport>& imports) override;
  void saveTransforms(const ZE::Table<TransformChange>& transforms, const ZE::Table<PivotChange>& pivots) override;
  void saveVisibility(const ZE::Table<VisibilityChange>& visibility) override;
  void saveLights(const ZE::Table<LightChange>& lights) override;
  void saveMaterials(const ZE::Table<MaterialChange>& materials) override;
  void saveDeleted(const ZE::Table<DeletedObject>& deleted) override;
  void saveAnimationTracks(const AnimationGroup& root) override;
  ZUtils::ErrorCode finish(const char* path) override;
  // finish in memory: the bytes the file would hold.
  std::string finishText();

  // Adds "object" and, when the scene gives the index a path, "scene_name".
  void writeObjectRef(int32_t index, rapidjson::Value& record);

 private:
  void completeDocument();
  void addChanges(const char* name, rapidjson::Value&& array);

  const ObjectPathSource& paths_;
  rapidjson::Document document_;
  rapidjson::Value changes_;
  bool completed_ = false;
};
