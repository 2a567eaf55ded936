// The thread pool's spreading of a job over processor groups and NUMA nodes in each
// build, on a machine of two groups: group 0 holds nodes 0 and 1 (four processors
// each), group 1 holds node 2 (eight). The second build cannot be told to leave the
// groups alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "system/zutils/dialect.h"
#include "system/zutils/thread_manager.h"

namespace {

using ZUtils::Dialect;

struct Binding {
  pthread_t thread;
  int group;  // -1: bound with a plain mask (group 0)
  uint64_t mask;
};

class TwoGroups : public ZUtils::PoolTopology {
 public:
  bool offersNumaQueries() const override { return true; }
  bool offersGroupQueries() const override { return true; }
  bool numaHighestNodeNumber(unsigned* highest) const override {
    *highest = 2;
    return true;
  }
  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    const uint64_t masks[] = {0x0f, 0xf0, 0};  // node 2 has no processor in group 0
    *mask = masks[node];
    return node <= 2;
  }
  bool numaNodeRecords(ZE::Table<ZUtils::NodeGroupMask>* records) const override {
    records->append({0, 0x0f});
    records->append({0, 0xf0});
    records->append({1, 0xff});
    return true;
  }
  bool processAffinityMask(uint64_t* mask) const override {
    *mask = 0xff;
    return true;
  }
  bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const override {
    std::lock_guard<std::mutex> hold(lock_);
    bindings.push_back({thread, group, mask});
    return true;
  }
  bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const override {
    std::lock_guard<std::mutex> hold(lock_);
    bindings.push_back({thread, -1, mask});
    return true;
  }
  bool restoreProcessAffinity(pthread_t) const override {
    std::lock_guard<std::mutex> hold(lock_);
    ++restored;
    return true;
  }
  mutable std::vector<Binding> bindings;
  mutable int restored = 0;

 private:
  mutable std::mutex lock_;
};

// Notes which thread ran each part.
struct Parts : ZUtils::MultiThreaded {
  explicit Parts(int n) : threads(size_t(n)) {}
  void run(int*, int index, int) override { threads[size_t(index)] = pthread_self(); }
  std::vector<pthread_t> threads;
};

struct Nothing : ZUtils::ThreadProcedure {
  void run(void*) override {}
};

class Environment {
 public:
  explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
    for (const char* name : {"ZETH_USE_THREAD_AFFINITY", "ZETH_USE_CPU_GROUPS"}) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~Environment() {
    for (const char* name : {"ZETH_USE_THREAD_AFFINITY", "ZETH_USE_CPU_GROUPS"}) ::unsetenv(name);
  }
};

// The bindings in the order the parts were handed out, as "g<group>:<mask>" ("m:<mask>"
// for a plain mask).
std::vector<std::string> bindingsOf(const TwoGroups& machine) {
  std::vector<std::string> out;
  for (const Binding& b : machine.bindings) {
    char mask[24];
    std::snprintf(mask, sizeof mask, "%llx", static_cast<unsigned long long>(b.mask));
    out.push_back((b.group < 0 ? std::string("m") : "g" + std::to_string(b.group)) + ":" + mask);
  }
  return out;
}

TEST(PoolGroups, AJobIsSpreadAsEachBuildReadsTheSwitches) {
  const std::vector<std::string> groups = {"g0:f",  "g0:f",  "g0:f",  "g0:f",  "g0:f0", "g0:f0", "g0:f0", "g0:f0",
                                           "g1:ff", "g1:ff", "g1:ff", "g1:ff", "g1:ff", "g1:ff", "g1:ff", "g1:ff"};
  const std::vector<std::string> nodesOnly = {"m:f",  "m:f",  "m:f",  "m:f",  "m:f0", "m:f0", "m:f0", "m:f0",
                                              "m:f",  "m:f",  "m:f",  "m:f",  "m:f0", "m:f0", "m:f0", "m:f0"};
  const std::vector<std::string> unbound;
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    const std::vector<std::string>* parts[2];  // main, second
  } rows[] = {
      {"defaults", {}, {&groups, &groups}},
      {"groupsOff", {{"ZETH_USE_CPU_GROUPS", "0"}}, {&nodesOnly, &groups}},
      {"groupsOffInHex", {{"ZETH_USE_CPU_GROUPS", "0x0"}}, {&nodesOnly, &groups}},
      {"groupsSwitchNotANumber", {{"ZETH_USE_CPU_GROUPS", "off"}}, {&groups, &groups}},
      {"affinityOff", {{"ZETH_USE_THREAD_AFFINITY", "0"}, {"ZETH_USE_CPU_GROUPS", "1"}}, {&unbound, &unbound}},
  };
  const Dialect before = ZUtils::libraryDialect();
  for (const Row& row : rows) {
    for (int i = 0; i < 2; ++i) {
      const Dialect d = i == 0 ? Dialect::kMain : Dialect::kSecond;
      SCOPED_TRACE(std::string(row.name) + (i == 0 ? " main" : " second"));
      Environment environment(row.environment);
      ZUtils::setLibraryDialect(d);
      TwoGroups machine;
      ZUtils::WinThreadManager* pool = ZUtils::createThreadManager(machine);
      ASSERT_NE(pool, nullptr);
      Parts parts(16);
      EXPECT_EQ(pool->runMultiThreaded(16, &parts, nullptr, 0), 0);
      EXPECT_EQ(bindingsOf(machine), *row.parts[i]);
      // A procedure after the job runs wherever the process may.
      Nothing nothing;
      pool->startThread(&nothing, nullptr);
      EXPECT_EQ(machine.restored, row.parts[i] == &unbound ? 0 : 1);
      ZUtils::deleteThreadManager(pool);
    }
  }
  ZUtils::setLibraryDialect(before);
}

// The system's own machine: a job runs on it, and the pool binds nothing on a
// machine of one node.
TEST(PoolGroups, TheSystemMachine) {
  ZUtils::WinThreadManager* pool = ZUtils::createThreadManager();
  ASSERT_NE(pool, nullptr);
  Parts parts(4);
  EXPECT_EQ(pool->runMultiThreaded(4, &parts, nullptr, 0), 0);
  for (pthread_t t : parts.threads) EXPECT_FALSE(pthread_equal(t, pthread_self()));
  ZUtils::deleteThreadManager(pool);
}

}  // namespace
