// Dialog conditions: objects the dialog flow attaches to a dialog to hold the user
// there (programs that still run, external installations still registered). The
// engine fills them from the install description; a dialog record holds its
// condition through a reference-counted handle and the last handle releases it.
#pragma once

#include <atomic>
#include <cstdint>

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

class Installer;
class InstallerUI;

class DlgCondition {
 public:
  DlgCondition() = default;
  virtual ~DlgCondition() = default;
  DlgCondition(const DlgCondition&) = delete;
  DlgCondition& operator=(const DlgCondition&) = delete;

  // True when the dialog may go on (nothing holds the user); true without an
  // installer or a user interface.
  virtual bool check(Installer* installer, InstallerUI* ui) = 0;
  // One detail line with the flush flag, when both are given.
  virtual void report(InstallerUI* ui, const char* text);

  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object with its last reference.
  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int32_t> references_{0};
};

// A shared handle to a condition; copies share it, null is none.
class DlgConditionRef {
 public:
  DlgConditionRef() = default;
  // Takes a reference of a new or shared condition (null allowed).
  explicit DlgConditionRef(DlgCondition* condition) : condition_(condition) {
    if (condition_) condition_->retain();
  }
  DlgConditionRef(const DlgConditionRef& other) : DlgConditionRef(other.condition_) {}
  DlgConditionRef& operator=(const DlgConditionRef& other) {
    if (other.condition_) other.condition_->retain();
    reset();
    condition_ = other.condition_;
    return *this;
  }
  ~DlgConditionRef() { reset(); }
  void reset() {
    if (condition_) condition_->release();
    condition_ = nullptr;
  }
  DlgCondition* get() const { return condition_; }
  explicit operator bool() const { return condition_ != nullptr; }

 private:
  DlgCondition* condition_ = nullptr;
};

// Programs the installation waits for: it holds while none of them runs. The
// details list shows the ones that still run and is rewritten when that set changes.
class RunningAppsCondition : public DlgCondition {
 public:
  static constexpr uint8_t kListed = 1;
  static constexpr uint8_t kRunning = 2;
  struct Entry {
    ZUtils::RefString moduleName;
    ZUtils::RefString directory;  // null when not given
    uint8_t flags = 0;
  };

  bool check(Installer* installer, InstallerUI* ui) override;
  void add(const char* moduleName, const char* directory);

  ZE::Table<Entry> entries{100};
};

// Installations of other products that must be removed first: it holds while none of
// them is registered any more.
class ExternalInstallationCondition : public DlgCondition {
 public:
  struct Entry {
    ZUtils::RefString name;
    uint32_t flags = 0;  // passed to the registration check
  };

  bool check(Installer* installer, InstallerUI* ui) override;
  void add(const char* name, uint32_t flags);

  ZE::Table<Entry> entries{100};
};
