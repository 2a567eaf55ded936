// A camera slot as a document's "cameras" entry, both ways.
#pragma once

#include "settings/camera_config.h"
#include "settings/json_values.h"

class LensModel;

// Thumbnails larger than this on either side are not decoded: a PNG header alone can
// make the image reader allocate gigabytes.
inline constexpr int kMaxThumbnailSide = 4096;

// The entry of a slot: lens values, the first keyframe as the pose, name, "dof",
// thumbnail (base64 of a PNG) and, for two or more keyframes, every keyframe.
rapidjson::Value cameraSlotJson(const CameraConfig& slot, JsonAllocator& allocator);

// A new slot, a Qt child of `parent`, from an entry: the lens values of `start` with the
// entry's over them, one keyframe (or the entry's keyframes), the name ("Camera" when
// none) and the thumbnail. Focal lengths given as a field of view go through `lens` at
// `metersScale` (metres per scene unit).
CameraConfig* cameraConfigFromJson(const rapidjson::Value& entry, const CameraLensSettings& start, QObject* parent,
                                   double metersScale, const LensModel& lens);
