/*
 * Answers questions about NUMA nodes and processors from the Linux sysfs tree and the scheduler
 * calls, and derives the default number of threads from them. Processor numbers are split into
 * groups of 64, so that a group number and a 64-bit mask can name any processor the sets hold.
 * Node folders and their CPU lists are parsed into NumberSets, which the topology class turns into
 * masks and records. computeDefaultThreadCount then adds up the bits of those records, unless the
 * environment decides first.
 */
#include "foundation/processor_topology.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZUtils {
namespace {

constexpr const char* kNodeRoot = "/sys/devices/system/node";
// Processor and node numbers beyond this are ignored, like those beyond the
// 64 processors of a group mask below.
constexpr int kMaxNumbers = 4096;

// A set of processor or node numbers. The queries here run while memory may be
// short (a pool made then must still fall back), so they allocate nothing.
class NumberSet {
 public:
  // Numbers out of range are dropped here, but has() does not check, so its callers must stay
  // within 0 to 4095.
  void add(long n) {
    if (n >= 0 && n < kMaxNumbers) words_[n / 64] |= uint64_t(1) << (n % 64);
  }
  bool has(int n) const { return (words_[n / 64] >> (n % 64)) & 1; }
  bool empty() const {
    for (uint64_t w : words_)
      if (w) return false;
    return true;
  }
  int highest() const {
    for (int n = kMaxNumbers - 1; n >= 0; --n)
      if (has(n)) return n;
    return -1;
  }

 private:
  // One bit per number, 512 bytes in all, held inside the object itself.
  uint64_t words_[kMaxNumbers / 64] = {};
};

// Parses a kernel CPU list such as "0-3,8,10-11".
void parseCpuList(const char* text, NumberSet* cpus) {
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    // When strtol finds no digits it leaves end at p. Stopping here keeps unexpected text from
    // looping forever.
    if (end == p) break;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      p = end;
    }
    // A single number is a range of one, as last starts equal to first. The bound on cpu also
    // keeps a huge upper end from running long.
    for (long cpu = std::max(first, 0L); cpu <= last && cpu < kMaxNumbers; ++cpu) cpus->add(cpu);
    while (*p == ',' || *p == '\n' || *p == ' ') ++p;
  }
}

bool readSmallFile(const char* path, char* text, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte is held back for the terminator that the parser relies on.
  const ssize_t n = ::read(fd, text, size - 1);
  ::close(fd);
  if (n < 0) return false;
  text[n] = 0;
  return true;
}

// Node numbers that have a folder.
NumberSet nodeNumbers() {
  NumberSet nodes;
  DIR* dir = opendir(kNodeRoot);
  if (!dir) return nodes;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "node", 4) != 0) continue;
    char* end = nullptr;
    const long n = std::strtol(entry->d_name + 4, &end, 10);
    // The whole rest of the name must be a number: "node12" gives 12, while "node" alone or
    // "node1x" is passed over.
    if (end != entry->d_name + 4 && *end == 0) nodes.add(n);
  }
  closedir(dir);
  return nodes;
}

bool nodeCpus(int node, NumberSet* cpus) {
  char path[128];
  std::snprintf(path, sizeof path, "%s/node%d/cpulist", kNodeRoot, node);
  char text[4096];
  if (!readSmallFile(path, text, sizeof text)) return false;
  parseCpuList(text, cpus);
  return true;
}

bool applyAffinity(pthread_t thread, uint16_t group, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit) {
    // Bit 3 of group 1 is processor 67. numaNodeRecords splits the numbers the same way, so its
    // masks can be passed back here.
    if (mask & (uint64_t(1) << bit)) CPU_SET(group * 64 + bit, &set);
  }
  // The pthread call returns its error number directly, so zero means success.
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

class SysfsTopology final : public ProcessorTopology {
 public:
  bool offersNumaQueries() const override { return true; }
  bool offersGroupQueries() const override { return true; }

  bool numaHighestNodeNumber(unsigned* highest) const override {
    const int last = nodeNumbers().highest();
    if (last < 0) return false;
    *highest = unsigned(last);
    return true;
  }

  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    *mask = 0;
    NumberSet cpus;
    // A node number without a folder has no processors, as on Windows.
    if (node >= unsigned(kMaxNumbers) || !nodeCpus(int(node), &cpus)) return true;
    for (int cpu = 0; cpu < 64; ++cpu)
      if (cpus.has(cpu)) *mask |= uint64_t(1) << cpu;
    return true;
  }

  bool numaNodeRecords(ZE::Table<NodeGroupMask>* records) const override {
    const NumberSet nodes = nodeNumbers();
    if (nodes.empty()) return false;
    // The caller's table is emptied first, so old records never mix with new ones. After a false
    // return it may hold only some of the nodes.
    records->setCount(0);
    try {
      for (int node = 0; node < kMaxNumbers; ++node) {
        if (!nodes.has(node)) continue;
        NumberSet cpus;
        if (!nodeCpus(node, &cpus)) return false;
        // A node reported on a machine with more than 64 processors may span groups.
        bool any = false;
        for (int group = 0; group < kMaxNumbers / 64; ++group) {
          // A node with processors 60 to 67 yields two records: group 0 with bits 60 to 63 and
          // group 1 with bits 0 to 3.
          NodeGroupMask record{uint16_t(group), 0};
          for (int bit = 0; bit < 64; ++bit)
            if (cpus.has(group * 64 + bit)) record.mask |= uint64_t(1) << bit;
          if (!record.mask) continue;
          records->append(record);
          any = true;
        }
        // A node without processors still gets a record with an empty mask, so it stays in the
        // list and adds nothing to a processor count.
        if (!any) records->append({0, 0});
      }
    } catch (const ExceptionMsg&) {
      return false;
    }
    return true;
  }

  bool processAffinityMask(uint64_t* mask) const override {
    cpu_set_t set;
    // Linux keeps affinity per thread, and the process id names the main thread, so this reads the
    // main thread's mask whichever thread asks.
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return false;
    *mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) *mask |= uint64_t(1) << cpu;
    }
    return true;
  }

  int systemProcessorCount() const override {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; the result is at least 1, so a caller can size a pool with it.
    return n > 0 ? int(n) : 1;
  }

  bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const override {
    return applyAffinity(thread, group, mask);
  }
  bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const override {
    return applyAffinity(thread, 0, mask);
  }
  // Copies the main thread's current mask to the given thread. Nothing is saved when an affinity
  // is set, so this is not an undo of the earlier call.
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

// An unset variable does not count as off. Text without a leading number does, because atol turns
// it into 0.
bool environmentSwitchOff(const char* name) {
  const char* value = std::getenv(name);
  return value && std::atol(value) == 0;
}

// Stricter than environmentSwitchOff: text that is not a number leaves the switch on. The %i
// format also takes hexadecimal and octal, so "0x0" means off.
bool environmentSwitchScansOff(const char* name) {
  const char* value = std::getenv(name);
  int number = 1;
  return value && std::sscanf(value, "%i", &number) == 1 && number == 0;
}

int computeDefaultThreadCount(const ProcessorTopology& topology) {
  if (const char* value = std::getenv("ZETH_NUM_THREADS")) {
    const int n = std::atoi(value);
    // Only a positive number wins here. Zero, a negative value or plain text falls through to the
    // queries below.
    if (n > 0) return n;
  }
  if (!environmentSwitchOff("ZETH_USE_THREAD_AFFINITY") && topology.offersGroupQueries()) {
    // A query that fails, for want of memory too, falls back to the processor count.
    ZE::Table<NodeGroupMask> records;
    bool answered = false;
    try {
      answered = topology.numaNodeRecords(&records);
    } catch (const ExceptionMsg&) {
    }
    if (answered && records.count() > 0) {
      int total = 0;
      // Two nodes with masks 0xFF and 0xFF00 give 8 + 8 = 16 threads. A total of 0 falls back to
      // the system's processor count.
      for (const NodeGroupMask& record : records) total += std::popcount(record.mask);
      if (total > 0) return total;
    }
  }
  return topology.systemProcessorCount();
}

}  // namespace ZUtils
