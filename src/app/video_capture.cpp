/*
 * Records frames into a file through a hardware encoder. A start builds the chain in order:
 * copies, encoder session, muxer, optional audio, and last the thread, which gets raw pointers to
 * the encoder and the muxer. Submitted frames go to the encoder, and a stop ends the audio and the
 * thread before it closes the muxer. An encoder exception drops the encoder at once but leaves the
 * file open until the next stop or start.
 */
#include "app/video_capture.h"

#include <directx/d3dx12.h>

#include <cstdio>
#include <exception>

#include "app/audio_capture.h"
#include "app/encoding_thread.h"
#include "app/tesmor_av_mux_file.h"
#include "app/tesmor_nvenc.h"
#include "foundation/log.h"
#include "renderer/gpu/d3d_error.h"

namespace {
// Room in openMuxer's stack buffer for the stream's parameter sets; the muxer is given the size
// actually written.
constexpr uint32_t kSequenceParametersSize = 4096;
}

VideoCapture::VideoCapture(ID3D12Device* device, AudioBackendFactory audioBackends,
                           const NvencTimings& timings)
    : device_(device), audioBackends_(std::move(audioBackends)), timings_(timings) {
  if (device_) device_->AddRef();
}

VideoCapture::~VideoCapture() { release(); }

// May run twice, since the destructor calls it again: the null device_ keeps the reference from
// being released a second time.
void VideoCapture::release() {
  stopEncoding();
  encoder_.reset();
  errorText_.clear();
  if (device_) device_->Release();
  device_ = nullptr;
}

// An encoder object alone is not enough, because it is kept after a stop for the next start; it
// also needs an open session and output buffers.
bool VideoCapture::isEncoding() const {
  return encoder_ && encoder_->encoderSession() && !encoder_->outputBitstreams().empty();
}

ID3D12Resource* VideoCapture::encodeCopy(int index) const {
  return isEncoding() && (index == 0 || index == 1) ? copies_[index] : nullptr;
}

bool VideoCapture::startEncoding(const std::string& fileName, int width, int height, int preset,
                                 int frameRate, bool captureAudio) {
  // A second start ends the first capture: its thread and file would otherwise be lost.
  if (isEncoding() || holdsFile()) stopEncoding();
  errorText_.clear();
  if (!device_) return false;
  // An encoder left from an earlier capture is used again; only an encoder error or release()
  // deletes it.
  if (!encoder_) {
    try {
      encoder_ = std::make_unique<TesmorNVENC>(timings_);
    } catch (const TesmorNVENCException& e) {
      reportEncoderError(e);
      return false;
    }
  }
  if (!encoder_->functionList().nvEncOpenEncodeSessionEx) {
    errorText_ = "Failed to initailize";
    logMessage("Error: NVENC failed to initialize");
    return false;
  }
  logMessage("NVENC initialized successfully");

  // A zero in either dimension selects the viewport for both. The choice is remembered because
  // resize() stops only captures that follow the viewport.
  fixedResolution_ = width != 0 && height != 0;
  // H.264's 4:2:0 pictures have even sides: an odd viewport loses its last column or row.
  encodeWidth_ = (fixedResolution_ ? uint32_t(width) : viewportWidth_) & ~1u;
  encodeHeight_ = (fixedResolution_ ? uint32_t(height) : viewportHeight_) & ~1u;

  HANDLE handles[2] = {};
  if (!createCopies(handles)) return false;
  try {
    // The session gets the adapter's LUID and the shared handles rather than device_ itself. A
    // plain false leaves errorText_ empty.
    if (!encoder_->createSession(device_->GetAdapterLuid(), handles, preset, frameRate)) return false;
  } catch (const TesmorNVENCException& e) {
    reportEncoderError(e);
    return false;
  }

  // Audio only with an encoder for it: a stream declared Opus holds nothing else.
  std::unique_ptr<AudioBackend> backend;
  std::unique_ptr<OpusBlockEncoder> opus;
  if (captureAudio) {
    backend = audioBackends_ ? audioBackends_() : nullptr;
    if (backend && backend->probe()) opus = OpusBlockEncoder::create();
  }
  // Taken before opus is moved into the AudioCapture, and needed by the muxer, which must know its
  // streams when it is opened.
  const bool audio = opus != nullptr;

  if (!openMuxer(fileName, frameRate, audio)) return false;

  if (audio) {
    logMessage("Starting audio capture");
    audio_ = std::make_unique<AudioCapture>(std::move(backend), audioCaptureCallback, muxer_.get(),
                                            std::move(opus));
    if (!audio_->start()) audio_.reset();  // video goes on; the audio stream stays empty
  }

  // Started last, as it works on the encoder and muxer through raw pointers: both must stay alive
  // until joinEncodingThread() returns.
  encodingThread_ = std::thread(encodingThreadMain, encoder_.get(), muxer_.get(),
                                TesmorNVENC::kOutputBufferCount);
  return true;
}

bool VideoCapture::openMuxer(const std::string& fileName, int frameRate, bool audio) {
  muxer_.reset();
  // This array and opusHead live on the stack, so the pointers to them in params are valid only
  // until this method returns.
  uint8_t sequence[kSequenceParametersSize];
  const uint32_t sequenceSize = encoder_->sequenceParameters(sequence, kSequenceParametersSize);
  uint8_t opusHead[kOpusHeadSize];
  buildOpusHead(opusHead);

  AVMuxParams params;
  params.width = int32_t(encodeWidth_);
  params.height = int32_t(encodeHeight_);
  params.audio = audio;
  params.frameRate = frameRate;
  // frameRate counts thousandths, so 59940 over 1000 means 59.94 frames per second.
  params.frameRateScale = 1000;
  params.audioSampleRate = AudioBackend::kSampleRate;
  params.videoExtradata = sequence;
  params.videoExtradataSize = int32_t(sequenceSize);
  params.audioExtradata = opusHead;
  params.audioExtradataSize = kOpusHeadSize;
  try {
    muxer_ = std::make_unique<TesmorAVMuxFile>(fileName, params);
  } catch (const std::exception& e) {
    // Stopping comes before setting the text, because a failing flush inside it would write its
    // own message to errorText_.
    stopEncoding();
    errorText_ = e.what();
    return false;
  } catch (...) {
    stopEncoding();
    errorText_ = "Unknown exception";
    return false;
  }
  return true;
}

bool VideoCapture::createCopies(HANDLE handles[2]) {
  // A start that failed after making its copies leaves them behind; they go here, before their
  // pointers are overwritten.
  releaseCopies();
  for (int i = 0; i < 2; ++i) {
    CD3DX12_HEAP_PROPERTIES heapProps(D3D12_HEAP_TYPE_DEFAULT);
    CD3DX12_RESOURCE_DESC resDesc = CD3DX12_RESOURCE_DESC::Tex2D(
        DXGI_FORMAT_R8G8B8A8_UNORM, encodeWidth_, encodeHeight_, 1, 1, 1, 0,
        D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS);
    if (!zedx::checkD3D(device_->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_SHARED, &resDesc,
                                                         D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                         IID_PPV_ARGS(&copies_[i])),
                        "devices[0]->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_SHARED, "
                        "&resDesc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&encBuffers[i]))")) {
      // Releases both copies, so a failure on the second does not leave the first one behind.
      releaseCopies();
      return false;
    }
    wchar_t name[32];
    std::swprintf(name, 32, L"Encoding Copy [%d]", i);
    copies_[i]->SetName(name);
    // No name on the handle: no other process can open the copy by it.
    if (!zedx::checkD3D(device_->CreateSharedHandle(copies_[i], nullptr, GENERIC_ALL, nullptr, &handles[i]),
                        "devices[0]->CreateSharedHandle(encBuffers[i], nullptr, GENERIC_ALL, wname, "
                        "&encHandles[i])")) {
      releaseCopies();
      return false;
    }
  }
  return true;
}

void VideoCapture::releaseCopies() {
  for (ID3D12Resource*& copy : copies_) {
    if (copy) copy->Release();
    copy = nullptr;
  }
}

void VideoCapture::submitFrame(int index, int frameCount) {
  if (!isEncoding()) return;
  uint32_t slot = 0;
  try {
    encoder_->encodeFrame(index, &slot, frameCount);
  } catch (const TesmorNVENCException& e) {
    // Afterwards isEncoding() is false, so later frames return at the top, while the muxer waits
    // for stopEncoding().
    reportEncoderError(e);
  }
}

// The order matters. Audio stops first because its callback writes to the muxer, the flush lets
// the encoding thread finish, and only after the join may the muxer be closed. Each step checks
// for its own part, so this also cleans up after a partial start or a dropped encoder.
bool VideoCapture::stopEncoding() {
  if (audio_) {
    audio_->stop();
    audio_.reset();
  }
  bool flushed = false;
  if (isEncoding()) {
    try {
      flushed = encoder_->flush();
    } catch (const TesmorNVENCException& e) {
      reportEncoderError(e);
      flushed = false;
    }
  }
  joinEncodingThread();
  if (muxer_) {
    muxer_->close();
    muxer_.reset();
  }
  releaseCopies();
  return flushed;
}

void VideoCapture::joinEncodingThread() {
  // Joining a thread that never started or was already joined would throw, hence the check.
  if (encodingThread_.joinable()) encodingThread_.join();
}

bool VideoCapture::resize(uint32_t width, uint32_t height) {
  const bool changed = width != viewportWidth_ || height != viewportHeight_;
  // Stored even when nothing is being captured, since the next start may take its size from here.
  viewportWidth_ = width;
  viewportHeight_ = height;
  if (!changed || !isEncoding() || fixedResolution_) return false;
  logMessage("Stopping video capture due to viewport resolution change");
  stopEncoding();
  return true;
}

void VideoCapture::reportEncoderError(const TesmorNVENCException& error) {
  // The message is copied before anything else, so it survives the flush below, whose own
  // exception is ignored.
  errorText_ = error.what();
  logMessage("NVENC exception: %s (c=%d, l=%d)", errorText_.empty() ? "<empty>" : errorText_.c_str(),
             error.code(), error.line());
  if (!encoder_) return;
  // The thread may be inside collectOutput: the flush ends it, the join waits for it,
  // then the encoder can go.
  try {
    encoder_->flush();
  } catch (const TesmorNVENCException&) {
  }
  joinEncodingThread();
  encoder_.reset();
}
