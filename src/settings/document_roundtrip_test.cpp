// A full document saved and loaded into fresh objects gives back every saved value, and
// saving the loaded state again gives the same bytes.
#include <gtest/gtest.h>


#include <cmath>
#include <fstream>
#include <sstream>

#include "settings/testing/document_fixtures.h"
#include "settings/testing/offscreen_gui_test.h"

namespace {

using namespace document_fixtures;

// Three sessions drive the tests: `before` is filled and saved, `after` takes in the bytes, and
// `fresh` is neither filled nor loaded, so it supplies the initial values. A test that compares
// `after` must call roundTrip() first.
class DocumentRoundTrip : public OffscreenGuiTest<::testing::Test> {
 protected:
  // Saves `before` in full and loads the bytes into `after`.
  std::string roundTrip() {
    makeFullState(before);
    const std::string bytes = before.saveDocument();
    // The error is checked with EXPECT because ASSERT needs a function returning void; a failed
    // load is reported and the caller's comparisons still run.
    const ZUtils::ErrorCode error = after.load(bytes, true);
    EXPECT_TRUE(error.ok()) << error.message();
    return bytes;
  }

  DocumentSession before;
  DocumentSession after;
  DocumentSession fresh;
};

// QImage equality also requires equal formats, so both sides are brought to one format before
// their pixels are compared.
QImage pixelsOf(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(DocumentRoundTrip, EverySavedPropertyComesBackAndTheOthersStayUntouched) {
  roundTrip();
  int saved = 0;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    // `m` picks the source of the expected value: a saved property must match `before`, while one
    // the document does not carry must still have the initial value seen in `fresh`.
    const bool m = isRoundTripped(settings::documentMemberOf(p));
    const QVariant expected = (m ? before : fresh).value(p);
    EXPECT_EQ(after.value(p), expected) << p.name << (m ? " (saved)" : " (not saved)");
    if (m) {
      ++saved;
      // A saved property left at its initial value would compare equal even if the load skipped
      // it, so the full state has to change every one of them.
      EXPECT_NE(expected, fresh.value(p)) << p.name << " kept its initial value";
    }
  }
  // Keeps the loop from passing on a table where hardly any property counts as saved.
  EXPECT_GT(saved, 100);
  EXPECT_EQ(after.view, before.view);
  EXPECT_EQ(after.roll, before.roll);
  // Literals pin what the full state itself must set, which a comparison with `before` alone would
  // not.
  EXPECT_EQ(after.root->currentTime(), 1.5);
  EXPECT_EQ(after.root->speed(), 0.75);
  EXPECT_FALSE(after.scene->isLoadingDocument());
}

TEST_F(DocumentRoundTrip, SlotsComeBackWithKeyframesLensesAndThumbnails) {
  roundTrip();
  // Has to be ASSERT: the loop below indexes both lists by the size of `before`. The keyframe
  // count is asserted for the same reason.
  ASSERT_EQ(after.cameraSlots.size(), before.cameraSlots.size());
  for (int k = 1; k < before.cameraSlots.size(); ++k) {
    SCOPED_TRACE(k);
    const CameraConfig& a = *before.cameraSlots[k];
    const CameraConfig& b = *after.cameraSlots[k];
    EXPECT_EQ(b.objectName(), a.objectName());
    // A loaded slot must be a child of the loading session's owner, not of the session that saved
    // it.
    EXPECT_EQ(b.parent(), &after.owner);
    ASSERT_EQ(b.keyframes().size(), a.keyframes().size());
    for (int i = 0; i < a.keyframes().size(); ++i) {
      CameraKeyframe expected = a.keyframes()[i];
      if (i > 0) expected.roll = 0;  // keyframes after the first carry no roll
      // Comparing bytes covers every field of the keyframe, including one added later, and needs
      // exact floats: 0 and -0 would differ.
      EXPECT_EQ(std::memcmp(&b.keyframes()[i], &expected, sizeof expected), 0) << "keyframe " << i;
    }
    const CameraLensSettings& x = a.camera();
    const CameraLensSettings& y = b.camera();
    EXPECT_EQ(y.fov, x.fov);
    EXPECT_EQ(y.useFov, x.useFov);
    EXPECT_EQ(y.filmGateMM, x.filmGateMM);
    EXPECT_EQ(y.focalLengthMM, x.focalLengthMM);
    EXPECT_EQ(y.zoom, x.zoom);
    EXPECT_EQ(y.focusDistance, x.focusDistance);
    EXPECT_EQ(y.fNumber, x.fNumber);
    EXPECT_EQ(y.iso, x.iso);
    EXPECT_EQ(y.shutterSpeed, x.shutterSpeed);
    EXPECT_EQ(y.tiltCorrection, x.tiltCorrection);
    EXPECT_EQ(y.vertTilt, x.vertTilt);
    EXPECT_EQ(y.horTilt, x.horTilt);
    EXPECT_EQ(y.vertShift, x.vertShift);
    EXPECT_EQ(y.horShift, x.horShift);
    EXPECT_EQ(y.exposureMode, x.exposureMode);
    EXPECT_EQ(y.exposureValue, x.exposureValue);
    EXPECT_EQ(y.dof, x.dof);
    EXPECT_EQ(y.apertureSizeMM, x.apertureSizeMM);
    EXPECT_EQ(y.centerBias, x.centerBias);
    EXPECT_EQ(y.polygonal, x.polygonal);
    EXPECT_EQ(y.bladeCount, x.bladeCount);
    EXPECT_EQ(y.bladeRotation, x.bladeRotation);
    EXPECT_EQ(y.anisotropy, x.anisotropy);
    // The tolerance is half a step of a 16-bit channel, the most that rounding to 65535 steps can
    // lose: 0.25 becomes 16384 / 65535 = 0.2500038, off by 0.0000038 where 0.0000076 is allowed.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(y.whiteBalance[c], x.whiteBalance[c], 0.5 / 65535) << "channel " << c;
    EXPECT_EQ(b.thumbnail().isNull(), a.thumbnail().isNull());
    if (!a.thumbnail().isNull()) EXPECT_EQ(pixelsOf(b.thumbnail()), pixelsOf(a.thumbnail()));
  }
}

// A timeline item reduced to plain values. Items of two sessions are different objects, so
// whatever an item points to is held as a name or a position, which can be compared across
// sessions.
struct ItemView {
  std::string type;
  double start, duration, trimStart, trimEnd;
  int32_t detail;  // easing of a transition, parts of a scene item
  QString slot;
  // Both stay -1 for items that are no transition; indexOf also gives -1 for a neighbour that is
  // not on the track.
  int before = -1, after = -1;  // a transition's neighbours by position on the track
  bool operator==(const ItemView&) const = default;
};

std::vector<ItemView> itemsOf(const AnimationGroup& track) {
  std::vector<ItemView> items;
  const QList<Animation*>& list = track.animations();
  for (const Animation* item : list) {
    // The empty braces fill `slot`. An item matching none of the casts below keeps the type
    // "other", so it still takes its place in the comparison.
    ItemView v{"other", item->start(), item->duration(), item->trimStart(), item->trimEnd(), 0, {}};
    if (auto* c = dynamic_cast<const CameraAnimation*>(item)) {
      v.type = "camera";
      v.slot = c->camera() ? c->camera()->objectName() : QString();
    } else if (auto* t = dynamic_cast<const CameraTransitionAnimation*>(item)) {
      v.type = "transition";
      v.detail = t->interpolation();
      v.before = int(list.indexOf(t->before()));
      v.after = int(list.indexOf(t->after()));
    } else if (auto* s = dynamic_cast<const SceneAnimation*>(item)) {
      v.type = "scene";
      v.detail = s->useFlags();
    } else if (dynamic_cast<const NullAnimation*>(item)) {
      v.type = "pause";
    }
    items.push_back(v);
  }
  return items;
}

TEST_F(DocumentRoundTrip, TracksComeBackItemForItem) {
  roundTrip();
  EXPECT_EQ(after.root->animationCount(), 2);
  EXPECT_EQ(after.sceneTrack->timeSignal(), false);
  EXPECT_EQ(after.cameraTrack->timeSignal(), true);
  EXPECT_EQ(itemsOf(*after.sceneTrack), itemsOf(*before.sceneTrack));
  EXPECT_EQ(itemsOf(*after.cameraTrack), itemsOf(*before.cameraTrack));
  // Two empty tracks would also compare equal, so the expected length is fixed here.
  EXPECT_EQ(itemsOf(*after.cameraTrack).size(), 7u);
  // Compared by address: the loaded track must hold the session's own scene animation at position
  // 1, not a new object with equal values.
  EXPECT_EQ(after.sceneTrack->animationAt(1), after.sceneAnimation);
}

// Checks the part common to the named records, path and index. The count comes first and leaves
// the helper on a mismatch, so the loop cannot run past the end of `b`.
template <class Record>
void expectSameRecords(const ZE::Table<Record>& a, const ZE::Table<Record>& b, const char* kind) {
  ASSERT_EQ(a.count(), b.count()) << kind;
  for (int k = 0; k < a.count(); ++k) {
    EXPECT_STREQ(a[k].name.text(), b[k].name.text()) << kind << " " << k;
    EXPECT_EQ(a[k].index, b[k].index) << kind << " " << k;
  }
}

TEST_F(DocumentRoundTrip, TheSevenRecordListsComeBack) {
  roundTrip();
  const SceneChanges& a = before.changes;
  const SceneChanges& b = after.changes;
  // Imports carry no object name or index, so they cannot go through expectSameRecords.
  ASSERT_EQ(b.imports.count(), a.imports.count());
  for (int k = 0; k < a.imports.count(); ++k) {
    EXPECT_STREQ(b.imports[k].filename.text(), a.imports[k].filename.text());
    EXPECT_EQ(b.imports[k].transform, a.imports[k].transform);
  }
  expectSameRecords(a.transforms, b.transforms, "transforms");
  expectSameRecords(a.pivots, b.pivots, "pivots");
  expectSameRecords(a.visibility, b.visibility, "visibility");
  expectSameRecords(a.lights, b.lights, "lights");
  expectSameRecords(a.materials, b.materials, "materials");
  expectSameRecords(a.deleted, b.deleted, "deleted");
  // One index runs through five lists, which relies on the full state holding as many pivots,
  // visibility, light and material records as transforms.
  for (int k = 0; k < a.transforms.count(); ++k) {
    EXPECT_EQ(b.transforms[k].transform, a.transforms[k].transform);
    EXPECT_EQ(b.pivots[k].pivot, a.pivots[k].pivot);
    EXPECT_EQ(b.visibility[k].visible, a.visibility[k].visible);
    EXPECT_EQ(b.lights[k].enabled, a.lights[k].enabled);
    EXPECT_EQ(b.lights[k].intensity, a.lights[k].intensity);
    // EXPECT_EQ on two arrays would compare their addresses; memcmp compares the three floats.
    EXPECT_EQ(std::memcmp(b.lights[k].color, a.lights[k].color, sizeof a.lights[k].color), 0);
    EXPECT_EQ(b.materials[k].materialIndex, a.materials[k].materialIndex);
  }
}

TEST_F(DocumentRoundTrip, SavingTheLoadedStateGivesTheSameBytes) {
  const std::string first = roundTrip();
  // Also catches what the comparisons by field cannot see, such as a changed member order or
  // number format. It needs a writer whose output depends on the state alone.
  EXPECT_EQ(after.saveDocument(), first);
}

// The fuzzer's seed of every section is this state's document; PROSKET_UPDATE_SEEDS=1
// writes it anew.
TEST_F(DocumentRoundTrip, TheFullSeedIsTheFullStatesDocument) {
  makeFullState(before);
  const std::string bytes = before.saveDocument();
  const std::string path = PROSKET_SETTINGS_DATA "/document_seeds/full.prosket";
  // The temporary stream closes at the end of this statement, so the read below sees the complete
  // new file. Binary mode keeps the CR LF line ends as written.
  if (qEnvironmentVariableIsSet("PROSKET_UPDATE_SEEDS")) std::ofstream(path, std::ios::binary) << bytes;
  std::ifstream file(path, std::ios::binary);
  std::stringstream seed;
  seed << file.rdbuf();
  // A seed file that cannot be opened leaves `seed` empty, so the test fails rather than passing
  // unnoticed.
  EXPECT_EQ(seed.str(), bytes);
}

}  // namespace
