#include "foundation/processor_topology.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ZUtils {
namespace {

constexpr const char* kNodeRoot = "/sys/devices/system/node";

// Parses a kernel CPU list such as "0-3,8,10-11".
std::vector<int> parseCpuList(const char* text) {
  std::vector<int> cpus;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p) break;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      p = end;
    }
    for (long cpu = first; cpu <= last && cpu < 4096; ++cpu) cpus.push_back(int(cpu));
    while (*p == ',' || *p == '\n' || *p == ' ') ++p;
  }
  return cpus;
}

bool readFile(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char buffer[4096];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = 0;
  *text = buffer;
  return true;
}

// Node numbers that have a folder, ascending.
std::vector<int> nodeNumbers() {
  std::vector<int> nodes;
  DIR* dir = opendir(kNodeRoot);
  if (!dir) return nodes;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "node", 4) != 0) continue;
    char* end = nullptr;
    const long n = std::strtol(entry->d_name + 4, &end, 10);
    if (end != entry->d_name + 4 && *end == 0) nodes.push_back(int(n));
  }
  closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

bool nodeCpus(int node, std::vector<int>* cpus) {
  std::string text;
  if (!readFile(std::string(kNodeRoot) + "/node" + std::to_string(node) + "/cpulist", &text)) return false;
  *cpus = parseCpuList(text.c_str());
  return true;
}

bool applyAffinity(pthread_t thread, uint16_t group, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit) {
    if (mask & (uint64_t(1) << bit)) CPU_SET(group * 64 + bit, &set);
  }
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

class SysfsTopology final : public ProcessorTopology {
 public:
  bool offersNumaQueries() const override { return true; }
  bool offersGroupQueries() const override { return true; }

  bool numaHighestNodeNumber(unsigned* highest) const override {
    const std::vector<int> nodes = nodeNumbers();
    if (nodes.empty()) return false;
    *highest = unsigned(nodes.back());
    return true;
  }

  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    std::vector<int> cpus;
    if (!nodeCpus(int(node), &cpus)) {
      // A node number without a folder has no processors, as on Windows.
      *mask = 0;
      return true;
    }
    *mask = 0;
    for (int cpu : cpus) {
      if (cpu < 64) *mask |= uint64_t(1) << cpu;
    }
    return true;
  }

  bool numaNodeRecords(std::vector<NodeGroupMask>* records) const override {
    const std::vector<int> nodes = nodeNumbers();
    if (nodes.empty()) return false;
    records->clear();
    for (int node : nodes) {
      std::vector<int> cpus;
      if (!nodeCpus(node, &cpus)) return false;
      // A node reported on a machine with more than 64 processors may span groups.
      std::vector<NodeGroupMask> groups;
      for (int cpu : cpus) {
        const uint16_t group = uint16_t(cpu / 64);
        if (groups.empty() || groups.back().group != group) groups.push_back({group, 0});
        groups.back().mask |= uint64_t(1) << (cpu % 64);
      }
      if (groups.empty()) groups.push_back({0, 0});
      records->insert(records->end(), groups.begin(), groups.end());
    }
    return true;
  }

  bool processAffinityMask(uint64_t* mask) const override {
    cpu_set_t set;
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return false;
    *mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) *mask |= uint64_t(1) << cpu;
    }
    return true;
  }

  int systemProcessorCount() const override {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
  }

  bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const override {
    return applyAffinity(thread, group, mask);
  }
  bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const override {
    return applyAffinity(thread, 0, mask);
  }
  bool restoreProcessAffinity(pthread_t thread) const override {
    cpu_set_t set;
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return false;
    return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
  }
};

}  // namespace

const ProcessorTopology& systemProcessorTopology() {
  static const SysfsTopology topology;
  return topology;
}

bool environmentSwitchOff(const char* name) {
  const char* value = std::getenv(name);
  return value && std::atol(value) == 0;
}

bool environmentSwitchScansOff(const char* name) {
  const char* value = std::getenv(name);
  int number = 1;
  return value && std::sscanf(value, "%i", &number) == 1 && number == 0;
}

int computeDefaultThreadCount(const ProcessorTopology& topology) {
  if (const char* value = std::getenv("ZETH_NUM_THREADS")) {
    const int n = std::atoi(value);
    if (n > 0) return n;
  }
  if (!environmentSwitchOff("ZETH_USE_THREAD_AFFINITY") && topology.offersGroupQueries()) {
    std::vector<NodeGroupMask> records;
    if (topology.numaNodeRecords(&records) && !records.empty()) {
      int total = 0;
      for (const NodeGroupMask& record : records) total += std::popcount(record.mask);
      if (total > 0) return total;
    }
  }
  return topology.systemProcessorCount();
}

}  // namespace ZUtils
