/*
 * Checks the wording of an error report, its cut at the end of the buffer, the path without a
 * callback and the message of HrException. The report tests put a CapturedLog in scope first, then
 * call the reporter and look at two records: the logged lines, and the callback's reports with
 * title and text joined by a bar.
 */
#include "renderer/gpu/d3d_error.h"

#include <gtest/gtest.h>

#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

const char kFenceCall[] = "device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))";

TEST(ReportD3DError, LogsAndShowsTheCallWithTheSystemText) {
  struct Case {
    HRESULT code;
    const char* callText;
    std::string expected;
  } cases[] = {
      {E_OUTOFMEMORY, kFenceCall,
       std::string("ERROR 0x8007000E calling ") + kFenceCall +
           "\n\nNot enough memory resources are available to complete this operation.\r\n"},
      // Other Win32 codes take the system's message table.
      {HRESULT(0x80070002), "open()",
       "ERROR 0x80070002 calling open()\n\nThe system cannot find the file specified.\r\n"},
      {DXGI_ERROR_NOT_FOUND, "EnumAdapters1(9)",
       "ERROR 0x887A0002 calling EnumAdapters1(9)\n\nThe object was not found.\r\n"},
      // A code without a description leaves the first line alone.
      {HRESULT(0x12345), "x()", "ERROR 0x12345 calling x()\n\n"},
  };
  for (const Case& c : cases) {
    testing::CapturedLog log;
    reportD3DError(c.callText, c.code);
    ASSERT_EQ(log.lines().size(), 1u);
    // The log adds a line break of its own behind the text.
    EXPECT_EQ(log.lines()[0] + "\n", c.expected + "\n") << std::hex << c.code;
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0], "D3D ERROR|" + c.expected);
  }
}

TEST(ReportD3DError, CutsTheReportAt511Characters) {
  testing::CapturedLog log;
  // The call alone overruns the 512-byte buffer: the prefix takes 25 characters, so 486 of the 600
  // remain before the terminator.
  std::string call(600, 'c');
  reportD3DError(call.c_str(), E_OUTOFMEMORY);
  ASSERT_EQ(log.reports().size(), 1u);
  std::string text = log.reports()[0].substr(strlen("D3D ERROR|"));
  EXPECT_EQ(text.size(), 511u);
  EXPECT_EQ(text.substr(0, 25), "ERROR 0x8007000E calling ");
  EXPECT_EQ(text.back(), 'c') << "no room is left for the system text";
}

TEST(ReportD3DError, WithoutACallbackOnlyLogs) {
  testing::CapturedLog log;
  // Has to follow the CapturedLog, whose construction is all the other tests need to receive
  // reports.
  setD3DErrorCallback(nullptr, nullptr);
  reportD3DError("x()", E_FAIL);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.reports().empty());
  // The failed check goes through the same reporter and adds the second log line; the S_OK one
  // leaves the count at two.
  EXPECT_FALSE(checkD3D(E_FAIL, "y()"));
  EXPECT_TRUE(checkD3D(S_OK, "z()"));
  EXPECT_EQ(log.lines().size(), 2u) << "a successful call reports nothing";
}

TEST(HrException, KeepsEightUpperCaseDigits) {
  struct Case {
    HRESULT code;
    const char* message;
  } cases[] = {{HRESULT(5), "HRESULT of 0x00000005"},
               {E_INVALIDARG, "HRESULT of 0x80070057"},
               {HRESULT(0xABCDEF), "HRESULT of 0x00ABCDEF"}};
  for (const Case& c : cases) {
    HrException e(c.code);
    // The message and the code must both survive a copy, since throwing and catching may copy the
    // exception.
    HrException copy = e;
    EXPECT_STREQ(copy.what(), c.message);
    EXPECT_EQ(copy.code(), c.code);
  }
  try {
    // Caught as the base class, so a handler that knows nothing of HRESULTs still gets the code
    // from the message.
    throw HrException(E_OUTOFMEMORY);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HRESULT of 0x8007000E");
  }
}

}  // namespace
}  // namespace zedx
