// One running copy at a time, or the user's consent to a second: a one-byte shared
// segment marks a running copy for as long as its process lives.
#pragma once

#include <QSharedMemory>
#include <QString>

#include <memory>

class UiPrompts;

class InstanceGuard {
 public:
  // The segment's native key: "gnwdyzj_gdkcg" in the user's runtime folder.
  static QString defaultKey();

  explicit InstanceGuard(const QString& nativeKey = defaultKey());

  // Creates the segment. A segment left by a copy that crashed (nobody attached) is
  // removed and created again; only a live copy's segment asks the question. False when
  // the user declined to start a second copy.
  bool acquire(UiPrompts& prompts);

 private:
  // One object per step: a QSharedMemory with a native key refuses every call after a
  // failed create.
  std::unique_ptr<QSharedMemory> segment(bool& created);

  QString key_;
  std::unique_ptr<QSharedMemory> held_;
};
