/*
 * Checks the COM layer through its public calls: initialisation per thread, object creation with
 * its errors and reference counts, BSTR lengths, and the conversion of error numbers to HRESULTs.
 * Tests that call the run-time hold a scoped root, and those that add faults do so through it
 * before the call that has to fail. Each successful initialisation is undone in the same test,
 * because the count belongs to the thread and would carry over to the next test.
 */
#include "win/com.h"

#include <gtest/gtest.h>

#include <thread>

#include "win/fault.h"
#include "win/root.h"
#include "win/shortcut.h"

namespace win {
namespace {

TEST(Com, InitialisationCountsPerThreadAndRefusesTheOtherMode) {
  ScopedRoot root;
  // The extra flag must not matter to the next call, which asks for the same threading mode
  // without it.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Two successes counted; the refused call in between added nothing.
  EXPECT_EQ(comInitCount(), 2);
  std::thread other([] {
    EXPECT_EQ(comInitCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  other.join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(comInitCount(), 0);
}

TEST(Com, CreateInstanceNeedsComAKnownClassAndAnInterfaceTheObjectHas) {
  ScopedRoot root;
  // Starts non-null so that the check after the failed call shows the pointer was cleared.
  void* object = &object;
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUniformResourceLocatorW, &object),
      E_NOINTERFACE);
  // The link object was made before its interface was refused, so a count of 0 shows that it was
  // released again.
  EXPECT_EQ(liveComObjects(), 0);

  IShellLinkW* link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  IPersistFile* file = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  // Both interface pointers belong to one object and share its reference count, hence 1 and 0 from
  // the two releases below.
  EXPECT_EQ(liveComObjects(), 1);
  EXPECT_EQ(link->Release(), 1u);
  EXPECT_EQ(file->Release(), 0u);
  EXPECT_EQ(liveComObjects(), 0);

  addFault("CoCreateInstance", "ShellLink", 0x80070005u);
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &object),
            E_ACCESSDENIED);
  CoUninitialize();
}

TEST(Com, InjectedInitialisationFailureIsNotCounted) {
  ScopedRoot root;
  // Initialisation passes an empty subject, which "*" has to match as well.
  addFault("CoInitializeEx", "*", 5);
  EXPECT_EQ(CoInitialize(nullptr), HRESULT_FROM_WIN32(5));
  EXPECT_EQ(comInitCount(), 0);
}

TEST(Com, BstrKeepsItsLength) {
  const char16_t text[] = u"a\u00e9b";
  BSTR s = SysAllocString(text);
  ASSERT_NE(s, nullptr);
  // Three UTF-16 units; the accented letter would take two bytes in UTF-8.
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s), text);
  SysFreeString(s);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Com, ErrorNumbersBecomeWin32Hresults) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  // 1062 is 0x426, placed in the low half of 0x80070000.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(1062)), 0x80070426u);
  // A value that is already an HRESULT passes unchanged, while a small error number is wrapped.
  EXPECT_EQ(faultHresult(0x80004005u), E_FAIL);
  EXPECT_EQ(faultHresult(2), HRESULT_FROM_WIN32(2));
  EXPECT_EQ(guidText(CLSID_InternetShortcut), "{FBF23B40-E3F0-101B-8488-00AA003E56F8}");
}

}  // namespace
}  // namespace win
