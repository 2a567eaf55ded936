/*
 * Visits the slots in a circle until collectOutput returns false or throws; a zero count returns
 * first, since the modulo would divide by it.
 */
#include "app/encoding_thread.h"

#include "app/tesmor_nvenc.h"
#include "foundation/log.h"

void encodingThreadMain(TesmorNVENC* encoder, VideoPacketSink* sink, uint32_t bufferCount) {
  if (bufferCount == 0) return;
  try {
    for (uint32_t slot = 0; encoder->collectOutput(slot, sink); slot = (slot + 1) % bufferCount) {
    }
  } catch (const TesmorNVENCException& e) {
    logMessage("[Encoding thread] Error: %s", e.message().c_str());
  }
}
