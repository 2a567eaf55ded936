// One property edit made in a panel or dialog: the property's name, the value before and
// the value after, set by name on the property object. Edits of one property within a
// second of each other make one entry that keeps the value from before the first.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "settings/action.h"
#include "settings/undo_stack.h"

class ScenePropChangeAction : public Action {
 public:
  // Reads the old value from the target and names the entry "Change '<title>'" after
  // the property's display title (empty when it has none).
  ScenePropChangeAction(QObject* target, const char* key, const QVariant& value);

  // Set the new (redo) or the old (undo) value: 0 when the property took it, 1 when the
  // target has no such declared, writable property, cannot take the value, or is gone.
  int32_t redo() override;
  int32_t undo() override;
  // Absorbs an edit of the same property at most a second later, taking its new value.
  int32_t mergeWith(const Action* next) override;
  const char* name() const override { return name_.constData(); }

  const QByteArray& key() const { return key_; }
  const QVariant& newValue() const { return newValue_; }
  const QVariant& oldValue() const { return oldValue_; }
  const QString& text() const { return text_; }
  int64_t stamp() const { return stamp_; }

 private:
  int32_t write(const QVariant& value);

  QByteArray key_;
  QVariant newValue_;
  QVariant oldValue_;
  QPointer<QObject> target_;
  int64_t stamp_;
  QString text_;
  QByteArray name_;
};

// The single entry point of property edits: build the edit, apply it (a refusal records
// nothing), then merge it into the entry below the stack's position or push it.
RecordResult recordPropertyChange(UndoStack& stack, QObject* target, const char* key, const QVariant& value);
