#include "app/instance_guard.h"

#include <QDir>
#include <QStandardPaths>

#include "ui/ui_prompts.h"

QString InstanceGuard::defaultKey() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("gnwdyzj_gdkcg"));
}

InstanceGuard::InstanceGuard(const QString& nativeKey) { segment_.setNativeKey(nativeKey); }

bool InstanceGuard::acquire(UiPrompts& prompts) {
  if (segment_.create(1, QSharedMemory::ReadWrite)) return true;
  if (segment_.error() != QSharedMemory::AlreadyExists) return true;
  // A System V segment outlives an owner that crashed. Detaching the last attachment
  // removes it, so a segment nobody holds any more is gone after this.
  if (segment_.attach()) segment_.detach();
  if (segment_.create(1, QSharedMemory::ReadWrite)) return true;
  if (segment_.error() != QSharedMemory::AlreadyExists) return true;
  const QMessageBox::StandardButton answer = prompts.warning(
      nullptr, QStringLiteral("Warning"),
      QStringLiteral("Application is already running.\nPerformance will be reduced!\n\nContinue with new instance?"),
      QMessageBox::Yes | QMessageBox::No);
  return answer == QMessageBox::Yes;
}
