#pragma once

#include "win/critical_section.h"
#include "win/sync.h"

namespace ZUtils {

// The renderer's locks: recursive critical sections that spin before they block.
struct CriticalSection {
  static constexpr unsigned kSpinCount = 2000;

  static win::CRITICAL_SECTION* init(win::CRITICAL_SECTION* section) {
    win::InitializeCriticalSectionAndSpinCount(section, kSpinCount);
    return section;
  }
  static win::CRITICAL_SECTION* initPlain(win::CRITICAL_SECTION* section) {
    win::InitializeCriticalSection(section);
    return section;
  }
  static void destroy(win::CRITICAL_SECTION* section) { win::DeleteCriticalSection(section); }
  static void enter(win::CRITICAL_SECTION* section) { win::EnterCriticalSection(section); }
  static void leave(win::CRITICAL_SECTION* section) { win::LeaveCriticalSection(section); }
  static int tryEnter(win::CRITICAL_SECTION* section) { return win::TryEnterCriticalSection(section); }
};

// Leaves an entered section when the scope ends, also by an exception.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(win::CRITICAL_SECTION* entered) : section_(entered) {}
  ~CriticalSectionGuard() {
    if (section_) win::LeaveCriticalSection(section_);
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  win::CRITICAL_SECTION* section_;
};

// Enters on construction, leaves on destruction.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(win::CRITICAL_SECTION* section)
      : guard_((win::EnterCriticalSection(section), section)) {}

 private:
  CriticalSectionGuard guard_;
};

// Closes the handle and sets it to null; a null handle is left alone.
inline void closeHandleAndClear(win::HANDLE* handle) {
  if (*handle) win::CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace ZUtils
