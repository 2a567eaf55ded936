// The document writer's and reader's edge cases as one table: each case arranges a
// session, then either saves it (and checks the parsed document) or loads a document
// into it (and checks the session).
#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>

#include "settings/builtin_defaults.h"
#include "settings/json_file.h"
#include "settings/json_values.h"
#include "settings/testing/document_fixtures.h"
#include "settings/testing/offscreen_gui_test.h"

namespace {

using namespace document_fixtures;

// One row of the table. `arrange` prepares a new session, `document` selects the direction, and
// `check` judges the result. In a load case the `saved` argument is an empty rapidjson document,
// so only the session can be checked; in a save case it holds the parsed output, and the session
// is still there for comparison.
struct EdgeCase {
  const char* name;
  std::function<void(DocumentSession&)> arrange;
  // A document to load in full; nullptr: save the session instead.
  const char* document;
  std::function<void(DocumentSession&, const rapidjson::Document& saved)> check;
};

// Keeps the members in document order, so comparing the result also checks the order of the
// sections. The value must be an object, because rapidjson asserts in MemberBegin on any other
// type, including the null that `at` returns for an absent key.
std::vector<std::string> keysOf(const rapidjson::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) keys.push_back(it->name.GetString());
  return keys;
}

// The null is static because the function returns a reference: an absent key must still give
// something that outlives the call. The EXPECT and ASSERT lines then see a null value rather than
// a null pointer.
const rapidjson::Value& at(const rapidjson::Value& v, const char* key) {
  static const rapidjson::Value null;
  const rapidjson::Value* found = jsonMember(v, key);
  return found ? *found : null;
}

// A transform of the session's views that is not the identity.
const ZUtils::Transform kMoved{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {4, 5, 6}};

// The order matters, since the lists built from this are compared element by element with the keys
// of a saved document.
const std::vector<std::string> kSettings = {"image_options", "options", "dirt", "additional_options", "denoiser"};

// Takes `keys` by value, so kSettings stays as it is. Nested calls build a whole root: adding
// "camera" in front and then "version" at the end gives camera, the five settings sections,
// version.
std::vector<std::string> with(std::vector<std::string> keys, std::initializer_list<std::string> more, bool front = false) {
  keys.insert(front ? keys.begin() : keys.end(), more);
  return keys;
}

// Gives base64 text, which can stand in a JSON string without escaping. The size is chosen by the
// caller to fall on either side of the reader's thumbnail limit.
QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64();
}

// Counts cannot be negative, so a sum of 0 means that each of the seven tables is empty. A new
// kind of record has to be added to the sum to be covered.
void noRecords(DocumentSession& s) {
  EXPECT_EQ(s.changes.transforms.count() + s.changes.pivots.count() + s.changes.visibility.count() +
                s.changes.lights.count() + s.changes.materials.count() + s.changes.deleted.count() +
                s.changes.imports.count(),
            0);
}

// The thin lens's focal length in millimetres for `degrees` at the session's lens values.
float thinLensFocal(double degrees, double filmGateMM, double zoom) {
  // Half the film gate over the tangent of half the angle, divided by the zoom: 90 degrees on a 36
  // mm gate at zoom 1 gives 36 / (2 * 1) = 18 mm. The angle is rounded to float before the
  // tangent, and callers compare with EXPECT_FLOAT_EQ to allow for the last bits.
  return float(filmGateMM / (2.0 * std::tan(float(degrees * 3.1415927f / 180.0f) * 0.5f) * zoom));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EdgeCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* out) {
  *out << c.name;
}

// For the cases that start from a session just as it is constructed.
const auto nothing = [](DocumentSession&) {};

const EdgeCase kCases[] = {
    {"one slot, no cameras", nothing, nullptr,
     [](DocumentSession&, const rapidjson::Document& d) {
       // The whole key list is compared, so a stray "cameras", "changes" or "animation_tracks"
       // section fails here too.
       EXPECT_EQ(keysOf(d), with(with(kSettings, {"camera"}, true), {"version"}));
     }},
    {"every slot but the first, keyframes from two on",
     [](DocumentSession& s) {
       // The third argument is the number of keyframes: one, three and none. With the session's
       // own first slot there are four slots, of which only "single" and "walk" are to be written.
       addSlot(s, "single", 1, 1, false);
       addSlot(s, "walk", 3, 2, false);
       addSlot(s, "empty", 0, 3, false);
     },
     nullptr,
     [](DocumentSession&, const rapidjson::Document& d) {
       const rapidjson::Value& cameras = at(d, "cameras");
       ASSERT_TRUE(cameras.IsArray());
       ASSERT_EQ(cameras.Size(), 2u);
       EXPECT_STREQ(at(cameras[0], "name").GetString(), "single");
       // One keyframe is expressed by the slot's own members, so no array is written for it.
       EXPECT_FALSE(jsonMember(cameras[0], "keyframes"));
       const rapidjson::Value& keyframes = at(cameras[1], "keyframes");
       ASSERT_EQ(keyframes.Size(), 3u);
       // The slot repeats its first keyframe's transform. The comparison is rapidjson's deep one,
       // number by number.
       EXPECT_EQ(at(keyframes[0], "tm"), at(cameras[1], "transform"));
     }},
    {"a timeline of duration 0 writes no tracks",
     [](DocumentSession& s) { placed(*s.sceneTrack, s.factory.newPauseAnimation(), 0.0, 0, 0); },
     nullptr,
     [](DocumentSession& s, const rapidjson::Document& d) {
       // Two animations show that the pause really is in the track, so the missing section comes
       // from the duration of 0 and not from an empty track.
       EXPECT_EQ(s.sceneTrack->animationCount(), 2);
       EXPECT_FALSE(jsonMember(d, "animation_tracks"));
     }},
    {"only pivots: changes holds only pivots",
     [](DocumentSession& s) { s.changes.pivots.append(PivotChange{ZUtils::RefString("a"), 4, {1, 2, 3}}); }, nullptr,
     [](DocumentSession&, const rapidjson::Document& d) {
       // Transforms and pivots go through one writer call, yet the empty transforms table must not
       // leave an empty array behind.
       EXPECT_EQ(keysOf(at(d, "changes")), std::vector<std::string>{"pivots"});
     }},
    {"an object without a path is written by index and not read back",
     [](DocumentSession& s) {
       // The two records differ in whether they have a name, and their different indices tell
       // later which one survived the reload.
       s.changes.deleted.append(DeletedObject{ZUtils::RefString(""), 9});
       s.changes.deleted.append(DeletedObject{ZUtils::RefString("kept"), 10});
     },
     nullptr,
     [](DocumentSession& s, const rapidjson::Document& d) {
       const rapidjson::Value& deleted = at(at(d, "changes"), "deleted");
       // The nameless record is still written, in its place in the table, but without
       // "scene_name".
       EXPECT_EQ(keysOf(deleted[0]), std::vector<std::string>{"object"});
       DocumentSession reloaded;
       // Saves the session a second time and loads the text into a separate one, so a record found
       // there can only have come from the document.
       ASSERT_TRUE(reloaded.load(s.saveDocument(), true).ok());
       ASSERT_EQ(reloaded.changes.deleted.count(), 1);
       EXPECT_EQ(reloaded.changes.deleted[0].index, 10);
     }},
    {"easing 7 is written as linear",
     [](DocumentSession& s) {
       CameraConfig* slot = addSlot(s, "a", 1, 1, false);
       // Under two frames at 24 fps: a cut point.
       CameraAnimation* camera = placed(*s.cameraTrack, s.factory.newCameraAnimation(slot), 0.05, 0, 0);
       // The transition is made from the camera animation before it, so the camera has to be
       // placed first. The value 7 is the one under test and has to come out as a name the format
       // knows.
       placed(*s.cameraTrack, s.factory.newCameraTransition(camera), 1.0, 0, 0)->setInterpolation(7);
     },
     nullptr,
     [](DocumentSession&, const rapidjson::Document& d) {
       // Element 1 is the camera track and element 0 the scene track. Within it the items keep the
       // order of placing: the camera, then the transition.
       const rapidjson::Value& items = at(at(d, "animation_tracks")[1], "track_items");
       EXPECT_STREQ(at(items[1], "interpolation").GetString(), "linear");
       // 0.05 s at 24 frames per second is 1.2 frames, which is below two and so marks the camera
       // item as a cut point.
       EXPECT_TRUE(at(items[0], "cam_transient").GetBool());
     }},
    {"only version: nothing changes, the roll becomes 0",
     [](DocumentSession& s) {
       // Both values differ from those of a new session, so a view that was kept can be told from
       // one that was reset.
       s.view = kMoved;
       s.roll = 5;
     },
     R"({"version": 1})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // An untouched session supplies the expected values, so the case need not repeat the
       // default of each property in the table.
       DocumentSession fresh;
       for (const settings::PropertyInfo& p : settings::propertyTable())
         EXPECT_EQ(s.value(p), fresh.value(p)) << p.name;
       EXPECT_EQ(s.cameraSlots.size(), 1);
       EXPECT_EQ(s.sceneTrack->animationCount(), 1);
       noRecords(s);
       EXPECT_EQ(s.view, kMoved);
       // Unlike the view, the roll is not kept when the document has no camera section: 5 becomes
       // 0.
       EXPECT_EQ(s.roll, 0.0f);
     }},
    {"a camera without transform, or with the identity, leaves the view",
     [](DocumentSession& s) { s.view = kMoved; },
     R"({"camera": {"roll_angle": 2.5, "transform": [1,0,0, 0,1,0, 0,0,1, 0,0,0]}})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // The twelve numbers are a unit rotation and a zero translation, which the reader treats
       // like a missing transform. The roll angle in the same section is applied all the same.
       EXPECT_EQ(s.view, kMoved);
       EXPECT_EQ(s.roll, 2.5f);
     }},
    {"a slot without name is Camera; hfov_deg gives the first focal length", nothing,
     R"({"cameras": [{"hfov_deg": 60, "film_gate": 36}, {"hfov_deg": 60, "focal_length": 85, "name": ""}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // Three slots are the session's own first one and the two from the document.
       ASSERT_EQ(s.cameraSlots.size(), 3);
       EXPECT_EQ(s.cameraSlots[1]->objectName(), "Camera");
       EXPECT_EQ(s.cameraSlots[2]->objectName(), "Camera");
       // With no "focal_length" the angle is converted: 36 / (2 * tan 30°) is about 31.18 mm. The
       // angle itself is kept as the camera's fov.
       EXPECT_FLOAT_EQ(s.cameraSlots[1]->firstKeyframe().focalLength, thinLensFocal(60, 36, 1));
       EXPECT_EQ(s.cameraSlots[1]->camera().fov, 60.0f);
       // An explicit "focal_length" wins over "hfov_deg", which would have given another value.
       EXPECT_EQ(s.cameraSlots[2]->firstKeyframe().focalLength, 85.0f);
       EXPECT_EQ(s.cameraSlots[2]->keyframes().size(), 1);
     }},
    {"a keyframe's hfov converts; one keyframe is ignored", nothing,
     R"({"cameras": [{"film_gate": 36, "focal_length": 20, "keyframes": [{"time": 0, "focal_length": 30},
                                                                      {"time": 500, "hfov": 90}]},
                     {"keyframes": [{"time": 7, "focal_length": 1}]}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       ASSERT_EQ(s.cameraSlots.size(), 3);
       // The keyframes' own values count, not the slot's focal length of 20. The film gate does
       // come from the slot: 90 degrees on 36 mm gives 18 mm.
       const QVector<CameraKeyframe>& k = s.cameraSlots[1]->keyframes();
       ASSERT_EQ(k.size(), 2);
       EXPECT_EQ(k[0].focalLength, 30.0f);
       EXPECT_FLOAT_EQ(k[1].focalLength, thinLensFocal(90, 36, 1));
       EXPECT_EQ(k[1].time, 500.0f);
       EXPECT_EQ(k[1].rotation[0], 0.0f);  // a keyframe without "tm" is all zeros
       // The lone keyframe's time of 7 must not appear: the slot keeps the single keyframe it has
       // from its own members, at time 0.
       EXPECT_EQ(s.cameraSlots[2]->keyframes().size(), 1);
       EXPECT_EQ(s.cameraSlots[2]->firstKeyframe().time, 0.0f);
     }},
    {"fog_range_meters alone", nothing, R"({"options": {"fog_range_meters": 500}})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_EQ(s.scene->fogVisRangeInKm(), 0.5); }},
    {"fog_range_meters comes out in single precision like every number read", nothing,
     R"({"options": {"fog_range_meters": 499}})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_EQ(s.scene->fogVisRangeInKm(), double(0.499f)); }},
    {"fog_range_km wins over fog_range_meters", nothing, R"({"options": {"fog_range_km": 2, "fog_range_meters": 500}})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_EQ(s.scene->fogVisRangeInKm(), 2.0); }},
    {"lut_path without apply_lut turns the table on", [](DocumentSession& s) { s.scene->setPostUseLUT(false); },
     R"({"additional_options": {"lut_path": "a.cube"}})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // The table was switched off in the arrange step, so only the path in the document can have
       // turned it on.
       EXPECT_TRUE(s.scene->postUseLUT());
       EXPECT_EQ(s.scene->filenameLUT(), "a.cube");
     }},
    {"lut_path with apply_lut 0 leaves it off", nothing,
     R"({"image_options": {"apply_lut": 0}, "additional_options": {"lut_path": "a.cube"}})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_FALSE(s.scene->postUseLUT()); }},
    {"global_light_mult_color in 8-bit channels", nothing, R"({"options": {"global_light_mult_color": [0.5, 1, 0]}})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 127. The document gives no
       // alpha, and the result is opaque.
       EXPECT_EQ(s.scene->lightsGlobalColorMult(), QColor(127, 255, 0, 255));
     }},
    {"legacy camera_slot0 and camera_slot3 come before cameras", nothing,
     R"({"cameras": [{"name": "new"}], "camera_slot3": {"name": "three"}, "camera_slot0": {"name": "zero"}})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // The old slots are taken by rising number, not in document order, and the gap between 0
       // and 3 produces no empty slots. The session's own slot stays at index 0.
       ASSERT_EQ(s.cameraSlots.size(), 4);
       EXPECT_EQ(s.cameraSlots[1]->objectName(), "zero");
       EXPECT_EQ(s.cameraSlots[2]->objectName(), "three");
       EXPECT_EQ(s.cameraSlots[3]->objectName(), "new");
     }},
    {"animation_tracks of one element changes nothing", nothing,
     R"({"animation_tracks": [{"track_on": false, "track_items": []}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // Nothing of the lone element is applied: the scene track keeps its one animation and its
       // time signal stays on.
       EXPECT_EQ(s.sceneTrack->animationCount(), 1);
       EXPECT_TRUE(s.sceneTrack->timeSignal());
     }},
    {"a camera item naming a deleted slot ends the track, its transition pointing back",
     [](DocumentSession& s) { addSlot(s, "a", 1, 1, false); },
     R"({"animation_tracks": [{}, {"track_items": [
          {"type": "camera", "cam_name": "a", "duration": 1}, {"type": "transition", "duration": 1},
          {"type": "camera", "cam_name": "gone", "duration": 1}, {"type": "pause", "duration": 1}]}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // Camera "a" and the transition are kept. The unknown name stops the reading, so the pause
       // after it is dropped as well.
       ASSERT_EQ(s.cameraTrack->animationCount(), 2);
       auto* t = dynamic_cast<CameraTransitionAnimation*>(s.cameraTrack->animationAt(1));
       ASSERT_TRUE(t);
       // No camera followed to become the target, so both ends of the transition are the camera
       // before it and neither is left unset.
       EXPECT_EQ(t->after(), t->before());
       EXPECT_EQ(t->before(), s.cameraTrack->animationAt(0));
     }},
    {"a transition without a camera before it ends the track", [](DocumentSession& s) { addSlot(s, "a", 1, 1, false); },
     R"({"animation_tracks": [{}, {"track_items": [{"type": "pause"}, {"type": "transition"}, {"type": "camera", "cam_name": "a"}]}]})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_EQ(s.cameraTrack->animationCount(), 1); }},
    {"a second scene item ends the scene track", nothing,
     R"({"animation_tracks": [{"track_items": [{"type": "scene", "use_lights": false, "duration": 2},
          {"type": "pause", "duration": 1}, {"type": "scene"}, {"type": "pause"}]}, {}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // The first scene item and the pause are kept; the second scene item and the pause behind
       // it are not.
       ASSERT_EQ(s.sceneTrack->animationCount(), 2);
       // The scene item places the session's existing scene animation instead of making another,
       // so pointers held to it stay valid.
       EXPECT_EQ(s.sceneTrack->animationAt(0), s.sceneAnimation);
       EXPECT_EQ(s.sceneAnimation->useFlags(), 0);
       EXPECT_EQ(s.sceneAnimation->duration(), 2.0);
     }},
    {"a scene track without a scene item keeps the scene animation at its end", nothing,
     R"({"animation_tracks": [{"track_items": [{"type": "pause", "duration": 1}, {"type": "camera"}]}, {}]})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // The camera item adds nothing to this track. The two entries are the pause from the
       // document and the scene animation, which moves from the front to the end.
       ASSERT_EQ(s.sceneTrack->animationCount(), 2);
       EXPECT_EQ(s.sceneTrack->animationAt(1), s.sceneAnimation);
     }},
    {"wrong types, wrong shapes and unknown members are ignored", nothing,
     R"({"camera": [], "options": {"num_total_bounces": "9", "enable_gi": true, "env_color": [2, 0, 0],
         "global_light_mult_color": [1, 1], "noise_threshold": 1e300, "unknown": 1},
         "cameras": [3, {"keyframes": [1, 2]}], "animation_tracks": {}, "changes": {"pivots": [{"object": 1,
         "scene_name": "a", "pivot": [1, 2]}, 7], "transforms": 3}, "version": "one"})",
     [](DocumentSession& s, const rapidjson::Document&) {
       // Each bad value must leave its property as in a new session: a string for a number, a bool
       // for a number, a colour channel of 2, a colour with two channels, and 1e300, which no
       // float can hold.
       DocumentSession fresh;
       EXPECT_EQ(s.scene->renderBouncesTotal(), fresh.scene->renderBouncesTotal());
       EXPECT_EQ(s.scene->renderGI(), fresh.scene->renderGI());
       EXPECT_EQ(s.scene->envColor(), fresh.scene->envColor());
       EXPECT_EQ(s.scene->lightsGlobalColorMult(), fresh.scene->lightsGlobalColorMult());
       EXPECT_EQ(s.scene->renderNoiseThreshold(), fresh.scene->renderNoiseThreshold());
       // Elements of the wrong type still count in these arrays: the number 3 produces a slot of
       // its own, and the numbers 1 and 2 produce two keyframes.
       ASSERT_EQ(s.cameraSlots.size(), 3);
       EXPECT_EQ(s.cameraSlots[2]->keyframes().size(), 2);
       // Records are stricter than slots: the pivot with two coordinates, the bare 7 and the
       // number in place of the transforms array add nothing.
       noRecords(s);
     }},
    {"a thumbnail over 4096 pixels, or one that does not decode, is skipped", nothing, nullptr /* filled below */,
     [](DocumentSession& s, const rapidjson::Document&) {
       // A bad thumbnail costs only the picture. All three slots are created, and the second keeps
       // its name.
       ASSERT_EQ(s.cameraSlots.size(), 4);
       EXPECT_TRUE(s.cameraSlots[1]->thumbnail().isNull());
       EXPECT_TRUE(s.cameraSlots[2]->thumbnail().isNull());
       EXPECT_EQ(s.cameraSlots[2]->objectName(), "broken");
       // The limit is inclusive: 4096 pixels wide is accepted, 4097 is not.
       EXPECT_FALSE(s.cameraSlots[3]->thumbnail().isNull());
     }},
    {"version 7 loads like version 1", nothing, R"({"version": 7, "dirt": {"num_samples": 4}})",
     [](DocumentSession& s, const rapidjson::Document&) { EXPECT_EQ(s.scene->aoSamples(), 4); }},
};

// The fixture serves both the table and the TEST_F cases below. Those have no parameter, so they
// must not call GetParam.
class DocumentEdges : public OffscreenGuiTest<::testing::TestWithParam<EdgeCase>> {};

// Built when the case runs; the table's initialisers run before main, before any fixture is set
// up. The two good images differ by a single pixel in width, one on each side of the limit.
std::string thumbnailDocument() {
  return "{\"cameras\": [{\"name\": \"huge\", \"thumbnail\": \"" + pngOf(4097, 1).toStdString() +
         "\"}, {\"name\": \"broken\", \"thumbnail\": \"iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB\"}, {\"thumbnail\": \"" +
         pngOf(4096, 1).toStdString() + "\"}]}";
}

TEST_P(DocumentEdges, Case) {
  const EdgeCase& c = GetParam();
  DocumentSession s;
  c.arrange(s);
  rapidjson::Document saved;
  // The thumbnail row has no document in the table and is recognised by the start of its name.
  // Renaming that row without changing this text would send it down the save branch.
  const bool thumbnails = std::string_view(c.name).starts_with("a thumbnail");
  if (c.document || thumbnails) {
    const std::string text = thumbnails ? thumbnailDocument() : c.document;
    const ZUtils::ErrorCode error = s.load(text, true);
    ASSERT_TRUE(error.ok()) << error.message();
  } else {
    // Parses the text the writer produced, so the checks see the document as a reader would and
    // not the writer's internal state.
    ASSERT_TRUE(settings::parseRapidJSONText(saved, s.saveDocument(), "saved").ok());
  }
  c.check(s, saved);
}

INSTANTIATE_TEST_SUITE_P(Table, DocumentEdges, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores here and needs unique names, so two
  // rows must not differ in punctuation alone. The cast keeps negative char values away from
  // isalnum, for which they are undefined.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
});

TEST_F(DocumentEdges, TheDefaultsDocumentHoldsTheCameraWithoutDofTheSettingsWithoutPathsAndTheVersion) {
  DocumentSession s;
  // Slots, tracks, records and changed properties are all present, so a section that is missing
  // below was left out on purpose and not for lack of content.
  changeEverySavedProperty(s);
  addSlotsAndTracks(s);
  addRecords(s, 2);
  rapidjson::Document d;
  ASSERT_TRUE(settings::parseRapidJSONText(d, s.saveDefaults(), "defaults").ok());
  EXPECT_EQ(keysOf(d), with(with(kSettings, {"camera"}, true), {"version"}));
  EXPECT_FALSE(jsonMember(at(d, "camera"), "dof"));
  for (const char* path : {"env_image_path", "bg_image_path", "lut_path"})
    EXPECT_FALSE(jsonMember(at(d, "additional_options"), path)) << path;
}

TEST_F(DocumentEdges, TheBuiltInDefaultsLoadAsTheirTableSays) {
  const QByteArray bytes = settings::builtinDefaultsDocument();
  ASSERT_FALSE(bytes.isEmpty());
  // The writer's layout: CRLF line ends, four spaces of indent, "camera" first and no line end
  // after the last brace.
  EXPECT_TRUE(bytes.startsWith("{\r\n    \"camera\": {\r\n"));
  EXPECT_FALSE(bytes.endsWith("\n"));
  DocumentSession s;
  // Passes false where the document cases pass true, since this is the defaults document and not
  // one loaded in full.
  ASSERT_TRUE(s.load(std::string_view(bytes.constData(), size_t(bytes.size())), false).ok());
  EXPECT_EQ(s.scene->renderLCSampleLimit(), 256);
  EXPECT_EQ(s.scene->renderBouncesTotal(), 15);
  EXPECT_EQ(s.scene->renderBouncesRefr(), 8);
  EXPECT_FALSE(s.scene->postUseLUT());
  EXPECT_TRUE(s.scene->postBloom());
  // Numbers are read in single precision, so the expected value is 0.3f widened to double; a plain
  // 0.3 would not compare equal.
  EXPECT_EQ(s.scene->postBloomIntensity(), double(0.3f));
  EXPECT_EQ(s.scene->camFov(), 75.0);
  EXPECT_EQ(s.scene->aoSamples(), 1);
  // Unlike the global light colour, this one is not reduced to 8 bits: 0.41 * 255 is 104.55, which
  // no 8-bit channel could hold.
  EXPECT_EQ(s.scene->fogColor(), QColor::fromRgbF(0.41, 0.6, 0.78));
  EXPECT_EQ(s.app->compactBLASes(), true);
}

TEST_F(DocumentEdges, TheReaderFlagsTheSceneWhileItLives) {
  DocumentSession s;
  {
    ThinLensModel lens;
    ConfigLoadImpl reader(*s.scene, lens);
    EXPECT_TRUE(s.scene->isLoadingDocument());
    {
      // The inner reader is destroyed at once. The flag must survive that, so a reader's end may
      // not simply clear it while an outer one is alive.
      ConfigLoadImpl nested(*s.scene, lens);
    }
    EXPECT_TRUE(s.scene->isLoadingDocument());
  }
  EXPECT_FALSE(s.scene->isLoadingDocument());
}

TEST_F(DocumentEdges, ABadFileIsAnErrorAndChangesNothing) {
  DocumentSession s;
  s.roll = 4;
  // The closing brace of the root is missing, so the text breaks off after a valid "dirt" section.
  // The sample count must not have been applied from it.
  const ZUtils::ErrorCode error = s.load("{\"dirt\": {\"num_samples\": 4}", true);
  EXPECT_EQ(error.code(), -2);
  EXPECT_EQ(s.scene->aoSamples(), DocumentSession().scene->aoSamples());
  // The roll is the exception: as with a document without a camera, it is 0 after the failed load.
  EXPECT_EQ(s.roll, 0.0f);
  ThinLensModel lens;
  ConfigLoadImpl reader(*s.scene, lens);
  EXPECT_EQ(reader.load("/nonexistent/x.prosket").code(), -1);
  // Needs a name because the writer keeps a reference to its source; the constructor for
  // temporaries is deleted.
  const RecordObjectPaths none{SceneChanges{}};
  ConfigSaveImpl writer(none);
  // A path that cannot be opened gives -1 in both directions, while text that does not parse gives
  // -2.
  EXPECT_EQ(writer.finish("/nonexistent/x.prosket").code(), -1);
}

}  // namespace
