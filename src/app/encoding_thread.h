// The body of the video encoding thread: collects the encoder's output slots in ring
// order into the sink until the encoder stops or fails.
#pragma once

#include <cstdint>

class TesmorNVENC;
class VideoPacketSink;

void encodingThreadMain(TesmorNVENC* encoder, VideoPacketSink* sink, uint32_t bufferCount);
