#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/table.h"

namespace ZUtils {

// The processors of one NUMA node within one processor group of 64.
struct NodeGroupMask {
  uint16_t group = 0;
  uint64_t mask = 0;
};

// The processor queries the pool makes of the system, each optional like the
// entry points it stands for; tests hand in a machine of their own.
class ProcessorTopology {
 public:
  virtual ~ProcessorTopology() = default;

  virtual bool offersNumaQueries() const = 0;   // highest node number, node mask
  virtual bool offersGroupQueries() const = 0;  // node records, group affinity

  virtual bool numaHighestNodeNumber(unsigned* highest) const = 0;
  virtual bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const = 0;
  // One record per node (and per group a node spans), in node order. A table that
  // cannot grow throws ZUtils::ExceptionMsg; the pool treats that as a failed query.
  virtual bool numaNodeRecords(ZE::Table<NodeGroupMask>* records) const = 0;
  virtual bool processAffinityMask(uint64_t* mask) const = 0;
  virtual int systemProcessorCount() const = 0;

  virtual bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const = 0;
  virtual bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const = 0;
  // Lets the thread run wherever the process may again (all groups).
  virtual bool restoreProcessAffinity(pthread_t thread) const = 0;
};

// This machine, read from /sys/devices/system/node and the scheduler.
const ProcessorTopology& systemProcessorTopology();

// The default thread count as the environment and the topology give it:
// ZETH_NUM_THREADS above 0 wins; else, unless ZETH_USE_THREAD_AFFINITY reads 0, the
// processors of all NUMA records; else the system's processor count.
int computeDefaultThreadCount(const ProcessorTopology& topology);

// Whether an environment switch is set to a value that reads as the integer 0
// (atol), and the same with "%i" scanning, where a value that does not scan counts as on.
bool environmentSwitchOff(const char* name);
bool environmentSwitchScansOff(const char* name);

}  // namespace ZUtils
