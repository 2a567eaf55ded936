/*
 * Answers a query for the system's product UUID with an exit code, output and error text, as a
 * command would. An injected fault comes first, then the root's own file, passed on unchanged, and
 * last the host's machine id, put into UUID form.
 */
#include "win/machine_uuid.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "win/fault.h"
#include "win/root.h"

namespace win {

namespace {

// False leaves *text untouched, so the caller can go on to the next source.
bool readWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

// Dashes before digits 8, 12, 16 and 20 give groups of 8-4-4-4-12. Input that is not 32 hex digits
// after trimming comes back as given, blanks included.
std::string machineIdAsUuid(const std::string& machineId) {
  size_t first = machineId.find_first_not_of(" \t\r\n");
  size_t last = machineId.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return machineId;
  std::string digits = machineId.substr(first, last - first + 1);
  if (digits.size() != 32) return machineId;
  std::string uuid;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(digits[i]))) return machineId;
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
  }
  return uuid;
}

SystemUuidAnswer querySystemProductUuid() {
  SystemUuidAnswer answer;
  if (DWORD error = injectedFault("QuerySystemUuid", kHostMachineIdFile)) {
    answer.exitCode = static_cast<int>(error);
    answer.errorOutput = "query of the system product failed";
    return answer;
  }
  std::string text;
  if (readWhole(rootFile(kMachineUuidFile), &text)) {
    answer.output = text;
  } else if (readWhole(kHostMachineIdFile, &text)) {
    answer.output = machineIdAsUuid(text) + "\r\n";
  } else {
    answer.exitCode = 1;
    answer.errorOutput = std::string("cannot read ") + kHostMachineIdFile;
  }
  return answer;
}

}  // namespace win
