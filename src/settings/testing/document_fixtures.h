// The state a full document carries, made for tests, the tools, the fuzz seeds and the
// benchmark: every saved property at a value other than its initial one that the file
// keeps exactly, camera slots with keyframes and thumbnails, both tracks, and change
// records of every kind.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <string>

#include "settings/camera_animation.h"
#include "settings/camera_transition_animation.h"
#include "settings/document_sections.h"
#include "settings/null_animation.h"
#include "settings/property_table.h"
#include "settings/testing/document_session.h"

namespace document_fixtures {

// A path with non-ASCII characters, quotes and backslashes.
inline QString awkwardPath(const char* key) {
  return QString::fromUtf8("C:\\Szenen\\\xC3\x9C" "bersicht \"%1\"\\\xE2\x82\xAC/").arg(QString::fromLatin1(key));
}

// The value every saved property gets: flags flipped, integers + 3, numbers moved by a
// float-exact step, 8-bit colours, awkward paths.
inline QVariant changedValue(const settings::PropertyInfo& p, const QVariant& initial, int n) {
  switch (p.type) {
    case settings::PropertyType::Bool: return !initial.toBool();
    case settings::PropertyType::Int: return initial.toInt() + 3;
    case settings::PropertyType::Float:
    case settings::PropertyType::Double: return double(float(initial.toDouble() + 0.5 + n / 8.0));
    case settings::PropertyType::Color: return QColor((40 + 7 * n) % 256, (200 + 3 * n) % 256, (90 + 11 * n) % 256);
    case settings::PropertyType::String: return awkwardPath(p.name);
    default: return initial;
  }
}

// Whether a property goes into a document and comes back from it.
inline bool isRoundTripped(const settings::DocumentMember* m) {
  return m && m->read && m->write != settings::DocumentWrite::Never && settings::propertyOf(*m);
}

// Every property a document saves and reads gets changedValue; the view and roll too.
inline void changeEverySavedProperty(DocumentSession& s) {
  int n = 0;
  for (const settings::DocumentMember& m : settings::documentTable()) {
    const settings::PropertyInfo* p = settings::propertyOf(m);
    if (!isRoundTripped(&m)) continue;
    QObject& owner = settings::ownerOf<QObject>(*p, *s.scene, *s.app);
    owner.setProperty(p->name, changedValue(*p, owner.property(p->name), ++n));
  }
  s.view = {{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}, {1.5f, -2.25f, 8.0f}};
  s.roll = 12.5f;
}

// A 144 x 81 opaque pattern.
inline QPixmap patternThumbnail(int seed) {
  QImage image(CameraConfig::thumbnailPixelSize(), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 3 + seed) % 256, (y * 5) % 256, (x ^ y) % 256));
  return QPixmap::fromImage(image);
}

inline CameraKeyframe keyframeAt(float x, float time, float focal) {
  CameraKeyframe k;
  const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  std::copy(r, r + 9, k.rotation);
  k.position[0] = x;
  k.position[1] = 0.5f * x;
  k.position[2] = -x;
  k.time = time;
  k.focalLength = focal;
  return k;
}

// A slot with `keyframes` keyframes (the first its pose, with a roll) and lens values
// of its own; a thumbnail when asked.
inline CameraConfig* addSlot(DocumentSession& s, const QString& name, int keyframes, int seed, bool thumbnail) {
  auto* slot = new CameraConfig(&s.owner);
  slot->setObjectName(name);
  CameraLensSettings c{};
  c.fov = 40.0f + seed;
  c.useFov = seed % 2;
  c.filmGateMM = 24.0f + seed;
  c.focalLengthMM = 50.0f + seed;
  c.zoom = 1.25f;
  c.vertTilt = 0.125f;
  c.horTilt = -0.25f;
  c.tiltCorrection = 1;
  c.horShift = 0.0625f;
  c.vertShift = -0.0625f;
  c.dof = 1;
  c.apertureSizeMM = 6.5f;
  c.focusDistance = 12.75f + seed;
  c.fNumber = 2.8f;
  c.iso = 400.0f;
  c.shutterSpeed = 125.0f;
  c.centerBias = 0.5f;
  c.polygonal = 1;
  c.bladeCount = 7;
  c.bladeRotation = 15.5f;
  c.anisotropy = -0.25f;
  c.exposureMode = 2;
  c.exposureValue = 11.5f;
  c.whiteBalance[0] = 0.3f;
  c.whiteBalance[1] = 0.6f;
  c.whiteBalance[2] = 0.9f;
  slot->setCamera(c);
  for (int k = 0; k < keyframes; ++k) {
    CameraKeyframe key = keyframeAt(float(seed + k), 250.0f * k, keyframes == 1 ? c.focalLengthMM : 30.0f + k);
    if (k == 0) key.roll = 3.5f;
    slot->addKeyframe(key);
  }
  if (thumbnail) slot->setThumbnail(patternThumbnail(seed));
  s.cameraSlots.append(slot);
  return slot;
}

template <class Item>
Item* placed(AnimationGroup& track, Item* item, double duration, double trimStart, double trimEnd) {
  item->setSpan(0.0, duration);
  item->setTrimStart(trimStart);
  item->setTrimEnd(trimEnd);
  track.insertAnimation(item, -1);
  return item;
}

// Two slots beyond the first and both tracks over them.
inline void addSlotsAndTracks(DocumentSession& s) {
  CameraConfig* walk = addSlot(s, QString::fromUtf8("Gang \"S\xC3\xBC" "d\" \\ 1"), 3, 1, true);
  CameraConfig* still = addSlot(s, QStringLiteral("Still"), 1, 2, false);
  placed(*s.sceneTrack, s.factory.newPauseAnimation(), 1.5, 0.25, 0.0);
  s.sceneTrack->removeAnimation(s.sceneAnimation, 0);
  s.sceneAnimation->setUseFlags(SceneAnimation::kCamera | SceneAnimation::kObjects);
  placed(*s.sceneTrack, s.sceneAnimation, 4.0, 0.5, 0.75);
  placed(*s.sceneTrack, s.factory.newPauseAnimation(), 0.625, 0.0, 0.125);
  s.sceneTrack->setTimeSignal(false);
  CameraAnimation* first = placed(*s.cameraTrack, s.factory.newCameraAnimation(walk), 2.0, 0.25, 0.5);
  CameraTransitionAnimation* t = placed(*s.cameraTrack, s.factory.newCameraTransition(first), 1.25, 0.0, 0.0);
  t->setInterpolation(CameraTransitionAnimation::kInOutQuad);
  CameraAnimation* second = placed(*s.cameraTrack, s.factory.newCameraAnimation(still), 0.5, 0.0, 0.0);
  t->setAfter(second);
  placed(*s.cameraTrack, s.factory.newPauseAnimation(), 0.75, 0.0, 0.0);
  CameraAnimation* third = placed(*s.cameraTrack, s.factory.newCameraAnimation(walk), 3.0, 0.0, 1.0);
  CameraTransitionAnimation* u = placed(*s.cameraTrack, s.factory.newCameraTransition(third), 0.5, 0.0, 0.0);
  u->setInterpolation(CameraTransitionAnimation::kInQuad);
  u->setAfter(placed(*s.cameraTrack, s.factory.newCameraAnimation(still), 1.0, 0.0, 0.0));
  s.root->setCurrentTime(1.5, true);
  s.root->setSpeed(0.75);
}

inline ZUtils::RefString objectName(int k) {
  char text[64];
  std::snprintf(text, sizeof text, "Geb\xC3\xA4ude \"%d\"/Teil\\%d", k / 10, k);
  return ZUtils::RefString(text);
}

// `perKind` records of each object kind (and a few imports), named by awkward paths.
inline void addRecords(DocumentSession& s, int perKind) {
  for (int k = 0; k < 3; ++k) {
    SceneImport r;
    r.filename = ZUtils::RefString(k == 1 ? "D:/Mehr/\xC3\xA4 \"b\"\\c.zescene" : "extra.zescene");
    r.transform.offs = {float(k), 2.0f * k, -0.5f * k};
    s.changes.imports.append(r);
  }
  for (int k = 0; k < perKind; ++k) {
    const float f = float(k) * 0.25f;
    TransformChange t{objectName(k), k, {}};
    t.transform.m.v[0] = {1.0f, f, 0.0f};
    t.transform.offs = {f, -f, 2.0f * f};
    s.changes.transforms.append(t);
    s.changes.pivots.append(PivotChange{objectName(k), k, {f, 1.0f, -f}});
    s.changes.visibility.append(VisibilityChange{objectName(k), k, k % 2 == 0});
    s.changes.lights.append(LightChange{objectName(k), k, k % 3 != 0, {0.5f, f, 0.125f}, 2.0f + f});
    s.changes.materials.append(MaterialChange{objectName(k), k, k % 17});
    s.changes.deleted.append(DeletedObject{objectName(perKind + k), perKind + k});
  }
}

// The state behind data/settings/document_seeds/full.prosket.
inline void makeFullState(DocumentSession& s) {
  changeEverySavedProperty(s);
  addSlotsAndTracks(s);
  addRecords(s, 3);
}

}  // namespace document_fixtures
