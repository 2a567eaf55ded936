/*
 * Runs the probe program in a separate process for each environment and compares the numbers it
 * prints with a table of expectations. A new process is needed because the default thread count is
 * fixed on first use. The runner passes the settings, collects the output through a pipe and
 * parses its key=value lines into a map. Expectations that depend on the real machine are resolved
 * from a run without settings or from the system count in the same report.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// Runs the probe program under each setting of the thread environment variables.
namespace {

using Settings = std::vector<std::string>;
using Report = std::map<std::string, int>;

Report runProbe(const Settings& settings) {
  // The child gets just this list, so thread variables set in the caller's own environment can't
  // affect the result.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  // The pointers refer into the strings of environment, which must not change until the spawn is
  // done. The null entry ends the array.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  char program[] = THREAD_ENVIRONMENT_PROBE;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end first, or the read loop below would never see the end of
  // the output.
  close(pipeEnds[1]);
  EXPECT_EQ(spawned, 0) << program;

  std::string output;
  char buffer[512];
  // Drains the pipe before waiting for the child: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  Report report;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const size_t eq = line.find('=');
    // "numa=1" becomes report["numa"] = 1. Lines without '=' are skipped, and a value that is not
    // a number makes stoi throw.
    if (eq != std::string::npos) report[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    start = end + 1;
  }
  return report;
}

constexpr int kAutomatic = -1;  // the count of an unset environment
constexpr int kSystem = -2;     // the system's processor count

// One environment and the report it must give. Negative values of realDefault are the markers
// above, which no real count can equal.
struct Case {
  Settings settings;
  int realDefault;     // on this machine
  int machineDefault;  // on the probe's two-node machine of 16 (system count 6)
  int numa, groups;
  int groupBindings, maskBindings;
};

TEST(ThreadEnvironment, EachSettingAsSpecified) {
  // The baseline: kAutomatic cases must reproduce this run's count.
  const Report automatic = runProbe({});
  ASSERT_GT(automatic.at("default"), 0);
  EXPECT_EQ(automatic.at("default_again"), automatic.at("default"));

  // Unusable thread counts (0, -3, "many") fall back to the automatic one. Affinity off lowers the
  // two-node machine from 16 to its system count of 6 and ends all binding, while an explicit
  // count of 5 still wins. Groups off moves the 20 bindings from the group counter to the mask
  // counter.
  const Case cases[] = {
      {{}, kAutomatic, 16, 1, 1, 20, 0},
      {{"ZETH_NUM_THREADS=5"}, 5, 5, 1, 1, 20, 0},
      {{"ZETH_NUM_THREADS=7cores"}, 7, 7, 1, 1, 20, 0},
      {{"ZETH_NUM_THREADS=0"}, kAutomatic, 16, 1, 1, 20, 0},
      {{"ZETH_NUM_THREADS=-3"}, kAutomatic, 16, 1, 1, 20, 0},
      {{"ZETH_NUM_THREADS=many"}, kAutomatic, 16, 1, 1, 20, 0},
      {{"ZETH_USE_THREAD_AFFINITY=0"}, kSystem, 6, 0, 0, 0, 0},
      {{"ZETH_USE_THREAD_AFFINITY=no"}, kSystem, 6, 0, 0, 0, 0},  // reads as the integer 0
      {{"ZETH_USE_THREAD_AFFINITY=1"}, kAutomatic, 16, 1, 1, 20, 0},
      {{"ZETH_USE_THREAD_AFFINITY=0", "ZETH_NUM_THREADS=5"}, 5, 5, 0, 0, 0, 0},
      // Groups off leaves the legacy node path; the count does not change.
      {{"ZETH_USE_CPU_GROUPS=0"}, kAutomatic, 16, 1, 0, 0, 20},
      {{"ZETH_USE_CPU_GROUPS=0x0"}, kAutomatic, 16, 1, 0, 0, 20},
      {{"ZETH_USE_CPU_GROUPS=off"}, kAutomatic, 16, 1, 1, 20, 0},  // does not scan: enabled
      {{"ZETH_USE_CPU_GROUPS=2"}, kAutomatic, 16, 1, 1, 20, 0},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& s : c.settings) label += s + " ";
    const Report r = runProbe(c.settings);
    // at() throws for a key the probe did not print, so an incomplete report fails the test
    // instead of reading as 0.
    EXPECT_EQ(r.at("machine_default"), c.machineDefault) << label;
    EXPECT_EQ(r.at("numa"), c.numa) << label;
    EXPECT_EQ(r.at("groups"), c.groups) << label;
    EXPECT_EQ(r.at("group_bindings"), c.groupBindings) << label;
    EXPECT_EQ(r.at("mask_bindings"), c.maskBindings) << label;
    EXPECT_EQ(r.at("default_again"), r.at("default")) << label;
    const int expected = c.realDefault == kAutomatic ? automatic.at("default")
                         : c.realDefault == kSystem  ? r.at("system")
                                                     : c.realDefault;
    EXPECT_EQ(r.at("default"), expected) << label;
  }
}

}  // namespace
