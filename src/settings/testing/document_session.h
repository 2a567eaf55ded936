// The application's side of a document for tests, tools, the fuzzer and the benchmark:
// fresh property objects, the slot list with "Original Camera" first, the timeline (a
// parallel root over the scene track, holding the scene animation, and the camera
// track), the view camera and the change lists; saving and loading them in the order the
// application calls the writer's and reader's operations. Needs a QGuiApplication.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QVector>

#include <unordered_map>
#include <string>
#include <string_view>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "settings/config_load.h"
#include "settings/config_save.h"
#include "settings/document_sections.h"
#include "settings/document_records.h"
#include "settings/object_path_source.h"
#include "settings/scene_animation.h"
#include "settings/scene_changes_io.h"
#include "settings/scene_props.h"
#include "settings/slot_timeline_factory.h"
#include "settings/testing/thin_lens.h"

// Object paths as the records of a loaded document name them (the first name of each
// index), standing in for the scene the document was made over.
class RecordObjectPaths : public ObjectPathSource {
 public:
  explicit RecordObjectPaths(const SceneChanges& changes) {
    addAll(changes.transforms);
    addAll(changes.pivots);
    addAll(changes.visibility);
    addAll(changes.lights);
    addAll(changes.materials);
    addAll(changes.deleted);
  }
  ZUtils::RefString objectPath(int32_t index) const override {
    const auto found = paths_.find(index);
    return found == paths_.end() ? ZUtils::RefString() : found->second;
  }

 private:
  template <class Record>
  void addAll(const ZE::Table<Record>& records) {
    for (const Record& r : records) paths_.emplace(r.index, r.name);
  }
  std::unordered_map<int32_t, ZUtils::RefString> paths_;
};

struct DocumentSession {
  QObject owner;
  AppProps* app = new AppProps(&owner);
  SceneProps* scene = new SceneProps(&owner);
  QVector<CameraConfig*> cameraSlots;
  AnimationGroupParallel* root = new AnimationGroupParallel(&owner);
  AnimationGroupSequential* sceneTrack = new AnimationGroupSequential(&owner);
  AnimationGroupSequential* cameraTrack = new AnimationGroupSequential(&owner);
  SceneAnimation* sceneAnimation = new SceneAnimation(&owner);
  ZUtils::Transform view{};
  float roll = 0;
  SceneChanges changes;
  ThinLensModel lens;
  SlotTimelineFactory factory{&owner, *app, cameraSlots};

  DocumentSession() {
    root->insertAnimation(sceneTrack, -1);
    root->insertAnimation(cameraTrack, -1);
    sceneTrack->insertAnimation(sceneAnimation, -1);
    auto* original = new CameraConfig(&owner);
    original->setObjectName(QStringLiteral("Original Camera"));
    original->addKeyframe(CameraKeyframe{});
    cameraSlots.append(original);
  }
  ~DocumentSession() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // A property's value, from whichever object holds it.
  QVariant value(const settings::PropertyInfo& p) const {
    return settings::ownerOf<const QObject>(p, *scene, *app).property(p.name);
  }

  // The operations of a document's save in the application's order, up to finish; the
  // camera section when asked.
  void writeDocument(ConfigSave& writer, bool camera = true) const {
    if (camera) writer.saveCamera(*scene, view, roll, false);
    writer.saveOptions(*scene, *app, root->currentTime(), root->speed(), true);
    if (!scene->filenameMainZEScene().isEmpty()) writer.saveRootFilename(scene->filenameMainZEScene().toUtf8());
    writer.saveCameras(cameraSlots);
    saveSceneChanges(writer, changes);
    writer.saveAnimationTracks(*root);
  }
  std::string saveDocument(const ObjectPathSource& paths, bool camera = true) const {
    ConfigSaveImpl writer(paths);
    writeDocument(writer, camera);
    return writer.finishText();
  }
  // The object paths the current records name.
  std::string saveDocument(bool camera = true) const { return saveDocument(RecordObjectPaths(changes), camera); }

  // The defaults document the application saves.
  std::string saveDefaults() const {
    const RecordObjectPaths none{SceneChanges{}};
    ConfigSaveImpl writer(none);
    writer.saveCamera(*scene, view, roll, true);
    writer.saveOptions(*scene, *app, root->currentTime(), root->speed(), false);
    return writer.finishText();
  }

  // A load in the application's order: the settings, and with `full` the main scene's
  // name (into filenameMainZEScene, where opening the scene would put it), the slots, the
  // tracks, the timeline's time and speed and fresh change lists (the imports list
  // emptied first). The view takes a transform other than the identity; the roll is
  // set in every case.
  ZUtils::ErrorCode load(std::string_view bytes, bool full, const char* name = "document.prosket") {
    return loadWith(full, [&](ConfigLoadImpl& reader) { return reader.loadText(bytes, name); });
  }
  ZUtils::ErrorCode loadFile(const char* path, bool full) {
    return loadWith(full, [&](ConfigLoadImpl& reader) { return reader.load(path); });
  }

 private:
  template <class Parse>
  ZUtils::ErrorCode loadWith(bool full, Parse parse) {
    ConfigLoadImpl reader(*scene, lens);
    ZUtils::ErrorCode error = parse(reader);
    apply(reader, error.ok(), full);
    return error;
  }
  void apply(ConfigLoad& reader, bool loaded, bool full) {
    ZUtils::Transform loadedView{};
    float loadedRoll = 0;
    if (loaded) {
      double time = root->currentTime();
      double speed = root->speed();
      reader.loadCamera(*scene, loadedView, loadedRoll);
      reader.loadOptions(*scene, *app, time, speed);
      if (full) {
        // The application opens the main scene named; here its name is taken over.
        ZUtils::RefString mainScene;
        reader.loadRootFilename(mainScene);
        if (mainScene.length() > 0) scene->setFilenameMainZEScene(QString::fromUtf8(mainScene.text()));
        QVector<CameraConfig*> loaded;
        reader.loadCameras(loaded, *scene);
        for (CameraConfig* slot : loaded) {
          if (!slot->parent()) slot->setParent(&owner);
          cameraSlots.append(slot);
        }
        reader.loadAnimationTracks(*root, factory);
        root->setCurrentTime(time, false);
        root->setSpeed(speed);
        changes = SceneChanges{};
        loadSceneChanges(reader, changes);
      }
    }
    if (!(loadedView == ZUtils::Transform{})) view = loadedView;
    roll = loadedRoll;
  }
};
