#pragma once
// Where a frame's thread time goes: sampled with `perf` (when on PATH) while the frames
// render, each symbol put in one part (trace, shading, light sampling, sample numbers,
// shader emulation, system, other), and the share the dispatch's threads stand idle
// (the frames' wall time on every device thread against the process's CPU time).
#include <functional>
#include <string>

namespace peer {

struct FrameProfile {
  double idle = 0;  // of wall time x threads: waiting at the dispatches' ends, or not scheduled
  double queued = 0;  // of wall time x threads: runnable but waiting for a core (the machine's load)
  double frameMs = 0;
  double cpuMs = 0;   // the process's CPU time a frame: steadier than wall time under load
  std::string parts;  // "name share ..." of the busy time; empty without perf
  std::string top;    // the busiest symbols, one a line
};

// Runs `frames` (which renders `count` frames and answers false on failure) under the
// sampler; threads: the device's.
FrameProfile profileFrames(const std::function<bool()>& frames, int count, int threads);

}  // namespace peer
