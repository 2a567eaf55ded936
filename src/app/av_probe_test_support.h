// Reading a muxed video file back for the tests: ffprobe's list of streams and packets
// (the ffprobe of the build: PROSKET_TEST_FFPROBE) and a full decode by libavcodec.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// A packet as ffprobe lists it: pts and duration count ticks of its stream's timeBase, size is in
// bytes.
struct ProbedPacket {
  int stream;
  int64_t pts;
  int64_t duration;
  int64_t size;
};

struct ProbedStream {
  std::string codec;
  std::string type;
  int sampleRate = 0;
  int channels = 0;
  int width = 0;
  int height = 0;
  AVRational timeBase{0, 1};
  uint32_t tag = 0;  // the codec tag the file carries
};

// The streams stand in the container's order, so a packet's stream number is also its index in
// streams.
struct ProbedFile {
  std::string format;
  std::vector<ProbedStream> streams;
  std::vector<ProbedPacket> packets;

  std::vector<ProbedPacket> of(int stream) const {
    std::vector<ProbedPacket> result;
    for (const ProbedPacket& p : packets)
      if (p.stream == stream) result.push_back(p);
    return result;
  }
  // Measures from the first listed packet's start to the last listed one's end, so a gap before
  // the first pts is not counted. At a time base of 1/48000, 50 packets of 960 ticks from pts 0
  // give (47040 + 960) / 48000 = 1 second. A stream without packets gives 0.
  double seconds(int stream) const {
    const auto list = of(stream);
    if (list.empty()) return 0;
    const AVRational tb = streams[stream].timeBase;
    return double(list.back().pts + list.back().duration - list.front().pts) * tb.num / tb.den;
  }
};

// Returns what the command wrote to its standard output. The shell parses the text, so the caller
// has to quote file names. A command that ends with an error fails the test, but its output is
// still returned.
inline std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The pipe is read to its end first; closing it earlier could end the command by SIGPIPE and
  // spoil its exit status.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

// ffprobe's streams and packets, and the container libavformat recognises.
inline ProbedFile probe(const std::filesystem::path& file) {
  ProbedFile result;
  AVFormatContext* input = nullptr;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; the null check
  // that follows does the leaving.
  EXPECT_EQ(avformat_open_input(&input, file.c_str(), nullptr, nullptr), 0) << file;
  if (!input) return result;
  avformat_find_stream_info(input, nullptr);
  result.format = input->iformat->name;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    result.streams.push_back({avcodec_get_name(par->codec_id), av_get_media_type_string(par->codec_type),
                              par->sample_rate, par->ch_layout.nb_channels, par->width, par->height,
                              input->streams[i]->time_base, par->codec_tag});
  }
  avformat_close_input(&input);

  std::istringstream lines(runCommand(std::string(PROSKET_TEST_FFPROBE) +
                                      " -v error -show_streams -show_packets -of compact=p=0 '" +
                                      file.string() + "'"));
  for (std::string line; std::getline(lines, line);) {
    // p=0 drops the section names from the output, so a packet's line has to be recognised by its
    // fields.
    if (line.rfind("codec_type=", 0) != 0 || line.find("stream_index=") == std::string::npos) continue;
    if (line.find("|pts=") == std::string::npos) continue;  // a stream line, not a packet
    // The bar and the equals sign make the whole key match, so "pts" does not find "pts_time". For
    // "|pts=960|" the value starts key.size() + 2 = 5 characters after the bar. In the last field
    // find returns npos, and substr then stops at the end of the line.
    auto field = [&](const std::string& key) {
      const size_t at = line.find("|" + key + "=");
      return at == std::string::npos ? std::string() : line.substr(at + key.size() + 2, line.find('|', at + 1) - at - key.size() - 2);
    };
    result.packets.push_back({std::stoi(field("stream_index")), std::stoll(field("pts")),
                              std::stoll(field("duration")), std::stoll(field("size"))});
  }
  return result;
}

// Decodes every packet of `stream` with libavcodec; the frames decoded, -1 on a
// decoding error.
inline int decodeAll(const std::filesystem::path& file, int stream) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) != 0) return -1;
  avformat_find_stream_info(input, nullptr);
  const AVCodecParameters* par = input->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, par);
  // frames doubles as the error state: -1 ends the reading loop and skips the final flush, while
  // the frees below still run.
  int frames = avcodec_open2(decoder, codec, nullptr) == 0 ? 0 : -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // A packet may yield no frame, one or several, so the decoder is emptied after each.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) ++frames;
  };
  while (frames >= 0 && av_read_frame(input, packet) == 0) {
    if (packet->stream_index == stream) {
      if (avcodec_send_packet(decoder, packet) < 0) frames = -1;
      else drain();
    }
    av_packet_unref(packet);
  }
  if (frames >= 0) {
    // The null packet tells the decoder that the input is over, which releases the frames it still
    // holds back for reordering or delay.
    avcodec_send_packet(decoder, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return frames;
}
