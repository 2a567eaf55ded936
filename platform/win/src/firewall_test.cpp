/*
 * Drives the firewall objects through COM as a client would and compares the stored result with
 * the firewall section of the state dump. The fixture gives each test its own root, initialises
 * COM, and at the end checks that no COM object is left alive, so a missing Release fails the
 * test. Its helpers return the first failing HRESULT, which lets tests check refusals from any
 * step of a longer sequence.
 */
#include "win/firewall.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

// A BSTR for one call.
class Bstr {
 public:
  // Used as a temporary in an argument list, it lives until the call has returned and then frees
  // the string.
  explicit Bstr(const std::string& text) : s_(SysAllocString(utf8ToUtf16(text).c_str())) {}
  ~Bstr() { SysFreeString(s_); }
  operator BSTR() const { return s_; }

 private:
  BSTR s_;
};

// Takes over a string returned by a getter: converts it and frees it.
std::string take(BSTR s) {
  std::string text = utf16ToUtf8(s);
  SysFreeString(s);
  return text;
}

// COM, the manager and the current profile, as a caller binds them.
class FirewallFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    CoUninitialize();
    // Tests must release everything they obtained before they end, on the expected failure paths
    // too.
    EXPECT_EQ(liveComObjects(), 0);
  }

  // Walks from manager to policy to profile and releases the first two on the way. If an earlier
  // step fails, *profile is not touched, which is why callers start it at null.
  HRESULT bind(INetFwProfile** profile) {
    INetFwMgr* manager = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr)) return hr;
    INetFwPolicy* policy = nullptr;
    hr = manager->get_LocalPolicy(&policy);
    if (SUCCEEDED(hr)) {
      hr = policy->get_CurrentProfile(profile);
      policy->Release();
    }
    manager->Release();
    return hr;
  }

  HRESULT addApp(INetFwProfile* profile, const std::string& path, const std::string& name) {
    INetFwAuthorizedApplications* apps = nullptr;
    HRESULT hr = profile->get_AuthorizedApplications(&apps);
    if (FAILED(hr)) return hr;
    INetFwAuthorizedApplication* app = nullptr;
    hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                          IID_INetFwAuthorizedApplication, reinterpret_cast<void**>(&app));
    // Each step runs only if the ones before it succeeded, so hr ends up as the first failure. The
    // releases below run either way; app is null only if its creation failed.
    if (SUCCEEDED(hr)) hr = app->put_ProcessImageFileName(Bstr(path));
    if (SUCCEEDED(hr)) hr = app->put_Name(Bstr(name));
    if (SUCCEEDED(hr)) hr = apps->Add(app);
    if (app) app->Release();
    apps->Release();
    return hr;
  }

  HRESULT addPort(INetFwProfile* profile, LONG number, NET_FW_IP_PROTOCOL protocol, const std::string& name) {
    INetFwOpenPorts* ports = nullptr;
    HRESULT hr = profile->get_GloballyOpenPorts(&ports);
    if (FAILED(hr)) return hr;
    INetFwOpenPort* port = nullptr;
    hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                          reinterpret_cast<void**>(&port));
    // An invalid number is already refused here, so Add is not reached for port 0 or 70000.
    if (SUCCEEDED(hr)) hr = port->put_Port(number);
    if (SUCCEEDED(hr)) hr = port->put_Protocol(protocol);
    if (SUCCEEDED(hr)) hr = port->put_Name(Bstr(name));
    if (SUCCEEDED(hr)) hr = ports->Add(port);
    if (port) port->Release();
    ports->Release();
    return hr;
  }

  std::string section() {
    std::string dump = dumpState(root_.path());
    // The header with its newline is 11 characters long, so start is the first character after it.
    size_t start = dump.find("[firewall]\n") + 11;
    // The search begins at the header's own newline, so a section that is directly followed by the
    // next header is found to be empty. Otherwise the newline ending the last line is kept in the
    // result.
    size_t end = dump.find("\n[", start - 1);
    return dump.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }

  // As a member it exists before SetUp and is destroyed after TearDown, so the root outlasts the
  // COM session.
  ScopedRoot root_;
};

TEST_F(FirewallFixture, ApplicationsAndPortsAreStoredFoundAndRemoved) {
  INetFwProfile* profile = nullptr;
  ASSERT_EQ(bind(&profile), S_OK);
  EXPECT_EQ(section(), "service running\n");
  ASSERT_EQ(addApp(profile, "C:\\Program Files\\App\\app.exe", "App"), S_OK);
  // The same image (case ignored) replaces the entry.
  ASSERT_EQ(addApp(profile, "c:\\program files\\app\\APP.exe", "App 2"), S_OK);
  ASSERT_EQ(addPort(profile, 20701, NET_FW_IP_PROTOCOL_UDP, "Link UDP"), S_OK);
  // Added after UDP but expected before it, which checks the sorting as well as the separate keys.
  ASSERT_EQ(addPort(profile, 20701, NET_FW_IP_PROTOCOL_TCP, "Link TCP"), S_OK);
  EXPECT_EQ(section(),
            "service running\n"
            "app c:\\program files\\app\\APP.exe enabled=1 name=App 2\n"
            "port 20701/TCP enabled=1 name=Link TCP\n"
            "port 20701/UDP enabled=1 name=Link UDP\n");

  INetFwAuthorizedApplications* apps = nullptr;
  ASSERT_EQ(profile->get_AuthorizedApplications(&apps), S_OK);
  INetFwAuthorizedApplication* app = nullptr;
  // A third spelling of the path must still find the entry.
  ASSERT_EQ(apps->Item(Bstr("C:\\PROGRAM FILES\\App\\app.exe"), &app), S_OK);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  EXPECT_EQ(app->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  BSTR name = nullptr;
  ASSERT_EQ(app->get_Name(&name), S_OK);
  EXPECT_EQ(take(name), "App 2");
  // A stored entry's properties write through.
  EXPECT_EQ(app->put_Enabled(VARIANT_FALSE), S_OK);
  app->Release();
  EXPECT_NE(section().find("enabled=0 name=App 2"), std::string::npos);
  // app still holds the released pointer here, so the null check that follows proves that Item
  // clears its output on failure.
  EXPECT_EQ(apps->Item(Bstr("C:\\other.exe"), &app), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(app, nullptr);
  EXPECT_EQ(apps->Remove(Bstr("C:\\Program Files\\App\\app.exe")), S_OK);
  // The second removal finds nothing and succeeds all the same.
  EXPECT_EQ(apps->Remove(Bstr("C:\\Program Files\\App\\app.exe")), S_OK);
  apps->Release();

  INetFwOpenPorts* ports = nullptr;
  ASSERT_EQ(profile->get_GloballyOpenPorts(&ports), S_OK);
  INetFwOpenPort* port = nullptr;
  EXPECT_EQ(ports->Item(20701, NET_FW_IP_PROTOCOL_UDP, &port), S_OK);
  port->Release();
  EXPECT_EQ(ports->Remove(20701, NET_FW_IP_PROTOCOL_UDP), S_OK);
  EXPECT_EQ(ports->Item(20701, NET_FW_IP_PROTOCOL_UDP, &port), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  LONG count = 0;
  EXPECT_EQ(ports->get_Count(&count), S_OK);
  // Only the TCP entry is left, so removing the UDP one did not match on the number alone.
  EXPECT_EQ(count, 1);
  ports->Release();
  profile->Release();
  EXPECT_EQ(section(), "service running\nport 20701/TCP enabled=1 name=Link TCP\n");
}

TEST_F(FirewallFixture, NewEntriesNeedTheirKeyAndName) {
  INetFwProfile* profile = nullptr;
  ASSERT_EQ(bind(&profile), S_OK);
  // The failure comes from put_ProcessImageFileName, before the collection is asked to add
  // anything.
  EXPECT_EQ(addApp(profile, "", "App"), E_INVALIDARG);
  EXPECT_EQ(addPort(profile, 0, NET_FW_IP_PROTOCOL_TCP, "Zero"), E_INVALIDARG);
  EXPECT_EQ(addPort(profile, 70000, NET_FW_IP_PROTOCOL_TCP, "High"), E_INVALIDARG);
  EXPECT_EQ(addPort(profile, 80, NET_FW_IP_PROTOCOL_ANY, "Any"), E_INVALIDARG);
  INetFwOpenPorts* ports = nullptr;
  ASSERT_EQ(profile->get_GloballyOpenPorts(&ports), S_OK);
  INetFwOpenPort* port = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                             reinterpret_cast<void**>(&port)),
            S_OK);
  // The protocol is left at its TCP default, so the missing name is the only reason for Add to
  // refuse.
  ASSERT_EQ(port->put_Port(80), S_OK);
  EXPECT_EQ(ports->Add(port), E_INVALIDARG);  // no name
  port->Release();
  ports->Release();
  profile->Release();
  EXPECT_EQ(section(), "service running\n");
}

TEST_F(FirewallFixture, StoppedServiceRefusesTheManagerAndEveryCall) {
  // Bound while the service still runs, to show that an object obtained earlier is refused as well
  // once it stops.
  INetFwProfile* profile = nullptr;
  ASSERT_EQ(bind(&profile), S_OK);
  setFirewallServiceRunning(false);
  EXPECT_FALSE(firewallServiceRunning());
  const HRESULT stopped = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(addApp(profile, "C:\\a.exe", "A"), stopped);
  EXPECT_EQ(addPort(profile, 80, NET_FW_IP_PROTOCOL_TCP, "Web"), stopped);
  profile->Release();
  INetFwProfile* again = nullptr;
  EXPECT_EQ(bind(&again), stopped);
  // The manager could not be created, so the pointer keeps its initial null.
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(section(), "service stopped\n");
  setFirewallServiceRunning(true);
  ASSERT_EQ(bind(&again), S_OK);
  again->Release();
}

TEST_F(FirewallFixture, InjectedFaultsFailTheNamedCallOnly) {
  // The second argument is a wildcard pattern for the subject of the call, here the image path, so
  // only blocked.exe is hit.
  addFault("INetFwAuthorizedApplications::Add", "*\\blocked.exe", 0x80070005u);
  // 17 is the number of UDP, the subject put_Protocol passes. The plain Win32 code 87 reaches the
  // caller as 0x80070057, which is E_INVALIDARG.
  addFault("INetFwOpenPort::put_Protocol", "17", 87);
  INetFwProfile* profile = nullptr;
  ASSERT_EQ(bind(&profile), S_OK);
  EXPECT_EQ(addApp(profile, "C:\\x\\blocked.exe", "B"), E_ACCESSDENIED);
  EXPECT_EQ(addApp(profile, "C:\\x\\fine.exe", "F"), S_OK);
  EXPECT_EQ(addPort(profile, 53, NET_FW_IP_PROTOCOL_UDP, "Dns"), E_INVALIDARG);
  EXPECT_EQ(addPort(profile, 53, NET_FW_IP_PROTOCOL_TCP, "Dns"), S_OK);
  profile->Release();
  EXPECT_EQ(section(),
            "service running\napp C:\\x\\fine.exe enabled=1 name=F\nport 53/TCP enabled=1 name=Dns\n");

  // 0x80004005 is E_FAIL, so the manager is created but bind stops at its next step.
  addFault("INetFwMgr::get_LocalPolicy", "", 0x80004005u);
  EXPECT_EQ(bind(&profile), E_FAIL);
}

// Two processes add ports at the same time. Each Add rewrites the whole file, so without a lock
// from read to write one process could overwrite what the other had just added.
TEST_F(FirewallFixture, ProcessesAddingAtOnceLoseNoEntry) {
  constexpr int kEach = 15;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child reports its number of failures as exit status, at most 15. It leaves through _exit
    // so that it does not run the destructors of the fixture it inherited, which belong to the
    // parent.
    if (children[c] == 0) {
      INetFwProfile* profile = nullptr;
      int failures = bind(&profile) == S_OK ? 0 : 1;
      // The children use 1000 to 1014 and 1100 to 1114. The ranges do not overlap, so no entry
      // replaces another and all 30 must remain.
      for (int i = 0; profile && i < kEach; ++i)
        failures += addPort(profile, 1000 + c * 100 + i, NET_FW_IP_PROTOCOL_TCP, "P") != S_OK;
      if (profile) profile->Release();
      ::_exit(failures);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // Both children have to be finished before the count is taken.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  INetFwProfile* profile = nullptr;
  ASSERT_EQ(bind(&profile), S_OK);
  INetFwOpenPorts* ports = nullptr;
  ASSERT_EQ(profile->get_GloballyOpenPorts(&ports), S_OK);
  LONG count = 0;
  EXPECT_EQ(ports->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2 * kEach);
  ports->Release();
  profile->Release();
}

}  // namespace
}  // namespace win
