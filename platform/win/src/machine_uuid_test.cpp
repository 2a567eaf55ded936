/*
 * Checks the conversion of a machine id on its own, then the order in which the query picks its
 * source: fault, root file, host.
 */
#include "win/machine_uuid.h"

#include <gtest/gtest.h>

#include <fstream>

#include "win/fault.h"
#include "win/root.h"

namespace win {
namespace {

TEST(MachineUuid, MachineIdTakesTheUuidFormOnlyWhenItIsThirtyTwoHexDigits) {
  struct Case {
    const char* machineId;
    const char* uuid;
  } cases[] = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"  00000000000000000000000000000000 ", "00000000-0000-0000-0000-000000000000"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda", "3d1219c7c4c5404aaa1f6d2a48adfda"},    // 31 digits
      {"3d1219c7c4c5404aaa1f6d2a48adfdaz", "3d1219c7c4c5404aaa1f6d2a48adfdaz"},  // not hex
      {"", ""},
  };
  // The second case shows that blanks are trimmed before the digits are counted.
  for (const Case& c : cases) EXPECT_EQ(machineIdAsUuid(c.machineId), c.uuid) << c.machineId;
}

TEST(MachineUuid, RootFileOverridesTheHostAndAFaultFailsTheQuery) {
  ScopedRoot root;
  { std::ofstream(rootFile(kMachineUuidFile)) << "  not a uuid \n"; }
  SystemUuidAnswer answer = querySystemProductUuid();
  EXPECT_EQ(answer.exitCode, 0);
  // The blanks survive and no "\r\n" is added, so the root's text does not pass through
  // machineIdAsUuid.
  EXPECT_EQ(answer.output, "  not a uuid \n");

  // The root file is still there, but the fault is looked at first and its error becomes the exit
  // code.
  addFault("QuerySystemUuid", "*", 5);
  answer = querySystemProductUuid();
  EXPECT_EQ(answer.exitCode, 5);
  EXPECT_TRUE(answer.output.empty());
  EXPECT_FALSE(answer.errorOutput.empty());
}

TEST(MachineUuid, HostMachineIdIsReportedInUuidForm) {
  std::ifstream host(kHostMachineIdFile);
  if (!host) GTEST_SKIP() << "the host has no machine id";
  std::string id;
  // Reading a word drops the line feed, which the query trims by itself.
  host >> id;
  ScopedRoot root;
  SystemUuidAnswer answer = querySystemProductUuid();
  EXPECT_EQ(answer.exitCode, 0);
  EXPECT_EQ(answer.output, machineIdAsUuid(id) + "\r\n");
}

}  // namespace
}  // namespace win
