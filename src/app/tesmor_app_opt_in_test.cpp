// The telemetry opt-in as the application reads it at construction (the simulated
// registry holds no Direct3D headers' macros, so this file includes no renderer).
#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <string>

#include "app/testing/fake_app_window.h"
#include "settings/app_props.h"
#include "telemetry/telemetry_opt_in.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/root.h"

namespace {

// Checks how the telemetry opt-in found in the simulated registry ends up in the application's
// settings. Since the value is read at construction, it has to be written before the TesmorApp is
// made, and every case uses a new root and a new app. The environment supplies nothing but a
// factory for a fake window.
AppEnvironment fakeEnvironment() {
  AppEnvironment e;
  e.makeWindow = [](TesmorApp&) { return std::unique_ptr<AppWindow>(std::make_unique<FakeAppWindow>()); };
  return e;
}

TEST(TesmorAppOptIn, OnlyATextStartingWith1TurnsTelemetryOn) {
  struct Case {
    const char16_t* text;  // null: a REG_DWORD 1; "missing": no value
    bool on;
  };
  // Only the first character counts, so "10" turns telemetry on. The number 1 stored as a
  // REG_DWORD does not, because the value has to be text.
  const Case cases[] = {{u"1", true}, {u"10", true}, {u"0", false}, {u"yes", false}, {u"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    win::ScopedRoot root;
    win::HKEY key = nullptr;
    ASSERT_EQ(win::ERROR_SUCCESS, win::RegCreateKeyExW(win::HKEY_CURRENT_USER, kOptInKey, 0, nullptr, 0,
                                                       win::KEY_WRITE, nullptr, &key, nullptr));
    if (c.text) {
      const std::u16string text(c.text);
      // The size is in bytes and includes the terminating null: "10" takes (2 + 1) * 2 = 6.
      win::RegSetValueExW(key, kOptInValueName, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                          win::DWORD((text.size() + 1) * sizeof(char16_t)));
    } else {
      const win::DWORD one = 1;
      win::RegSetValueExW(key, kOptInValueName, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&one),
                          sizeof one);
    }
    win::RegCloseKey(key);
    TesmorApp app(fakeEnvironment());
    EXPECT_EQ(c.on, app.appSettings->telemetryEnabled()) << (c.text ? QString::fromUtf16(c.text).toStdString() : std::string("DWORD"));
  }
  // A root where the key was never created: an absent value means off.
  win::ScopedRoot empty;
  TesmorApp app(fakeEnvironment());
  EXPECT_FALSE(app.appSettings->telemetryEnabled());
}

}  // namespace
