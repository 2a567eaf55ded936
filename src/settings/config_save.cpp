/*
 * Builds a JSON document in memory from the scene and application properties, camera slots, change
 * records and timeline, then writes it to a file or returns it as text. Each save method adds its
 * part to document_, except the record methods, which gather their arrays in changes_. finish and
 * finishText first call completeDocument, which attaches changes_ and the version, so the save
 * calls have to come before them. Values are built with document_'s allocator, because RapidJSON
 * moves them into the tree without copying. AddMember does not look for duplicates, so a method
 * called twice would write its member twice.
 */
#include "settings/config_save.h"

#include <QVariant>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_slot_json.h"
#include "settings/camera_transition_animation.h"
#include "settings/document_sections.h"
#include "settings/json_file.h"
#include "settings/json_values.h"
#include "settings/null_animation.h"
#include "settings/object_path_source.h"
#include "settings/scene_animation.h"
#include "settings/scene_props.h"

using settings::DocumentMember;
using settings::DocumentSpecial;
using settings::DocumentWrite;
using settings::JsonKind;

namespace {

// Holds references and a borrowed pointer, so it must not outlive the save call that fills it. The
// defaults stand in for what a caller's sections do not use, as with the view in saveOptions.
struct SectionValues {
  const QObject& scene;
  const QObject& app;
  const ZUtils::Transform* view = nullptr;
  float roll = 0;
  double time = 0;
  double speed = 1;
};

// A member of a settings section by its kind, from its property or special value.
void writeMember(rapidjson::Value& object, const DocumentMember& m, const SectionValues& values,
                 JsonAllocator& allocator) {
  // Special members take their value from the bundle and return here, since only a member without
  // a special role may go on to the property lookup, which is dereferenced unchecked.
  switch (m.special) {
    case DocumentSpecial::ViewTransform:
      if (values.view) jsonAddTransform(object, m.key, *values.view, allocator);
      return;
    case DocumentSpecial::ViewRollAngle: jsonAddFloat(object, m.key, values.roll, allocator); return;
    case DocumentSpecial::AnimCurrentTime: jsonAddFloat(object, m.key, float(values.time), allocator); return;
    case DocumentSpecial::AnimPlaybackSpeed: jsonAddFloat(object, m.key, float(values.speed), allocator); return;
    // The version is added by completeDocument, at the top level of the document.
    case DocumentSpecial::Version: return;
    case DocumentSpecial::None: break;
  }
  const settings::PropertyInfo& p = *settings::propertyOf(m);
  // The value is fetched by name through Qt's property system, from the scene or the application
  // object, whichever owns the property.
  const QVariant value = settings::ownerOf(p, values.scene, values.app).property(p.name);
  switch (m.kind) {
    // Flags are written as 1 or 0, which the reader takes back as non-zero or zero.
    case JsonKind::Flag: jsonAddInt(object, m.key, value.toBool() ? 1 : 0, allocator); return;
    case JsonKind::Integer: jsonAddInt(object, m.key, value.toInt(), allocator); return;
    // Numbers are narrowed to single precision, the same precision the reader uses, so saving a
    // loaded value again does not make it drift.
    case JsonKind::Number: jsonAddFloat(object, m.key, float(value.toDouble()), allocator); return;
    case JsonKind::Colour: jsonAddColor(object, m.key, value.value<QColor>(), allocator); return;
    case JsonKind::Vec3: {
      // The colour's channels narrowed to single precision.
      const QColor c = value.value<QColor>();
      jsonAddVec3(object, m.key, {float(c.redF()), float(c.greenF()), float(c.blueF())}, allocator);
      return;
    }
    case JsonKind::String: jsonAddString(object, m.key, value.toString(), allocator); return;
    // No property holds a transform; the view's is written by the special case above.
    case JsonKind::Transform: return;
  }
}

// Appends the members of a section that this kind of document writes.
void writeSection(rapidjson::Value& object, const char* section, const SectionValues& values, bool document,
                  bool paths, JsonAllocator& allocator) {
  // The order of the table is the order of the members in the written object.
  for (const DocumentMember* m : settings::sectionMembers(section)) {
    // The three tests narrow the table step by step. With document and paths both false, as for a
    // defaults camera, only members bound to neither condition are left; with document true and
    // paths false, those marked DocumentNonEmpty are still held back. The caller's flag decides
    // that last case, not the value itself.
    if (m->write == DocumentWrite::Never) continue;
    if (m->write == DocumentWrite::Document && !document) continue;
    if (m->write == DocumentWrite::DocumentNonEmpty && !paths) continue;
    writeMember(object, *m, values, allocator);
  }
}

rapidjson::Value sectionObject(const char* section, const SectionValues& values, bool document, bool paths,
                               JsonAllocator& allocator) {
  rapidjson::Value object(rapidjson::kObjectType);
  writeSection(object, section, values, document, paths, allocator);
  return object;
}

void addTo(rapidjson::Value& object, const char* name, rapidjson::Value&& value, JsonAllocator& allocator) {
  // StringRef keeps the pointer and copies nothing, so the name must live as long as the document,
  // as literals and the section table's names do. AddMember takes the value over and leaves the
  // caller's one null.
  object.AddMember(rapidjson::StringRef(name), value, allocator);
}

// A kind not listed gives null, and trackItem then writes no type. The reader ends a track at such
// an entry.
const char* itemType(const Animation& item) {
  if (dynamic_cast<const CameraAnimation*>(&item)) return "camera";
  if (dynamic_cast<const CameraTransitionAnimation*>(&item)) return "transition";
  if (dynamic_cast<const NullAnimation*>(&item)) return "pause";
  if (dynamic_cast<const SceneAnimation*>(&item)) return "scene";
  return nullptr;
}

// Any number without a name of its own is written as "linear", which is also what the reader makes
// of an unknown text.
const char* interpolationName(int32_t easing) {
  switch (easing) {
    case CameraTransitionAnimation::kInQuad: return "in_quad";
    case CameraTransitionAnimation::kOutQuad: return "out_quad";
    case CameraTransitionAnimation::kInOutQuad: return "in_out_quad";
    default: return "linear";
  }
}

// Type, duration and trims are common to all items and come first; the rest depends on the kind.
// The strings for type and easing are literals, so they are referenced and not copied.
rapidjson::Value trackItem(const Animation& item, JsonAllocator& allocator) {
  rapidjson::Value object(rapidjson::kObjectType);
  if (const char* type = itemType(item)) addTo(object, "type", rapidjson::Value(rapidjson::StringRef(type)), allocator);
  jsonAddFloat(object, "duration", float(item.duration()), allocator);
  jsonAddFloat(object, "trim_left", float(item.trimStart()), allocator);
  jsonAddFloat(object, "trim_right", float(item.trimEnd()), allocator);
  if (const auto* camera = dynamic_cast<const CameraAnimation*>(&item)) {
    // An item of 0 or 1 frames is marked transient; from 2 frames on it is not.
    jsonAddBool(object, "cam_transient", camera->durationFrames() < 2, allocator);
    // The slot is identified by its object name, the key by which the reader finds it again, so
    // renaming a slot between saving its item and saving the slot would break the pairing.
    if (const CameraConfig* slot = camera->camera()) jsonAddString(object, "cam_name", slot->objectName(), allocator);
  } else if (const auto* transition = dynamic_cast<const CameraTransitionAnimation*>(&item)) {
    // The neighbours are not written. Their places before and after the transition in the array
    // carry that link, and the reader rebuilds it from the order.
    addTo(object, "interpolation", rapidjson::Value(rapidjson::StringRef(interpolationName(transition->interpolation()))),
          allocator);
  } else if (const auto* scene = dynamic_cast<const SceneAnimation*>(&item)) {
    // Each bit becomes a boolean of its own, written when clear as well, so that the reader can
    // switch it off and not merely on.
    jsonAddBool(object, "use_camera", (scene->useFlags() & SceneAnimation::kCamera) != 0, allocator);
    jsonAddBool(object, "use_lights", (scene->useFlags() & SceneAnimation::kLights) != 0, allocator);
    jsonAddBool(object, "use_objects", (scene->useFlags() & SceneAnimation::kObjects) != 0, allocator);
  }
  return object;
}

}  // namespace

ConfigSaveImpl::ConfigSaveImpl(const ObjectPathSource& paths) : paths_(paths), changes_(rapidjson::kObjectType) {
  // A new RapidJSON document is a null value, and members can be added only once it is an object.
  document_.SetObject();
}

ConfigSaveImpl::~ConfigSaveImpl() = default;

void ConfigSaveImpl::saveRootFilename(const char* utf8Path) {
  // The text is copied into the document's allocator, so the caller's buffer may go right after
  // the call. A null path is written as an empty string.
  addTo(document_, "root_filename", rapidjson::Value(utf8Path ? utf8Path : "", document_.GetAllocator()),
        document_.GetAllocator());
}

void ConfigSaveImpl::saveCamera(const SceneProps& scene, const ZUtils::Transform& view, float roll, bool defaults) {
  auto& allocator = document_.GetAllocator();
  // The camera sections carry no AppProps member.
  const SectionValues values{scene, scene, &view, roll};
  rapidjson::Value camera(rapidjson::kObjectType);
  // A defaults document has no "dof" object and, through the flag passed below, no members meant
  // for full documents only.
  if (!defaults) addTo(camera, "dof", sectionObject("camera/dof", values, true, false, allocator), allocator);
  writeSection(camera, "camera", values, !defaults, false, allocator);
  addTo(document_, "camera", std::move(camera), allocator);
}

void ConfigSaveImpl::saveCameras(const QVector<CameraConfig*>& cameraSlots) {
  // The slot at index 0 is left out, so with fewer than two slots there is nothing to write, not
  // even an empty array.
  if (cameraSlots.size() < 2) return;
  auto& allocator = document_.GetAllocator();
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(cameraSlots.size() - 1), allocator);
  for (int k = 1; k < cameraSlots.size(); ++k) {
    // Null slots and those without keyframes are skipped. With three slots, room for two is
    // reserved, and the array may end up shorter or empty.
    if (!cameraSlots[k] || cameraSlots[k]->keyframes().isEmpty()) continue;
    array.PushBack(cameraSlotJson(*cameraSlots[k], allocator), allocator);
  }
  addTo(document_, "cameras", std::move(array), allocator);
}

void ConfigSaveImpl::saveOptions(const SceneProps& scene, const AppProps& app, double time, double speed,
                                 bool paths) {
  auto& allocator = document_.GetAllocator();
  // The null view keeps a view transform out of these sections.
  const SectionValues values{scene, app, nullptr, 0, time, speed};
  // The paths flag is passed for both conditions, so without it the members for full documents are
  // left out along with the path members.
  for (const char* section : settings::kSettingsSections)
    addTo(document_, section, sectionObject(section, values, paths, paths, allocator), allocator);
}

// Writes the two members that readObjectRef requires. The path is looked up now, not when the
// change was recorded, so the index must still fit the path source at this moment.
void ConfigSaveImpl::writeObjectRef(int32_t index, rapidjson::Value& record) {
  auto& allocator = document_.GetAllocator();
  jsonAddInt(record, "object", index, allocator);
  jsonAddRefString(record, "scene_name", paths_.objectPath(index), allocator);
}

// changes_ is a bare value without an allocator of its own. It grows with document_'s, which is
// what lets completeDocument move it into the tree without a copy.
void ConfigSaveImpl::addChanges(const char* name, rapidjson::Value&& array) {
  addTo(changes_, name, std::move(array), document_.GetAllocator());
}

namespace {

// One array with an object per record, filled by `fill`.
template <class Record, class Fill>
rapidjson::Value recordArray(const ZE::Table<Record>& records, JsonAllocator& allocator, Fill fill) {
  // Each record gives one object; nothing is filtered here, so the callers check for an empty
  // table beforehand.
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(records.count()), allocator);
  for (const Record& r : records) {
    rapidjson::Value object(rapidjson::kObjectType);
    fill(r, object);
    // The push moves the object out and leaves it null, which is why a new one is made for each
    // record.
    array.PushBack(object, allocator);
  }
  return array;
}

}  // namespace

void ConfigSaveImpl::saveImports(const ZE::Table<SceneImport>& imports) {
  // An empty table writes no array, which the reader takes as no records. It also keeps changes_
  // empty, so that a document without changes has no "changes" member.
  if (imports.count() == 0) return;
  auto& a = document_.GetAllocator();
  addChanges("imports", recordArray(imports, a, [&](const SceneImport& r, rapidjson::Value& o) {
               jsonAddRefString(o, "filename", r.filename, a);
               jsonAddTransform(o, "transform", r.transform, a);
             }));
}

void ConfigSaveImpl::saveTransforms(const ZE::Table<TransformChange>& transforms,
                                    const ZE::Table<PivotChange>& pivots) {
  auto& a = document_.GetAllocator();
  // The two tables are tested apart, so a scene with moved objects but no changed pivots gets just
  // the one array.
  if (transforms.count() > 0)
    addChanges("transforms", recordArray(transforms, a, [&](const TransformChange& r, rapidjson::Value& o) {
                 writeObjectRef(r.index, o);
                 jsonAddTransform(o, "transform", r.transform, a);
               }));
  if (pivots.count() > 0)
    addChanges("pivots", recordArray(pivots, a, [&](const PivotChange& r, rapidjson::Value& o) {
                 writeObjectRef(r.index, o);
                 jsonAddVec3(o, "pivot", r.pivot, a);
               }));
}

void ConfigSaveImpl::saveVisibility(const ZE::Table<VisibilityChange>& visibility) {
  if (visibility.count() == 0) return;
  auto& a = document_.GetAllocator();
  addChanges("visibility", recordArray(visibility, a, [&](const VisibilityChange& r, rapidjson::Value& o) {
               writeObjectRef(r.index, o);
               jsonAddBool(o, "visible", r.visible, a);
             }));
}

void ConfigSaveImpl::saveLights(const ZE::Table<LightChange>& lights) {
  if (lights.count() == 0) return;
  auto& a = document_.GetAllocator();
  addChanges("lights", recordArray(lights, a, [&](const LightChange& r, rapidjson::Value& o) {
               // All the members below are needed on reading: a light record that lacks one of
               // them is refused there.
               writeObjectRef(r.index, o);
               jsonAddBool(o, "enabled", r.enabled, a);
               jsonAddFloat(o, "intensity", r.intensity, a);
               jsonAddVec3(o, "color", {r.color[0], r.color[1], r.color[2]}, a);
             }));
}

void ConfigSaveImpl::saveMaterials(const ZE::Table<MaterialChange>& materials) {
  if (materials.count() == 0) return;
  auto& a = document_.GetAllocator();
  addChanges("materials", recordArray(materials, a, [&](const MaterialChange& r, rapidjson::Value& o) {
               writeObjectRef(r.index, o);
               jsonAddInt(o, "mtl_index", r.materialIndex, a);
             }));
}

void ConfigSaveImpl::saveDeleted(const ZE::Table<DeletedObject>& deleted) {
  if (deleted.count() == 0) return;
  auto& a = document_.GetAllocator();
  // The object reference alone makes up the record.
  addChanges("deleted", recordArray(deleted, a, [&](const DeletedObject& r, rapidjson::Value& o) {
               writeObjectRef(r.index, o);
             }));
}

void ConfigSaveImpl::saveAnimationTracks(const AnimationGroup& root) {
  // A timeline without any duration is left out altogether, and a load then leaves the tracks as
  // they are.
  if (root.duration() == 0.0) return;
  auto& allocator = document_.GetAllocator();
  rapidjson::Value tracks(rapidjson::kArrayType);
  for (const Animation* child : root.animations()) {
    rapidjson::Value items(rapidjson::kArrayType);
    // A child that is not a group still gets its entry, with an empty item list. The reader goes
    // by position, so dropping the entry would shift the tracks after it.
    if (const auto* track = dynamic_cast<const AnimationGroup*>(child)) {
      for (const Animation* item : track->animations()) items.PushBack(trackItem(*item, allocator), allocator);
    }
    rapidjson::Value object(rapidjson::kObjectType);
    jsonAddBool(object, "track_on", child->timeSignal(), allocator);
    addTo(object, "track_items", std::move(items), allocator);
    tracks.PushBack(object, allocator);
  }
  addTo(document_, "animation_tracks", std::move(tracks), allocator);
}

void ConfigSaveImpl::completeDocument() {
  // The guard lets finish and finishText be called on the same object in any order without a
  // second "version" or "changes".
  if (completed_) return;
  completed_ = true;
  auto& allocator = document_.GetAllocator();
  // changes_ is moved out here, so records saved after this point would no longer reach the
  // document.
  if (changes_.MemberCount() > 0) addTo(document_, "changes", std::move(changes_), allocator);
  document_.AddMember("version", rapidjson::Value(1u), allocator);
}

// The tree stays intact after the write, so a failed save can be tried again with another path.
ZUtils::ErrorCode ConfigSaveImpl::finish(const char* path) {
  completeDocument();
  return saveRapidJSONDocToFile(path, document_);
}

std::string ConfigSaveImpl::finishText() {
  completeDocument();
  return settings::writeRapidJSONText(document_);
}
