// Placeholder until the firewall operations land: every operation reports an error.
#include "system/wini.h"

int Wini::addFirewallApplication(const char* imagePath, const char* displayName) {
  return 2;
}

int Wini::removeFirewallApplication(const char* imagePath) {
  return 2;
}

int Wini::addFirewallPorts(const FirewallPortRule& rule) {
  return 2;
}

int Wini::removeFirewallPorts(const char* entry) {
  return 2;
}
