/*
 * Writes H.264 packets, and Opus packets when asked, into one MP4 or Matroska file through
 * libavformat. The constructor does all the opening, header included, so a finished object accepts
 * packets until close() writes the trailer and frees the context. From then on the context pointer
 * is null, and both write methods return false. Each method derives its timestamps from its own
 * running count, while the context is shared under one mutex, so video and audio can come from
 * different threads.
 */
#include "app/tesmor_av_mux_file.h"

#include <cstring>
#include <stdexcept>

#include "foundation/log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr uint32_t kMatroskaOpusTag = 0xFFFFFFFFu;

// The parameter is an array of five characters, four letters and the terminator, so a literal of
// any other length does not compile.
uint32_t fourCC(const char (&tag)[5]) { return MKTAG(tag[0], tag[1], tag[2], tag[3]); }

// Whether the container keeps `tag` for `codec` at avformat_write_header: a tag that
// names another codec there, or a codec the container tags otherwise, is refused, and
// the stream then gets 0 so the library picks its own tag.
bool containerAccepts(const AVOutputFormat* format, AVCodecID codec, uint32_t tag) {
  // FFmpeg 5.1 keeps "avc1", "H264" and MP4's "Opus"; Matroska's all-ones tag names
  // another codec there, so that stream is left to the library.
  if (!format->codec_tag) return true;
  const AVCodecID named = av_codec_get_id(format->codec_tag, tag);
  if (named == codec) return true;
  if (named != AV_CODEC_ID_NONE) return false;
  unsigned int own = 0;
  // av_codec_get_tag2 returns 0 when the container's table has no tag for the codec, so a tag
  // unknown to the table passes only in that case.
  return !av_codec_get_tag2(format->codec_tag, codec, &own);
}

bool copyExtradata(AVCodecParameters* par, const uint8_t* data, int32_t size) {
  if (!data || size <= 0) return true;
  // libav's parsers may read past the end of the data, so zeroed padding follows it, and
  // extradata_size leaves that padding out. The block belongs to the stream and is released with
  // the context.
  par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, data, size);
  par->extradata_size = size;
  return true;
}

}  // namespace

TesmorAVMuxFile::TesmorAVMuxFile(const std::string& fileName, const AVMuxParams& params)
    : params_(params) {
  try {
    openStreams(fileName);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so a half-built context
    // has to be freed here.
    freeContext();
    throw;
  }
}

void TesmorAVMuxFile::openStreams(const std::string& fileName) {
  const AVOutputFormat* guessed = av_guess_format(nullptr, fileName.c_str(), nullptr);
  // Any answer but "matroska", including none at all for an unknown suffix, leads to MP4.
  matroska_ = guessed && std::strcmp(guessed->name, "matroska") == 0;
  if (avformat_alloc_output_context2(&context_, nullptr, matroska_ ? "matroska" : "mp4",
                                     fileName.c_str()) < 0 ||
      !context_)
    throw std::runtime_error("avformat: failed to create output context");
  const AVOutputFormat* format = context_->oformat;

  AVStream* video = avformat_new_stream(context_, nullptr);
  if (!video) throw std::runtime_error("avformat: failed to create video stream");
  AVCodecParameters* vpar = video->codecpar;
  vpar->codec_type = AVMEDIA_TYPE_VIDEO;
  vpar->codec_id = AV_CODEC_ID_H264;
  const uint32_t videoTag = matroska_ ? fourCC("H264") : fourCC("avc1");
  vpar->codec_tag = containerAccepts(format, AV_CODEC_ID_H264, videoTag) ? videoTag : 0;
  if (!copyExtradata(vpar, params_.videoExtradata, params_.videoExtradataSize))
    throw std::runtime_error("avformat: failed to create video stream");
  vpar->width = params_.width;
  vpar->height = params_.height;
  vpar->field_order = AV_FIELD_PROGRESSIVE;
  // A request rather than a promise: the container may choose another base, so writePacket() reads
  // it back from the stream.
  video->time_base = AVRational{1, 1000};

  if (params_.audio) {
    AVStream* audio = avformat_new_stream(context_, nullptr);
    if (!audio) throw std::runtime_error("avformat: failed to create audio stream");
    AVCodecParameters* apar = audio->codecpar;
    apar->codec_type = AVMEDIA_TYPE_AUDIO;
    apar->codec_id = AV_CODEC_ID_OPUS;
    const uint32_t audioTag = matroska_ ? kMatroskaOpusTag : fourCC("Opus");
    apar->codec_tag = containerAccepts(format, AV_CODEC_ID_OPUS, audioTag) ? audioTag : 0;
    if (!copyExtradata(apar, params_.audioExtradata, params_.audioExtradataSize))
      throw std::runtime_error("avformat: failed to create audio stream");
    apar->format = AV_SAMPLE_FMT_S16;
    apar->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_STEREO;
    apar->sample_rate = params_.audioSampleRate;
    apar->frame_size = 960;  // the capture's 20 ms packets
    audio->time_base = AVRational{1, params_.audioSampleRate};
  }

  if (avio_open(&context_->pb, fileName.c_str(), AVIO_FLAG_WRITE) < 0)
    throw std::runtime_error("avformat: failed to create output file");
  if (avformat_write_header(context_, nullptr) < 0)
    throw std::runtime_error("avformat: failed to write file header");
  // Set last, because close() may write a trailer only to a file whose header succeeded.
  headerWritten_ = true;
}

TesmorAVMuxFile::~TesmorAVMuxFile() { close(); }

void TesmorAVMuxFile::close() {
  // Waits for a packet being written on another thread. A second call, such as the destructor's
  // after an explicit close(), finds no context and does nothing.
  std::lock_guard lock(writeMutex_);
  if (context_ && headerWritten_) av_write_trailer(context_);
  freeContext();
}

// Takes no lock itself, since close() already holds the mutex and it is not recursive. The output
// must be closed first, because its pointer lives inside the context.
void TesmorAVMuxFile::freeContext() {
  if (!context_) return;
  if (context_->pb) avio_closep(&context_->pb);
  avformat_free_context(context_);
  context_ = nullptr;
  headerWritten_ = false;
}

bool TesmorAVMuxFile::hasAudioStream() const { return context_ && context_->nb_streams > 1; }

bool TesmorAVMuxFile::writePacket(const uint8_t* data, uint32_t size, bool keyFrame) {
  std::lock_guard lock(writeMutex_);
  if (!context_ || context_->nb_streams == 0 || params_.frameRate <= 0) return false;
  // The container may have changed the time base while writing the header (MP4 does).
  const double ticks = double(context_->streams[0]->time_base.den) * params_.frameRateScale /
                       params_.frameRate;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  packet->stream_index = 0;
  // Multiplying the count, instead of adding up truncated durations, keeps rounding errors from
  // piling up. At 30 frames a second in a base of 1/1000 a frame is 33.33 ticks, so packet 3 lands
  // on 100, not 99. Equal pts and dts require packets in display order.
  packet->pts = packet->dts = int64_t(double(videoPackets_) * ticks);
  packet->duration = int64_t(ticks);
  packet->pos = -1;
  packet->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
  // The packet carries no reference-counted buffer, so libavformat copies the bytes, and the
  // caller's data has to last just for this call.
  packet->data = const_cast<uint8_t*>(data);
  packet->size = int(size);
  // Counted before the write, so a failed packet leaves a gap and later ones keep their time.
  ++videoPackets_;
  const bool written = av_interleaved_write_frame(context_, packet) >= 0;
  av_packet_free(&packet);
  return written;
}

bool TesmorAVMuxFile::writeAudioPacket(const uint8_t* data, uint32_t size, uint32_t frames) {
  std::lock_guard lock(writeMutex_);
  if (!context_ || context_->nb_streams < 2) return false;
  const AVRational sampleBase{1, params_.audioSampleRate};
  const AVRational streamBase = context_->streams[1]->time_base;
  const int64_t start = av_rescale_q(int64_t(audioSamples_), sampleBase, streamBase);
  audioSamples_ += frames;
  if (size == 0) return true;  // a refused block: nothing to write, its time still passes
  const int64_t end = av_rescale_q(int64_t(audioSamples_), sampleBase, streamBase);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  packet->stream_index = 1;
  packet->pts = packet->dts = start;
  // Both ends are converted from running totals, so each packet ends exactly where the next
  // begins, however the rounding falls. In a base of 1/1000, 960 samples at 48000 Hz span 0 to 20,
  // then 20 to 40.
  packet->duration = end - start;
  packet->pos = -1;
  packet->flags = AV_PKT_FLAG_KEY;
  packet->data = const_cast<uint8_t*>(data);
  packet->size = int(size);
  const bool written = av_interleaved_write_frame(context_, packet) >= 0;
  av_packet_free(&packet);
  return written;
}

void buildOpusHead(uint8_t header[kOpusHeadSize]) {
  std::memcpy(header, "OpusHead", 8);
  header[8] = 1;   // version
  header[9] = 2;   // channels
  header[10] = 0;  // pre-skip, little-endian
  header[11] = 0;
  const uint32_t rate = 48000;
  // Lowest byte first: 48000 is 0xBB80, stored as 80 BB 00 00.
  for (int i = 0; i < 4; ++i) header[12 + i] = uint8_t(rate >> (8 * i));
  header[16] = 0;  // output gain
  header[17] = 0;
  header[18] = 0;  // channel mapping family
}

void audioCaptureCallback(void* user, const uint8_t* data, uint32_t bytes, uint32_t frames) {
  auto* muxer = static_cast<TesmorAVMuxFile*>(user);
  // The callback returns nothing, so the log is the sole trace of a failure. A null `user` ends up
  // here too.
  if (!muxer || !muxer->writeAudioPacket(data, bytes, frames))
    logMessage("Error writing audio chunk");
}
