// The system product UUID that Windows reports for the machine. The simulated
// Windows answers with the host's /etc/machine-id, 32 hexadecimal digits, put in the
// 8-4-4-4-12 form in upper case as Windows prints a UUID. The root's
// "machine_uuid.txt" overrides it with the text it holds, untouched, so that tests
// can give any answer (padded, all zeros, not a UUID); a "QuerySystemUuid" fault
// makes the query fail with that exit code.
#pragma once

#include <string>

namespace win {

inline constexpr const char* kMachineUuidFile = "machine_uuid.txt";
inline constexpr const char* kHostMachineIdFile = "/etc/machine-id";

// What a query of the system product prints, as a console command would report it.
struct SystemUuidAnswer {
  int exitCode = 0;  // 0 when the UUID could be read
  std::string output;
  std::string errorOutput;
};

SystemUuidAnswer querySystemProductUuid();

// 32 hexadecimal digits (surrounding white space ignored) in the 8-4-4-4-12 form, upper
// case; any other text is returned as it stands.
std::string machineIdAsUuid(const std::string& machineId);

}  // namespace win
