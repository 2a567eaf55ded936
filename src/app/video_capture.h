// Viewport video capture, the recording half of the presentation object: two shared
// encode copies on device 0 (copy i belongs to back buffer i), the hardware encoder on
// them, the file muxer, the microphone and the encoding thread. The presentation object
// owns one, forwards its start, stop and resize to it, and after the core has written
// a frame into encodeCopy(i) (and the GPU has finished) calls submitFrame(i, n).
// Everything but the encoding and audio threads runs on the GUI thread.
#pragma once

#include <swd/d3d12.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/audio_backend.h"
#include "app/nvenc_timings.h"
#include "app/video_recorder.h"

class AudioCapture;
class TesmorAVMuxFile;
class TesmorNVENC;
class TesmorNVENCException;

class VideoCapture : public VideoRecorder {
 public:
  using AudioBackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

  // `device` is device 0 of the renderer (kept referenced). Tests inject the audio
  // backend and shorter encoder waits.
  explicit VideoCapture(ID3D12Device* device, AudioBackendFactory audioBackends = makeAudioBackend,
                        const NvencTimings& timings = {});
  ~VideoCapture() override;
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // Records into `fileName` (UTF-8) at width x height, or at the viewport's size when
  // either is 0; preset 0 to 2; frameRate in thousandths of a frame per second; the
  // microphone when captureAudio and a device opens. False with errorText() saying why
  // (unless empty).
  bool startEncoding(const std::string& fileName, int width, int height, int preset, int frameRate,
                     bool captureAudio) override;
  // Stops the microphone, flushes the encoder, joins the thread, closes the file and
  // releases the copies. The flush's result: false when nothing was capturing.
  bool stopEncoding() override;

  // Whether an encoder with a running session exists (frames are then submitted).
  bool isEncoding() const override;
  bool holdsFile() const override { return muxer_ != nullptr; }
  // Where the core writes the frame of back buffer `index`; null while not capturing.
  ID3D12Resource* encodeCopy(int index) const;
  // Whether encode copies exist (also after a start that failed past making them).
  bool holdsEncodeCopies() const { return copies_[0] || copies_[1]; }
  // Submits copy `index` frameCount times (0 maps only). An encoder failure is reported
  // (errorText) and ends the capture's encoder.
  void submitFrame(int index, int frameCount);

  // Stops a capture, clears the error text, deletes the encoder and lets the device go:
  // every later start fails.
  void release();

  // The viewport's (back buffers') size. A change while capturing at the viewport's
  // size stops the capture: true then.
  bool resize(uint32_t width, uint32_t height);

  bool fixedResolution() const { return fixedResolution_; }
  uint32_t encodeWidth() const { return encodeWidth_; }
  uint32_t encodeHeight() const { return encodeHeight_; }
  bool capturingAudio() const { return audio_ != nullptr; }
  const std::string& errorText() const override { return errorText_; }

  // Records the failure and drops the encoder: flushes it, joins the encoding thread
  // (which may be inside a collection) and only then deletes it.
  void reportEncoderError(const TesmorNVENCException& error);

 private:
  bool createCopies(HANDLE handles[2]);
  void releaseCopies();
  bool openMuxer(const std::string& fileName, int frameRate, bool audio);
  void joinEncodingThread();

  ID3D12Device* device_;
  AudioBackendFactory audioBackends_;
  NvencTimings timings_;
  std::unique_ptr<TesmorNVENC> encoder_;
  ID3D12Resource* copies_[2] = {};
  std::unique_ptr<TesmorAVMuxFile> muxer_;
  std::unique_ptr<AudioCapture> audio_;
  std::thread encodingThread_;
  std::string errorText_;
  bool fixedResolution_ = false;
  uint32_t viewportWidth_ = 0;
  uint32_t viewportHeight_ = 0;
  uint32_t encodeWidth_ = 0;
  uint32_t encodeHeight_ = 0;
};
