// One encode session of the stand-in: libx264 through libavcodec, pictures converted
// from the registered textures at submission, one thread that encodes them in order and
// signals each output buffer's completion event.
#pragma once

#include <nvenc/d3d11.h>
#include <nvenc/nv_encode_api.h>

#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace nvenc_stand_in {

class EncodeSession {
 public:
  explicit EncodeSession(ID3D11Device* device);
  ~EncodeSession();
  EncodeSession(const EncodeSession&) = delete;
  EncodeSession& operator=(const EncodeSession&) = delete;

  NVENCSTATUS presetConfig(GUID encodeGuid, GUID presetGuid, NV_ENC_TUNING_INFO tuning,
                           NV_ENC_PRESET_CONFIG* out);
  NVENCSTATUS initialize(const NV_ENC_INITIALIZE_PARAMS* params);
  NVENCSTATUS sequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload);
  NVENCSTATUS registerResource(NV_ENC_REGISTER_RESOURCE* params);
  NVENCSTATUS unregisterResource(NV_ENC_REGISTERED_PTR resource);
  NVENCSTATUS mapInput(NV_ENC_MAP_INPUT_RESOURCE* params);
  NVENCSTATUS unmapInput(NV_ENC_INPUT_PTR mapped);
  NVENCSTATUS createBitstream(NV_ENC_CREATE_BITSTREAM_BUFFER* params);
  NVENCSTATUS destroyBitstream(NV_ENC_OUTPUT_PTR buffer);
  NVENCSTATUS registerEvent(const NV_ENC_EVENT_PARAMS* params);
  NVENCSTATUS unregisterEvent(const NV_ENC_EVENT_PARAMS* params);
  NVENCSTATUS encodePicture(const NV_ENC_PIC_PARAMS* params);
  NVENCSTATUS lockBitstream(NV_ENC_LOCK_BITSTREAM* params);
  NVENCSTATUS unlockBitstream(NV_ENC_OUTPUT_PTR buffer);
  std::string lastError() const;
  // Wakes every waiter and stops the encoding thread; later calls find a session ending.
  void stop();

 private:
  struct Registered {
    ID3D11Texture2D* texture = nullptr;  // referenced while registered
    ISwdTextureRows* rows = nullptr;
    NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
    uint32_t width = 0, height = 0;
    uint32_t mappings = 0;
  };
  struct Mapping {
    Registered* resource;
  };
  enum class OutputState { Idle, Pending, Done, Locked };
  // Records live until the session ends, so the encoding thread may still finish one
  // whose buffer was destroyed meanwhile.
  struct Bitstream {
    OutputState state = OutputState::Idle;
    bool destroyed = false;
    NVENCSTATUS status = NV_ENC_SUCCESS;
    std::vector<uint8_t> data;
    NV_ENC_PIC_TYPE type = NV_ENC_PIC_TYPE_P;
    uint32_t frameIdx = 0;
    uint64_t timeStamp = 0, duration = 0;
    HANDLE event = nullptr;
  };
  struct Job {
    AVFrame* frame;  // null: end of stream
    Bitstream* out;
    HANDLE event;  // the end of stream's
  };

  NVENCSTATUS fail(NVENCSTATUS status, const char* format, ...) __attribute__((format(printf, 3, 4)));
  AVFrame* takeFrame();
  void returnFrame(AVFrame* frame);
  NVENCSTATUS convert(const Registered& resource, AVFrame* frame);
  void encodingThreadMain();
  void encode(const Job& job, std::deque<Bitstream*>* awaiting);
  void finish(Bitstream* out, NVENCSTATUS status, const uint8_t* data, size_t size, bool key);

  ID3D11Device* device_;

  // Registrations, mappings, conversion.
  mutable std::mutex resourceMutex_;
  std::map<Registered*, std::unique_ptr<Registered>> registered_;
  std::map<Mapping*, std::unique_ptr<Mapping>> mappings_;
  std::map<int, SwsContext*> converters_;  // by source pixel format

  // Output buffers, events, the queue of the encoding thread.
  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::map<Bitstream*, std::unique_ptr<Bitstream>> bitstreams_;
  std::set<HANDLE> events_;
  std::deque<Job> jobs_;
  std::vector<AVFrame*> freeFrames_;
  bool stopping_ = false;
  bool endOfStream_ = false;

  mutable std::mutex errorMutex_;
  std::string lastError_;

  // Set once by initialize, before the encoding thread starts.
  AVCodecContext* codec_ = nullptr;
  std::vector<uint8_t> headers_;  // SPS and PPS
  uint32_t width_ = 0, height_ = 0;
  std::thread thread_;
};

}  // namespace nvenc_stand_in
