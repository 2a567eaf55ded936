/*
 * Measures how a run of frames spends its thread time, using process counters for the idle shares
 * and a perf child process for the split by symbol. profileFrames starts the sampler, reads the
 * counters around the callback, stops the sampler and then parses the text of perf report into
 * named parts and a list of top symbols. The timings need no perf; the split stays empty without a
 * usable recording.
 */
#include "frame_profile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

namespace peer {
namespace {

namespace fs = std::filesystem;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The time this process's threads spent waiting for a core while runnable, in seconds
// (the second field of each thread's schedstat); 0 where the kernel keeps none.
double queuedSeconds() {
  // Sums over the threads alive at this moment, in nanoseconds turned to seconds; the caller takes
  // the difference of two readings.
  double sum = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long running = 0, waiting = 0;
    if (in >> running >> waiting) sum += 1e-9 * double(waiting);
  }
  return sum;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The part a sampled symbol belongs to.
const char* partOf(const std::string& dso, const std::string& symbol) {
  // The first match wins, so the order matters: a zedx:: symbol with Light in its name counts as
  // light_sampling because the shading test comes later.
  if (contains(dso, "embree")) return "trace";
  if (contains(dso, "kernel")) return "system";
  if (contains(dso, "libswd") || symbol.rfind("swd::", 0) == 0) return "shader_emulation";
  if (contains(symbol, "Random::") || contains(symbol, "sobol") || contains(symbol, "Sobol")) return "sample_numbers";
  if (contains(symbol, "TracerLights") || contains(symbol, "ightTree") || contains(symbol, "sampleLight") ||
      contains(symbol, "Light"))
    return "light_sampling";
  if (symbol.rfind("zedx::", 0) == 0 || contains(dso, "libm") || symbol.rfind("displayTransform", 0) == 0 ||
      symbol.rfind("__", 0) == 0)
    return "shading";
  return "other";
}

// perf record attached to this process until stopped.
struct Sampler {
  pid_t child = -1;
  fs::path file;
  explicit Sampler(const fs::path& out) : file(out) {
    // Taken before the fork, since getpid in the child would name the child itself.
    const std::string pid = std::to_string(::getpid());
    child = ::fork();
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("perf", "perf", "record", "-q", "-F", "997", "-o", file.c_str(), "-p", pid.c_str(), nullptr);
      // Reached when perf could not be started; _Exit skips the exit handlers and buffered output
      // inherited from the parent, and stop sees 127 and answers false.
      std::_Exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // perf attaches
  }
  bool stop() {
    // After a failed fork child is -1, and kill with -1 would signal every process this one may
    // signal.
    if (child <= 0) return false;
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    // perf writes its file out on SIGINT, then ends by the signal
    const bool stopped = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    std::error_code ec;
    return stopped && fs::file_size(file, ec) > 0;
  }
};

}  // namespace

FrameProfile profileFrames(const std::function<bool()>& frames, int count, int threads) {
  FrameProfile out;
  const bool sampled = onPath("perf");
  const fs::path file = fs::temp_directory_path() / ("peer-profile-" + std::to_string(::getpid()) + ".data");
  std::unique_ptr<Sampler> sampler = sampled ? std::make_unique<Sampler>(file) : nullptr;
  const double cpu0 = processSeconds(), queued0 = queuedSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = frames();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = processSeconds() - cpu0, queued = queuedSeconds() - queued0;
  // Stopped before ok is looked at, so perf is ended and waited for even when the frames failed.
  const bool recorded = sampler && sampler->stop();
  std::error_code ec;
  if (!ok || !recorded) fs::remove(file, ec);
  if (!ok) return out;
  out.frameMs = wall * 1e3 / count;
  out.cpuMs = cpu * 1e3 / count;
  // With 2 s of wall time on 8 threads there are 16 thread seconds, and 12 s of CPU time leave
  // idle at 0.25. The floor at 0 covers CPU time above that product. queued is capped at idle so
  // the caller can subtract it: 6 s queued would be 0.375 and becomes 0.25.
  out.idle = std::max(0.0, 1.0 - cpu / (wall * threads));
  out.queued = std::min(out.idle, queued / (wall * threads));
  if (!recorded) return out;
  const std::string command = "perf report -i '" + file.string() +
                              "' --no-children --sort dso,sym -g none --stdio -q --percent-limit 0.01 2>/dev/null";
  std::map<std::string, double> parts;
  std::vector<std::pair<double, std::string>> symbols;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      // "    10.34%  peer_bench  [.] symbol"
      std::istringstream l(line);
      double share = 0;
      std::string dso, kind;
      if (!(l >> share) || l.get() != '%' || !(l >> dso >> kind)) continue;
      std::string symbol;
      std::getline(l, symbol);
      symbol.erase(0, symbol.find_first_not_of(' '));
      symbol.erase(symbol.find_last_not_of(" \n") + 1);
      parts[partOf(dso, symbol)] += share;
      symbols.emplace_back(share, symbol.substr(0, 100));
    }
    pclose(p);
  }
  fs::remove(file, ec);
  std::ostringstream text;
  // parts[name] makes a missing part 0, so all seven are printed in this order; a name returned by
  // partOf must be in this list to show.
  for (const char* name :
       {"trace", "shading", "light_sampling", "sample_numbers", "shader_emulation", "system", "other"}) {
    char field[64];
    std::snprintf(field, sizeof field, "%s%s %.1f%%", text.tellp() ? " " : "", name, parts[name]);
    text << field;
  }
  out.parts = text.str();
  std::sort(symbols.rbegin(), symbols.rend());
  std::ostringstream top;
  for (size_t i = 0; i < symbols.size() && i < 12; ++i) {
    // Symbols were cut to 100 characters above, so a row fits its 160 bytes.
    char row[160];
    std::snprintf(row, sizeof row, "  %5.1f%% %s\n", symbols[i].first, symbols[i].second.c_str());
    top << row;
  }
  out.top = top.str();
  return out;
}

}  // namespace peer
