/*
 * Records from the default input device through PortAudio and passes each buffer to the callback
 * given to start(). stream_ and initialized_ record how far start() got and stop() undoes just
 * that much, so it serves failed starts, the destructor and repeated calls alike.
 * makeAudioBackend() picks this backend or the fake one.
 */
#include "app/portaudio_backend.h"

#include <portaudio.h>

#include <cstdlib>
#include <cstring>

#include "app/fake_audio_backend.h"

namespace {

PaError openDefaultInput(PaStream** stream, PaStreamCallback* callback, void* user) {
  // There are no output channels, and PortAudio chooses the buffer size, so the frame count can
  // vary between callbacks.
  return Pa_OpenDefaultStream(stream, AudioBackend::kChannels, 0, paInt16, AudioBackend::kSampleRate,
                              paFramesPerBufferUnspecified, callback, user);
}

}  // namespace

// PortAudio's stream callback, on its audio thread.
struct PortAudioTrampoline {
  static int onBlock(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioBackend*>(user);
    if (input && frames) self->callback_(static_cast<const int16_t*>(input), uint32_t(frames));
    return paContinue;
  }
};

PortAudioBackend::~PortAudioBackend() { stop(); }

bool PortAudioBackend::probe() {
  if (Pa_Initialize() != paNoError) {
    Pa_Terminate();
    return false;
  }
  PaStream* stream = nullptr;
  // The stream is opened but not started, so the test records nothing.
  const bool opened = openDefaultInput(&stream, nullptr, nullptr) == paNoError;
  if (stream) Pa_CloseStream(stream);
  Pa_Terminate();
  return opened;
}

bool PortAudioBackend::start(DataCallback callback) {
  if (stream_ || !callback) return false;
  if (Pa_Initialize() != paNoError) {
    Pa_Terminate();
    return false;
  }
  initialized_ = true;
  // Set before the stream runs, because the audio thread reads callback_.
  callback_ = std::move(callback);
  PaStream* stream = nullptr;
  if (openDefaultInput(&stream, &PortAudioTrampoline::onBlock, this) != paNoError) {
    stop();
    return false;
  }
  // Stored before the start so that stop() closes it if starting fails.
  stream_ = stream;
  if (Pa_StartStream(stream) != paNoError) {
    stop();
    return false;
  }
  return true;
}

void PortAudioBackend::stop() {
  // The stream is stopped first, so the audio thread no longer uses callback_ when it is cleared
  // below.
  if (stream_) {
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }
  if (initialized_) {
    Pa_Terminate();
    initialized_ = false;
  }
  callback_ = nullptr;
}

std::unique_ptr<AudioBackend> makeAudioBackend() {
  if (const char* kind = std::getenv("PROSKET_AUDIO_BACKEND"); kind && std::strcmp(kind, "fake") == 0)
    return std::make_unique<FakeAudioBackend>();
  return std::make_unique<PortAudioBackend>();
}
