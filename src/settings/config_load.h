// The .prosket document reader. The application makes one reader per load, calls load,
// then the operations it needs (a settings-only load: loadCamera and loadOptions; a full
// one also loadCameras, loadAnimationTracks and the six record operations), and deletes
// it through ConfigLoad. Every property is set through its setter; a member that is
// absent, of another JSON type or out of its type's range leaves its value as it was,
// unknown members are ignored, and no file makes the reader fail beyond load's error.
#pragma once

#include <QVector>

#include <string_view>

#include "foundation/error_code.h"
#include "settings/document_records.h"
#include "settings/json_document.h"

class AnimationGroup;
class AppProps;
class CameraConfig;
class LensModel;
class SceneProps;
class TimelineFactory;

class ConfigLoad {
 public:
  virtual ~ConfigLoad() = default;
  // Parses the file (loadRapidJSONDocFromFile's error record) and reads "version".
  virtual ZUtils::ErrorCode load(const char* path) = 0;
  // "root_filename" when it is a string.
  virtual void loadRootFilename(ZUtils::RefString& path) = 0;
  // The "camera" section: properties, and the view transform and roll when present.
  virtual void loadCamera(SceneProps& scene, ZUtils::Transform& view, float& roll) = 0;
  // New slots, Qt children of the SceneProps object's parent, for "camera_slot0" to
  // "camera_slot11" and then each "cameras" entry, starting from the camera properties.
  virtual void loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& scene) = 0;
  // The five settings sections; time and speed of the timeline in and out.
  virtual void loadOptions(SceneProps& scene, AppProps& app, double& time, double& speed) = 0;
  virtual void loadImports(ZE::Table<SceneImport>& imports) = 0;
  virtual void loadTransforms(ZE::Table<TransformChange>& transforms, ZE::Table<PivotChange>& pivots) = 0;
  virtual void loadVisibility(ZE::Table<VisibilityChange>& visibility) = 0;
  virtual void loadLights(ZE::Table<LightChange>& lights) = 0;
  virtual void loadMaterials(ZE::Table<MaterialChange>& materials) = 0;
  virtual void loadDeleted(ZE::Table<DeletedObject>& deleted) = 0;
  // Rebuilds the scene track (child 0 of root) and the camera track (child 1).
  virtual void loadAnimationTracks(AnimationGroup& root, TimelineFactory& factory) = 0;
};

class ConfigLoadImpl : public ConfigLoad {
 public:
  // `scene` reports isLoadingDocument() for the reader's life; field-of-view lenses of
  // the camera slots go through `lens`.
  ConfigLoadImpl(SceneProps& scene, const LensModel& lens);
  ~ConfigLoadImpl() override;

  ZUtils::ErrorCode load(const char* path) override;
  // load from bytes already in memory; `name` stands for the path in error texts.
  ZUtils::ErrorCode loadText(std::string_view bytes, const char* name);
  void loadRootFilename(ZUtils::RefString& path) override;
  void loadCamera(SceneProps& scene, ZUtils::Transform& view, float& roll) override;
  void loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& scene) override;
  void loadOptions(SceneProps& scene, AppProps& app, double& time, double& speed) override;
  void loadImports(ZE::Table<SceneImport>& imports) override;
  void loadTransforms(ZE::Table<TransformChange>& transforms, ZE::Table<PivotChange>& pivots) override;
  void loadVisibility(ZE::Table<VisibilityChange>& visibility) override;
  void loadLights(ZE::Table<LightChange>& lights) override;
  void loadMaterials(ZE::Table<MaterialChange>& materials) override;
  void loadDeleted(ZE::Table<DeletedObject>& deleted) override;
  void loadAnimationTracks(AnimationGroup& root, TimelineFactory& factory) override;

  // The "version" read, 0 without one.
  int32_t version() const { return version_; }

 private:
  void readVersion();
  // The array of "changes" of that name, or null.
  const rapidjson::Value* changesArray(const char* name) const;

  SceneProps& scene_;
  const LensModel& lens_;
  bool wasLoading_;
  rapidjson::Document document_;
  int32_t version_ = 0;
};
