// The common base of AppProps and SceneProps, whose every setting is a Qt property with
// a getter, a setter and a change signal. The base keeps the display titles, re-emits
// every property's signal on request, and holds the two guard flags by which an edit
// handler tells a widget change the user made from one that a change signal caused:
// the property's update flag (set while its setter emits) and the object's refresh
// flag (set while notifyAll runs). GUI thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <span>
#include <vector>

namespace settings {
struct PropertyInfo;
}

class TesmorPropsBase : public QObject {
  Q_OBJECT

 public:
  // An object without properties of its own.
  explicit TesmorPropsBase(QObject* parent = nullptr);
  ~TesmorPropsBase() override;

  // The title registered for a property by its first read, or an empty string. Never
  // registers one itself.
  QString titleOf(const char* key) const;

  // Emits every property's change signal with its current value, in property order (the
  // inherited objectName first), whether or not anything changed. Reading each value
  // registers titles not registered before. Setters called from the slots run normally.
  void notifyAll();
  // The name the interface and application code use for notifyAll.
  void propertyToText() { notifyAll(); }

  // True only while notifyAll runs.
  bool isRefreshing() const { return refreshing_; }
  // True only while the property's own setter emits its change signal; false for a name
  // or number the object does not have.
  bool isUpdating(const char* key) const;
  bool isUpdating(int number) const;
  // The edit guard: true when a widget change now is an echo of the property's signal
  // (its setter or notifyAll is emitting) rather than the user's edit.
  bool isNotifying(const char* key) const { return refreshing_ || isUpdating(key); }

 protected:
  // For the generated classes: their own properties in number order.
  TesmorPropsBase(QObject* parent, std::span<const settings::PropertyInfo> properties);

  // The getters' first step: on the first read of property `number` through this
  // object, stores its (translated) title under its name.
  void registerTitle(int number) const;

  // The setters' steps: beginChange returns false, and changes nothing, while the
  // property's own signal is out or when `value` equals `stored` (a NaN never does);
  // else it stores the value, sets the update flag and returns true. The setter then
  // emits and calls endChange.
  template <typename T>
  bool beginChange(int number, T& stored, const T& value) {
    if (updating_[number] || stored == value) return false;
    stored = value;
    updating_[number] = true;
    return true;
  }
  void endChange(int number) { updating_[number] = false; }

 private:
  std::span<const settings::PropertyInfo> properties_;
  // Registration is kept per object: each object registers a property's title once.
  mutable QMap<QString, QString> titles_;
  mutable std::vector<bool> titlePending_;
  std::vector<bool> updating_;
  bool refreshing_ = false;
};
