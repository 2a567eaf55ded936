// The hardware video encoder: loads the encoder library, opens H.264 sessions on a
// Direct3D 11 device of the rendering adapter over two textures shared with the
// renderer, submits pictures into a ring of output slots and hands the finished ones to
// a packet sink. The render loop calls encodeFrame, one encoding thread collectOutput
// for slots 0, 1, 2, 3, 0, ... (encodingThreadMain), the render loop flush at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nvenc/d3d11.h>
#include <nvenc/nv_encode_api.h>

#include "app/mapped_input_ref.h"
#include "app/nvenc_timings.h"
#include "app/tesmor_nvenc_exception.h"
#include "app/video_packet_sink.h"

class TesmorNVENC {
 public:
  static constexpr uint32_t kOutputBufferCount = 4;
  static constexpr uint32_t kInputCount = 2;

  // Loads the encoder library (PROSKET_NVENC_LIBRARY, else "libnvEncodeAPI64.so" beside
  // the executable) and fills the function table. A missing library or entry point
  // leaves the table empty; an older API or a failing call throws TesmorNVENCException.
  explicit TesmorNVENC(const NvencTimings& timings = {});
  ~TesmorNVENC();
  TesmorNVENC(const TesmorNVENC&) = delete;
  TesmorNVENC& operator=(const TesmorNVENC&) = delete;

  // Opens a session over the two shared textures (their handles are closed once
  // opened). qualityPreset 0, 1, 2 sets the bit rate by the size, other values keep the
  // preset's; frameRate is in thousandths of a frame per second. False without handles,
  // without the adapter or device, or for textures of two sizes.
  bool createSession(LUID adapterLuid, const HANDLE sharedTextures[kInputCount], int qualityPreset,
                     int frameRate);
  // Encodes the current content of input texture 0 or 1 repeatCount times into
  // consecutive slots (the last one used in *outputSlot); 0 maps and unmaps only. False
  // without a session; throws status 20 once the encoder has failed or when no slot
  // frees within the wait limit.
  bool encodeFrame(int inputIndex, uint32_t* outputSlot, int repeatCount);
  // Waits for the picture of `slot` and writes it to the sink. False when stopped, when
  // nothing was submitted into the slot, or after a time-out with pictures pending
  // (which marks the encoder failed).
  bool collectOutput(uint32_t slot, VideoPacketSink* sink);
  // Ends the stream, waits for the pending pictures and destroys the session.
  bool flush();

  // The H.264 sequence and picture parameter sets of the session into `buffer`; their
  // size, or 0 without a session or when they do not fit.
  uint32_t sequenceParameters(uint8_t* buffer, uint32_t size);

  // What the presentation object reads: the table (its open-session entry is null when
  // the library was not found), the session, and the output buffers (non-empty exactly
  // while a session runs).
  const NV_ENCODE_API_FUNCTION_LIST& functionList() const { return api_; }
  void* encoderSession() const { return encoder_; }
  const std::vector<NV_ENC_OUTPUT_PTR>& outputBitstreams() const { return outputBuffers_; }

  uint32_t frameWidth() const { return width_; }
  uint32_t frameHeight() const { return height_; }
  int64_t frameDuration() const { return frameDuration_; }
  bool failed() const { return errorFlag_.load(); }

 private:
  void check(NVENCSTATUS status, int line) const;
  void releaseTextures();

  NvencTimings timings_;
  void* library_ = nullptr;
  NV_ENCODE_API_FUNCTION_LIST api_{};
  ID3D11Device1* device_ = nullptr;
  void* encoder_ = nullptr;

  ID3D11Texture2D* inputTextures_[kInputCount] = {};
  NV_ENC_REGISTERED_PTR registered_[kInputCount] = {};
  NV_ENC_BUFFER_FORMAT inputFormat_ = NV_ENC_BUFFER_FORMAT_UNDEFINED;
  std::vector<MappedInputRef> slotInputs_;
  std::vector<NV_ENC_OUTPUT_PTR> outputBuffers_;
  std::vector<HANDLE> completionEvents_;
  HANDLE stopEvent_ = nullptr;

  uint32_t width_ = 0, height_ = 0;
  int64_t frameDuration_ = 0;
  std::atomic<uint32_t> submitted_{0};
  std::atomic<uint32_t> collected_{0};
  std::atomic<bool> errorFlag_{false};
  std::mutex collectMutex_;
};
