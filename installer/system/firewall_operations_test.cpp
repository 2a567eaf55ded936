/*
 * Tests the firewall operations against a win:: layer whose helpers dump the firewall's state as
 * text, make chosen calls fail and count live COM objects and initialisations. Outcomes are
 * checked mainly through that dump and the exact exception messages. The fixture checks after each
 * of its tests that both counts are back at zero, so a FirewallOperations object must be gone
 * before the test body returns.
 */
#include "system/firewall_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/installer_error.h"
#include "win/dump.h"
#include "win/fault.h"
#include "win/firewall.h"
#include "win/root.h"

namespace {

std::string firewallDump() {
  return win::dumpFirewall(win::rootPath());
}

class FirewallOperationsTest : public ::testing::Test {
 protected:
  // Runs after the test body's local objects are gone and before root_ is destroyed, so anything
  // still counted is a reference or an initialisation that was not given back.
  void TearDown() override {
    EXPECT_EQ(win::comInitCount(), 0);
    EXPECT_EQ(win::liveComObjects(), 0);
  }
  win::ScopedRoot root_;
};

TEST(FirewallProtocolCode, MapsTheFlagsToTheFirewallsNumbers) {
  EXPECT_EQ(firewallProtocolCode(3), 256);
  EXPECT_EQ(firewallProtocolCode(1), 6);
  EXPECT_EQ(firewallProtocolCode(2), 17);
  // 5 is bit 0 plus an unknown bit: it is not exactly 3, so the TCP bit decides. 4 has only the
  // unknown bit and must throw.
  EXPECT_EQ(firewallProtocolCode(5), 6);
  try {
    firewallProtocolCode(4);
    FAIL() << "no protocol accepted";
  } catch (const GenericError& e) {
    EXPECT_STREQ(e.getMessage(), "Invalid firewall protocol or none specified!");
  }
}

TEST_F(FirewallOperationsTest, AddsOnceAndReenablesADisabledEntry) {
  {
    FirewallOperations ops;
    EXPECT_EQ(win::comInitCount(), 1);
    EXPECT_FALSE(ops.appIsEnabled("C:\\App\\app.exe"));
    ops.addApplication("C:\\App\\app.exe", "App");
    // Image paths match without regard to case, while the dump below keeps the spelling that was
    // added.
    EXPECT_TRUE(ops.appIsEnabled("c:\\app\\APP.EXE"));
    ops.addApplication("C:\\App\\app.exe", "Other name");  // present and enabled: untouched
    ops.addPort(8080, kFirewallTcp, "Web");
    ops.addPort(8080, kFirewallTcp, "Web again");
  }
  // The names App and Web show that the second adds, which carried other names, changed nothing.
  EXPECT_EQ(firewallDump(),
            "service running\napp C:\\App\\app.exe enabled=1 name=App\nport 8080/TCP enabled=1 name=Web\n");
  // Disable both entries behind the operations' back; adding again enables them.
  std::string state = firewallDump();
  {
    // No FirewallOperations is alive here, so this scope starts COM and makes its own manager,
    // policy and profile. They are released before CoUninitialize, and TearDown would notice one
    // left over.
    win::CoInitialize(nullptr);
    win::INetFwMgr* manager = nullptr;
    ASSERT_EQ(win::CoCreateInstance(win::CLSID_NetFwMgr, nullptr, win::CLSCTX_INPROC_SERVER,
                                    win::IID_INetFwMgr, reinterpret_cast<void**>(&manager)),
              win::S_OK);
    win::INetFwPolicy* policy = nullptr;
    manager->get_LocalPolicy(&policy);
    win::INetFwProfile* profile = nullptr;
    policy->get_CurrentProfile(&profile);
    win::INetFwAuthorizedApplications* apps = nullptr;
    profile->get_AuthorizedApplications(&apps);
    win::INetFwAuthorizedApplication* app = nullptr;
    win::BSTR path = win::SysAllocString(u"C:\\App\\app.exe");
    ASSERT_EQ(apps->Item(path, &app), win::S_OK);
    app->put_Enabled(win::VARIANT_FALSE);
    win::SysFreeString(path);
    app->Release();
    apps->Release();
    win::INetFwOpenPorts* ports = nullptr;
    profile->get_GloballyOpenPorts(&ports);
    win::INetFwOpenPort* port = nullptr;
    ASSERT_EQ(ports->Item(8080, win::NET_FW_IP_PROTOCOL_TCP, &port), win::S_OK);
    port->put_Enabled(win::VARIANT_FALSE);
    port->Release();
    ports->Release();
    profile->Release();
    policy->Release();
    manager->Release();
    win::CoUninitialize();
  }
  // Guards the test itself: had disabling no effect, the adds below would return early and prove
  // nothing.
  EXPECT_NE(firewallDump(), state);
  {
    FirewallOperations ops;
    EXPECT_FALSE(ops.appIsEnabled("C:\\App\\app.exe"));
    ops.addApplication("C:\\App\\app.exe", "App");
    ops.addPort(8080, kFirewallTcp, "Web");
  }
  // Equal to the earlier state: each disabled entry was replaced by an enabled one of the same
  // name, not joined by a second.
  EXPECT_EQ(firewallDump(), state);
  {
    FirewallOperations ops;
    ops.removeApplication("C:\\App\\app.exe");
    ops.removePort(8080, kFirewallTcp);
    ops.removePort(8080, kFirewallUdp);  // never opened: nothing to do
  }
  EXPECT_EQ(firewallDump(), "service running\n");
}

TEST_F(FirewallOperationsTest, WorksInAnApartmentOfAnotherModeWithoutEndingIt) {
  // With the thread already multithreaded, the constructor's request for an apartment-threaded
  // mode gives RPC_E_CHANGED_MODE, which it accepts.
  ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
  {
    FirewallOperations ops;
    ops.addApplication("C:\\a.exe", "A");
  }
  // Still 1 after the object is gone: it left alone the initialisation it did not make.
  EXPECT_EQ(win::comInitCount(), 1);
  win::CoUninitialize();
  EXPECT_NE(firewallDump().find("app C:\\a.exe"), std::string::npos);
}

TEST_F(FirewallOperationsTest, ConstructionFailuresSayWhetherTheFirewallIsReachable) {
  // nonFatal tells which exception type is due: true up to the making of the manager, false for
  // the steps after it. Messages show the HRESULT as a signed decimal, so 0x80004005 reads
  // -2147467259; the plain error 5 comes out as 0x80070005, which is -2147024891.
  struct Case {
    const char* operation;
    unsigned error;
    bool nonFatal;
    const char* message;
  } cases[] = {
      {"CoInitializeEx", 0x8000FFFFu, true,
       "COM Interface initialization failed (Firewall service stopped/unaccessible)! Error(-2147418113)"},
      {"CoCreateInstance", 0x80040154u, true,
       "CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(-2147221164)"},
      {"INetFwMgr::get_LocalPolicy", 0x80004005u, false, "Getting Local policy failed! Error(-2147467259)"},
      {"INetFwPolicy::get_CurrentProfile", 5, false, "Getting Current profile failed! Error(-2147024891)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    win::ScopedRoot root;
    win::addFault(c.operation, "*", c.error);
    try {
      FirewallOperations ops;
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "constructed";
    } catch (const NonFatalError& e) {
      EXPECT_TRUE(c.nonFatal);
      EXPECT_STREQ(e.getMessage(), c.message);
    } catch (const GenericError& e) {
      EXPECT_FALSE(c.nonFatal);
      EXPECT_STREQ(e.getMessage(), c.message);
    }
    EXPECT_EQ(win::comInitCount(), 0);
    EXPECT_EQ(win::liveComObjects(), 0);
  }
}

TEST_F(FirewallOperationsTest, CallFailuresCarryTheirMessages) {
  // The call picks the method to run, the operation the step inside it that fails. One operation
  // can have several wordings: get_AuthorizedApplications gives an error number in addApp but none
  // in removeApp.
  struct Case {
    const char* operation;
    const char* call;
    const char* message;
  } cases[] = {
      {"INetFwProfile::get_AuthorizedApplications", "addApp",
       "Getting Authorized Applications failed! Error(-2147024891)"},
      {"INetFwAuthorizedApplication::get_Enabled", "isEnabled",
       "Getting Application Enabled call failed! Error(-2147024891)"},
      {"CoCreateInstance", "addApp",
       "CoCreateInstance failed for adding new application! Error(-2147024891)"},
      {"INetFwAuthorizedApplication::put_ProcessImageFileName", "addApp",
       "Putting process image file name failed! Error(-2147024891)"},
      {"INetFwAuthorizedApplication::put_Name", "addApp",
       "Putting application name failed! Error(-2147024891)"},
      {"INetFwAuthorizedApplications::Add", "addApp", "Adding the application App failed!"},
      {"INetFwProfile::get_AuthorizedApplications", "removeApp", "Getting Authorized Applications failed!"},
      {"INetFwAuthorizedApplications::Remove", "removeApp", "Removing application C:\\App\\app.exe"},
      {"INetFwProfile::get_GloballyOpenPorts", "addPort",
       "Getting Globally opened ports failed! Error(-2147024891)"},
      {"INetFwOpenPort::get_Enabled", "addPort",
       "Retrieving enabled status for port failed! Error(-2147024891)"},
      {"INetFwOpenPort::put_Port", "addPort", "Putting port failed for port 443! Error(-2147024891)"},
      {"INetFwOpenPort::put_Protocol", "addPort", "Putting protocol failed for port 443! Error(-2147024891)"},
      {"INetFwOpenPort::put_Name", "addPort", "Putting name to port rule failed! Error(-2147024891)"},
      {"INetFwOpenPorts::Add", "addPort", "Adding the port 443 failed! Error(-2147024891)"},
      {"INetFwProfile::get_GloballyOpenPorts", "removePort",
       "Getting globally open ports failed! Error(-2147024891)"},
      {"INetFwOpenPorts::Remove", "removePort", "Removing port 443! Error (-2147024891)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.call);
    win::ScopedRoot root;
    FirewallOperations ops;
    // Entries to find, so that the look-ups that come first reach the faulted call.
    if (std::string(c.call) == "isEnabled") ops.addApplication("C:\\App\\app.exe", "App");
    // Only this case gets a port beforehand. In the other addPort cases an enabled 443/TCP would
    // make addPort return before it reached put_Port, put_Name or Add.
    if (std::string(c.operation) == "INetFwOpenPort::get_Enabled") ops.addPort(443, kFirewallTcp, "Tls");
    // Set after the constructor and the adds above, since these use CoCreateInstance and other
    // calls that the fault could hit.
    win::addFault(c.operation, std::string(c.operation) == "CoCreateInstance" ? "NetFw*" : "*", 5);
    std::string call = c.call;
    try {
      if (call == "addApp") ops.addApplication("C:\\App\\app.exe", "App");
      if (call == "isEnabled") ops.appIsEnabled("C:\\App\\app.exe");
      if (call == "removeApp") ops.removeApplication("C:\\App\\app.exe");
      if (call == "addPort") ops.addPort(443, kFirewallTcp, "Tls");
      if (call == "removePort") ops.removePort(443, kFirewallTcp);
      ADD_FAILURE() << "no failure";
    } catch (const GenericError& e) {
      EXPECT_STREQ(e.getMessage(), c.message);
    }
  }
}

TEST_F(FirewallOperationsTest, NullArgumentsAreRefused) {
  FirewallOperations ops;
  // Gives back the message of the call's GenericError. Other exception types pass through and fail
  // the test, and a call that does not throw gives a text that no comparison below expects.
  auto message = [](auto call) {
    try {
      call();
    } catch (const GenericError& e) {
      return std::string(e.getMessage());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message([&] { ops.appIsEnabled(nullptr); }),
            "Invalid input arguments - FirewallOperations::appIsEnabled()");
  EXPECT_EQ(message([&] { ops.addApplication("C:\\a.exe", nullptr); }),
            "Invalid input arguments - FirewallOperations::addApplication()");
  EXPECT_EQ(message([&] { ops.removeApplication(nullptr); }),
            "Invalid input arguments - FirewallOperations::removeApplication()");
  EXPECT_EQ(message([&] { ops.addPort(1, 1, nullptr); }),
            "Invalid input arguments - FirewallOperations::addPort()");
  // The name is valid here, so the flags 0 get as far as firewallProtocolCode, which refuses them
  // before the port is looked up.
  EXPECT_EQ(message([&] { ops.addPort(1, 0, "none"); }), "Invalid firewall protocol or none specified!");
}

}  // namespace
