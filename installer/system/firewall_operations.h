// FirewallOperations: a short-lived binding to the Windows Firewall's current profile
// through its COM objects. Every failure is an exception: NonFatalError when the
// firewall cannot be reached at all (COM or the firewall manager), GenericError for
// everything else. COM is initialised for the object's life on the calling thread.
#pragma once

#include <cstdint>

#include "engine/firewall_port_rule.h"
#include "win/com.h"

namespace win {
struct INetFwProfile;
}

// Protocol flags of the requests and the action log.
constexpr int kFirewallTcp = 1;
constexpr int kFirewallUdp = 2;

// The firewall's protocol number for the flags: 3 gives 256 (any), else bit 0 gives
// 6 (TCP), else bit 1 gives 17 (UDP); nothing set throws GenericError.
int32_t firewallProtocolCode(int flags);

class FirewallOperations {
 public:
  FirewallOperations();
  ~FirewallOperations();
  FirewallOperations(const FirewallOperations&) = delete;
  FirewallOperations& operator=(const FirewallOperations&) = delete;

  bool appIsEnabled(const char* imagePath);
  // Does nothing for an application that is already authorised and enabled.
  void addApplication(const char* imagePath, const char* displayName);
  void removeApplication(const char* imagePath);
  // Does nothing for a port that is already open and enabled for the protocol.
  void addPort(int32_t port, int protocols, const char* name);
  void removePort(int32_t port, int protocols);

  // What stands for an application or a port now: nothing, or its name and enabled state.
  FirewallPriorEntry applicationEntry(const char* imagePath);
  FirewallPriorEntry portEntry(int32_t port, int protocols);
  // Puts an entry back as it stood: the same name and enabled state.
  void restoreApplication(const char* imagePath, const FirewallPriorEntry& entry);
  void restorePort(int32_t port, int protocols, const FirewallPriorEntry& entry);

 private:
  void release();

  bool initialised_ = false;
  win::HRESULT comResult_ = win::E_FAIL;  // -1 once COM is uninitialised
  win::INetFwProfile* profile_ = nullptr;
};
