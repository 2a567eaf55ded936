/*
 * Reads and changes the application and port entries of the current Windows Firewall profile. The
 * constructor starts COM on the calling thread, goes from the manager through the local policy to
 * the profile and keeps only the profile, from which the methods then fetch the collection they
 * need. Interfaces used within one call sit in Held and texts in Bstr, so an exception from fail()
 * leaves nothing behind. To undo an add, a caller reads the entry beforehand with applicationEntry
 * or portEntry and later hands it to the matching restore method.
 */
#include "system/firewall_operations.h"

#include <cstdarg>
#include <cstdio>

#include "engine/installer_error.h"
#include "system/zutils/wide_text.h"
#include "win/firewall.h"

namespace {

// Formats into a fixed buffer, where vsnprintf cuts a text that is too long and still ends it with
// a null. Being noreturn lets firewallProtocolCode end with this call instead of a return value.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  char message[GenericError::kMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw GenericError(message);
}

// Releases the held interface when the scope ends, also when a failure is thrown.
template <class T>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (p_) p_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // For a COM call to write an interface to, whose reference Held then owns. A second use would
  // overwrite the first pointer without releasing it.
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A BSTR made from a UTF-8 text for one call.
class Bstr {
 public:
  explicit Bstr(const char* text) {
    ZUtils::Utf8ToWideText wide(text);
    s_ = win::SysAllocString(wide.wide());
  }
  ~Bstr() { win::SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Lets a temporary be passed straight as an argument; it lives until the full expression ends,
  // which covers the call.
  operator win::BSTR() const { return s_; }

 private:
  win::BSTR s_ = nullptr;
};

constexpr const char* kNotInitialised = "Firewall Operations is not properly initialized!";

// The authorised application of an image path; false when there is none.
bool findApplication(win::INetFwProfile* profile, const char* imagePath,
                     Held<win::INetFwAuthorizedApplication>& application) {
  Held<win::INetFwAuthorizedApplications> applications;
  win::HRESULT hr = profile->get_AuthorizedApplications(applications.out());
  if (win::FAILED(hr)) fail("Getting Authorized Applications failed! Error(%d)", hr);
  // A failed look-up and one that yields no object both count as not found; only failing to get
  // the collection throws. The application keeps its own reference after the collection is
  // released.
  return win::SUCCEEDED(applications->Item(Bstr(imagePath), application.out())) && application.get();
}

}  // namespace

int32_t firewallProtocolCode(int flags) {
  // Both bits are tested before the single ones, or 3 would stop at TCP. The comparison is exact:
  // 7 is not 3, so bit 0 decides and gives TCP, while 4 has neither bit and throws.
  if (flags == (kFirewallTcp | kFirewallUdp)) return win::NET_FW_IP_PROTOCOL_ANY;
  if (flags & kFirewallTcp) return win::NET_FW_IP_PROTOCOL_TCP;
  if (flags & kFirewallUdp) return win::NET_FW_IP_PROTOCOL_UDP;
  fail("Invalid firewall protocol or none specified!");
}

FirewallOperations::FirewallOperations() {
  using namespace win;
  // Success includes S_FALSE, COM already started on this thread, which must also be matched by a
  // CoUninitialize, so the result is kept for release().
  comResult_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  try {
    // Another mode on this thread still lets the objects be made; COM is then not ours to end.
    if (FAILED(comResult_) && comResult_ != RPC_E_CHANGED_MODE)
      throw NonFatalError(
          "COM Interface initialization failed (Firewall service stopped/unaccessible)! Error(%d)",
          comResult_);
    // Declared inside the try block so that unwinding releases the manager and the policy before
    // the handler's release() ends COM.
    Held<INetFwMgr> manager;
    HRESULT hr =
        CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, manager.outVoid());
    if (FAILED(hr))
      throw NonFatalError("CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(%d)", hr);
    Held<INetFwPolicy> policy;
    hr = manager->get_LocalPolicy(policy.out());
    if (FAILED(hr)) fail("Getting Local policy failed! Error(%d)", hr);
    hr = policy->get_CurrentProfile(&profile_);
    if (FAILED(hr)) fail("Getting Current profile failed! Error(%d)", hr);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the profile and COM are given back
    // here.
    release();
    throw;
  }
  initialised_ = true;
}

FirewallOperations::~FirewallOperations() {
  if (initialised_) release();
}

void FirewallOperations::release() {
  // The profile goes first, as an interface must not be used after COM has ended on its thread.
  if (profile_) {
    profile_->Release();
    profile_ = nullptr;
  }
  // Zero or above means that this object's CoInitializeEx succeeded. RPC_E_CHANGED_MODE is
  // negative, so COM started by someone else on the thread keeps running. Setting -1 makes a
  // second call do nothing.
  if (comResult_ >= 0) {
    win::CoUninitialize();
    comResult_ = -1;
  }
}

// Answers false both for an application without an entry and for one whose entry is disabled;
// addApplication relies on this to handle the two alike.
bool FirewallOperations::appIsEnabled(const char* imagePath) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!imagePath) fail("Invalid input arguments - FirewallOperations::appIsEnabled()");
  Held<INetFwAuthorizedApplication> application;
  if (!findApplication(profile_, imagePath, application)) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  HRESULT hr = application->get_Enabled(&enabled);
  if (FAILED(hr)) fail("Getting Application Enabled call failed! Error(%d)", hr);
  return enabled != VARIANT_FALSE;
}

void FirewallOperations::addApplication(const char* imagePath, const char* displayName) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!imagePath || !displayName) fail("Invalid input arguments - FirewallOperations::addApplication()");
  // An enabled entry keeps its old display name. A disabled one is replaced below by a new entry
  // of the same image path, under the new name.
  if (appIsEnabled(imagePath)) return;
  Held<INetFwAuthorizedApplications> applications;
  HRESULT hr = profile_->get_AuthorizedApplications(applications.out());
  if (FAILED(hr)) fail("Getting Authorized Applications failed! Error(%d)", hr);
  Held<INetFwAuthorizedApplication> application;
  hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                        IID_INetFwAuthorizedApplication, application.outVoid());
  if (FAILED(hr)) fail("CoCreateInstance failed for adding new application! Error(%d)", hr);
  // put_Enabled is not called: a new object starts enabled, which is what turns a disabled
  // application on again.
  hr = application->put_ProcessImageFileName(Bstr(imagePath));
  if (FAILED(hr)) fail("Putting process image file name failed! Error(%d)", hr);
  hr = application->put_Name(Bstr(displayName));
  if (FAILED(hr)) fail("Putting application name failed! Error(%d)", hr);
  if (FAILED(applications->Add(application.get()))) fail("Adding the application %s failed!", displayName);
}

void FirewallOperations::removeApplication(const char* imagePath) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!imagePath) fail("Invalid input arguments - FirewallOperations::removeApplication()");
  Held<INetFwAuthorizedApplications> applications;
  if (FAILED(profile_->get_AuthorizedApplications(applications.out())))
    fail("Getting Authorized Applications failed!");
  if (FAILED(applications->Remove(Bstr(imagePath)))) fail("Removing application %s", imagePath);
}

void FirewallOperations::addPort(int32_t port, int protocols, const char* name) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!name) fail("Invalid input arguments - FirewallOperations::addPort()");
  Held<INetFwOpenPorts> ports;
  HRESULT hr = profile_->get_GloballyOpenPorts(ports.out());
  if (FAILED(hr)) fail("Getting Globally opened ports failed! Error(%d)", hr);
  auto protocol = static_cast<NET_FW_IP_PROTOCOL>(firewallProtocolCode(protocols));
  {
    Held<INetFwOpenPort> existing;
    // Entries are found by port and protocol together, so 8080/TCP does not stand in the way of
    // adding 8080/UDP. An enabled match ends the call, even under another name; a disabled or
    // absent one leads to a new entry.
    if (SUCCEEDED(ports->Item(port, protocol, existing.out())) && existing.get()) {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      hr = existing->get_Enabled(&enabled);
      if (FAILED(hr)) fail("Retrieving enabled status for port failed! Error(%d)", hr);
      if (enabled != VARIANT_FALSE) return;
    }
  }
  Held<INetFwOpenPorts> again;
  hr = profile_->get_GloballyOpenPorts(again.out());
  if (FAILED(hr)) fail("Getting globally open ports failed! Error(%d)", hr);
  Held<INetFwOpenPort> open;
  hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                        open.outVoid());
  if (FAILED(hr)) fail("CoCreateInstance failed for creating new port! Error(%d)", hr);
  hr = open->put_Port(port);
  if (FAILED(hr)) fail("Putting port failed for port %d! Error(%d)", port, hr);
  hr = open->put_Protocol(protocol);
  if (FAILED(hr)) fail("Putting protocol failed for port %ld! Error(%d)", static_cast<long>(port), hr);
  hr = open->put_Name(Bstr(name));
  if (FAILED(hr)) fail("Putting name to port rule failed! Error(%d)", hr);
  hr = again->Add(open.get());
  if (FAILED(hr)) fail("Adding the port %d failed! Error(%d)", port, hr);
}

void FirewallOperations::removePort(int32_t port, int protocols) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  Held<INetFwOpenPorts> ports;
  HRESULT hr = profile_->get_GloballyOpenPorts(ports.out());
  if (FAILED(hr)) fail("Getting globally open ports failed! Error(%d)", hr);
  // The flags must be those of the add: a port added with 3 was stored under 256 (any), and flags
  // 1 would ask for 6 (TCP) instead.
  hr = ports->Remove(port, static_cast<NET_FW_IP_PROTOCOL>(firewallProtocolCode(protocols)));
  if (FAILED(hr)) fail("Removing port %ld! Error (%d)", static_cast<long>(port), hr);
}

namespace {

// The name and enabled state of an entry the firewall holds (an application or a port).
template <class Entry>
FirewallPriorEntry entryOf(Entry* held, const char* kind) {
  using namespace win;
  FirewallPriorEntry entry;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  BSTR name = nullptr;
  HRESULT hr;
  // get_Name runs last, so when this step throws, no name has been handed over that would need
  // freeing.
  if (FAILED(hr = held->get_Enabled(&enabled)) || FAILED(hr = held->get_Name(&name)))
    fail("Reading the %s entry failed! Error(%d)", kind, hr);
  ZUtils::WideToUtf8Text text(name);
  text.copyTo(entry.name, static_cast<int>(sizeof entry.name));
  SysFreeString(name);
  entry.existed = true;
  entry.enabled = enabled != VARIANT_FALSE;
  return entry;
}

}  // namespace

FirewallPriorEntry FirewallOperations::applicationEntry(const char* imagePath) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!imagePath) fail("Invalid input arguments - FirewallOperations::applicationEntry()");
  Held<INetFwAuthorizedApplication> application;
  if (!findApplication(profile_, imagePath, application)) return {};
  return entryOf(application.get(), "application");
}

FirewallPriorEntry FirewallOperations::portEntry(int32_t port, int protocols) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  Held<INetFwOpenPorts> ports;
  HRESULT hr = profile_->get_GloballyOpenPorts(ports.out());
  if (FAILED(hr)) fail("Getting globally open ports failed! Error(%d)", hr);
  Held<INetFwOpenPort> open;
  auto protocol = static_cast<NET_FW_IP_PROTOCOL>(firewallProtocolCode(protocols));
  // An unsuccessful Item is taken as no entry, whatever its error code. A disabled entry is found
  // too and comes back with existed true and enabled false.
  if (FAILED(ports->Item(port, protocol, open.out())) || !open.get()) return {};
  return entryOf(open.get(), "port");
}

// entry.existed is not read here: the caller decides between this call and removeApplication,
// which fits when nothing stood there before.
void FirewallOperations::restoreApplication(const char* imagePath, const FirewallPriorEntry& entry) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  if (!imagePath) fail("Invalid input arguments - FirewallOperations::restoreApplication()");
  Held<INetFwAuthorizedApplications> applications;
  HRESULT hr = profile_->get_AuthorizedApplications(applications.out());
  if (FAILED(hr)) fail("Getting Authorized Applications failed! Error(%d)", hr);
  Held<INetFwAuthorizedApplication> application;
  hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                        IID_INetFwAuthorizedApplication, application.outVoid());
  if (FAILED(hr)) fail("CoCreateInstance failed for restoring an application! Error(%d)", hr);
  // An entry of the same image path is replaced by the one put back.
  if (FAILED(hr = application->put_ProcessImageFileName(Bstr(imagePath))) ||
      FAILED(hr = application->put_Name(Bstr(entry.name))) ||
      FAILED(hr = application->put_Enabled(entry.enabled ? VARIANT_TRUE : VARIANT_FALSE)) ||
      FAILED(hr = applications->Add(application.get())))
    fail("Restoring application %s failed! Error(%d)", imagePath, hr);
}

// Works as restoreApplication does, keyed by port and protocol. The flags must be those the entry
// was read with, as entryOf records no protocol.
void FirewallOperations::restorePort(int32_t port, int protocols, const FirewallPriorEntry& entry) {
  using namespace win;
  if (!initialised_) fail("%s", kNotInitialised);
  Held<INetFwOpenPorts> ports;
  HRESULT hr = profile_->get_GloballyOpenPorts(ports.out());
  if (FAILED(hr)) fail("Getting globally open ports failed! Error(%d)", hr);
  Held<INetFwOpenPort> open;
  hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                        open.outVoid());
  if (FAILED(hr)) fail("CoCreateInstance failed for restoring a port! Error(%d)", hr);
  auto protocol = static_cast<NET_FW_IP_PROTOCOL>(firewallProtocolCode(protocols));
  // The chain stops at the first failing call and leaves its code in hr for the message. Without
  // put_Enabled, an entry that had been disabled would come back switched on.
  if (FAILED(hr = open->put_Port(port)) || FAILED(hr = open->put_Protocol(protocol)) ||
      FAILED(hr = open->put_Name(Bstr(entry.name))) ||
      FAILED(hr = open->put_Enabled(entry.enabled ? VARIANT_TRUE : VARIANT_FALSE)) ||
      FAILED(hr = ports->Add(open.get())))
    fail("Restoring port %ld failed! Error(%d)", static_cast<long>(port), hr);
}
