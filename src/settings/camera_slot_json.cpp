/*
 * Writes a camera slot as a JSON object and builds a new slot from such an object. Writing takes
 * the pose from the first keyframe and adds the keyframe array only when there is a motion to
 * keep. Reading collects lens values and keyframes in local copies, laying the entry's members
 * over the caller's starting settings, and hands both to the slot at the end. The reading order
 * matters: later members override earlier ones, and converting a field of view to a focal length
 * uses the lens values read so far.
 */
#include "settings/camera_slot_json.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <iterator>

#include "settings/lens_model.h"

namespace {

constexpr float kPi = 3.1415927f;

// StringRef keeps only the pointer, so the name must outlive the JSON value; the callers pass
// literals. AddMember moves the value out and leaves the source null.
void addValue(rapidjson::Value& object, const char* name, rapidjson::Value&& value, JsonAllocator& allocator) {
  object.AddMember(rapidjson::StringRef(name), value, allocator);
}

QColor whiteBalanceOf(const CameraLensSettings& c) {
  return QColor::fromRgbF(c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2], 1.0);
}

rapidjson::Value dofJson(const CameraLensSettings& c, JsonAllocator& a) {
  rapidjson::Value dof(rapidjson::kObjectType);
  jsonAddInt(dof, "enable", c.dof ? 1 : 0, a);
  jsonAddInt(dof, "aperture_override", c.apertureOverride ? 1 : 0, a);
  jsonAddFloat(dof, "aperture_size_mm", c.apertureSizeMM, a);
  jsonAddFloat(dof, "center_bias", c.centerBias, a);
  jsonAddInt(dof, "sides_on", c.polygonal ? 1 : 0, a);
  jsonAddInt(dof, "num_sides", c.bladeCount, a);
  jsonAddFloat(dof, "sides_rotation_deg", c.bladeRotation, a);
  jsonAddFloat(dof, "aniso", c.anisotropy, a);
  return dof;
}

// A slot without a thumbnail gets no member at all. Passing the allocator makes the JSON value
// copy the text, which is needed because the base64 array dies on return.
void addThumbnail(rapidjson::Value& entry, const CameraConfig& slot, JsonAllocator& a) {
  const QByteArray& png = slot.thumbnailPng();
  if (png.isEmpty()) return;
  const QByteArray text = png.toBase64();
  addValue(entry, "thumbnail", rapidjson::Value(text.constData(), rapidjson::SizeType(text.size()), a), a);
}

// The thumbnail a base64 PNG holds; null when it does not decode or is too large to try.
QImage thumbnailImage(const QByteArray& base64) {
  QByteArray png = QByteArray::fromBase64(base64);
  // The buffer reads from png without copying it, so png has to stay alive and unchanged until the
  // read is done.
  QBuffer buffer(&png);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  // The size comes from the PNG header before any pixels are decoded. A side of 4096 still passes
  // and 4097 is refused; data with no readable header gives an invalid size and a null image.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxThumbnailSide || size.height() > kMaxThumbnailSide) return {};
  return reader.read();
}

// Reads a 0/1 flag member into an int32 field.
void getFlag(const rapidjson::Value& object, const char* name, int32_t& field) {
  int32_t value;
  // Any non-zero number becomes 1. When the read fails, value is never looked at and the field
  // keeps what it had.
  if (jsonGetInt(object, name, value)) field = value != 0 ? 1 : 0;
}

// The focal length in millimetres that gives `degrees` for the slot's lens.
float focalForFov(float degrees, const CameraLensSettings& c, double metersScale, const LensModel& model) {
  // The result depends on what c holds at the moment of the call, so the caller has to fill in the
  // lens members first.
  PhysicalLensParams lens = lensParamsOf(c, metersScale);
  const float f = model.focalLengthForFov(degrees * kPi / 180.0f, lens);
  // Scene units to millimetres: with 0.01 metres per unit, a focal length of 3.5 units is 0.035 m,
  // or 35 mm.
  return float(double(f) * metersScale * 1000.0);
}

}  // namespace

rapidjson::Value cameraSlotJson(const CameraConfig& slot, JsonAllocator& a) {
  const CameraLensSettings& c = slot.camera();
  const CameraKeyframe first = slot.firstKeyframe();
  rapidjson::Value entry(rapidjson::kObjectType);
  // The field of view and the focal length are both written whatever this flag says.
  jsonAddInt(entry, "use_fov", c.useFov ? 1 : 0, a);
  jsonAddFloat(entry, "hfov_deg", c.fov, a);
  jsonAddTransform(entry, "transform", transformOf(first), a);
  jsonAddFloat(entry, "roll_angle", first.roll, a);
  jsonAddString(entry, "name", slot.objectName(), a);
  jsonAddFloat(entry, "film_gate", c.filmGateMM, a);
  jsonAddFloat(entry, "focal_length", c.focalLengthMM, a);
  jsonAddFloat(entry, "zoom_factor", c.zoom, a);
  jsonAddFloat(entry, "focus_dist", c.focusDistance, a);
  jsonAddFloat(entry, "f_number", c.fNumber, a);
  jsonAddFloat(entry, "ISO", c.iso, a);
  jsonAddFloat(entry, "shutter_speed", c.shutterSpeed, a);
  jsonAddInt(entry, "vert_tilt_correction", c.tiltCorrection ? 1 : 0, a);
  jsonAddFloat(entry, "vert_tilt", c.vertTilt, a);
  jsonAddFloat(entry, "hor_tilt", c.horTilt, a);
  jsonAddFloat(entry, "vert_shift", c.vertShift, a);
  jsonAddFloat(entry, "hor_shift", c.horShift, a);
  jsonAddInt(entry, "exposure_mode", c.exposureMode, a);
  jsonAddFloat(entry, "exposure_value", c.exposureValue, a);
  jsonAddColor(entry, "white_balance", whiteBalanceOf(c), a);
  addValue(entry, "dof", dofJson(c, a), a);
  addThumbnail(entry, slot, a);
  // A single keyframe is already covered by the transform and roll above.
  if (slot.keyframes().size() >= 2) {
    rapidjson::Value keyframes(rapidjson::kArrayType);
    keyframes.Reserve(rapidjson::SizeType(slot.keyframes().size()), a);
    for (const CameraKeyframe& k : slot.keyframes()) {
      rapidjson::Value object(rapidjson::kObjectType);
      jsonAddFloat(object, "time", k.time, a);
      jsonAddFloat(object, "focal_length", k.focalLength, a);
      jsonAddTransform(object, "tm", transformOf(k), a);
      // PushBack moves the object into the array and leaves it null, so each pass builds a new
      // one.
      keyframes.PushBack(object, a);
    }
    addValue(entry, "keyframes", std::move(keyframes), a);
  }
  return entry;
}

CameraConfig* cameraConfigFromJson(const rapidjson::Value& entry, const CameraLensSettings& start, QObject* parent,
                                   double metersScale, const LensModel& lens) {
  auto* slot = new CameraConfig(parent);
  CameraLensSettings c = start;
  QVector<CameraKeyframe> keyframes(1);
  // This reference points into the vector's storage and must not be used after the resize further
  // down, which may move the elements.
  CameraKeyframe& first = keyframes[0];
  // The starting focal length follows the mode of the starting settings, before the entry is
  // applied; it stays if the entry gives neither a field of view nor a focal length.
  first = makeCameraKeyframe(ZUtils::Transform{}, 0.0f,
                             c.useFov ? float(lens.cameraLensAt(c, metersScale)) : c.focalLengthMM, 0.0f);

  const rapidjson::Value* dof = jsonMember(entry, "dof");
  if (dof) {
    getFlag(*dof, "enable", c.dof);
    jsonGetFloat(*dof, "aperture_size_mm", c.apertureSizeMM);
    // A focus distance on the entry itself is read later and replaces this one.
    jsonGetFloat(*dof, "focus_dist", c.focusDistance);
    jsonGetFloat(*dof, "center_bias", c.centerBias);
    getFlag(*dof, "sides_on", c.polygonal);
    jsonGetInt(*dof, "num_sides", c.bladeCount);
    jsonGetFloat(*dof, "sides_rotation_deg", c.bladeRotation);
    jsonGetFloat(*dof, "aniso", c.anisotropy);
  }
  QByteArray name;
  jsonGetByteArray(entry, "name", name);
  slot->setObjectName(name.isEmpty() ? QStringLiteral("Camera") : QString::fromUtf8(name));

  getFlag(entry, "use_fov", c.useFov);
  // Read before the field of view, whose conversion works on c. The scene-unit copy is kept in
  // step: 36 mm at 0.01 metres per unit is 3.6 units.
  if (jsonGetFloat(entry, "film_gate", c.filmGateMM)) c.filmGate = float(c.filmGateMM * 0.001 / metersScale);
  if (jsonGetFloat(entry, "hfov_deg", c.fov)) first.focalLength = focalForFov(c.fov, c, metersScale, lens);
  // Comes after the field of view so that an explicit focal length wins when the entry has both,
  // as entries from cameraSlotJson do.
  if (jsonGetFloat(entry, "focal_length", c.focalLengthMM)) {
    c.focalLength = float(c.focalLengthMM * 0.001 / metersScale);
    first.focalLength = c.focalLengthMM;
  }
  jsonGetFloat(entry, "zoom_factor", c.zoom);
  jsonGetFloat(entry, "focus_dist", c.focusDistance);
  jsonGetFloat(entry, "f_number", c.fNumber);
  jsonGetFloat(entry, "ISO", c.iso);
  jsonGetFloat(entry, "shutter_speed", c.shutterSpeed);
  getFlag(entry, "vert_tilt_correction", c.tiltCorrection);
  jsonGetFloat(entry, "vert_tilt", c.vertTilt);
  jsonGetFloat(entry, "hor_tilt", c.horTilt);
  jsonGetFloat(entry, "vert_shift", c.vertShift);
  jsonGetFloat(entry, "hor_shift", c.horShift);
  jsonGetInt(entry, "exposure_mode", c.exposureMode);
  jsonGetFloat(entry, "exposure_value", c.exposureValue);
  QColor balance;
  if (jsonGetColor(entry, "white_balance", balance)) {
    c.whiteBalance[0] = float(balance.redF());
    c.whiteBalance[1] = float(balance.greenF());
    c.whiteBalance[2] = float(balance.blueF());
  }
  ZUtils::Transform pose;
  // The keyframe is rebuilt as a whole, so the roll, focal length and time gathered so far are
  // passed back in.
  if (jsonGetTransform(entry, "transform", pose)) first = makeCameraKeyframe(pose, first.roll, first.focalLength, first.time);
  jsonGetFloat(entry, "roll_angle", first.roll);

  QByteArray thumbnail;
  if (jsonGetByteArray(entry, "thumbnail", thumbnail) && !thumbnail.isEmpty()) {
    const QImage image = thumbnailImage(thumbnail);
    // A thumbnail that fails to decode is dropped and the rest of the slot still loads.
    if (!image.isNull()) slot->setThumbnail(QPixmap::fromImage(image));
  }

  const rapidjson::Value* recorded = jsonMember(entry, "keyframes");
  if (recorded && recorded->IsArray() && recorded->Size() >= 2) {
    // A default keyframe has identity axes and a 35 mm lens; both are cleared here so that the
    // later keyframes start from zeros.
    CameraKeyframe zero;
    std::fill(std::begin(zero.rotation), std::end(zero.rotation), 0.0f);
    zero.focalLength = 0;
    keyframes.resize(int(recorded->Size()));
    // Starts at 1 because keyframe 0 keeps the pose, roll and focal length read above as its
    // fallback values.
    for (int k = 1; k < keyframes.size(); ++k) keyframes[k] = zero;
    for (int k = 0; k < keyframes.size(); ++k) {
      const rapidjson::Value& element = (*recorded)[rapidjson::SizeType(k)];
      CameraKeyframe& key = keyframes[k];
      jsonGetFloat(element, "time", key.time);
      float hfov;
      // The field of view is consulted only when the element has no focal length, and by now c
      // holds all of the entry's lens values.
      if (!jsonGetFloat(element, "focal_length", key.focalLength) && jsonGetFloat(element, "hfov", hfov))
        key.focalLength = focalForFov(hfov, c, metersScale, lens);
      ZUtils::Transform tm;
      if (jsonGetTransform(element, "tm", tm)) key = makeCameraKeyframe(tm, key.roll, key.focalLength, key.time);
    }
  }
  slot->setCamera(c);
  slot->setKeyframes(keyframes);
  return slot;
}
