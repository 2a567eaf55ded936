/*
 * Encodes shared Direct3D textures to H.264 through the NVENC library, which is loaded at run
 * time. createSession opens the textures on a Direct3D 11 device, registers them with the encoder
 * and builds a ring of output slots, each with a bitstream buffer and a completion event.
 * encodeFrame submits a texture into the next slot, while an encoding thread calls collectOutput
 * to wait for that slot and pass its packet to the sink. The submitted and collected counts tie
 * the two sides together, and flush ends the session, also before a new one and on destruction.
 */
#include "app/tesmor_nvenc.h"

#include <dlfcn.h>

#include <swd/swd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/log.h"

namespace {

constexpr const char* kLibraryName = "libnvEncodeAPI64.so";
constexpr const char* kUpgradeDriver =
    "Current Driver Version does not support this NvEncodeAPI version, please upgrade driver";
constexpr const char* kEncodedResultError = "Error getting encoded result";

// A non-empty environment variable wins; otherwise the library is looked for beside the running
// program. If the program's own link cannot be read, the bare name is returned and dlopen searches
// its usual places.
std::string encoderLibraryPath() {
  if (const char* path = std::getenv("PROSKET_NVENC_LIBRARY"); path && *path) return path;
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? kLibraryName : (program.parent_path() / kLibraryName).string();
}

[[noreturn]] void throwD3D(HRESULT hr, int line) {
  throw TesmorNVENCException(int32_t(hr), line, "D3D Error");
}

// NVENC takes bit rates as 32-bit numbers. Larger values stop at the maximum instead of wrapping
// round to a small rate.
uint32_t clampBitRate(uint64_t bitsPerSecond) {
  return bitsPerSecond > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bitsPerSecond);
}

// The buffer format whose byte order is the texture's: R8G8B8A8 is ABGR (red in the low
// byte of the word), B8G8R8A8 is ARGB.
NV_ENC_BUFFER_FORMAT bufferFormatOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return NV_ENC_BUFFER_FORMAT_ARGB;
    default:
      return NV_ENC_BUFFER_FORMAT_ABGR;
  }
}

// Keeps the first failure of a tear-down that must go on past it.
struct FirstFailure {
  std::exception_ptr error;
  template <class F>
  void run(F&& step) {
    try {
      step();
    } catch (...) {
      // Only the first error is kept and later ones are dropped, so rethrow reports where the
      // trouble began.
      if (!error) error = std::current_exception();
    }
  }
  void rethrow() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace

// A library that is absent or lacks the entry points is no error here: the function table stays
// without an open function and createSession returns false. A library that is too old or refuses
// to fill the table makes the constructor throw.
TesmorNVENC::TesmorNVENC(const NvencTimings& timings) : timings_(timings) {
  // NVENC checks the structure version, so it must be set before the table is passed to
  // createInstance.
  api_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
  const std::string path = encoderLibraryPath();
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    logMessage("NVENC library not loaded: %s", dlerror());
    return;
  }
  auto maxVersion = reinterpret_cast<PNVENCODEAPIGETMAXSUPPORTEDVERSION>(
      dlsym(library_, NVENC_GET_MAX_SUPPORTED_VERSION_NAME));
  auto createInstance =
      reinterpret_cast<PNVENCODEAPICREATEINSTANCE>(dlsym(library_, NVENC_CREATE_INSTANCE_NAME));
  if (!maxVersion || !createInstance) return;

  uint32_t version = 0;
  NVENCSTATUS status = maxVersion(&version);
  // Follows the step that set the status, since all failures are thrown from one place below.
  int line = __LINE__;
  const char* message = "";
  if (status == NV_ENC_SUCCESS &&
      version < NVENCAPI_SUPPORTED_VERSION(NVENCAPI_MAJOR_VERSION, NVENCAPI_MINOR_VERSION)) {
    status = NV_ENC_ERR_INVALID_VERSION;
    line = __LINE__;
    message = kUpgradeDriver;
  }
  if (status == NV_ENC_SUCCESS) {
    status = createInstance(&api_);
    line = __LINE__;
  }
  if (status != NV_ENC_SUCCESS) {
    // No destructor runs for a constructor that throws.
    dlclose(library_);
    library_ = nullptr;
    throw TesmorNVENCException(status, line, message);
  }
}

// flush comes first because it still calls into the library and uses the device. Its encoder
// errors are logged, as an exception must not leave a destructor.
TesmorNVENC::~TesmorNVENC() {
  try {
    flush();
  } catch (const TesmorNVENCException& e) {
    logMessage("NVENC exception: %s (c=%d, l=%d)", e.message().empty() ? "<empty>" : e.message().c_str(),
               e.code(), e.line());
  }
  // The table points into the library, so it is emptied before the library is closed.
  api_ = {};
  if (device_) device_->Release();
  if (library_) dlclose(library_);
}

// The line is the caller's, so the exception names the call that failed rather than this helper.
void TesmorNVENC::check(NVENCSTATUS status, int line) const {
  if (status != NV_ENC_SUCCESS) throw TesmorNVENCException::fromSession(status, line, api_, encoder_);
}

// Clears each pointer as well, so calling it twice or after a partly failed opening releases
// nothing a second time.
void TesmorNVENC::releaseTextures() {
  for (ID3D11Texture2D*& texture : inputTextures_) {
    if (texture) texture->Release();
    texture = nullptr;
  }
}

// Ends any running session first. Unusable arguments, an unknown adapter or textures of different
// sizes give false; failing Direct3D or encoder calls mostly throw.
bool TesmorNVENC::createSession(LUID adapterLuid, const HANDLE sharedTextures[kInputCount], int qualityPreset,
                                int frameRate) {
  flush();
  if (!sharedTextures || !sharedTextures[0] || !sharedTextures[1]) return false;
  // The frame duration divides by it.
  if (frameRate <= 0) return false;
  if (!api_.nvEncOpenEncodeSessionEx) return false;

  // The device outlives the session: once made it is reused by later calls, which then do not look
  // at the adapter again.
  if (!device_) {
    IDXGIFactory4* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
    if (FAILED(hr)) throwD3D(hr, __LINE__);
    IDXGIAdapter* adapter = nullptr;
    hr = factory->EnumAdapterByLuid(adapterLuid, IID_PPV_ARGS(&adapter));
    factory->Release();
    if (FAILED(hr)) return false;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ID3D11Device* device = nullptr;
    // Direct3D 11 requires the unknown driver type when an adapter is given explicitly.
    hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                           &device, nullptr, nullptr);
    adapter->Release();
    if (FAILED(hr)) throwD3D(hr, __LINE__);
    hr = device->QueryInterface(IID_PPV_ARGS(&device_));
    device->Release();
    if (FAILED(hr)) {
      device_ = nullptr;
      return false;
    }
  }

  for (uint32_t i = 0; i < kInputCount; ++i) {
    HRESULT hr = device_->OpenSharedResource1(sharedTextures[i], IID_PPV_ARGS(&inputTextures_[i]));
    if (FAILED(hr)) {
      inputTextures_[i] = nullptr;
      releaseTextures();
      throwD3D(hr, __LINE__);
    }
    // The opened texture keeps its own reference, so the handle is closed here and the caller must
    // not use it again.
    swdCloseHandle(sharedTextures[i]);
    D3D11_TEXTURE2D_DESC desc;
    inputTextures_[i]->GetDesc(&desc);
    // The first texture sets the size and format of the session. The second must have the same
    // size, because one encoder configuration serves both.
    if (i == 0) {
      width_ = desc.Width;
      height_ = desc.Height;
      inputFormat_ = bufferFormatOf(desc.Format);
    } else if (desc.Width != width_ || desc.Height != height_) {
      releaseTextures();
      return false;
    }
  }

  try {
    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open{};
    open.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    open.deviceType = NV_ENC_DEVICE_TYPE_DIRECTX;
    open.device = device_;
    open.apiVersion = NVENCAPI_VERSION;
    check(api_.nvEncOpenEncodeSessionEx(&open, &encoder_), __LINE__);

    NV_ENC_PRESET_CONFIG preset{};
    preset.version = NV_ENC_PRESET_CONFIG_VER;
    preset.presetCfg.version = NV_ENC_CONFIG_VER;
    check(api_.nvEncGetEncodePresetConfigEx(encoder_, NV_ENC_CODEC_H264_GUID, NV_ENC_PRESET_P5_GUID,
                                            NV_ENC_TUNING_INFO_HIGH_QUALITY, &preset),
          __LINE__);
    NV_ENC_CONFIG config = preset.presetCfg;
    // An interval of 1 means no B-frames, so pictures come out in the order they went in and none
    // waits for a later one. The slot ring counts on that.
    config.frameIntervalP = 1;
    const uint64_t pixels = uint64_t(width_) * height_;
    // The average rate is 8, 3 or 1 bits per pixel of the picture. For 1920 x 1080 that is
    // 16588800, 6220800 or 2073600 bits per second.
    switch (qualityPreset) {
      case 0:
        config.rcParams.averageBitRate = clampBitRate(pixels * 8);
        break;
      case 1:
        config.rcParams.averageBitRate = clampBitRate(pixels * 3);
        break;
      case 2:
        config.rcParams.averageBitRate = clampBitRate(pixels);
        break;
      default:
        break;  // the preset's own
    }
    // The peak is three times the average, also when the average is the preset's own. The product
    // is formed in 64 bits so that it can be clamped.
    config.rcParams.maxBitRate = clampBitRate(uint64_t(config.rcParams.averageBitRate) * 3);

    // The rate counts thousandths of a frame per second, as the denominator of 1000 below shows,
    // so this is milliseconds per frame, rounded down: 30000 gives 33.
    frameDuration_ = 1000000 / frameRate;

    NV_ENC_INITIALIZE_PARAMS init{};
    init.version = NV_ENC_INITIALIZE_PARAMS_VER;
    init.encodeGUID = NV_ENC_CODEC_H264_GUID;
    init.presetGUID = NV_ENC_PRESET_P5_GUID;
    init.encodeWidth = width_;
    init.encodeHeight = height_;
    init.frameRateNum = uint32_t(frameRate);
    init.frameRateDen = 1000;
    // Asynchronous mode makes the encoder signal an event for each finished picture, which is what
    // collectOutput waits on.
    init.enableEncodeAsync = 1;
    // The encoder chooses the picture types itself, so collectOutput has to read from the output
    // whether a picture is a key frame.
    init.enablePTD = 1;
    init.encodeConfig = &config;
    init.tuningInfo = NV_ENC_TUNING_INFO_HIGH_QUALITY;
    check(api_.nvEncInitializeEncoder(encoder_, &init), __LINE__);

    for (uint32_t i = 0; i < kInputCount; ++i) {
      NV_ENC_REGISTER_RESOURCE reg{};
      reg.version = NV_ENC_REGISTER_RESOURCE_VER;
      reg.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX;
      reg.width = width_;
      reg.height = height_;
      reg.resourceToRegister = inputTextures_[i];
      reg.bufferFormat = inputFormat_;
      check(api_.nvEncRegisterResource(encoder_, &reg), __LINE__);
      registered_[i] = reg.registeredResource;
    }

    // Kept local until every slot is complete: a non-empty outputBuffers_ tells encodeFrame and
    // flush that the session is ready for pictures.
    std::vector<NV_ENC_OUTPUT_PTR> buffers;
    for (uint32_t slot = 0; slot < kOutputBufferCount; ++slot) {
      NV_ENC_CREATE_BITSTREAM_BUFFER create{};
      create.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
      check(api_.nvEncCreateBitstreamBuffer(encoder_, &create), __LINE__);
      buffers.push_back(create.bitstreamBuffer);
      HANDLE event = swdCreateEvent(FALSE, FALSE);
      NV_ENC_EVENT_PARAMS params{NV_ENC_EVENT_PARAMS_VER, event};
      NVENCSTATUS status = api_.nvEncRegisterAsyncEvent(encoder_, &params);
      // Only registered events enter the list, since flush unregisters every event in it. One that
      // was refused is closed here instead.
      if (status != NV_ENC_SUCCESS)
        swdCloseHandle(event);
      else
        completionEvents_.push_back(event);
      check(status, __LINE__);
    }
    outputBuffers_ = std::move(buffers);
  } catch (...) {
    // What was made so far goes; the output buffers not kept are the session's own.
    try {
      flush();
    } catch (...) {
    }
    // The caller gets the failure that stopped the set-up, not one from clearing up after it.
    throw;
  }

  slotInputs_.assign(kOutputBufferCount, MappedInputRef());
  stopEvent_ = swdCreateEvent(TRUE, FALSE);
  submitted_ = 0;
  collected_ = 0;
  return true;
}

// Submits the texture repeatCount times, each time into a new slot, under a single mapping.
// Without a session or with a bad index it returns false; encoder failures and a full ring that
// does not drain throw.
bool TesmorNVENC::encodeFrame(int inputIndex, uint32_t* outputSlot, int repeatCount) {
  if (outputBuffers_.empty()) return false;
  if (inputIndex < 0 || inputIndex >= int(kInputCount)) return false;
  // The flag stays set until flush, so after one timeout no further frame is accepted in this
  // session.
  if (errorFlag_) throw TesmorNVENCException(NV_ENC_ERR_GENERIC, __LINE__, kEncodedResultError);

  NV_ENC_MAP_INPUT_RESOURCE map{};
  map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
  map.registeredResource = registered_[inputIndex];
  check(api_.nvEncMapInputResource(encoder_, &map), __LINE__);
  MappedInputRef frame(&api_, encoder_, map.mappedResource);

  for (int repeat = 0; repeat < repeatCount; ++repeat) {
    // A slot frees when the encoding thread collects its picture; one that never does
    // must not have its picture overwritten.
    const auto start = std::chrono::steady_clock::now();
    // The ring is full when the submitted count is a whole ring ahead of the collected one. With
    // four slots, 6 submitted and 2 collected would have to wait.
    while (submitted_.load() >= collected_.load() + kOutputBufferCount) {
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timings_.waitLimitMs)) {
        errorFlag_ = true;
        throw TesmorNVENCException(NV_ENC_ERR_GENERIC, __LINE__, kEncodedResultError);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timings_.pollStepMs));
    }
    const uint32_t submitted = submitted_.load();
    const uint32_t slot = submitted % kOutputBufferCount;
    // With several repeats the caller is left with the slot of the last one.
    if (outputSlot) *outputSlot = slot;
    slotInputs_[slot] = frame;

    NV_ENC_PIC_PARAMS pic{};
    pic.version = NV_ENC_PIC_PARAMS_VER;
    pic.inputWidth = width_;
    pic.inputHeight = height_;
    pic.inputPitch = width_;
    pic.frameIdx = submitted;
    pic.inputTimeStamp = submitted;
    pic.inputDuration = uint64_t(frameDuration_);
    pic.inputBuffer = frame.mapped();
    pic.bufferFmt = map.mappedBufferFmt;
    pic.outputBitstream = outputBuffers_[slot];
    pic.completionEvent = completionEvents_[slot];
    pic.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    NVENCSTATUS status = api_.nvEncEncodePicture(encoder_, &pic);
    if (status != NV_ENC_SUCCESS) {
      // Nothing went into the slot: the collecting side must not find a picture there.
      slotInputs_[slot] = MappedInputRef();
      check(status, __LINE__);
    }
    // Counted only after the encoder accepted the picture, so a failed submission leaves the same
    // slot for the next try.
    submitted_.fetch_add(1);
  }
  frame.reset();
  return true;
}

// Delivers one picture per call. The lock is held during the wait as well, so flush cannot destroy
// the buffers and events while they are in use here.
bool TesmorNVENC::collectOutput(uint32_t slot, VideoPacketSink* sink) {
  std::lock_guard lock(collectMutex_);
  if (!encoder_ || slot >= completionEvents_.size() || !stopEvent_) return false;
  for (;;) {
    // Both counts are read before the wait. A timeout is an error only if a picture was already
    // pending then; one submitted during the wait gets a full wait of its own.
    const uint32_t submitted = submitted_.load();
    const uint32_t collected = collected_.load();
    // No single wait covers two of the device's events: wait on the slot's and look at
    // the stop event between steps.
    bool completed = false, stopped = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // The completion event is tried before the stop event, so a picture that is already finished
      // is still delivered when both are set.
      if (swdWaitForEvent(completionEvents_[slot], timings_.pollStepMs) == 0) {
        completed = true;
        break;
      }
      if (swdWaitForEvent(stopEvent_, 0) == 0) {
        stopped = true;
        break;
      }
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timings_.waitLimitMs)) break;
    }
    if (stopped) return false;
    if (!completed) {
      if (collected >= submitted) continue;  // nothing was pending: wait again
      // Passes the timeout on to the submitting side, where the next encodeFrame throws.
      errorFlag_ = true;
      return false;
    }
    // The slot's input reference says a picture went in: it is set before the encode call,
    // whose completion may come before the submitted count goes up.
    if (!encoder_ || slotInputs_[slot].empty()) return false;

    NV_ENC_LOCK_BITSTREAM locked{};
    locked.version = NV_ENC_LOCK_BITSTREAM_VER;
    locked.outputBitstream = outputBuffers_[slot];
    check(api_.nvEncLockBitstream(encoder_, &locked), __LINE__);
    const bool key = locked.pictureType == NV_ENC_PIC_TYPE_IDR || locked.pictureType == NV_ENC_PIC_TYPE_I;
    // The data belongs to the locked buffer, so the sink must be done with it when it returns. A
    // failed write is only logged and the slot is still freed, so encoding goes on.
    if (!sink || !sink->writePacket(static_cast<const uint8_t*>(locked.bitstreamBufferPtr),
                                    locked.bitstreamSizeInBytes, key))
      logMessage("Error writing video frame %d", int(collected_.load()));
    check(api_.nvEncUnlockBitstream(encoder_, outputBuffers_[slot]), __LINE__);
    // The input reference is dropped before the count goes up, because the higher count allows
    // encodeFrame to fill this slot again.
    slotInputs_[slot].reset();
    collected_.fetch_add(1);
    return true;
  }
}

// Tears down whatever exists, so it also serves a half-built session or none. Each step runs even
// if an earlier one failed.
bool TesmorNVENC::flush() {
  FirstFailure failure;
  if (encoder_ && !outputBuffers_.empty()) {
    failure.run([&] {
      NV_ENC_PIC_PARAMS eos{};
      eos.version = NV_ENC_PIC_PARAMS_VER;
      eos.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
      // The end-of-stream signal uses the event of the next slot. A collector waiting there wakes,
      // finds no input reference and returns false.
      eos.completionEvent = completionEvents_[submitted_.load() % kOutputBufferCount];
      check(api_.nvEncEncodePicture(encoder_, &eos), __LINE__);
    });
    // Gives the collecting thread time to take the remaining pictures, but no longer than the wait
    // limit.
    const auto start = std::chrono::steady_clock::now();
    while (collected_.load() < submitted_.load() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timings_.waitLimitMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(timings_.pollStepMs));
  }
  // Must come before the lock: collectOutput holds it while waiting and lets go only when it sees
  // this event or its wait ends.
  if (stopEvent_) swdSetEvent(stopEvent_);

  {
    std::lock_guard lock(collectMutex_);
    // The order matters from here on: inputs are unmapped before their textures are unregistered,
    // and the encoder goes last because the other calls need it.
    for (MappedInputRef& input : slotInputs_) failure.run([&] { input.reset(); });
    slotInputs_.clear();
    for (NV_ENC_REGISTERED_PTR& resource : registered_) {
      if (resource) failure.run([&] { check(api_.nvEncUnregisterResource(encoder_, resource), __LINE__); });
      resource = nullptr;
    }
    for (NV_ENC_OUTPUT_PTR buffer : outputBuffers_)
      failure.run([&] { check(api_.nvEncDestroyBitstreamBuffer(encoder_, buffer), __LINE__); });
    outputBuffers_.clear();
    for (HANDLE event : completionEvents_) {
      NV_ENC_EVENT_PARAMS params{NV_ENC_EVENT_PARAMS_VER, event};
      failure.run([&] { check(api_.nvEncUnregisterAsyncEvent(encoder_, &params), __LINE__); });
      swdCloseHandle(event);
    }
    completionEvents_.clear();
    if (stopEvent_) swdCloseHandle(stopEvent_);
    stopEvent_ = nullptr;
    if (encoder_) failure.run([&] { check(api_.nvEncDestroyEncoder(encoder_), __LINE__); });
    encoder_ = nullptr;
  }
  releaseTextures();
  errorFlag_ = false;
  // Thrown only now, when everything has been released and the object can take a new session.
  failure.rethrow();
  return true;
}

// Writes the H.264 parameter sets into the buffer and returns their length in bytes. Unlike the
// other calls it never goes through check: a missing session, a null buffer or an encoder error
// all give 0.
uint32_t TesmorNVENC::sequenceParameters(uint8_t* buffer, uint32_t size) {
  if (!encoder_ || outputBuffers_.empty() || !buffer) return 0;
  uint32_t written = 0;
  NV_ENC_SEQUENCE_PARAM_PAYLOAD payload{};
  payload.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
  payload.inBufferSize = size;
  payload.spsppsBuffer = buffer;
  payload.outSPSPPSPayloadSize = &written;
  return api_.nvEncGetSequenceParams(encoder_, &payload) == NV_ENC_SUCCESS ? written : 0;
}
