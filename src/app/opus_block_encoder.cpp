/*
 * Sends fixed-size blocks of samples through a libavcodec encoder and hands back the packets.
 * create() opens the codec and allocates one frame and one packet, which encode() reuses for each
 * block, so calls on one encoder must not overlap.
 */
#include "app/opus_block_encoder.h"

#include <cstring>

#include "app/audio_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

std::unique_ptr<OpusBlockEncoder> OpusBlockEncoder::create() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
  if (!codec) return nullptr;
  // Owned from here on, so each early return below frees what was made so far; the libav free
  // functions accept pointers that are still null.
  std::unique_ptr<OpusBlockEncoder> encoder(new OpusBlockEncoder);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  encoder->context_ = context;
  context->sample_rate = AudioBackend::kSampleRate;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  context->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_STEREO;
  context->frame_size = kBlockFrames;
  // One tick is one sample, so blocks of 960 are stamped 0, 960, 1920 and so on.
  context->time_base = AVRational{1, AudioBackend::kSampleRate};
  context->bit_rate = 96000;
  av_opt_set(context->priv_data, "application", "voip", 0);
  if (avcodec_open2(context, codec, nullptr) < 0) return nullptr;

  encoder->frame_ = av_frame_alloc();
  encoder->packet_ = av_packet_alloc();
  if (!encoder->frame_ || !encoder->packet_) return nullptr;
  AVFrame* frame = encoder->frame_;
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = AudioBackend::kSampleRate;
  frame->nb_samples = kBlockFrames;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
      av_frame_get_buffer(frame, 0) < 0)
    return nullptr;
  return encoder;
}

OpusBlockEncoder::~OpusBlockEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

int OpusBlockEncoder::encode(const int16_t* block, std::vector<uint8_t>& packet) {
  packet.clear();
  // The encoder may still hold a reference to the last block's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  if (int error = av_frame_make_writable(frame_); error < 0) return error;
  std::memcpy(frame_->data[0], block, size_t(kBlockFrames) * AudioBackend::kChannels * sizeof(int16_t));
  frame_->pts = nextPts_;
  nextPts_ += kBlockFrames;
  if (int error = avcodec_send_frame(context_, frame_); error < 0) return error;
  // libopus gives one packet per block, at once.
  const int error = avcodec_receive_packet(context_, packet_);
  // No packet yet is not an error: the caller gets 0 with packet left empty.
  if (error == AVERROR(EAGAIN)) return 0;
  if (error < 0) return error;
  packet.assign(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_);
  return 0;
}
