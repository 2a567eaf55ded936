// What the thread pool asks of the machine to spread a job's threads: NUMA nodes,
// processor groups of 64 (on this host the processors numbered 64g to 64g+63 stand
// for group g) and the binding of a thread. Each query is optional, like the entry
// points it stands for; tests hand the pool a machine of their own.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "system/zutils/table.h"

namespace ZUtils {

// The processors of one NUMA node within one processor group.
struct NodeGroupMask {
  uint16_t group = 0;
  uint64_t mask = 0;
};

class PoolTopology {
 public:
  virtual ~PoolTopology() = default;

  virtual bool offersNumaQueries() const = 0;   // highest node number, node mask
  virtual bool offersGroupQueries() const = 0;  // node records, group affinity

  virtual bool numaHighestNodeNumber(unsigned* highest) const = 0;
  // The node's processors in group 0.
  virtual bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const = 0;
  // One record per node and group the node spans, in node order.
  virtual bool numaNodeRecords(ZE::Table<NodeGroupMask>* records) const = 0;
  virtual bool processAffinityMask(uint64_t* mask) const = 0;

  virtual bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const = 0;
  virtual bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const = 0;
  // Lets the thread run wherever the process may again.
  virtual bool restoreProcessAffinity(pthread_t thread) const = 0;
};

// This machine, read from /sys/devices/system/node and the scheduler.
const PoolTopology& systemPoolTopology();

// The layout a pool spreads its job threads over: the nodes with their running
// processor counts, and whether they are bound through groups.
struct PoolLayout {
  struct Node {
    uint16_t group = 0;
    uint64_t mask = 0;
    int running = 0;  // processors of this node and all before it
  };
  ZE::Table<Node> nodes{8};
  int total = 0;
  int nodesWithProcessors = 0;
  bool throughGroups = false;
};

// Which queries a pool constructed now may use: none with ZETH_USE_THREAD_AFFINITY
// reading as the integer 0 (atol); the group queries only unless ZETH_USE_CPU_GROUPS
// scans ("%i") as 0, a switch the second build does not read.
struct PoolQueries {
  bool numa = false;
  bool groups = false;
};
PoolQueries poolQueriesFromEnvironment(const PoolTopology& topology, bool secondBuild);

// The layout from the queries; empty (no binding) when neither path gives a node.
PoolLayout readPoolLayout(const PoolTopology& topology, PoolQueries queries);

}  // namespace ZUtils
