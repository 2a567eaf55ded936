/*
 * Implements an NVENC-style encode session on top of libx264. The caller's thread registers and
 * maps a texture, and encodePicture converts its pixels to a YUV frame and queues a job; one
 * worker thread encodes the jobs in order, fills the bitstream buffers and signals their events,
 * after which lockBitstream hands out the bytes. queueMutex_ guards jobs, buffers, events and
 * spare frames, resourceMutex_ guards registrations, mappings and converters, and errorMutex_
 * guards the last error text. initialize must succeed before any picture is sent, since it opens
 * the codec and starts the worker.
 */
#include "encode_session.h"

#include <swd/swd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "stand_in_report.h"

namespace nvenc_stand_in {
namespace {

// What the P5 preset starts from before the caller changes it.
constexpr uint32_t kPresetGopLength = 250;
// Both rates are in bits per second, so the preset averages 10 Mbit/s with peaks of 20 Mbit/s.
constexpr uint32_t kPresetAverageBitRate = 10000000;
constexpr uint32_t kPresetMaxBitRate = 20000000;
// P5 is a middle preset between speed and quality; libx264's nearest for real time.
constexpr const char* kX264Preset = "veryfast";

// The sRGB variants pass because their bytes are laid out as in the plain formats. Channel order
// for the conversion comes from the registered buffer format, not from here.
bool isPackedRgba8(uint32_t dxgiFormat) {
  switch (dxgiFormat) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return true;
    default:
      return false;
  }
}

// The byte order a buffer format names (see the header): ABGR is R, G, B, A in memory.
AVPixelFormat sourcePixelFormat(NV_ENC_BUFFER_FORMAT format) {
  switch (format) {
    case NV_ENC_BUFFER_FORMAT_ABGR:
      return AV_PIX_FMT_RGBA;
    case NV_ENC_BUFFER_FORMAT_ARGB:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_NONE;
  }
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

// Holds a device reference for the whole session and starts a fresh report. Only the session count
// survives the reset: after two earlier sessions, the third begins with sessionsOpened at 3 and
// the other fields at their defaults.
EncodeSession::EncodeSession(ID3D11Device* device) : device_(device) {
  device_->AddRef();
  updateReport([](NvencStandInReport& r) {
    uint32_t opened = r.sessionsOpened + 1;
    r = {};
    r.sessionsOpened = opened;
  });
}

// The flag is set under the mutex so that a thread between testing it and going to sleep cannot
// miss the wake-up. It reaches both the worker and callers blocked in lockBitstream. It does not
// join the worker; the destructor does.
void EncodeSession::stop() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
}

EncodeSession::~EncodeSession() {
  stop();
  // The worker uses the codec, the queue and the buffers, so it must have ended before any of them
  // is freed. A session that was never initialised has no thread to join.
  if (thread_.joinable()) thread_.join();
  // Jobs the worker never took still own their frames. An end-of-stream job has a null frame,
  // which av_frame_free accepts.
  for (Job& job : jobs_) av_frame_free(&job.frame);
  for (AVFrame*& frame : freeFrames_) av_frame_free(&frame);
  // Only the texture is released; the rows pointer gave up its own reference at registration.
  for (auto& [key, resource] : registered_) resource->texture->Release();
  for (auto& [format, converter] : converters_) sws_freeContext(converter);
  avcodec_free_context(&codec_);
  device_->Release();
}

// Stores the message and returns the status unchanged, so a caller can report and leave in one
// statement. Text beyond 511 characters is cut. Many callers already hold queueMutex_ or
// resourceMutex_, so this must take neither; it runs on the worker thread too.
NVENCSTATUS EncodeSession::fail(NVENCSTATUS status, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard lock(errorMutex_);
  lastError_ = text;
  return status;
}

// Returns a copy made under the lock, because another thread may replace the text at any moment.
std::string EncodeSession::lastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

// Writes only the fields set below and leaves the rest of the caller's structure as it was. The
// caller must have filled in both version fields beforehand.
NVENCSTATUS EncodeSession::presetConfig(GUID encodeGuid, GUID presetGuid, NV_ENC_TUNING_INFO,
                                        NV_ENC_PRESET_CONFIG* out) {
  if (!out) return fail(NV_ENC_ERR_INVALID_PTR, "no preset configuration to fill");
  if (out->version != NV_ENC_PRESET_CONFIG_VER || out->presetCfg.version != NV_ENC_CONFIG_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "preset configuration of another version");
  if (!(encodeGuid == NV_ENC_CODEC_H264_GUID))
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only H.264 is offered");
  if (!(presetGuid == NV_ENC_PRESET_P5_GUID))
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only preset P5 is offered");
  NV_ENC_CONFIG& config = out->presetCfg;
  config.gopLength = kPresetGopLength;
  config.frameIntervalP = 1;
  config.rcParams.version = NV_ENC_RC_PARAMS_VER;
  config.rcParams.rateControlMode = NV_ENC_PARAMS_RC_VBR;
  config.rcParams.averageBitRate = kPresetAverageBitRate;
  config.rcParams.maxBitRate = kPresetMaxBitRate;
  // Zero leaves the size open; initialize then replaces it with one second at the maximum rate.
  config.rcParams.vbvBufferSize = 0;
  return NV_ENC_SUCCESS;
}

// Checks every parameter before creating anything, then opens the codec and starts the worker.
// codec_ is set only once the codec is open, so a refused call can be repeated with other values,
// and a non-null codec_ tells the other methods that the session is ready.
NVENCSTATUS EncodeSession::initialize(const NV_ENC_INITIALIZE_PARAMS* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no initialisation parameters");
  if (codec_) return fail(NV_ENC_ERR_INVALID_CALL, "the encoder is initialised already");
  if (p->version != NV_ENC_INITIALIZE_PARAMS_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "initialisation parameters of another version");
  if (!(p->encodeGUID == NV_ENC_CODEC_H264_GUID))
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only H.264 is offered");
  if (!(p->presetGUID == NV_ENC_PRESET_P5_GUID))
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only preset P5 is offered");
  if (!p->enableEncodeAsync) return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only asynchronous mode is offered");
  if (p->encodeWidth == 0 || p->encodeHeight == 0 || p->frameRateNum == 0 || p->frameRateDen == 0)
    return fail(NV_ENC_ERR_INVALID_PARAM, "encode size and frame rate must not be 0");
  NV_ENC_CONFIG config{};
  NV_ENC_PRESET_CONFIG preset{NV_ENC_PRESET_CONFIG_VER, {NV_ENC_CONFIG_VER, 0, 0, {}}};
  // The status can be ignored: both GUIDs were checked above and both versions are set in the
  // initialiser.
  presetConfig(p->encodeGUID, p->presetGUID, p->tuningInfo, &preset);
  config = p->encodeConfig ? *p->encodeConfig : preset.presetCfg;
  if (config.version != NV_ENC_CONFIG_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "configuration of another version");
  if (config.frameIntervalP != 1) return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "B-frames are not offered");
  NV_ENC_RC_PARAMS rc = config.rcParams;
  if (rc.rateControlMode != NV_ENC_PARAMS_RC_VBR && rc.rateControlMode != NV_ENC_PARAMS_RC_CBR)
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "rate control %u is not offered", unsigned(rc.rateControlMode));
  if (rc.averageBitRate == 0) return fail(NV_ENC_ERR_INVALID_PARAM, "the average bit rate must not be 0");
  // Constant rate pins the maximum to the average: 10,000,000 with a maximum of 20,000,000 becomes
  // 10,000,000 for both. In variable mode, a maximum below the average, such as an unset 0, is
  // raised to the average.
  if (rc.rateControlMode == NV_ENC_PARAMS_RC_CBR || rc.maxBitRate < rc.averageBitRate)
    rc.maxBitRate = rc.averageBitRate;
  // Rates are per second and the buffer is in bits, so this is one second of data at the maximum
  // rate; 20,000,000 bit/s gives 20,000,000 bits.
  if (rc.vbvBufferSize == 0) rc.vbvBufferSize = rc.maxBitRate;

  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) return fail(NV_ENC_ERR_GENERIC, "libavcodec has no libx264 encoder");
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  if (!c) return fail(NV_ENC_ERR_OUT_OF_MEMORY, "no codec context");
  c->width = int(p->encodeWidth);
  c->height = int(p->encodeHeight);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->framerate = AVRational{int(p->frameRateNum), int(p->frameRateDen)};
  // The tick is the inverse of the frame rate: 30000/1001 frames a second gives a tick of
  // 1001/30000 of a second.
  c->time_base = AVRational{int(p->frameRateDen), int(p->frameRateNum)};
  c->gop_size = int(config.gopLength);
  // Without B-frames packets leave in the order the pictures went in, and encode() relies on that
  // to match them to buffers.
  c->max_b_frames = 0;
  c->bit_rate = rc.averageBitRate;
  c->rc_max_rate = rc.maxBitRate;
  c->rc_buffer_size = int(rc.vbvBufferSize);
  // Makes libx264 put the sequence parameters into extradata instead of the packets. They are
  // copied to headers_ below, returned by sequenceParams and put before key pictures by finish().
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The conversion below uses the BT.601 matrix on the limited range; say so in the stream.
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(c->priv_data, "preset", kX264Preset, 0);
  // One packet per picture and none held back, as the hardware's asynchronous mode gives.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  int error = avcodec_open2(c, encoder, nullptr);
  if (error < 0) {
    avcodec_free_context(&c);
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "libx264 refused %ux%u: %s", unsigned(p->encodeWidth),
                unsigned(p->encodeHeight), avError(error).c_str());
  }
  codec_ = c;
  // headers_, width_ and height_ are written before the thread starts and not changed by any later
  // call, so they are read without a lock.
  headers_.assign(c->extradata, c->extradata + c->extradata_size);
  width_ = p->encodeWidth;
  height_ = p->encodeHeight;
  updateReport([&](NvencStandInReport& r) {
    r.encodeWidth = p->encodeWidth;
    r.encodeHeight = p->encodeHeight;
    r.frameRateNum = p->frameRateNum;
    r.frameRateDen = p->frameRateDen;
    r.rateControlMode = rc.rateControlMode;
    r.averageBitRate = rc.averageBitRate;
    r.maxBitRate = rc.maxBitRate;
    r.vbvBufferSize = rc.vbvBufferSize;
    r.gopLength = config.gopLength;
    r.frameIntervalP = config.frameIntervalP;
    r.enableEncodeAsync = p->enableEncodeAsync;
    r.tuningInfo = p->tuningInfo;
  });
  // Started last, because the worker reads members set above as soon as it has a job.
  thread_ = std::thread([this] { encodingThreadMain(); });
  return NV_ENC_SUCCESS;
}

// Copies the headers saved by initialize. The size is checked before anything is written, and
// outSPSPPSPayloadSize, which may be null, is filled only on success.
NVENCSTATUS EncodeSession::sequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) {
  if (!payload || !payload->spsppsBuffer)
    return fail(NV_ENC_ERR_INVALID_PTR, "no buffer for the sequence parameters");
  if (payload->version != NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "sequence parameter request of another version");
  if (!codec_) return fail(NV_ENC_ERR_ENCODER_NOT_INITIALIZED, "the encoder is not initialised");
  if (payload->inBufferSize < headers_.size())
    return fail(NV_ENC_ERR_NOT_ENOUGH_BUFFER, "the sequence parameters take %zu bytes", headers_.size());
  std::memcpy(payload->spsppsBuffer, headers_.data(), headers_.size());
  if (payload->outSPSPPSPayloadSize) *payload->outSPSPPSPayloadSize = uint32_t(headers_.size());
  return NV_ENC_SUCCESS;
}

// Takes a texture reference that lasts until unregisterResource or the end of the session. Once
// the first QueryInterface has succeeded, each failing path has to release it by hand.
NVENCSTATUS EncodeSession::registerResource(NV_ENC_REGISTER_RESOURCE* p) {
  if (!p || !p->resourceToRegister) return fail(NV_ENC_ERR_INVALID_PTR, "no resource to register");
  if (p->version != NV_ENC_REGISTER_RESOURCE_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "registration of another version");
  if (p->resourceType != NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX)
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only Direct3D textures are taken");
  if (sourcePixelFormat(p->bufferFormat) == AV_PIX_FMT_NONE)
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "buffer format 0x%x is not offered", unsigned(p->bufferFormat));
  auto resource = std::make_unique<Registered>();
  IUnknown* unknown = static_cast<IUnknown*>(p->resourceToRegister);
  if (FAILED(unknown->QueryInterface(IID_PPV_ARGS(&resource->texture))))
    return fail(NV_ENC_ERR_INVALID_PARAM, "the resource is not a Direct3D 11 texture");
  if (FAILED(resource->texture->QueryInterface(IID_PPV_ARGS(&resource->rows)))) {
    resource->texture->Release();
    return fail(NV_ENC_ERR_INVALID_PARAM, "the texture is not one of the software device's");
  }
  resource->rows->Release();  // the texture's own reference keeps it
  D3D11_TEXTURE2D_DESC desc;
  resource->texture->GetDesc(&desc);
  // The registered area may be smaller than the texture but not larger: 1920x1080 fits a 1920x1088
  // texture, while 1920x1090 is refused.
  if (!isPackedRgba8(desc.Format) || p->width == 0 || p->height == 0 || p->width > desc.Width ||
      p->height > desc.Height) {
    resource->texture->Release();
    return fail(NV_ENC_ERR_INVALID_PARAM, "a %ux%u texture of format %u cannot be registered as %ux%u",
                desc.Width, desc.Height, unsigned(desc.Format), unsigned(p->width), unsigned(p->height));
  }
  resource->format = p->bufferFormat;
  resource->width = p->width;
  resource->height = p->height;
  std::lock_guard lock(resourceMutex_);
  // The object's address is the handle given to the caller. It stays valid while the map owns the
  // object, and has to be read before the pointer is moved.
  Registered* key = resource.get();
  size_t index = registered_.size();
  registered_.emplace(key, std::move(resource));
  p->registeredResource = key;
  // The index is the number of registrations alive beforehand, so the report covers two slots. If
  // one of two is removed, the next registration writes slot 1 again.
  if (index < 2) updateReport([&](NvencStandInReport& r) { r.registeredFormats[index] = p->bufferFormat; });
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::unregisterResource(NV_ENC_REGISTERED_PTR handle) {
  std::lock_guard lock(resourceMutex_);
  auto it = registered_.find(static_cast<Registered*>(handle));
  if (it == registered_.end()) return fail(NV_ENC_ERR_INVALID_PARAM, "the resource is not registered");
  // Mappings point straight at the registered object, so erasing it while one exists would leave
  // them dangling.
  if (it->second->mappings != 0) return fail(NV_ENC_ERR_INVALID_CALL, "the resource is still mapped");
  it->second->texture->Release();
  registered_.erase(it);
  return NV_ENC_SUCCESS;
}

// Each call creates a separate mapping, so one resource can be mapped several times at once; the
// counter keeps it registered until the last of them is gone.
NVENCSTATUS EncodeSession::mapInput(NV_ENC_MAP_INPUT_RESOURCE* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no mapping parameters");
  if (p->version != NV_ENC_MAP_INPUT_RESOURCE_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "mapping of another version");
  std::lock_guard lock(resourceMutex_);
  auto it = registered_.find(static_cast<Registered*>(p->registeredResource));
  if (it == registered_.end()) return fail(NV_ENC_ERR_INVALID_PARAM, "the resource is not registered");
  auto mapping = std::make_unique<Mapping>(Mapping{it->second.get()});
  ++it->second->mappings;
  p->mappedResource = mapping.get();
  p->mappedBufferFmt = it->second->format;
  // std::move is only a cast, so get() still sees the object whichever argument is evaluated
  // first.
  mappings_.emplace(mapping.get(), std::move(mapping));
  updateReport([](NvencStandInReport& r) { ++r.maps; });
  return NV_ENC_SUCCESS;
}

// A caller may unmap as soon as encodePicture returns, because the queued job holds a converted
// copy and not the mapping.
NVENCSTATUS EncodeSession::unmapInput(NV_ENC_INPUT_PTR mapped) {
  std::lock_guard lock(resourceMutex_);
  auto it = mappings_.find(static_cast<Mapping*>(mapped));
  if (it == mappings_.end()) return fail(NV_ENC_ERR_RESOURCE_NOT_MAPPED, "the input is not mapped");
  // Must come before the erase, which frees the mapping that leads to the resource.
  --it->second->resource->mappings;
  mappings_.erase(it);
  updateReport([](NvencStandInReport& r) { ++r.unmaps; });
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::createBitstream(NV_ENC_CREATE_BITSTREAM_BUFFER* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no bitstream parameters");
  if (p->version != NV_ENC_CREATE_BITSTREAM_BUFFER_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "bitstream request of another version");
  auto buffer = std::make_unique<Bitstream>();
  // The queue's lock also covers the buffers, since the worker fills them through pointers held in
  // jobs.
  std::lock_guard lock(queueMutex_);
  p->bitstreamBuffer = buffer.get();
  bitstreams_.emplace(buffer.get(), std::move(buffer));
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::destroyBitstream(NV_ENC_OUTPUT_PTR handle) {
  std::lock_guard lock(queueMutex_);
  auto it = bitstreams_.find(static_cast<Bitstream*>(handle));
  if (it == bitstreams_.end() || it->second->destroyed)
    return fail(NV_ENC_ERR_INVALID_PARAM, "no such bitstream buffer");
  // The buffer is only marked and stays in the map until the session ends. A queued or submitted
  // picture may still point to it, and finish() would otherwise write to freed memory. Later calls
  // with the handle are refused.
  it->second->destroyed = true;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::registerEvent(const NV_ENC_EVENT_PARAMS* p) {
  if (!p || !p->completionEvent) return fail(NV_ENC_ERR_INVALID_PTR, "no event to register");
  if (p->version != NV_ENC_EVENT_PARAMS_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "event parameters of another version");
  std::lock_guard lock(queueMutex_);
  events_.insert(p->completionEvent);
  return NV_ENC_SUCCESS;
}

// The handle is copied into the buffer or job at submission, so a picture already queued still
// signals an event that is unregistered afterwards.
NVENCSTATUS EncodeSession::unregisterEvent(const NV_ENC_EVENT_PARAMS* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no event to unregister");
  std::lock_guard lock(queueMutex_);
  if (events_.erase(p->completionEvent) == 0)
    return fail(NV_ENC_ERR_EVENT_NOT_REGISTERED, "the event is not registered");
  return NV_ENC_SUCCESS;
}

// Reuses a spare frame if there is one and otherwise allocates one of the session's size, outside
// the lock. Returns null when memory runs out. The frame goes back through returnFrame.
AVFrame* EncodeSession::takeFrame() {
  {
    std::lock_guard lock(queueMutex_);
    if (!freeFrames_.empty()) {
      AVFrame* frame = freeFrames_.back();
      freeFrames_.pop_back();
      return frame;
    }
  }
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = int(width_);
  frame->height = int(height_);
  // av_frame_free also sets the pointer to null, so a failed allocation returns null below.
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

void EncodeSession::returnFrame(AVFrame* frame) {
  std::lock_guard lock(queueMutex_);
  freeFrames_.push_back(frame);
}

// Runs under resourceMutex_, held by encodePicture, which protects the converter cache and keeps
// the texture registered while its rows are read.
NVENCSTATUS EncodeSession::convert(const Registered& resource, AVFrame* frame) {
  AVPixelFormat from = sourcePixelFormat(resource.format);
  // A reference into the map, so a new converter is stored at once and reused for later pictures
  // of that format. A failed creation leaves null there and is tried again next time.
  SwsContext*& converter = converters_[from];
  if (!converter)
    converter = sws_getContext(int(width_), int(height_), from, int(width_), int(height_), AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!converter) return fail(NV_ENC_ERR_GENERIC, "no colour conversion from the texture's format");
  SwdImage rows;
  resource.rows->GetRows(&rows);
  const uint8_t* planes[1] = {static_cast<const uint8_t*>(rows.pixels)};
  const int strides[1] = {int(rows.rowPitch)};
  // libavcodec may still hold a reference to a recycled frame's buffer; in that case this gives
  // the frame a new buffer, so a picture being encoded is not overwritten.
  if (av_frame_make_writable(frame) < 0) return fail(NV_ENC_ERR_OUT_OF_MEMORY, "no picture buffer");
  sws_scale(converter, planes, strides, 0, int(height_), frame->data, frame->linesize);
  return NV_ENC_SUCCESS;
}

// A picture passes through three steps: reserve the output buffer under queueMutex_, convert the
// pixels under resourceMutex_, and queue the job under queueMutex_ again. The two locks are not
// nested, so the worker can go on taking jobs during a conversion.
NVENCSTATUS EncodeSession::encodePicture(const NV_ENC_PIC_PARAMS* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no picture parameters");
  if (p->version != NV_ENC_PIC_PARAMS_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "picture parameters of another version");
  if (!codec_) return fail(NV_ENC_ERR_ENCODER_NOT_INITIALIZED, "the encoder is not initialised");
  const bool endOfStream = (p->encodePicFlags & NV_ENC_PIC_FLAG_EOS) != 0;
  if (endOfStream) {
    {
      std::lock_guard lock(queueMutex_);
      if (p->completionEvent && !events_.count(p->completionEvent))
        return fail(NV_ENC_ERR_EVENT_NOT_REGISTERED, "the completion event is not registered");
      if (endOfStream_) return fail(NV_ENC_ERR_INVALID_CALL, "the stream has ended already");
      endOfStream_ = true;
      // No frame and no buffer: the null frame tells encode() to drain the codec, and the event
      // travels in the job itself.
      jobs_.push_back({nullptr, nullptr, p->completionEvent});
    }
    queueChanged_.notify_all();
    updateReport([](NvencStandInReport& r) { ++r.endOfStreams; });
    return NV_ENC_SUCCESS;
  }
  if (p->inputWidth != width_ || p->inputHeight != height_)
    return fail(NV_ENC_ERR_INVALID_PARAM, "the picture is %ux%u, the session %ux%u", unsigned(p->inputWidth),
                unsigned(p->inputHeight), unsigned(width_), unsigned(height_));
  if (p->pictureStruct != NV_ENC_PIC_STRUCT_FRAME)
    return fail(NV_ENC_ERR_UNSUPPORTED_PARAM, "only progressive frames are taken");

  Bitstream* out = nullptr;
  {
    std::lock_guard lock(queueMutex_);
    if (endOfStream_) return fail(NV_ENC_ERR_INVALID_CALL, "the stream has ended");
    auto it = bitstreams_.find(static_cast<Bitstream*>(p->outputBitstream));
    if (it == bitstreams_.end() || it->second->destroyed)
      return fail(NV_ENC_ERR_INVALID_PARAM, "no such bitstream buffer");
    if (!p->completionEvent || !events_.count(p->completionEvent))
      return fail(NV_ENC_ERR_EVENT_NOT_REGISTERED, "the completion event is not registered");
    out = it->second.get();
    // A buffer still in flight or locked is never overwritten.
    if (out->state == OutputState::Pending || out->state == OutputState::Locked)
      return fail(NV_ENC_ERR_ENCODER_BUSY, "the bitstream buffer is still in use");
    // Reserves the buffer before the lock is dropped, so a second picture naming it is refused
    // while this one is converted. A Done buffer that was not locked is accepted, and its old
    // packet is replaced.
    out->state = OutputState::Pending;
    out->status = NV_ENC_SUCCESS;
    out->frameIdx = p->frameIdx;
    out->timeStamp = p->inputTimeStamp;
    out->duration = p->inputDuration;
    out->event = p->completionEvent;
  }

  AVFrame* frame = takeFrame();
  NVENCSTATUS status = frame ? NV_ENC_SUCCESS : fail(NV_ENC_ERR_OUT_OF_MEMORY, "no picture buffer");
  if (status == NV_ENC_SUCCESS) {
    // The pixels are copied now: the caller may overwrite its texture once this returns.
    std::lock_guard lock(resourceMutex_);
    auto it = mappings_.find(static_cast<Mapping*>(p->inputBuffer));
    if (it == mappings_.end())
      status = fail(NV_ENC_ERR_RESOURCE_NOT_MAPPED, "the input is not mapped");
    else if (p->bufferFmt != it->second->resource->format)
      status = fail(NV_ENC_ERR_INVALID_PARAM, "the picture's format is not the mapped one");
    else
      status = convert(*it->second->resource, frame);
  }
  // Undoes the reservation: the frame returns to the spares and the buffer becomes usable for
  // another picture.
  if (status != NV_ENC_SUCCESS) {
    if (frame) returnFrame(frame);
    std::lock_guard lock(queueMutex_);
    out->state = OutputState::Idle;
    return status;
  }
  frame->pts = int64_t(p->inputTimeStamp);
  // Leaves the choice between key and predicted picture to the encoder; a recycled frame could
  // carry an older value.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  {
    std::lock_guard lock(queueMutex_);
    // From here the worker owns the frame, so it must not be touched again on this thread.
    jobs_.push_back({frame, out, nullptr});
  }
  queueChanged_.notify_all();
  updateReport([&](NvencStandInReport& r) {
    ++r.pictures;
    r.lastInputDuration = p->inputDuration;
  });
  return NV_ENC_SUCCESS;
}

// Takes jobs one at a time in the order they were queued. On stop it returns without working off
// the queue; the destructor frees the frames left there.
void EncodeSession::encodingThreadMain() {
  std::deque<Bitstream*> awaiting;  // submitted pictures whose packets have not come out
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queueMutex_);
      for (;;) {
        if (stopping_) return;
        // The hold is a test's: polled, as it belongs to no session.
        if (!jobs_.empty() && !outputHeld()) break;
        // The end of a hold does not notify this condition, so a waiting job is looked at again
        // every 2 ms. With an empty queue, 100 ms is enough because new jobs do notify.
        queueChanged_.wait_for(lock, std::chrono::milliseconds(jobs_.empty() ? 100 : 2));
      }
      job = jobs_.front();
      jobs_.pop_front();
    }
    // Called without the lock, so callers can submit and lock buffers while libx264 works.
    encode(job, &awaiting);
  }
}

// Completes one buffer, for a packet or for a failure. The event is signalled last, after the
// state is Done, so a caller woken by it can lock the buffer without waiting.
void EncodeSession::finish(Bitstream* out, NVENCSTATUS status, const uint8_t* data, size_t size, bool key) {
  HANDLE event;
  {
    std::lock_guard lock(queueMutex_);
    out->status = status;
    out->data.clear();
    // Key pictures carry the sequence parameters in front, as the hardware's do, so a
    // stream cut at any key picture decodes.
    if (key) out->data.assign(headers_.begin(), headers_.end());
    // For a failed picture the data is null and the size 0, so nothing is added. For a key
    // picture, 40 bytes of headers and a 1000-byte packet would make 1040 bytes.
    out->data.insert(out->data.end(), data, data + size);
    out->type = key ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
    out->state = OutputState::Done;
    // Copied under the lock, because once it is released the caller may reuse the buffer with
    // another event.
    event = out->event;
  }
  queueChanged_.notify_all();
  if (status == NV_ENC_SUCCESS) updateReport([](NvencStandInReport& r) { ++r.packets; });
  if (event) swdSetEvent(event);
}

// Sends one picture, or a null frame to drain, then collects whatever packets are ready. Packets
// carry no buffer pointer; each goes to the oldest entry in awaiting.
void EncodeSession::encode(const Job& job, std::deque<Bitstream*>* awaiting) {
  int error = avcodec_send_frame(codec_, job.frame);
  if (job.frame) {
    // Added even if sending failed, so that the failure branch below completes this buffer and its
    // caller is not left waiting.
    awaiting->push_back(job.out);
    // The codec keeps its own reference to the pixels, so the frame can be recycled now; convert()
    // makes it writable before the next use.
    returnFrame(job.frame);
  }
  AVPacket* packet = av_packet_alloc();
  while (error >= 0 && packet) {
    error = avcodec_receive_packet(codec_, packet);
    if (error < 0) break;
    if (!awaiting->empty()) {
      finish(awaiting->front(), NV_ENC_SUCCESS, packet->data, size_t(packet->size),
             (packet->flags & AV_PKT_FLAG_KEY) != 0);
      awaiting->pop_front();
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // EAGAIN means the codec wants another picture and EOF that it is drained; both are normal ends
  // of the loop.
  const bool failed = error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF;
  if (failed) fail(NV_ENC_ERR_GENERIC, "libx264: %s", avError(error).c_str());
  // After a failure, or once the stream is drained, no packet is coming for the rest.
  if (failed || !job.frame) {
    while (!awaiting->empty()) {
      finish(awaiting->front(), NV_ENC_ERR_GENERIC, nullptr, 0, false);
      awaiting->pop_front();
    }
  }
  // Signalled after the remaining buffers are finished, so this event tells the caller that no
  // more output will follow.
  if (!job.frame && job.event) swdSetEvent(job.event);
}

// Waits for the picture unless doNotWait is set, then lends the buffer's memory to the caller
// until unlockBitstream.
NVENCSTATUS EncodeSession::lockBitstream(NV_ENC_LOCK_BITSTREAM* p) {
  if (!p) return fail(NV_ENC_ERR_INVALID_PTR, "no lock parameters");
  if (p->version != NV_ENC_LOCK_BITSTREAM_VER)
    return fail(NV_ENC_ERR_INVALID_VERSION, "lock parameters of another version");
  std::unique_lock lock(queueMutex_);
  auto it = bitstreams_.find(static_cast<Bitstream*>(p->outputBitstream));
  if (it == bitstreams_.end() || it->second->destroyed)
    return fail(NV_ENC_ERR_INVALID_PARAM, "no such bitstream buffer");
  Bitstream* b = it->second.get();
  if (b->state == OutputState::Idle)
    return fail(NV_ENC_ERR_INVALID_CALL, "nothing was encoded into the buffer");
  if (b->state == OutputState::Locked) return fail(NV_ENC_ERR_LOCK_BUSY, "the buffer is locked already");
  if (b->state == OutputState::Pending && p->doNotWait)
    return fail(NV_ENC_ERR_LOCK_BUSY, "the picture is not finished");
  // Waiting releases the mutex, which finish() needs to complete the picture. The pointer b stays
  // valid meanwhile because destroyed buffers remain in the map. stop() ends the wait for a
  // picture that will not be finished.
  queueChanged_.wait(lock, [&] { return b->state != OutputState::Pending || stopping_; });
  if (b->state != OutputState::Done) return fail(NV_ENC_ERR_GENERIC, "the session ended");
  if (NVENCSTATUS status = b->status; status != NV_ENC_SUCCESS) {
    // The failure is reported once, and the buffer is then free for another picture.
    b->state = OutputState::Idle;
    lock.unlock();
    return fail(status, "the picture could not be encoded");
  }
  b->state = OutputState::Locked;
  p->frameIdx = b->frameIdx;
  p->bitstreamSizeInBytes = uint32_t(b->data.size());
  p->outputTimeStamp = b->timeStamp;
  p->outputDuration = b->duration;
  // Points into the buffer's own storage, with no copy. It holds until the unlock, since
  // encodePicture refuses a Locked buffer and so nothing rewrites the data.
  p->bitstreamBufferPtr = b->data.data();
  p->pictureType = b->type;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::unlockBitstream(NV_ENC_OUTPUT_PTR handle) {
  std::lock_guard lock(queueMutex_);
  auto it = bitstreams_.find(static_cast<Bitstream*>(handle));
  if (it == bitstreams_.end() || it->second->destroyed)
    return fail(NV_ENC_ERR_INVALID_PARAM, "no such bitstream buffer");
  if (it->second->state != OutputState::Locked)
    return fail(NV_ENC_ERR_INVALID_CALL, "the buffer is not locked");
  // The packet is given up here: another lock fails until a new picture has been encoded into the
  // buffer.
  it->second->state = OutputState::Idle;
  return NV_ENC_SUCCESS;
}

}  // namespace nvenc_stand_in
