/*
 * Checks the lock helpers by their effects: the spin count each initialiser leaves, whether
 * another thread can enter a section within and after a guard's scope, and the handle after
 * closing.
 */
#include "foundation/critical_section.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "win/event.h"

namespace {

using namespace ZUtils;

// Asks from a second thread, because the sections are recursive: a try by the thread that holds
// one would succeed. The join makes the answer ready before it is returned.
bool heldElsewhere(win::CRITICAL_SECTION* section) {
  bool entered = false;
  std::thread([&] {
    entered = CriticalSection::tryEnter(section) != 0;
    if (entered) CriticalSection::leave(section);
  }).join();
  return !entered;
}

TEST(CriticalSectionHelpers, InitSpinsAndInitPlainDoesNot) {
  win::CRITICAL_SECTION spinning, plain;
  EXPECT_EQ(CriticalSection::init(&spinning), &spinning);
  EXPECT_EQ(spinning.spinCount, 2000u);
  EXPECT_EQ(CriticalSection::initPlain(&plain), &plain);
  EXPECT_EQ(plain.spinCount, 0u);
  CriticalSection::destroy(&spinning);
  CriticalSection::destroy(&plain);
}

TEST(CriticalSectionHelpers, GuardLeavesAlsoWhenAnExceptionPasses) {
  win::CRITICAL_SECTION section;
  CriticalSection::init(&section);
  try {
    CriticalSection::enter(&section);
    CriticalSectionGuard guard(&section);
    EXPECT_TRUE(heldElsewhere(&section));
    // Unwinding destroys the guard before the handler runs, so the section is free again by the
    // check below the catch.
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(heldElsewhere(&section));
  {
    CriticalSectionLock lock(&section);
    EXPECT_TRUE(heldElsewhere(&section));
  }
  EXPECT_FALSE(heldElsewhere(&section));
  CriticalSection::destroy(&section);
}

TEST(CriticalSectionHelpers, CloseHandleAndClearNullsTheHandle) {
  win::HANDLE event = win::CreateEventW(nullptr, 0, 0, nullptr);
  closeHandleAndClear(&event);
  EXPECT_EQ(event, nullptr);
  closeHandleAndClear(&event);  // a null handle is left alone
  EXPECT_EQ(event, nullptr);
}

}  // namespace
