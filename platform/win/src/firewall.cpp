/*
 * Emulates the Windows firewall COM objects on top of a text file in the root directory. The
 * object tree runs from manager to policy to profile to the application and port collections;
 * these objects hold no state, so each collection call locks, loads the file, works on it, and
 * saves it if something changed. Entry objects carry a copy of their values: a new one is edited
 * locally until a collection's Add stores its values, while one obtained from Item writes its
 * changes through to the file. A stopped service makes the calls that go through the stored state
 * fail, whereas plain getters of an entry still answer from the copy.
 */
#include "win/firewall.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "com_object.h"
#include "state_file.h"
#include "win/error.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

constexpr HRESULT kServiceStopped = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The path identifies an application and is compared without regard to case, so at most one
// spelling of it is kept by Add.
struct AppEntry {
  std::string path;
  std::string name;
  bool enabled = true;
};

// Port and protocol together form the key: 80/TCP and 80/UDP are two entries. Port 0 means not set
// yet and is refused by Add.
struct PortEntry {
  LONG port = 0;
  LONG protocol = NET_FW_IP_PROTOCOL_TCP;
  std::string name;
  bool enabled = true;
};

// The defaults are what an empty state file means: the service runs and nothing is listed.
struct FirewallState {
  bool running = true;
  std::vector<AppEntry> apps;
  std::vector<PortEntry> ports;
};

// Names end their line, so only line breaks need to go.
std::string oneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Splits at tabs into at most count fields and leaves further tabs in the last one. With count 4,
// "app", "1", a path and "My<tab>App" come back as four fields, the name keeping its tab. A line
// with too few tabs gives fewer fields, but at least one, so f[0] exists even for an empty line.
std::vector<std::string> splitFields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < count) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

FirewallState loadState(const std::string& file) {
  FirewallState state;
  std::string text;
  readStateFile(file, text);
  for (const std::string& line : splitLines(text)) {
    // A port line has one field more than an application line, since its key takes two. The limit
    // must be known before splitting because the name comes last and may contain tabs.
    std::vector<std::string> f = splitFields(line, line.rfind("port\t", 0) == 0 ? 5 : 4);
    if (f[0] == "service" && f.size() >= 2) {
      // Any value other than "stopped" counts as running.
      state.running = f[1] != "stopped";
    } else if (f[0] == "app" && f.size() == 4) {
      // The file order is enabled, path, name, while the struct starts with the path; hence the
      // indices 2, 3, 1. Lines with another kind or field count are skipped.
      state.apps.push_back({f[2], f[3], f[1] == "1"});
    } else if (f[0] == "port" && f.size() == 5) {
      state.ports.push_back({static_cast<LONG>(std::strtol(f[1].c_str(), nullptr, 10)),
                             static_cast<LONG>(std::strtol(f[2].c_str(), nullptr, 10)), f[4], f[3] == "1"});
    }
  }
  return state;
}

// Gives the file and the dump an order that does not depend on when entries were added. Ports sort
// by number, then by protocol number, which puts TCP (6) before UDP (17).
void sortState(FirewallState& state) {
  std::sort(state.apps.begin(), state.apps.end(),
            [](const AppEntry& a, const AppEntry& b) { return asciiLower(a.path) < asciiLower(b.path); });
  std::sort(state.ports.begin(), state.ports.end(), [](const PortEntry& a, const PortEntry& b) {
    return a.port != b.port ? a.port < b.port : a.protocol < b.protocol;
  });
}

// Takes the state by value so that sorting leaves the caller's vectors, and pointers into them,
// alone. The layout written here must match what loadState splits: a field added in one place has
// to be added in the other.
HRESULT saveState(const std::string& file, FirewallState state) {
  sortState(state);
  std::ostringstream out;
  out << "service\t" << (state.running ? "running" : "stopped") << "\n";
  for (const AppEntry& a : state.apps)
    out << "app\t" << (a.enabled ? 1 : 0) << '\t' << a.path << '\t' << oneLine(a.name) << "\n";
  for (const PortEntry& p : state.ports)
    out << "port\t" << p.port << '\t' << p.protocol << '\t' << (p.enabled ? 1 : 0) << '\t' << oneLine(p.name)
        << "\n";
  if (!replaceStateFile(file, out.str())) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  return S_OK;
}

// Held from a call's read of the state to its write.
class FirewallLock {
 public:
  FirewallLock() {
    ensureRoot();
    fd_ = openStateFile(rootFile("firewall.lock"), O_RDWR | O_CREAT);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FirewallLock() {
    // Closing the descriptor also drops the lock. This is why copying is disabled: a copy would
    // close the same descriptor twice.
    if (fd_ >= 0) ::close(fd_);
  }
  FirewallLock(const FirewallLock&) = delete;
  FirewallLock& operator=(const FirewallLock&) = delete;

 private:
  int fd_ = -1;
};

// Runs one call against the stored firewall; the change, when the call makes one, is
// written back before the lock is let go.
template <class Change>
HRESULT withState(Change change) {
  // Declared first so that it is destroyed last, after the save. The change must not call
  // withState itself: a second lock taken through another open of the file would wait for this one
  // forever.
  FirewallLock lock;
  std::string file = rootFile(kFirewallFile);
  FirewallState state = loadState(file);
  // Checked before the change runs, so no callback has to deal with a stopped service. The
  // functions that read or switch the service state bypass withState for that reason.
  if (!state.running) return kServiceStopped;
  bool changed = false;
  HRESULT hr = change(state, changed);
  // A change that fails leaves the file as it was, even if it already altered the loaded state.
  // When the save fails, its error becomes the result of the call.
  if (SUCCEEDED(hr) && changed) hr = saveState(file, state);
  return hr;
}

// Takes the length from the BSTR rather than from a terminator, so embedded null characters are
// kept. A null BSTR is a valid empty string.
std::string fromBstr(BSTR text) {
  return text ? utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// The new string belongs to the caller, who frees it with SysFreeString.
HRESULT toBstr(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  std::u16string wide = utf8ToUtf16(text);
  *out = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The subject that port calls pass to the fault check, for example "53/17" for UDP port 53.
std::string portSubject(LONG port, LONG protocol) {
  return std::to_string(port) + "/" + std::to_string(protocol);
}

// The pointer refers into the vector and is good only until entries are added, removed or sorted.
AppEntry* findApp(FirewallState& state, const std::string& path) {
  for (AppEntry& a : state.apps)
    if (equalsNoCase(a.path, path)) return &a;
  return nullptr;
}

PortEntry* findPort(FirewallState& state, LONG port, LONG protocol) {
  for (PortEntry& p : state.ports)
    if (p.port == port && p.protocol == protocol) return &p;
  return nullptr;
}

// A new application, or one read from the store; the latter writes its changes through.
// An entry object edits its own copy until it is stored; a stored one edits the
// state file's entry, found again by its key, and keeps a copy of the result.
template <class Entry, class Find, class Edit>
HRESULT changeEntry(Entry& entry, bool stored, Find find, Edit edit) {
  if (!stored) {
    edit(entry);
    return S_OK;
  }
  return withState([&](FirewallState& state, bool& changed) {
    // Looking the entry up again keeps changes made meanwhile through other objects: if one object
    // renames an application and another disables it, both edits survive. An entry removed in the
    // meantime gives kNotFound, and nothing is written.
    Entry* found = find(state);
    if (!found) return kNotFound;
    edit(*found);
    // Copies the whole entry back, so the object also picks up fields that others changed since it
    // was read.
    entry = *found;
    changed = true;
    return S_OK;
  });
}

// One application entry. The default constructor makes a detached entry for the caller to fill in;
// the other is used by Item and marks the entry as stored, which switches the setters from local
// edits to writes to the file. Getters answer from the copy without taking the lock.
class AuthorizedApplication final : public detail::ComObject<INetFwAuthorizedApplication> {
 public:
  AuthorizedApplication() = default;
  AuthorizedApplication(const AppEntry& entry) : entry_(entry), stored_(true) {}

  HRESULT get_Name(BSTR* name) override { return toBstr(entry_.name, name); }
  HRESULT put_Name(BSTR name) override {
    std::string text = fromBstr(name);
    // A non-zero result is an injected fault and ends the call before validation or any change, so
    // a test can make this call fail whatever its argument.
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplication::put_Name", text)) return hr;
    if (text.empty()) return E_INVALIDARG;
    return change([&](AppEntry& e) { e.name = text; });
  }
  HRESULT get_ProcessImageFileName(BSTR* path) override { return toBstr(entry_.path, path); }
  HRESULT put_ProcessImageFileName(BSTR path) override {
    std::string text = fromBstr(path);
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplication::put_ProcessImageFileName", text))
      return hr;
    if (text.empty()) return E_INVALIDARG;
    // Write-through finds the entry by this path, so changing it would cut the object off from its
    // entry.
    if (stored_) return E_ACCESSDENIED;  // the key of a stored entry
    entry_.path = text;
    return S_OK;
  }
  HRESULT get_IpVersion(NET_FW_IP_VERSION* version) override {
    // Version and scope are fixed answers and are not part of the stored entry.
    if (!version) return E_POINTER;
    *version = NET_FW_IP_VERSION_ANY;
    return S_OK;
  }
  HRESULT get_Scope(NET_FW_SCOPE* scope) override {
    if (!scope) return E_POINTER;
    *scope = NET_FW_SCOPE_ALL;
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplication::get_Enabled", entry_.path)) return hr;
    *enabled = entry_.enabled ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplication::put_Enabled", entry_.path)) return hr;
    // VARIANT_TRUE is -1, but any non-zero value enables the entry, so a caller passing 1 gets
    // what it expects.
    return change([&](AppEntry& e) { e.enabled = enabled != VARIANT_FALSE; });
  }

 private:
  template <class Edit>
  HRESULT change(Edit edit) {
    return changeEntry(
        entry_, stored_, [&](FirewallState& state) { return findApp(state, entry_.path); }, edit);
  }

  // For a stored entry this is the latest known copy, and its path is the key for the next lookup.
  AppEntry entry_;
  bool stored_ = false;
};

// The stored applications as a collection. It keeps no list of its own, so several collection
// objects, also in different processes, see the same entries.
class AuthorizedApplications final : public detail::ComObject<INetFwAuthorizedApplications> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    return withState([&](FirewallState& state, bool&) {
      *count = static_cast<LONG>(state.apps.size());
      return S_OK;
    });
  }
  HRESULT Add(INetFwAuthorizedApplication* application) override {
    if (!application) return E_POINTER;
    AppEntry entry;
    BSTR path = nullptr, name = nullptr;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    // Values are read through the interface and copied; the object passed in is not retained and
    // does not become a stored one. The results are not examined: a string that was not delivered
    // stays null, reads as empty and is refused below.
    application->get_ProcessImageFileName(&path);
    application->get_Name(&name);
    application->get_Enabled(&enabled);
    entry.path = fromBstr(path);
    entry.name = fromBstr(name);
    entry.enabled = enabled != VARIANT_FALSE;
    // Freed before the checks so that the early returns need no cleanup.
    SysFreeString(path);
    SysFreeString(name);
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplications::Add", entry.path)) return hr;
    if (entry.path.empty() || entry.name.empty()) return E_INVALIDARG;
    return withState([&](FirewallState& state, bool& changed) {
      // A known path is overwritten as a whole, including its spelling, so adding the same image
      // again updates it instead of duplicating it.
      if (AppEntry* old = findApp(state, entry.path))
        *old = entry;
      else
        state.apps.push_back(entry);
      changed = true;
      return S_OK;
    });
  }
  HRESULT Remove(BSTR imageFileName) override {
    std::string path = fromBstr(imageFileName);
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplications::Remove", path)) return hr;
    if (path.empty()) return E_INVALIDARG;
    return withState([&](FirewallState& state, bool& changed) {
      auto it = std::remove_if(state.apps.begin(), state.apps.end(),
                               [&](const AppEntry& a) { return equalsNoCase(a.path, path); });
      // Removing an application that is not listed succeeds too, but then nothing is written.
      changed = it != state.apps.end();
      state.apps.erase(it, state.apps.end());
      return S_OK;
    });
  }
  HRESULT Item(BSTR imageFileName, INetFwAuthorizedApplication** application) override {
    if (!application) return E_POINTER;
    *application = nullptr;
    std::string path = fromBstr(imageFileName);
    if (HRESULT hr = detail::comFault("INetFwAuthorizedApplications::Item", path)) return hr;
    return withState([&](FirewallState& state, bool&) {
      // A missing entry fails with the output already set to null. A found one is copied into a
      // new object, which the caller must release.
      AppEntry* found = findApp(state, path);
      if (!found) return kNotFound;
      *application = new AuthorizedApplication(*found);
      return S_OK;
    });
  }
};

// One port entry, with the same split between detached and stored as AuthorizedApplication. Here
// the key has two parts, so both put_Port and put_Protocol are refused once the entry is stored.
class OpenPort final : public detail::ComObject<INetFwOpenPort> {
 public:
  OpenPort() = default;
  OpenPort(const PortEntry& entry) : entry_(entry), stored_(true) {}

  HRESULT get_Name(BSTR* name) override { return toBstr(entry_.name, name); }
  HRESULT put_Name(BSTR name) override {
    std::string text = fromBstr(name);
    if (HRESULT hr = detail::comFault("INetFwOpenPort::put_Name", text)) return hr;
    if (text.empty()) return E_INVALIDARG;
    return change([&](PortEntry& e) { e.name = text; });
  }
  HRESULT get_Port(LONG* port) override {
    if (!port) return E_POINTER;
    *port = entry_.port;
    return S_OK;
  }
  HRESULT put_Port(LONG port) override {
    if (HRESULT hr = detail::comFault("INetFwOpenPort::put_Port", std::to_string(port))) return hr;
    // The range is tested before the stored flag, so port 70000 gives E_INVALIDARG on a stored
    // entry as well, and 80 gives E_ACCESSDENIED.
    if (port < 1 || port > 65535) return E_INVALIDARG;
    if (stored_) return E_ACCESSDENIED;
    entry_.port = port;
    return S_OK;
  }
  HRESULT get_Protocol(NET_FW_IP_PROTOCOL* protocol) override {
    if (!protocol) return E_POINTER;
    *protocol = static_cast<NET_FW_IP_PROTOCOL>(entry_.protocol);
    return S_OK;
  }
  HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol) override {
    if (HRESULT hr = detail::comFault("INetFwOpenPort::put_Protocol", std::to_string(protocol))) return hr;
    // NET_FW_IP_PROTOCOL_ANY is refused: an entry names exactly one of the two protocols. An entry
    // whose protocol is never set stays TCP.
    if (protocol != NET_FW_IP_PROTOCOL_TCP && protocol != NET_FW_IP_PROTOCOL_UDP) return E_INVALIDARG;
    if (stored_) return E_ACCESSDENIED;
    entry_.protocol = protocol;
    return S_OK;
  }
  HRESULT get_IpVersion(NET_FW_IP_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = NET_FW_IP_VERSION_ANY;
    return S_OK;
  }
  HRESULT get_Scope(NET_FW_SCOPE* scope) override {
    if (!scope) return E_POINTER;
    *scope = NET_FW_SCOPE_ALL;
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    if (HRESULT hr =
            detail::comFault("INetFwOpenPort::get_Enabled", portSubject(entry_.port, entry_.protocol)))
      return hr;
    *enabled = entry_.enabled ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    if (HRESULT hr =
            detail::comFault("INetFwOpenPort::put_Enabled", portSubject(entry_.port, entry_.protocol)))
      return hr;
    return change([&](PortEntry& e) { e.enabled = enabled != VARIANT_FALSE; });
  }

 private:
  template <class Edit>
  HRESULT change(Edit edit) {
    // The key is read from the entry's copy, which cannot change while stored, so the lookup keeps
    // finding the same port and protocol.
    return changeEntry(
        entry_, stored_, [&](FirewallState& state) { return findPort(state, entry_.port, entry_.protocol); },
        edit);
  }

  PortEntry entry_;
  bool stored_ = false;
};

// The port counterpart of AuthorizedApplications, again without state of its own.
class OpenPorts final : public detail::ComObject<INetFwOpenPorts> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    return withState([&](FirewallState& state, bool&) {
      *count = static_cast<LONG>(state.ports.size());
      return S_OK;
    });
  }
  HRESULT Add(INetFwOpenPort* port) override {
    if (!port) return E_POINTER;
    PortEntry entry;
    BSTR name = nullptr;
    NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_TCP;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    // The port goes straight into the entry, while the protocol needs a local of the enum type
    // before it is stored as a LONG.
    port->get_Port(&entry.port);
    port->get_Protocol(&protocol);
    port->get_Name(&name);
    port->get_Enabled(&enabled);
    entry.protocol = protocol;
    entry.name = fromBstr(name);
    entry.enabled = enabled != VARIANT_FALSE;
    SysFreeString(name);
    if (HRESULT hr = detail::comFault("INetFwOpenPorts::Add", portSubject(entry.port, entry.protocol)))
      return hr;
    // Catches entries that were only partly filled in: an untouched port is still 0 and an
    // untouched name is empty.
    if (entry.port < 1 || entry.port > 65535 || entry.name.empty()) return E_INVALIDARG;
    return withState([&](FirewallState& state, bool& changed) {
      // Only an entry with the same number and protocol is replaced; adding 20701/TCP leaves
      // 20701/UDP in place.
      if (PortEntry* old = findPort(state, entry.port, entry.protocol))
        *old = entry;
      else
        state.ports.push_back(entry);
      changed = true;
      return S_OK;
    });
  }
  HRESULT Remove(LONG port, NET_FW_IP_PROTOCOL protocol) override {
    if (HRESULT hr = detail::comFault("INetFwOpenPorts::Remove", portSubject(port, protocol))) return hr;
    if (protocol != NET_FW_IP_PROTOCOL_TCP && protocol != NET_FW_IP_PROTOCOL_UDP) return E_INVALIDARG;
    return withState([&](FirewallState& state, bool& changed) {
      auto it = std::remove_if(state.ports.begin(), state.ports.end(),
                               [&](const PortEntry& p) { return p.port == port && p.protocol == protocol; });
      // As with applications, a key that is not listed gives success without a write.
      changed = it != state.ports.end();
      state.ports.erase(it, state.ports.end());
      return S_OK;
    });
  }
  HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** openPort) override {
    if (!openPort) return E_POINTER;
    *openPort = nullptr;
    if (HRESULT hr = detail::comFault("INetFwOpenPorts::Item", portSubject(port, protocol))) return hr;
    return withState([&](FirewallState& state, bool&) {
      PortEntry* found = findPort(state, port, protocol);
      if (!found) return kNotFound;
      *openPort = new OpenPort(*found);
      return S_OK;
    });
  }
};

// Runs an empty change, so the result is kServiceStopped or S_OK. The lock is released on return,
// so the service may still stop afterwards; collection calls therefore check again themselves.
HRESULT serviceCheck() {
  return withState([](FirewallState&, bool&) { return S_OK; });
}

// Every getter of the object hierarchy hands out its child the same way: the pointer
// checked, then the injected fault, then the service state, then a fresh object.
template <class Child, class Interface>
HRESULT newChild(Interface** out, const char* operation) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (HRESULT hr = detail::comFault(operation, "")) return hr;
  if (HRESULT hr = serviceCheck()) return hr;
  *out = new Child;
  return S_OK;
}

// Hands out the two collections. Children keep no pointer to their parent, so a profile remains
// usable after the manager and policy are released.
class Profile final : public detail::ComObject<INetFwProfile> {
 public:
  HRESULT get_Type(NET_FW_PROFILE_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = NET_FW_PROFILE_STANDARD;
    return S_OK;
  }
  HRESULT get_FirewallEnabled(VARIANT_BOOL* enabled) override {
    // A constant, answered without reading the state file.
    if (!enabled) return E_POINTER;
    *enabled = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** applications) override {
    return newChild<AuthorizedApplications>(applications, "INetFwProfile::get_AuthorizedApplications");
  }
  HRESULT get_GloballyOpenPorts(INetFwOpenPorts** ports) override {
    return newChild<OpenPorts>(ports, "INetFwProfile::get_GloballyOpenPorts");
  }
};

class Policy final : public detail::ComObject<INetFwPolicy> {
 public:
  HRESULT get_CurrentProfile(INetFwProfile** profile) override {
    return newChild<Profile>(profile, "INetFwPolicy::get_CurrentProfile");
  }
};

class Manager final : public detail::ComObject<INetFwMgr> {
 public:
  HRESULT get_LocalPolicy(INetFwPolicy** policy) override {
    return newChild<Policy>(policy, "INetFwMgr::get_LocalPolicy");
  }
  HRESULT get_CurrentProfileType(NET_FW_PROFILE_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = NET_FW_PROFILE_STANDARD;
    return S_OK;
  }
};

// Returns null for other protocol numbers, which a state file can contain; the dump then prints
// the number.
const char* protocolName(LONG protocol) {
  switch (protocol) {
    case NET_FW_IP_PROTOCOL_TCP:
      return "TCP";
    case NET_FW_IP_PROTOCOL_UDP:
      return "UDP";
    default:
      return nullptr;
  }
}

}  // namespace

// Loads the state directly, since withState would answer a stopped service with an error.
bool firewallServiceRunning() {
  FirewallLock lock;
  return loadState(rootFile(kFirewallFile)).running;
}

// Also bypasses withState, or a stopped service could never be started again. Loading first
// preserves the listed applications and ports across a stop and start.
void setFirewallServiceRunning(bool running) {
  FirewallLock lock;
  std::string file = rootFile(kFirewallFile);
  FirewallState state = loadState(file);
  state.running = running;
  saveState(file, state);
}

// Reads the state below the given root instead of the current one and takes no lock. A line looks
// like "port 20701/TCP enabled=1 name=Link TCP".
std::string dumpFirewall(const std::string& root) {
  FirewallState state = loadState(root + "/" + kFirewallFile);
  sortState(state);
  std::ostringstream out;
  out << "service " << (state.running ? "running" : "stopped") << "\n";
  for (const AppEntry& a : state.apps)
    out << "app " << a.path << " enabled=" << (a.enabled ? 1 : 0) << " name=" << oneLine(a.name) << "\n";
  for (const PortEntry& p : state.ports) {
    const char* protocol = protocolName(p.protocol);
    out << "port " << p.port << "/" << (protocol ? protocol : std::to_string(p.protocol))
        << " enabled=" << (p.enabled ? 1 : 0) << " name=" << oneLine(p.name) << "\n";
  }
  return out.str();
}

namespace detail {

// A stopped service already refuses the manager: the reason goes to *failure and the result is
// null.
IUnknown* makeFirewallManager(HRESULT* failure) {
  if (HRESULT hr = serviceCheck()) {
    *failure = hr;
    return nullptr;
  }
  return static_cast<INetFwMgr*>(new Manager);
}

// A detached entry needs no running service; the state is consulted when it is added to a
// collection.
IUnknown* makeAuthorizedApplication(HRESULT*) {
  return static_cast<INetFwAuthorizedApplication*>(new AuthorizedApplication);
}

IUnknown* makeOpenPort(HRESULT*) {
  return static_cast<INetFwOpenPort*>(new OpenPort);
}

}  // namespace detail

}  // namespace win
