// The video file a sequence writes beside its images.
#pragma once

#include <QString>

// The image name with a trailing ".png" (any case) replaced, else with the extension
// appended: ".mp4" when outputTypes has the MP4 bit (2), else ".mkv". Empty for an empty
// image name (its dialog was cancelled).
QString derivedVideoName(const QString& imageName, int outputTypes);
