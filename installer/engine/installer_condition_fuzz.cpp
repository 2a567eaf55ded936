// Fuzzes the variable manager. The input is a variable table, lines of NAME=VALUE
// ("E/NAME=VALUE" goes to an embedded manager of alias E), then a NUL byte and a
// text; without a NUL the whole input is the text. The expansion into every buffer
// size must give prefixes of one result and one return value, and the text read as
// a condition must give -1, 0 or 1.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/variable_manager.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Every capacity for short results; for long ones the edges and a spread between.
std::vector<int> capacities(int needed) {
  std::vector<int> out;
  if (needed <= 1024) {
    for (int c = 0; c <= needed + 1; ++c) out.push_back(c);
    return out;
  }
  for (int c : {0, 1, 2, 3, needed - 2, needed - 1, needed, needed + 1}) out.push_back(c);
  for (int c = 4; c < needed - 2; c += needed / 64 + 1) out.push_back(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* nul = size ? static_cast<const char*>(std::memchr(bytes, 0, size)) : nullptr;
  std::string table = nul ? std::string(bytes, static_cast<size_t>(nul - bytes)) : std::string();
  std::string text = nul ? std::string(nul + 1, bytes + size) : std::string(bytes, bytes + size);
  text = text.c_str();  // the text ends at a second NUL
  if (text.size() > 4096) text.resize(4096);

  VariableManager host, embedded;
  host.init("HostInstallation", nullptr, nullptr);
  embedded.init("E", nullptr, nullptr);
  host.addEmbeddedVariableManager(&embedded);
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    size_t equals = line.find('=');
    // Environment stores would change the process for the inputs after this one.
    if (equals == std::string::npos || equals == 0 || line[0] == '$') continue;
    std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    bool recalculated = !value.empty() && value[0] == '~';
    host.storeVariable(name.c_str(), value.c_str(), recalculated ? value.c_str() + 1 : nullptr,
                       recalculated ? VariableRecord::kRecalculate : VariableRecord::kKeepFlags, nullptr);
  }

  int needed = host.expand(text.c_str(), nullptr, 0, false);
  check(needed == 0 ? text.empty() : needed >= 1);
  std::vector<char> full(static_cast<size_t>(needed) + 1, 'x');
  check(host.expand(text.c_str(), full.data(), needed + 1, false) == needed);
  check(needed == 0 || std::strlen(full.data()) == static_cast<size_t>(needed - 1));
  std::vector<char> buffer(static_cast<size_t>(needed) + 2);
  for (int capacity : capacities(needed)) {
    std::memset(buffer.data(), 'x', buffer.size());
    check(host.expand(text.c_str(), capacity ? buffer.data() : nullptr, capacity, false) == needed);
    if (capacity == 0) continue;
    size_t kept =
        needed == 0 ? 0 : std::min(static_cast<size_t>(capacity - 1), static_cast<size_t>(needed - 1));
    check(std::memcmp(buffer.data(), full.data(), kept) == 0 && buffer[kept] == 0);
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) check(buffer[i] == 'x');
  }
  ZUtils::RefString whole;
  check(host.expandToString(text.c_str(), whole, false) == needed);
  check(needed == 0 || std::strcmp(whole.text(), full.data()) == 0);

  int condition = host.evaluateCondition(text.c_str());
  check(condition >= -1 && condition <= 1);
  char dollar[1024];
  host.expandDollarReferences(text.c_str(), dollar, sizeof dollar);
  return 0;
}
