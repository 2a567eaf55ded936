// The Windows Firewall exceptions of Wini: one FirewallOperations per call, its
// exceptions logged and turned into 0 done, 1 warning (firewall unreachable), 2 error.
#include <cstdio>
#include <cstring>

#include "engine/installer_error.h"
#include "system/firewall_operations.h"
#include "system/wini.h"
#include "system/zutils/table.h"
#include "system/zutils/text_utils.h"

namespace {

constexpr int kDone = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;

// Runs one firewall change; a failure after an earlier success of the same call
// keeps the result at done.
template <class Change>
int runFirewallChange(Wini& wini, const char* kind, int result, Change change) {
  try {
    // Built inside the try, so a NonFatalError or GenericError thrown by its construction is
    // logged and turned into a result as well.
    FirewallOperations operations;
    change(operations, result);
  } catch (const NonFatalError& e) {
    wini.log("WARNING: (Firewall %s) %s", kind, e.getMessage());
    // The callers pass kError in, and the change sets kDone through its reference once a rule has
    // gone through. If TCP was added and UDP then throws, result is already 0 and stays 0; if
    // nothing was done, 2 becomes 1 here.
    if (result != kDone) result = kWarning;
  } catch (const GenericError& e) {
    wini.log("ERROR: (Firewall %s) %s", kind, e.getMessage());
    if (result != kDone) result = kError;
  }
  return result;
}

// Thrown inside the try of removeFirewallPorts, so it ends there as one logged line and kError.
// snprintf cuts an entry too long for the message.
[[noreturn]] void invalidPortEntry(const char* entry) {
  char message[GenericError::kMessageSize];
  std::snprintf(message, sizeof message, "Invalid firewall port action log entry: \"%s\"", entry);
  throw GenericError(message);
}

// The port of an action-log entry: a decimal number a firewall port can have.
bool parsePort(const char* text, int32_t& port) {
  // "http" fails the parse; 0 and 65536 parse but fail the range.
  return ZUtils::parseInt(port, text) && port >= 1 && port <= 65535;
}

}  // namespace

int Wini::addFirewallApplication(const char* imagePath, const char* displayName, FirewallPriorEntry* before) {
  if (!imagePath || !displayName) return kError;
  return runFirewallChange(*this, "App", kError, [&](FirewallOperations& operations, int& result) {
    // Read before the add, because afterwards the entry would show the add's own state and the
    // undo would have nothing to go back to.
    if (before) *before = operations.applicationEntry(imagePath);
    operations.addApplication(imagePath, displayName);
    result = kDone;
  });
}

int Wini::removeFirewallApplication(const char* imagePath, const FirewallPriorEntry* before) {
  if (!imagePath) return kError;
  return runFirewallChange(*this, "App", kError, [&](FirewallOperations& operations, int& result) {
    // An entry that stood there before the add is put back; without one, or when the caller passes
    // no prior state, the application is removed.
    if (before && before->existed)
      operations.restoreApplication(imagePath, *before);
    else
      operations.removeApplication(imagePath);
    result = kDone;
  });
}

int Wini::addFirewallPorts(const FirewallPortRule& rule, FirewallPriorPorts* before) {
  // Other bits are dropped. A rule left with neither protocol is an error that writes no log line.
  int protocols = rule.protocols & (kFirewallTcp | kFirewallUdp);
  if (!protocols) return kError;
  auto port = static_cast<int32_t>(rule.port);
  return runFirewallChange(*this, "Port", kError, [&](FirewallOperations& operations, int& result) {
    auto add = [&](int protocol, const char* name) {
      if (before)
        (protocol == kFirewallTcp ? before->tcp : before->udp) = operations.portEntry(port, protocol);
      operations.addPort(port, protocol, name);
    };
    if (protocols == (kFirewallTcp | kFirewallUdp)) {
      // The 8 extra bytes hold the 4 characters of " TCP" or " UDP", so even a name that fills its
      // field is not cut.
      char name[sizeof rule.name + 8];
      std::snprintf(name, sizeof name, "%s TCP", rule.name);
      add(kFirewallTcp, name);
      // Set between the two adds, so that a failing UDP rule leaves the call at done once the TCP
      // rule stands.
      result = kDone;
      std::snprintf(name, sizeof name, "%s UDP", rule.name);
      add(kFirewallUdp, name);
    } else {
      // Just one bit is set here, so protocols serves as the protocol itself, and the name gets no
      // suffix.
      add(protocols, rule.name);
    }
    result = kDone;
  });
}

int Wini::removeFirewallPorts(const char* entry, const FirewallPriorPorts* before) {
  if (!entry) return kError;
  int protocols = 0;
  int32_t port = 0;
  try {
    ZUtils::StringPair portAndRest = ZUtils::StringPair::splitAtChar(entry, '\t');
    ZUtils::StringPair protocolsAndName = ZUtils::StringPair::splitAtChar(portAndRest.second.c_str(), '\t');
    // A port that is no port number would remove nothing and still report success.
    if (portAndRest.second.empty() || protocolsAndName.second.empty() ||
        !parsePort(portAndRest.first.c_str(), port))
      invalidPortEntry(entry);
    const char* protocolText = protocolsAndName.first.text();
    ZE::Table<ZUtils::RefString> tokens(8);
    ZUtils::splitString(protocolText, ';', tokens, 0);
    // A token that is neither name is only warned about: "TCP;SCTP" still sets the TCP bit. The
    // comparison is case-sensitive, so "tcp" sets none.
    for (const ZUtils::RefString& token : tokens) {
      if (std::strcmp(token.text(), "TCP") == 0)
        protocols |= kFirewallTcp;
      else if (std::strcmp(token.text(), "UDP") == 0)
        protocols |= kFirewallUdp;
      else
        log("WARNING: Malformed action log entry for firewall port: \"%s\"", protocolText);
    }
  } catch (const GenericError& e) {
    log("ERROR: (Firewall Port) %s", e.getMessage());
    return kError;
  }
  if (!protocols) return kError;
  return runFirewallChange(*this, "Port", kError, [&](FirewallOperations& operations, int& result) {
    for (int protocol : {kFirewallTcp, kFirewallUdp}) {
      if (!(protocols & protocol)) continue;
      const FirewallPriorEntry* prior =
          before ? &(protocol == kFirewallTcp ? before->tcp : before->udp) : nullptr;
      if (prior && prior->existed)
        operations.restorePort(port, protocol, *prior);
      else
        operations.removePort(port, protocol);
      // Set after each protocol that went through, so a failure on UDP does not undo the success
      // of TCP.
      result = kDone;
    }
  });
}
