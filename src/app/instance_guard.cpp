/*
 * Decides at startup whether this copy may run, using the creation of a named shared memory
 * segment as the test. acquire tries to create it, clears a possible leftover, tries once more and
 * only then asks the user. held_ keeps the segment attached, so the guard has to live as long as
 * the application.
 */
#include "app/instance_guard.h"

#include <QDir>
#include <QStandardPaths>

#include "foundation/log.h"
#include "ui/ui_prompts.h"

QString InstanceGuard::defaultKey() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("gnwdyzj_gdkcg"));
}

InstanceGuard::InstanceGuard(const QString& nativeKey) : key_(nativeKey) {}

std::unique_ptr<QSharedMemory> InstanceGuard::segment(bool& created) {
  auto memory = std::make_unique<QSharedMemory>();
  memory->setNativeKey(key_);
  created = memory->create(1, QSharedMemory::ReadWrite);
  return memory;
}

bool InstanceGuard::acquire(UiPrompts& prompts) {
  bool created = false;
  held_ = segment(created);
  if (created) return true;
  // An error other than an existing segment says nothing about another copy, so the program starts
  // unguarded rather than refusing to run.
  if (held_->error() != QSharedMemory::AlreadyExists) {
    logMessage("Warning: the instance guard is off: %s", held_->errorString().toUtf8().constData());
    return true;
  }
  // A System V segment outlives an owner that crashed. Detaching the last attachment
  // removes it, so a segment nobody holds any more is gone after this.
  {
    QSharedMemory stale;
    stale.setNativeKey(key_);
    if (stale.attach()) stale.detach();
  }
  held_ = segment(created);
  // The second attempt follows the same rule: only an existing segment leads to the question.
  if (created || held_->error() != QSharedMemory::AlreadyExists) return true;
  const QMessageBox::StandardButton answer = prompts.warning(
      nullptr, QStringLiteral("Warning"),
      QStringLiteral("Application is already running.\nPerformance will be reduced!\n\nContinue with new instance?"),
      QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) held_.reset();
  return answer == QMessageBox::Yes;
}
