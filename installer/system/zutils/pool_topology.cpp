#include "system/zutils/pool_topology.h"

#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ZUtils {

namespace {

constexpr int kGroupSize = 64;

int bitCount(uint64_t mask) { return __builtin_popcountll(mask); }

// "0-3,8,10-11" as processor numbers; false when the text is not such a list.
bool parseCpuList(const std::string& text, std::vector<int>& cpus) {
  const char* p = text.c_str();
  while (*p && *p != '\n') {
    char* end = nullptr;
    long first = std::strtol(p, &end, 10);
    if (end == p || first < 0) return false;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first) return false;
      p = end;
    }
    for (long c = first; c <= last && c < 4096; ++c) cpus.push_back(int(c));
    if (*p == ',') ++p;
  }
  return true;
}

class SystemTopology final : public PoolTopology {
 public:
  SystemTopology() {
    CPU_ZERO(&process_);
    if (sched_getaffinity(0, sizeof process_, &process_) != 0) CPU_ZERO(&process_);
    readNodes();
  }
  bool offersNumaQueries() const override { return true; }
  bool offersGroupQueries() const override { return true; }

  bool numaHighestNodeNumber(unsigned* highest) const override {
    if (nodes_.empty()) return false;
    *highest = unsigned(nodes_.size() - 1);
    return true;
  }
  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    if (node >= nodes_.size()) return false;
    *mask = 0;
    for (int c : nodes_[node])
      if (c < kGroupSize) *mask |= uint64_t(1) << c;
    return true;
  }
  bool numaNodeRecords(ZE::Table<NodeGroupMask>* records) const override {
    if (nodes_.empty()) return false;
    for (const std::vector<int>& cpus : nodes_) {
      ZE::Table<NodeGroupMask> own(4);
      for (int c : cpus) {
        const uint16_t group = uint16_t(c / kGroupSize);
        NodeGroupMask* at = nullptr;
        for (NodeGroupMask& r : own)
          if (r.group == group) at = &r;
        if (!at) {
          own.append(NodeGroupMask{group, 0});
          at = &own[own.count() - 1];
        }
        at->mask |= uint64_t(1) << (c % kGroupSize);
      }
      if (own.count() == 0) own.append(NodeGroupMask{});  // a node without processors
      for (const NodeGroupMask& r : own) records->append(r);
    }
    return true;
  }
  bool processAffinityMask(uint64_t* mask) const override {
    *mask = 0;
    for (int c = 0; c < kGroupSize; ++c)
      if (CPU_ISSET(c, &process_)) *mask |= uint64_t(1) << c;
    return *mask != 0;
  }
  bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const override {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int b = 0; b < kGroupSize; ++b)
      if (mask & (uint64_t(1) << b)) CPU_SET(group * kGroupSize + b, &set);
    return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
  }
  bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const override {
    return setThreadGroupAffinity(thread, 0, mask);
  }
  bool restoreProcessAffinity(pthread_t thread) const override {
    return pthread_setaffinity_np(thread, sizeof process_, &process_) == 0;
  }

 private:
  void readNodes() {
    // Nodes in number order; a gap in the numbers ends the list.
    for (int n = 0;; ++n) {
      std::string path = "/sys/devices/system/node/node" + std::to_string(n) + "/cpulist";
      FILE* f = std::fopen(path.c_str(), "r");
      if (!f) break;
      char line[4096] = "";
      const bool read = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      std::vector<int> cpus;
      if (read && !parseCpuList(line, cpus)) {
        nodes_.clear();
        return;
      }
      nodes_.push_back(std::move(cpus));
    }
  }
  cpu_set_t process_;
  std::vector<std::vector<int>> nodes_;
};

bool switchReadsZero(const char* name) {
  const char* value = std::getenv(name);
  return value && std::atol(value) == 0;
}

bool switchScansZero(const char* name) {
  const char* value = std::getenv(name);
  int n = 1;
  return value && std::sscanf(value, "%i", &n) == 1 && n == 0;
}

}  // namespace

const PoolTopology& systemPoolTopology() {
  static const SystemTopology topology;
  return topology;
}

PoolQueries poolQueriesFromEnvironment(const PoolTopology& topology, bool secondBuild) {
  PoolQueries q;
  if (switchReadsZero("ZETH_USE_THREAD_AFFINITY")) return q;
  q.numa = topology.offersNumaQueries();
  if (secondBuild || !switchScansZero("ZETH_USE_CPU_GROUPS")) q.groups = topology.offersGroupQueries();
  return q;
}

PoolLayout readPoolLayout(const PoolTopology& topology, PoolQueries queries) {
  PoolLayout layout;
  auto add = [&](uint16_t group, uint64_t mask) {
    if (mask != 0) {
      ++layout.nodesWithProcessors;
      layout.total += bitCount(mask);
    }
    layout.nodes.append(PoolLayout::Node{group, mask, layout.total});
  };
  if (queries.groups) {
    ZE::Table<NodeGroupMask> records(8);
    if (topology.numaNodeRecords(&records)) {
      for (const NodeGroupMask& r : records) add(r.group, r.mask);
      layout.throughGroups = true;
    }
    if (layout.nodesWithProcessors > 0) return layout;
    layout = PoolLayout();
  }
  unsigned highest = 0;
  uint64_t process = 0;
  if (!queries.numa || !topology.numaHighestNodeNumber(&highest) || highest == 0 ||
      !topology.processAffinityMask(&process))
    return layout;
  for (unsigned node = 0; node <= highest; ++node) {
    uint64_t mask = 0;
    if (!topology.numaNodeProcessorMask(node, &mask)) return PoolLayout();
    add(0, mask & process);
  }
  layout.total = bitCount(process);
  return layout;
}

}  // namespace ZUtils
