// The names of the images the application writes: the numbered files of an image
// sequence and the time-stamped image saved beside the scene.
#pragma once

#include <QDateTime>
#include <QString>

#include <string>

// The printf pattern of a sequence's frame files: the chosen name without a ".png"
// suffix (any case), every '%' doubled so that the name stays text, then "_%05d.png".
QString sequencePattern(const QString& imageName);
// One frame's file name from that pattern (at most 255 bytes, as the pattern allows).
std::string sequenceFrameName(const std::string& pattern, int frame);
// The scene file without a ".zescene", ".zedx" or ".prosket" suffix (any case), then the
// local time as "_yy-MM-dd_HH-mm-ss-zzz" and ".png".
QString imageNameBesideScene(const QString& sceneFile, const QDateTime& when);
