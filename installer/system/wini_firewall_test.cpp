/*
 * Drives Wini's firewall calls in a simulated Windows and checks three things: the return code,
 * the captured log lines and a text dump of the firewall or of the whole state. The fixture gives
 * each test its own root, log and Wini, and afterwards checks that COM was left balanced. Entries
 * that Wini did not make are stored directly through the COM interfaces, which needs COM
 * initialised by the test first. Failures come from a stopped service or from faults keyed by call
 * name and argument. Most checks work by taking a dump, making changes, undoing them and comparing
 * with the first dump.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/firewall_port_rule.h"
#include "system/wini.h"
#include "system/zutils/console.h"
#include "win/com.h"
#include "win/dump.h"
#include "win/fault.h"
#include "win/firewall.h"
#include "win/root.h"
#include "win/text.h"

namespace {

// Keeps everything logged as one string. Tests that expect silence compare text itself, since
// lines() would hide an unfinished line.
class CapturedLog : public PConsole {
 public:
  CapturedLog() { flags = 0; }
  void write(const char* bytes, int64_t count) override { text.append(bytes, static_cast<size_t>(count)); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t start = 0, end;
    // Only text ended by CR LF becomes a line: "a\r\nb" gives just "a". The step of 2 skips the
    // line end.
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }
  std::string text;
};

FirewallPortRule rule(uint32_t port, const char* name, uint8_t protocols) {
  FirewallPortRule r;
  r.port = port;
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.protocols = protocols;
  return r;
}

// The member order matters: the root exists before Wini is built, and the log, whose address Wini
// is given, is destroyed after it.
class WiniFirewallTest : public ::testing::Test {
 protected:
  WiniFirewallTest() { wini_.setLogger(&log_, 0); }
  // Runs while wini_ is still alive, so COM objects or initialisations that a call left behind
  // show up here instead of being cleared by a destructor.
  void TearDown() override {
    EXPECT_EQ(win::comInitCount(), 0);
    EXPECT_EQ(win::liveComObjects(), 0);
  }
  win::ScopedRoot root_;
  CapturedLog log_;
  Wini wini_{0, 0, 0, true};
};

// The current profile, reached as the firewall's clients reach it (COM initialised).
struct HeldProfile {
  HeldProfile() {
    using namespace win;
    CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                     reinterpret_cast<void**>(&manager));
    // Each interface is obtained from the one before, and all three stay held because the profile
    // is what the store functions work on. The results are not checked, so COM must be initialised
    // before this is built.
    manager->get_LocalPolicy(&policy);
    policy->get_CurrentProfile(&profile);
  }
  ~HeldProfile() {
    // Released in the reverse order of obtaining them: profile, policy, manager.
    for (win::IUnknown* object : std::initializer_list<win::IUnknown*>{profile, policy, manager})
      object->Release();
  }
  win::INetFwMgr* manager = nullptr;
  win::INetFwPolicy* policy = nullptr;
  win::INetFwProfile* profile = nullptr;
};

// Stores entries as another product would have left them.
void storeApplication(const char* path, const char* name, bool enabled) {
  using namespace win;
  // Declared first, so the profile is released last, after the collection and the entry taken from
  // it.
  HeldProfile held;
  INetFwAuthorizedApplications* apps = nullptr;
  held.profile->get_AuthorizedApplications(&apps);
  INetFwAuthorizedApplication* app = nullptr;
  CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                   IID_INetFwAuthorizedApplication, reinterpret_cast<void**>(&app));
  std::u16string p = utf8ToUtf16(path), n = utf8ToUtf16(name);
  // These strings belong to this function, which frees them once the entry has been added.
  BSTR bp = SysAllocString(p.c_str()), bn = SysAllocString(n.c_str());
  app->put_ProcessImageFileName(bp);
  app->put_Name(bn);
  // VARIANT_TRUE is -1, not 1, so the bool is mapped by hand instead of converted.
  app->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
  apps->Add(app);
  SysFreeString(bp);
  SysFreeString(bn);
  app->Release();
  apps->Release();
}

// The protocol is part of a port entry's identity: 20701/TCP and 20701/UDP are two entries, each
// with its own name and enabled state, so a test stores them with two calls.
void storePort(int32_t number, win::NET_FW_IP_PROTOCOL protocol, const char* name, bool enabled) {
  using namespace win;
  HeldProfile held;
  INetFwOpenPorts* ports = nullptr;
  held.profile->get_GloballyOpenPorts(&ports);
  INetFwOpenPort* port = nullptr;
  CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                   reinterpret_cast<void**>(&port));
  std::u16string n = utf8ToUtf16(name);
  BSTR bn = SysAllocString(n.c_str());
  port->put_Port(number);
  port->put_Protocol(protocol);
  port->put_Name(bn);
  port->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
  ports->Add(port);
  SysFreeString(bn);
  port->Release();
  ports->Release();
}

// An add over an entry that was there already (another product's, enabled or not)
// reports that entry, and the undo given it puts it back: the firewall is as before.
TEST_F(WiniFirewallTest, UndoWithThePriorEntryRestoresWhatStoodThere) {
  const char* app = "C:\\Shared\\tool.exe";
  struct Case {
    const char* label;
    bool present, enabled;
  } cases[] = {
      {"nothing there", false, false}, {"enabled entry", true, true}, {"disabled entry", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A root per case, so that entries left by one case cannot pass for prior entries in the next.
    win::ScopedRoot root;
    // The store functions need COM on this thread. It is uninitialised again before Wini is
    // called, so Wini has to do its own initialisation and the count checked in TearDown still
    // comes to 0.
    win::CoInitialize(nullptr);
    if (c.present) {
      storeApplication(app, "Other product", c.enabled);
      storePort(20701, win::NET_FW_IP_PROTOCOL_TCP, "Other TCP", c.enabled);
      // UDP gets the opposite enabled state and another name, so a mix-up of the two protocols in
      // the prior entries would be noticed.
      storePort(20701, win::NET_FW_IP_PROTOCOL_UDP, "Other UDP", !c.enabled);
    }
    win::CoUninitialize();
    std::string before = win::dumpFirewall(root.path());
    FirewallPriorEntry priorApp;
    FirewallPriorPorts priorPorts;
    // Asserted rather than expected: without a successful add, the prior entries and the undo
    // below would prove nothing.
    ASSERT_EQ(wini_.addFirewallApplication(app, "Prosket", &priorApp), 0);
    ASSERT_EQ(wini_.addFirewallPorts(rule(20701, "Prosket", FirewallPortRule::kTcp | FirewallPortRule::kUdp),
                                     &priorPorts),
              0);
    EXPECT_EQ(priorApp.existed, c.present);
    // With nothing there before, the prior entry must keep its empty state: not existed, not
    // enabled, no name.
    EXPECT_EQ(priorApp.enabled, c.present && c.enabled);
    EXPECT_STREQ(priorApp.name, c.present ? "Other product" : "");
    EXPECT_EQ(priorPorts.tcp.existed, c.present);
    EXPECT_EQ(priorPorts.udp.enabled, c.present && !c.enabled);
    EXPECT_STREQ(priorPorts.udp.name, c.present ? "Other UDP" : "");
    // Whatever stood there, the add leaves the application and both rules enabled.
    std::string added = win::dumpFirewall(root.path());
    EXPECT_NE(added.find("app C:\\Shared\\tool.exe enabled=1"), std::string::npos) << added;
    EXPECT_NE(added.find("port 20701/TCP enabled=1"), std::string::npos) << added;
    EXPECT_NE(added.find("port 20701/UDP enabled=1"), std::string::npos) << added;
    EXPECT_EQ(wini_.removeFirewallApplication(app, &priorApp), 0);
    EXPECT_EQ(wini_.removeFirewallPorts("20701\tTCP;UDP\tProsket", &priorPorts), 0);
    // For "nothing there" this means the entries are gone; for "disabled entry" the application is
    // disabled again under its old name, although the add had enabled it.
    EXPECT_EQ(win::dumpFirewall(root.path()), before);
  }
  EXPECT_EQ(log_.text, "");
}

// Here no prior entries are passed, so each undo is a plain removal. That gives the old state back
// because the firewall held none of these entries at the start.
TEST_F(WiniFirewallTest, UndoingEveryChangeGivesBackTheStateBefore) {
  std::string before = win::dumpState(root_.path());
  EXPECT_EQ(wini_.addFirewallApplication("C:\\Program Files\\Prosket\\prosket.exe", "Prosket"), 0);
  EXPECT_EQ(wini_.addFirewallPorts(
                rule(20701, "Prosket live link", FirewallPortRule::kTcp | FirewallPortRule::kUdp)),
            0);
  EXPECT_EQ(wini_.addFirewallPorts(rule(20702, "Prosket commands", FirewallPortRule::kTcp)), 0);
  std::string installed = win::dumpState(root_.path());
  // Searched for rather than compared, as the dump of the state has more in it than the firewall
  // section. The rule for both protocols gets " TCP" and " UDP" after its name, while the rule for
  // TCP alone keeps its name.
  EXPECT_NE(installed.find("[firewall]\nservice running\n"
                           "app C:\\Program Files\\Prosket\\prosket.exe enabled=1 name=Prosket\n"
                           "port 20701/TCP enabled=1 name=Prosket live link TCP\n"
                           "port 20701/UDP enabled=1 name=Prosket live link UDP\n"
                           "port 20702/TCP enabled=1 name=Prosket commands\n"),
            std::string::npos)
      << installed;

  // The action log's entries, as the engine hands them back.
  EXPECT_EQ(wini_.removeFirewallApplication("C:\\Program Files\\Prosket\\prosket.exe"), 0);
  EXPECT_EQ(wini_.removeFirewallPorts("20701\tTCP;UDP\tProsket live link"), 0);
  EXPECT_EQ(wini_.removeFirewallPorts("20702\tTCP\tProsket commands"), 0);
  EXPECT_EQ(win::dumpState(root_.path()), before);
  EXPECT_EQ(log_.text, "");
}

// The path alone decides whether an application is already there: the second add reports success,
// yet the entry keeps the name "App".
TEST_F(WiniFirewallTest, AnAuthorisedApplicationIsNotAddedAgain) {
  EXPECT_EQ(wini_.addFirewallApplication("C:\\App\\app.exe", "App"), 0);
  std::string once = win::dumpState(root_.path());
  EXPECT_EQ(wini_.addFirewallApplication("C:\\App\\app.exe", "Renamed"), 0);
  EXPECT_EQ(win::dumpState(root_.path()), once);
}

TEST_F(WiniFirewallTest, StoppedServiceIsAWarningForEveryOperation) {
  win::setFirewallServiceRunning(false);
  std::string before = win::dumpState(root_.path());
  EXPECT_EQ(wini_.addFirewallApplication("C:\\App\\app.exe", "App"), 1);
  EXPECT_EQ(wini_.removeFirewallApplication("C:\\App\\app.exe"), 1);
  EXPECT_EQ(wini_.addFirewallPorts(rule(80, "Web", FirewallPortRule::kTcp | FirewallPortRule::kUdp)), 1);
  EXPECT_EQ(wini_.removeFirewallPorts("80\tTCP;UDP\tWeb"), 1);
  // The number is the HRESULT 0x80070426 printed as a signed 32-bit value.
  const std::string stopped =
      "CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(-2147023834)";
  // One line per call, also for the calls that name two protocols: the first failure ends the
  // call, and as no rule went through the result is 1.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "WARNING: (Firewall App) " + stopped,
                              "WARNING: (Firewall App) " + stopped,
                              "WARNING: (Firewall Port) " + stopped,
                              "WARNING: (Firewall Port) " + stopped,
                          }));
  EXPECT_EQ(win::dumpState(root_.path()), before);
}

TEST_F(WiniFirewallTest, UnreachableComIsAWarningToo) {
  // The injected 0x8000FFFF comes back in the log as -2147418113, the same 32 bits read as signed.
  win::addFault("CoInitializeEx", "*", 0x8000FFFFu);
  EXPECT_EQ(wini_.addFirewallApplication("C:\\App\\app.exe", "App"), 1);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"WARNING: (Firewall App) COM Interface initialization failed "
                                     "(Firewall service stopped/unaccessible)! Error(-2147418113)"});
}

TEST_F(WiniFirewallTest, FailuresAreErrorsUnlessAnEarlierRuleOfTheCallWasAdded) {
  win::addFault("INetFwAuthorizedApplications::Add", "*", 5);
  EXPECT_EQ(wini_.addFirewallApplication("C:\\App\\app.exe", "App"), 2);
  // The UDP half fails after the TCP half was added: still done.
  win::addFault("INetFwOpenPorts::Add", "80/17", 5);
  EXPECT_EQ(wini_.addFirewallPorts(rule(80, "Web", FirewallPortRule::kTcp | FirewallPortRule::kUdp)), 0);
  EXPECT_EQ(wini_.addFirewallPorts(rule(81, "Dns", FirewallPortRule::kUdp)), 0);
  win::addFault("INetFwOpenPorts::Add", "81/17", 5);
  EXPECT_EQ(wini_.addFirewallPorts(rule(81, "Dns", FirewallPortRule::kUdp)), 0);  // open and enabled already
  win::addFault("INetFwOpenPorts::Remove", "80/6", 5);
  // The only protocol of this call fails, so there is no earlier success to keep the result at 0.
  // The injected 5 is logged as -2147024891, which is 0x80070005 as signed.
  EXPECT_EQ(wini_.removeFirewallPorts("80\tTCP\tWeb"), 2);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "ERROR: (Firewall App) Adding the application App failed!",
                              "ERROR: (Firewall Port) Adding the port 80 failed! Error(-2147024891)",
                              "ERROR: (Firewall Port) Removing port 80! Error (-2147024891)",
                          }));
  std::string dump = win::dumpFirewall(root_.path());
  // Port 80/TCP is still open, since its UDP half was never added and its removal failed.
  EXPECT_EQ(dump, "service running\nport 80/TCP enabled=1 name=Web TCP\nport 81/UDP enabled=1 name=Dns\n");
}

TEST_F(WiniFirewallTest, BadArgumentsAndLogEntriesAreErrors) {
  EXPECT_EQ(wini_.addFirewallApplication(nullptr, "App"), 2);
  EXPECT_EQ(wini_.addFirewallApplication("C:\\a.exe", nullptr), 2);
  EXPECT_EQ(wini_.removeFirewallApplication(nullptr), 2);
  EXPECT_EQ(wini_.addFirewallPorts(rule(80, "None", 0)), 2);
  EXPECT_EQ(wini_.removeFirewallPorts(nullptr), 2);
  EXPECT_EQ(log_.text, "");  // none of these says anything

  EXPECT_EQ(wini_.addFirewallPorts(rule(80, "Web", FirewallPortRule::kTcp)), 0);
  std::string open = win::dumpState(root_.path());
  // The first three lack a name: no second tab, no tab at all, and a second tab with nothing
  // behind it. The fourth has no port number. The last is well formed, but "tcp" matches no
  // protocol, so the call fails with just the warning in the log.
  struct Case {
    const char* entry;
    const char* line;
  } cases[] = {
      {"80\tTCP", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"80\tTCP\""},
      {"80", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"80\""},
      {"80\tTCP\t", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"80\tTCP\t\""},
      {"http\tTCP\tWeb", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"http\tTCP\tWeb\""},
      {"80\ttcp\tWeb", "WARNING: Malformed action log entry for firewall port: \"tcp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The cases share one log, so it is emptied for the comparison with exactly one line.
    log_.text.clear();
    EXPECT_EQ(wini_.removeFirewallPorts(c.entry), 2);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.line});
  }
  // None of the refused entries may have closed port 80, though most of them name it.
  EXPECT_EQ(win::dumpState(root_.path()), open);

  // A stray token is reported and the valid one still removed.
  log_.text.clear();
  EXPECT_EQ(wini_.removeFirewallPorts("80\tTCP;SCTP\tWeb"), 0);
  // The warning quotes the whole protocol list, not only the token that did not match.
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"WARNING: Malformed action log entry for firewall port: \"TCP;SCTP\""});
  EXPECT_EQ(win::dumpFirewall(root_.path()), "service running\n");
}

}  // namespace
