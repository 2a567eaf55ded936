#include "settings/scene_prop_change_action.h"

#include <QMetaObject>
#include <QMetaProperty>

#include <memory>

#include "settings/action_clock.h"
#include "settings/tesmor_props_base.h"

ScenePropChangeAction::ScenePropChangeAction(QObject* target, const char* key, const QVariant& value)
    : key_(key), newValue_(value), target_(target), stamp_(actionStamp()) {
  // The getter's first read registers the title that the text shows.
  if (target) oldValue_ = target->property(key);
  const auto* props = qobject_cast<const TesmorPropsBase*>(target);
  text_ = QStringLiteral("Change '%1'").arg(props ? props->titleOf(key) : QString());
  name_ = text_.toUtf8();
}

int32_t ScenePropChangeAction::write(const QVariant& value) {
  QObject* target = target_.data();
  // QObject::setProperty would add a dynamic property for an undeclared name, and a
  // null value would write the type's default: neither is an edit.
  if (!target || !value.isValid()) return 1;
  const QMetaObject* meta = target->metaObject();
  const int index = meta->indexOfProperty(key_.constData());
  if (index < 0) return 1;
  const QMetaProperty property = meta->property(index);
  if (!property.isWritable()) return 1;
  return property.write(target, value) ? 0 : 1;
}

int32_t ScenePropChangeAction::redo() {
  return write(newValue_);
}

int32_t ScenePropChangeAction::undo() {
  return write(oldValue_);
}

int32_t ScenePropChangeAction::mergeWith(const Action* next) {
  const auto* other = dynamic_cast<const ScenePropChangeAction*>(next);
  if (!other || other->key_ != key_ || !withinMergeWindow(stamp_, other->stamp_)) return 1;
  newValue_ = other->newValue_;
  stamp_ = other->stamp_;
  return 0;
}

RecordResult recordPropertyChange(UndoStack& stack, QObject* target, const char* key, const QVariant& value) {
  return recordEdit(stack, std::make_unique<ScenePropChangeAction>(target, key, value));
}
