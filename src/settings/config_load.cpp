/*
 * Fills scene and application properties, camera slots, change records and timeline tracks from a
 * parsed JSON document. load or loadText parses into document_ and reads the version, and the
 * other methods look their members up in that tree, so one of the two has to come first. Property
 * sections are driven by the tables of settings::sectionMembers, while the arrays under "changes"
 * go through readRecords with a small reader per record type. Camera items on the timeline find
 * their slots by name, which ties loadAnimationTracks to the slots the factory holds at that
 * moment. The scene counts as loading from the reader's construction to its destruction.
 */
#include "settings/config_load.h"

#include <QVariant>

#include <cmath>
#include <cstring>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_animation.h"
#include "settings/camera_slot_json.h"
#include "settings/camera_transition_animation.h"
#include "settings/document_sections.h"
#include "settings/json_file.h"
#include "settings/json_values.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "settings/scene_props.h"
#include "settings/timeline_factory.h"

using settings::DocumentMember;
using settings::DocumentSpecial;
using settings::JsonKind;

namespace {

// "global_light_mult_color": 8-bit channels, each number times 255 truncated; a channel
// outside 0 to 1 makes the member absent, as for every colour.
bool readEightBitColour(const rapidjson::Value& section, const char* key, QColor& colour) {
  ZUtils::Vector v;
  if (!jsonGetVec3(section, key, v)) return false;
  const float channels[3] = {v.x, v.y, v.z};
  // The range test is negated so that a NaN, for which both comparisons are false, is refused as
  // well.
  for (float c : channels)
    if (!(c >= 0.0f && c <= 1.0f)) return false;
  // A channel of 0.5 gives 127.5 and so 127, and only a full 1.0 reaches 255. Alpha is set opaque,
  // as the member holds three numbers.
  colour = QColor(int(std::trunc(channels[0] * 255.0)), int(std::trunc(channels[1] * 255.0)),
                  int(std::trunc(channels[2] * 255.0)), 255);
  return true;
}

// Reads a member into `value` with `get` and, when it was there, sets the property to
// what `convert` makes of it.
template <class T, class Get, class Convert>
bool readAs(const rapidjson::Value& section, const char* key, QObject& owner, const char* name, T value, Get get,
            Convert convert) {
  // A failed get returns before the setter runs, so the start value passed in serves as typed
  // storage for the getter and does not become a default for the property.
  if (!get(section, key, value)) return false;
  owner.setProperty(name, convert(value));
  return true;
}

// Reads a property member by its kind and sets the property through its setter.
// Answers whether the member was read.
bool readProperty(const rapidjson::Value& section, const DocumentMember& m, QObject& owner) {
  // The member must be backed by a property, because the lookup is dereferenced at once.
  // loadCamera and loadOptions take out the view, roll, time and speed members before they call
  // this.
  const char* name = settings::propertyOf(m)->name;
  const auto same = [](const auto& v) { return QVariant::fromValue(v); };
  switch (m.kind) {
    case JsonKind::Flag:
      // A flag is stored as an integer, and any non-zero number, such as 2, turns it on.
      return readAs(section, m.key, owner, name, int32_t(0), jsonGetInt, [](int32_t v) { return QVariant(v != 0); });
    case JsonKind::Integer: return readAs(section, m.key, owner, name, int32_t(0), jsonGetInt, same);
    case JsonKind::Number:
      // The number is read in single precision and widened afterwards, so 0.1 in the text reaches
      // the property as about 0.1000000015.
      return readAs(section, m.key, owner, name, 0.0f, jsonGetFloat, [](float v) { return QVariant(double(v)); });
    case JsonKind::Colour: return readAs(section, m.key, owner, name, QColor(Qt::black), jsonGetColor, same);
    case JsonKind::Vec3: return readAs(section, m.key, owner, name, QColor(), readEightBitColour, same);
    case JsonKind::String:
      return readAs(section, m.key, owner, name, QByteArray(), jsonGetByteArray,
                    [](const QByteArray& v) { return QVariant(QString::fromUtf8(v)); });
    // A transform has no property to set; loadCamera reads it straight into the caller's object.
    case JsonKind::Transform: return false;
  }
  return false;
}

// The lens block the camera properties describe, the start of every slot read.
CameraLensSettings lensSettingsOf(const SceneProps& s) {
  // Millimetres times 0.001 are metres, and dividing by the metres scale gives scene units. With a
  // scale of 0.01 the factor is 0.1, so a 35 mm focal length becomes 3.5. The scale must not be
  // zero.
  const double toSceneUnits = 0.001 / s.renderMetersScale();
  // The braces zero the block, so a member that is not assigned below holds 0 instead of garbage.
  CameraLensSettings c{};
  c.fov = float(s.camFov());
  c.useFov = s.camUseFov();
  c.filmGateMM = float(s.camFilmGateMM());
  // Film gate and focal length are each kept twice, in millimetres and in scene units. Both come
  // from the same property, and a change to one form has to be made to the other too.
  c.filmGate = float(s.camFilmGateMM() * toSceneUnits);
  c.focalLengthMM = float(s.camFocalLengthMM());
  c.focalLength = float(s.camFocalLengthMM() * toSceneUnits);
  c.zoom = float(s.camZoomFactor());
  c.tiltCorrection = s.camVertTiltCorrection();
  c.vertTilt = float(s.camVertTilt());
  c.horTilt = float(s.camHorTilt());
  c.vertShift = float(s.camVertShift());
  c.horShift = float(s.camHorShift());
  c.dof = s.camDof();
  c.apertureOverride = s.camApertureSizeOverride();
  c.apertureSizeMM = float(s.camApertureSizeMM());
  c.focusDistance = float(s.camFocusDistance());
  c.fNumber = float(s.camFNumber());
  c.iso = float(s.camISO());
  c.shutterSpeed = float(s.camShutterSpeed());
  c.centerBias = float(s.camDofCenterBias());
  c.polygonal = s.camDofPolygonal();
  c.bladeCount = s.camDofNumSides();
  c.bladeRotation = float(s.camDofRotation());
  c.anisotropy = float(s.camDofAniso());
  c.exposureMode = s.camExposureMode();
  c.exposureValue = float(s.camExposureValue());
  const QColor balance = s.camWhiteBalance();
  c.whiteBalance[0] = float(balance.redF());
  c.whiteBalance[1] = float(balance.greenF());
  c.whiteBalance[2] = float(balance.blueF());
  return c;
}

// The object reference every record but an import starts with.
template <class Record>
bool readObjectRef(const rapidjson::Value& element, Record& record) {
  // Both members are required. A missing index ends the test before the name is read, and the
  // caller then refuses the record.
  return jsonGetInt(element, "object", record.index) && jsonGetRefString(element, "scene_name", record.name);
}

// Appends a record for each element that `read` accepts.
template <class Record, class Read>
void readRecords(const rapidjson::Value* array, ZE::Table<Record>& out, Read read) {
  // A null array, which is what changesArray answers for a missing one, adds nothing.
  if (!array) return;
  // Records are appended to what the table already holds, so the room asked for is the present
  // count plus the array's size. That is an upper bound, since refused elements are not appended.
  out.reserve(out.count() + int(array->Size()));
  for (const rapidjson::Value& element : array->GetArray()) {
    // Each element gets a record of its own, so one that was refused half read is dropped whole.
    Record record;
    if (read(element, record)) out.append(record);
  }
}

// An item's span and trims from its element.
void readSpan(const rapidjson::Value& element, Animation& item) {
  // The locals start uninitialised and are used only after their getter has succeeded. An absent
  // member therefore leaves that part of the item as it was made.
  float duration, trim;
  if (jsonGetFloat(element, "duration", duration)) item.setSpan(0.0, duration);
  if (jsonGetFloat(element, "trim_left", trim)) item.setTrimStart(trim);
  if (jsonGetFloat(element, "trim_right", trim)) item.setTrimEnd(trim);
}

// The pointer leads into the document's own string, so it must not outlive the parsed tree. A
// missing type or one that is not a string gives null, which same() treats as matching nothing.
const char* itemType(const rapidjson::Value& element) {
  const rapidjson::Value* type = jsonMember(element, "type");
  return type && type->IsString() ? type->GetString() : nullptr;
}

// Only the first argument may be null; the second is a literal at every call.
bool same(const char* a, const char* b) {
  return a && std::strcmp(a, b) == 0;
}

// Takes every item off a track, handing all but `keep` to the factory.
void emptyTrack(AnimationGroup& track, Animation* keep, TimelineFactory& factory) {
  // The list is held in a local of its own, so taking items off the track does not disturb the two
  // loops.
  const QList<Animation*> items = track.animations();
  for (int k = items.size() - 1; k >= 0; --k) track.removeAnimation(items[k], 0);
  // Discarding waits until the track is empty, so the track never holds an item that the factory
  // has already been given.
  for (Animation* item : items)
    if (item != keep) factory.discardAnimation(item);
}

// A track without "track_on" is switched on, whatever its state was before, because the local
// starts as true.
void readTrackOn(const rapidjson::Value& element, Animation& track) {
  bool on = true;
  jsonGetBool(element, "track_on", on);
  track.setTimeSignal(on);
}

// A missing member and one that is not an array both give null, and the callers then read the
// track as having no items.
const rapidjson::Value* trackItems(const rapidjson::Value& element) {
  const rapidjson::Value* items = jsonMember(element, "track_items");
  return items && items->IsArray() ? items : nullptr;
}

// The track's own scene animation is reused, not made anew: the first one found survives the
// emptying, takes its settings from the first "scene" entry and goes back in that entry's place.
// Pauses are new items from the factory.
void readSceneTrack(const rapidjson::Value& element, AnimationGroup& track, TimelineFactory& factory) {
  SceneAnimation* scene = nullptr;
  for (Animation* item : track.animations())
    if ((scene = dynamic_cast<SceneAnimation*>(item))) break;
  emptyTrack(track, scene, factory);
  readTrackOn(element, track);
  bool sceneUsed = false;
  if (const rapidjson::Value* items = trackItems(element)) {
    for (const rapidjson::Value& entry : items->GetArray()) {
      const char* type = itemType(entry);
      Animation* item = nullptr;
      if (same(type, "scene")) {
        // One scene animation per track: a second one, or one the track lacks, ends it.
        if (!scene || sceneUsed) break;
        // The flags start from the animation's present bits, so an absent key leaves its bit
        // alone. With camera and lights set, an entry holding only "use_lights" as false leaves
        // just the camera bit.
        int32_t flags = scene->useFlags();
        const std::pair<const char*, int32_t> parts[] = {
            {"use_camera", SceneAnimation::kCamera}, {"use_lights", SceneAnimation::kLights},
            {"use_objects", SceneAnimation::kObjects}};
        for (const auto& [key, bit] : parts) {
          bool use;
          if (jsonGetBool(entry, key, use)) flags = use ? (flags | bit) : (flags & ~bit);
        }
        scene->setUseFlags(flags);
        sceneUsed = true;
        item = scene;
      } else if (same(type, "pause")) {
        item = factory.newPauseAnimation();
      } else {
        // An entry of an unknown type, or with none, ends the reading; the items before it stay on
        // the track. This also means that item is set whenever the code below the branches is
        // reached.
        break;
      }
      readSpan(entry, *item);
      track.insertAnimation(item, -1);
    }
  }
  // emptyTrack took the scene animation off without discarding it. If no entry claimed it, it has
  // to go back here, or it would belong to no track.
  if (scene && !sceneUsed) track.insertAnimation(scene, -1);
}

// An empty name finds nothing, even if some slot has no name. Null slots are passed over, and of
// several slots with one name the first wins.
CameraConfig* slotNamed(const QVector<CameraConfig*>& cameraSlots, const QByteArray& name) {
  if (name.isEmpty()) return nullptr;
  const QString wanted = QString::fromUtf8(name);
  for (CameraConfig* slot : cameraSlots)
    if (slot && slot->objectName() == wanted) return slot;
  return nullptr;
}

// A missing member and an unknown text both fall through to linear, the case the saving side
// writes as "linear".
int32_t interpolationOf(const rapidjson::Value& entry) {
  QByteArray text;
  jsonGetByteArray(entry, "interpolation", text);
  if (text == "in_out_quad") return CameraTransitionAnimation::kInOutQuad;
  if (text == "in_quad") return CameraTransitionAnimation::kInQuad;
  if (text == "out_quad") return CameraTransitionAnimation::kOutQuad;
  return CameraTransitionAnimation::kLinear;
}

// Neighbours are linked while the entries are read in order. For camera A, transition, camera B,
// the transition is made from A; one round later previous is that transition, so B is set as its
// after side. An entry that cannot be used ends the track and keeps the items already inserted.
void readCameraTrack(const rapidjson::Value& element, AnimationGroup& track, TimelineFactory& factory) {
  emptyTrack(track, nullptr, factory);
  readTrackOn(element, track);
  const rapidjson::Value* items = trackItems(element);
  if (!items) return;
  Animation* previous = nullptr;
  for (const rapidjson::Value& entry : items->GetArray()) {
    const char* type = itemType(entry);
    // On the first entry previous is null, and the cast of a null pointer is null again, so no
    // separate test is needed.
    auto* transitionBefore = dynamic_cast<CameraTransitionAnimation*>(previous);
    Animation* item = nullptr;
    if (same(type, "camera")) {
      QByteArray name;
      jsonGetByteArray(entry, "cam_name", name);
      CameraConfig* slot = slotNamed(factory.cameraSlots(), name);
      if (!slot) {
        // The camera this transition was waiting for has no slot. It gets the camera before it on
        // both sides, so that it does not stay without an after neighbour when the reading stops.
        if (transitionBefore) transitionBefore->setAfter(transitionBefore->before());
        break;
      }
      CameraAnimation* camera = factory.newCameraAnimation(slot);
      if (transitionBefore) transitionBefore->setAfter(camera);
      item = camera;
    } else if (same(type, "transition")) {
      auto* cameraBefore = dynamic_cast<CameraAnimation*>(previous);
      // A transition needs a camera directly before it. As the first entry, or after a pause or
      // another transition, it ends the track.
      if (!cameraBefore) break;
      CameraTransitionAnimation* transition = factory.newCameraTransition(cameraBefore);
      transition->setInterpolation(interpolationOf(entry));
      item = transition;
    } else if (same(type, "pause")) {
      item = factory.newPauseAnimation();
    } else {
      break;
    }
    readSpan(entry, *item);
    track.insertAnimation(item, -1);
    previous = item;
  }
}

}  // namespace

// The old flag is saved in the initialiser list, before the body raises it. A reader made while
// another one is alive thus saves true, and the outer load still counts as loading after the inner
// reader is gone.
ConfigLoadImpl::ConfigLoadImpl(SceneProps& scene, const LensModel& lens)
    : scene_(scene), lens_(lens), wasLoading_(scene.isLoadingDocument()) {
  scene_.setLoadingDocument(true);
}

// The saved flag is put back, not simply cleared, so nested readers have to be destroyed in the
// reverse order of their making.
ConfigLoadImpl::~ConfigLoadImpl() {
  scene_.setLoadingDocument(wasLoading_);
}

ZUtils::ErrorCode ConfigLoadImpl::load(const char* path) {
  ZUtils::ErrorCode error = loadRapidJSONDocFromFile(document_, path);
  readVersion();
  return error;
}

ZUtils::ErrorCode ConfigLoadImpl::loadText(std::string_view bytes, const char* name) {
  ZUtils::ErrorCode error = settings::parseRapidJSONText(document_, bytes, name);
  readVersion();
  return error;
}

void ConfigLoadImpl::readVersion() {
  int32_t version;
  if (jsonGetInt(document_, "version", version)) version_ = version;
}

void ConfigLoadImpl::loadRootFilename(ZUtils::RefString& path) {
  jsonGetRefString(document_, "root_filename", path);
}

// view and roll go in and out: without the section, or without their members, the caller's values
// stand.
void ConfigLoadImpl::loadCamera(SceneProps& scene, ZUtils::Transform& view, float& roll) {
  const rapidjson::Value* camera = jsonMember(document_, "camera");
  if (!camera) return;
  // The depth-of-field members sit in an object nested in "camera" but have a table of their own,
  // named by the path "camera/dof".
  if (const rapidjson::Value* dof = jsonMember(*camera, "dof")) {
    for (const DocumentMember* m : settings::sectionMembers("camera/dof"))
      if (m->read) readProperty(*dof, *m, scene);
  }
  for (const DocumentMember* m : settings::sectionMembers("camera")) {
    if (!m->read) continue;
    // The view transform and the roll have no property behind them, so they are caught here and go
    // to the caller's references.
    if (m->special == DocumentSpecial::ViewTransform) {
      jsonGetTransform(*camera, m->key, view);
    } else if (m->special == DocumentSpecial::ViewRollAngle) {
      jsonGetFloat(*camera, m->key, roll);
    } else {
      readProperty(*camera, *m, scene);
    }
  }
}

void ConfigLoadImpl::loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& scene) {
  // The lens block is taken once, so every slot starts from the same values and not from the slot
  // before it. For the document's own camera to be that start, loadCamera has to run first.
  const CameraLensSettings start = lensSettingsOf(scene);
  QObject* parent = scene.parent();
  const double metersScale = scene.renderMetersScale();
  for (int k = 0; k < 12; ++k) {
    const std::string name = "camera_slot" + std::to_string(k);
    const rapidjson::Value* entry = jsonMember(document_, name.c_str());
    // A gap in the numbering is skipped, not filled: a document with only slots 0 and 5 appends
    // two neighbouring entries.
    if (entry && entry->IsObject()) cameraSlots.append(cameraConfigFromJson(*entry, start, parent, metersScale, lens_));
  }
  const rapidjson::Value* cameras = jsonMember(document_, "cameras");
  if (!cameras || !cameras->IsArray()) return;
  for (const rapidjson::Value& entry : cameras->GetArray())
    cameraSlots.append(cameraConfigFromJson(entry, start, parent, metersScale, lens_));
}

void ConfigLoadImpl::loadOptions(SceneProps& scene, AppProps& app, double& time, double& speed) {
  // Both file names are cleared first, so a document that names no such file ends with none
  // instead of the one used before the load.
  scene.setFilenameHDRI(QString());
  scene.setFilenameLUT(QString());
  // This carries over from one member to a later one: "apply_lut" has to come before "lut_path" in
  // the member tables for the test below to see it.
  bool applyLutPresent = false;
  for (const char* sectionName : settings::kSettingsSections) {
    const rapidjson::Value* section = jsonMember(document_, sectionName);
    if (!section) continue;
    for (const DocumentMember* m : settings::sectionMembers(sectionName)) {
      if (!m->read) continue;
      const std::string_view key = m->key;
      float value;
      if (m->special == DocumentSpecial::AnimCurrentTime) {
        if (jsonGetFloat(*section, m->key, value)) time = value;
        continue;
      }
      if (m->special == DocumentSpecial::AnimPlaybackSpeed) {
        if (jsonGetFloat(*section, m->key, value)) speed = value;
        continue;
      }
      // The legacy range in metres is read just before the range in kilometres, in single
      // precision like every number read.
      if (key == "fog_range_meters") continue;
      // A value of 2500 metres sets 2.5 kilometres. If the section also has "fog_range_km", the
      // general read at the end of the loop replaces it, so the kilometre member wins.
      if (key == "fog_range_km" && jsonGetFloat(*section, "fog_range_meters", value))
        scene.setFogVisRangeInKm(double(value / 1000.0f));
      // Only the presence counts here, not the value: "apply_lut" as 0 beside a path leaves the
      // table switched off.
      if (key == "apply_lut") applyLutPresent = jsonMember(*section, m->key) != nullptr;
      QObject& owner = settings::ownerOf<QObject>(*settings::propertyOf(*m), scene, app);
      // A look-up table named by a file older than "apply_lut" is in use.
      QByteArray path;
      // The path is read here merely to learn that it is a string; the property itself is set by
      // readProperty below.
      if (key == "lut_path" && !applyLutPresent && jsonGetByteArray(*section, m->key, path))
        scene.setPostUseLUT(true);
      readProperty(*section, *m, owner);
    }
  }
}

// The pointer leads into document_ and holds until the next parse or the reader's end. Each
// missing step on the way gives null, which readRecords accepts.
const rapidjson::Value* ConfigLoadImpl::changesArray(const char* name) const {
  const rapidjson::Value* changes = jsonMember(document_, "changes");
  const rapidjson::Value* array = changes ? jsonMember(*changes, name) : nullptr;
  return array && array->IsArray() ? array : nullptr;
}

void ConfigLoadImpl::loadImports(ZE::Table<SceneImport>& imports) {
  readRecords(changesArray("imports"), imports, [](const rapidjson::Value& e, SceneImport& r) {
    // An import without a file name is useless and is dropped, while the transform is optional, so
    // the result of its read is ignored.
    if (!jsonGetRefString(e, "filename", r.filename) || r.filename.length() == 0) return false;
    jsonGetTransform(e, "transform", r.transform);
    return true;
  });
}

// Transforms and pivots are separate arrays, so an object may appear in one and not in the other,
// and a refused element costs only its own record.
void ConfigLoadImpl::loadTransforms(ZE::Table<TransformChange>& transforms, ZE::Table<PivotChange>& pivots) {
  readRecords(changesArray("transforms"), transforms, [](const rapidjson::Value& e, TransformChange& r) {
    return readObjectRef(e, r) && jsonGetTransform(e, "transform", r.transform);
  });
  readRecords(changesArray("pivots"), pivots, [](const rapidjson::Value& e, PivotChange& r) {
    return readObjectRef(e, r) && jsonGetVec3(e, "pivot", r.pivot);
  });
}

void ConfigLoadImpl::loadVisibility(ZE::Table<VisibilityChange>& visibility) {
  readRecords(changesArray("visibility"), visibility, [](const rapidjson::Value& e, VisibilityChange& r) {
    // An element without a readable "visible" is dropped; no default is put in its place.
    return readObjectRef(e, r) && jsonGetBool(e, "visible", r.visible);
  });
}

void ConfigLoadImpl::loadLights(ZE::Table<LightChange>& lights) {
  readRecords(changesArray("lights"), lights, [](const rapidjson::Value& e, LightChange& r) {
    ZUtils::Vector color;
    // All four parts are required. The colour goes through a local vector because the record keeps
    // it as an array of three floats.
    if (!readObjectRef(e, r) || !jsonGetBool(e, "enabled", r.enabled) || !jsonGetFloat(e, "intensity", r.intensity) ||
        !jsonGetVec3(e, "color", color))
      return false;
    r.color[0] = color.x;
    r.color[1] = color.y;
    r.color[2] = color.z;
    return true;
  });
}

void ConfigLoadImpl::loadMaterials(ZE::Table<MaterialChange>& materials) {
  readRecords(changesArray("materials"), materials, [](const rapidjson::Value& e, MaterialChange& r) {
    // The material index is as binding as the object reference: without it the element gives no
    // record.
    return readObjectRef(e, r) && jsonGetInt(e, "mtl_index", r.materialIndex);
  });
}

// The reference is the whole record; being listed is what marks the object as deleted.
void ConfigLoadImpl::loadDeleted(ZE::Table<DeletedObject>& deleted) {
  readRecords(changesArray("deleted"), deleted,
              [](const rapidjson::Value& e, DeletedObject& r) { return readObjectRef(e, r); });
}

// Tracks are told apart by position alone, entry 0 for the scene and entry 1 for the cameras. With
// fewer than two entries the timeline stays untouched, and further entries are ignored. The camera
// slots must be in the factory's list by now, since camera items look them up by name.
void ConfigLoadImpl::loadAnimationTracks(AnimationGroup& root, TimelineFactory& factory) {
  const rapidjson::Value* tracks = jsonMember(document_, "animation_tracks");
  if (!tracks || !tracks->IsArray() || tracks->Size() < 2) return;
  // A child that is not a group fails the cast and its track is skipped, without keeping the other
  // from being read.
  if (auto* sceneTrack = dynamic_cast<AnimationGroup*>(root.animationAt(0)))
    readSceneTrack((*tracks)[0], *sceneTrack, factory);
  if (auto* cameraTrack = dynamic_cast<AnimationGroup*>(root.animationAt(1)))
    readCameraTrack((*tracks)[1], *cameraTrack, factory);
}
