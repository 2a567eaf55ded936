/*
 * Checks the requirement rules and the reader of the machine description file with made-up facts,
 * so the results don't depend on the machine running them. Small builders fill a record, tables
 * list versions on both sides of each limit, and the exact error texts are compared. Log output is
 * captured where the message is part of the behaviour. The kept driver version outlives a test, so
 * the case using it clears it before and after.
 */
#include "app/requirements.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/system_facts.h"
#include "app/testing/log_capture.h"

namespace {

// Sets the Windows version alone; the other facts keep their defaults, so the memory line isn't
// logged.
SystemFacts windows(uint32_t major, uint32_t minor, const char* build) {
  SystemFacts f;
  f.windows = WindowsVersion{major, minor, build};
  return f;
}

FileVersion version(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return FileVersion{{a, b, c, d}}; }

struct WindowsCase {
  uint32_t major, minor;
  const char* build;
  const char* text;
  bool passes;
};

TEST(Requirements, WindowsBuildsFrom17763OfVersion10Pass) {
  // The build decides from version 10 on, so 11.0.100 fails although 11 is newer. 6.3.99999 fails
  // on its major number in spite of the high build.
  const WindowsCase cases[] = {
      {10, 0, "17762", "10.0.17762", false}, {10, 0, "17763", "10.0.17763", true},
      {10, 0, "19045", "10.0.19045", true},  {11, 0, "100", "11.0.100", false},
      {11, 0, "22000", "11.0.22000", true},  {6, 3, "99999", "6.3.99999", false},
  };
  for (const WindowsCase& c : cases) {
    // A fresh string for each row, because a passing check leaves the error as it was.
    std::string error;
    EXPECT_EQ(c.text, checkSystem(windows(c.major, c.minor, c.build), error)) << c.text;
    EXPECT_EQ(c.passes, error.empty()) << c.text;
    if (!c.passes)
      EXPECT_EQ(std::string("Windows version is ") + c.text +
                    ".\nMinimum required Windows 10 version is build 17763 (update 1809)!",
                error);
  }
}

TEST(Requirements, WithoutWindowsTheKernelReleaseIsTheVersionAndNoRuleApplies) {
  LogCapture log;
  SystemFacts f;
  f.kernelRelease = "6.1.0-18-amd64";
  // 16 * 2^30 bytes, which the log shows as 16.00 GB.
  f.physicalMemory = uint64_t(16) << 30;
  std::string error;
  EXPECT_EQ("6.1.0-18-amd64", checkSystem(f, error));
  EXPECT_TRUE(error.empty());
  EXPECT_NE(std::string::npos, log.text.find("System memory: 16.00 GB\n"));
  // With neither a Windows version nor a kernel release the text is empty and the failure is only
  // logged.
  f.kernelRelease.clear();
  EXPECT_EQ("", checkSystem(f, error));
  EXPECT_NE(std::string::npos, log.text.find("Failed to read Windows version\n"));
}

struct DriverCase {
  FileVersion tool1;
  FileVersion tool2;
  const char* text;
  bool tooOld;
};

TEST(Requirements, DriverVersionsFrom419PassAndTheNewerToolCountsAsAWhole) {
  // The limit lies between 14.1899 and 14.1900 in the last two parts. 13.9999 gives 399.99 and
  // shows that a large last part can't make up for a smaller third one.
  const DriverCase cases[] = {
      {version(27, 21, 14, 1899), {}, "418.99", true},
      {version(27, 21, 14, 1900), {}, "419.00", false},
      {version(26, 21, 13, 9999), {}, "399.99", true},
      {version(30, 0, 15, 4611), {}, "546.11", false},
      {{}, version(27, 21, 14, 1900), "419.00", false},
      // The second tool's 22 beats 21 in place 2 but it is the older version: a
      // place-by-place test would take 418.99 and refuse to start.
      {version(27, 21, 14, 1900), version(26, 22, 14, 1899), "419.00", false},
      {version(27, 21, 14, 1899), version(27, 21, 14, 6140), "461.40", false},
  };
  for (const DriverCase& c : cases) {
    SystemFacts f;
    // A row's {} leaves the optional empty, as for a missing tool file, rather than storing a
    // version of zeros.
    if (c.tool1.part[0]) f.driverTools[0] = c.tool1;
    if (c.tool2.part[0]) f.driverTools[1] = c.tool2;
    std::string error;
    EXPECT_EQ(c.text, queryNvidiaDriverVersion(f, error)) << c.text;
    EXPECT_EQ(c.tooOld, !error.empty()) << c.text;
    if (c.tooOld)
      EXPECT_EQ(std::string("NVIDIA driver ") + c.text + " is too old. Minimum required version is 419.", error);
  }
}

TEST(Requirements, NoDriverToolLogsOnceAndPasses) {
  LogCapture log;
  SystemFacts f;
  f.driverTools[0] = FileVersion{};  // a file without version information
  std::string error;
  EXPECT_EQ("", queryNvidiaDriverVersion(f, error));
  EXPECT_TRUE(error.empty());
  // Comparing the whole log, not searching it, proves that the message comes once and no detected
  // version is logged.
  EXPECT_EQ("Failed to find nvidia-smi for driver version.\n", log.text);
}

TEST(Requirements, AnOlderSoftwareDeviceThanBuiltAgainstStopsTheProgram) {
  SystemFacts f;
  // Major number in the upper 16 bits, minor in the lower: 0x00010000 is 1.0 and 0x00010002 is
  // 1.2. No driver tool is set, so the error can only come from the device check.
  f.deviceVersion = 0x00010000;
  f.requiredDeviceVersion = 0x00010002;
  std::string error;
  queryNvidiaDriverVersion(f, error);
  EXPECT_EQ("The software device library is version 1.0; this program needs 1.2 or newer.", error);
  f.deviceVersion = 0x00010002;
  error.clear();
  queryNvidiaDriverVersion(f, error);
  EXPECT_TRUE(error.empty());
}

TEST(Requirements, TheKeptDriverVersionStillStopsALaterCheck) {
  // An answer kept by an earlier call in the same process would otherwise be returned here.
  forgetCachedDriverVersion();
  SystemFacts f;
  f.driverTools[0] = version(27, 21, 14, 1899);
  std::string early;
  EXPECT_EQ("418.99", cachedNvidiaDriverVersion(f, early));
  // The version is read once: a later call with other facts keeps the first answer and
  // still reports it as too old.
  SystemFacts later;
  // 419.00 would pass if it were read, so getting 418.99 again proves the answer was kept.
  later.driverTools[0] = version(27, 21, 14, 1900);
  std::string error;
  EXPECT_EQ("418.99", cachedNvidiaDriverVersion(later, error));
  EXPECT_EQ(early, error);
  forgetCachedDriverVersion();
}

TEST(SystemFactsFile, StandsInForTheMachineAndRefusesWhatItDoesNotKnow) {
  const std::string path = ::testing::TempDir() + "/system_facts.txt";
  {
    std::ofstream out(path);
    out << "# a desktop\nwindows 10.0.19045\ntool1 27.21.14.6140\ntool2 0.0.0.0\nbattery 128\nmemory 1024\n";
  }
  SystemFacts f;
  std::string error;
  ASSERT_TRUE(readSystemFactsFile(path, f, error)) << error;
  ASSERT_TRUE(f.windows);
  EXPECT_EQ(10u, f.windows->major);
  EXPECT_EQ("19045", f.windows->build);
  ASSERT_TRUE(f.driverTools[0]);
  EXPECT_EQ(6140, f.driverTools[0]->part[3]);
  EXPECT_EQ(128, *f.batteryFlag);
  EXPECT_EQ(1024u, f.physicalMemory);
  // One reason each: two parts instead of three, three instead of four, a part above 65535, a flag
  // above 255, an unknown key, and a second value on the line.
  for (const char* bad : {"windows 10.0\n", "tool1 1.2.3\n", "tool2 1.2.3.70000\n", "battery 256\n", "gpu 1\n",
                          "memory 12 13\n"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read; opening it also empties the previous content.
    std::ofstream(path) << bad;
    SystemFacts g;
    EXPECT_FALSE(readSystemFactsFile(path, g, error)) << bad;
    EXPECT_NE(std::string::npos, error.find(":1: not understood")) << error;
  }
  EXPECT_FALSE(readSystemFactsFile(path + ".missing", f, error));
}

}  // namespace
