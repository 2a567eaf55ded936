// What the capture control starts and stops: the presentation object's video capture
// (VideoCapture), or a recording stand-in in tests.
#pragma once

#include <string>

class VideoRecorder {
 public:
  virtual ~VideoRecorder() = default;
  // width and height 0: the viewport's size; frameRate in thousandths of a frame per
  // second. False with errorText() saying why (unless empty).
  virtual bool startEncoding(const std::string& fileName, int width, int height, int preset, int frameRate,
                             bool captureAudio) = 0;
  virtual bool stopEncoding() = 0;
  // A capture runs: frames are submitted.
  virtual bool isEncoding() const = 0;
  // A file is still open (also after an encoder failure ended the capture).
  virtual bool holdsFile() const = 0;
  virtual const std::string& errorText() const = 0;
};
