// How the editor publishes its light, takes the header's edits, forms groups of identical
// lights and lets the user choose photometric files and light textures.
#include <QCheckBox>
#include <QCursor>
#include <QPointer>
#include <QSignalBlocker>

#include "ui/app_interface.h"
#include "ui/light_editor_building.h"
#include "ui/panel_building.h"
#include "ui/recent_file_list.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/ui_prompts.h"

using namespace lighteditor;
using panel::tr;

namespace {

// The record keeps paths in UTF-8.
ZUtils::RefString utf8(const QString& path) {
  return ZUtils::RefString(path.toUtf8().constData());
}
QString textOf(const ZUtils::RefString& path) {
  return QString::fromUtf8(path.text());
}

}  // namespace

// Publishes the entry to the outside and, through the same signal, to the members. Each member
// answers in onGroupChanged by loading the entry and publishing it in turn, before the emission
// here returns. publishing_ is set meanwhile, which tells the handlers from addToGroup that the
// members did not act on their own.
void TesmorLightWidget::emitLightChanged() {
  const bool wasPublishing = publishing_;
  publishing_ = true;
  // Every member publishes inside the leader's emission, so the group is one undo step.
  const bool group = !members_.isEmpty();
  // The count includes the leader: three members give "Modify 4 lights".
  if (group) app_->onBeginUndoGroup(tr("Modify %1 lights").arg(members_.size() + 1));
  const QPointer<TesmorLightWidget> alive(this);
  emit lightChanged(lightIndex_, entry_);
  if (group) app_->onEndUndoGroup();
  // Restored, not cleared, so an emission nested in another leaves the flag set for the outer one.
  if (alive) publishing_ = wasPublishing;
}

// The leader's index is ignored: emitLightChanged reports the member's own.
void TesmorLightWidget::onGroupChanged(int, const zedx::LightEntry& updated) {
  onLightChanged_internal(updated);
  emitLightChanged();
}

void TesmorLightWidget::onEnabled(bool on) {
  setCheckedQuietly(w.enabled, on);
  entry_.enabled = on;
  // The entry is already updated when either signal goes out; the toggle goes first.
  emit lightToggled(entry_.uid, on);
  emitLightChanged();
}

// The scale stays: a light brighter than white stays so when its hue is edited.
void TesmorLightWidget::onColor(QColor color) {
  displayedColor_ = color;
  float* const c = entry_.light.color;
  // With a scale of 2, a picked red of 0.5 is stored as 1.0.
  c[0] = float(color.redF()) * colorScale_;
  c[1] = float(color.greenF()) * colorScale_;
  c[2] = float(color.blueF()) * colorScale_;
  emitLightChanged();
}

void TesmorLightWidget::onIntensity(double intensity) {
  const zedx::Light& l = entry_.light;
  // An IES light in power mode 0 keeps its stored intensity, and nothing is published.
  if (l.type == zedx::kLightIES && l.iesPowerMode == 0) return;
  entry_.light.intensity = float(intensity);
  emitLightChanged();
}

// Null, the editor itself and a present member are refused. The member keeps its own entry until
// the leader next publishes; nothing is copied on joining.
void TesmorLightWidget::addToGroup(TesmorLightWidget* member) {
  if (!member || member == this || members_.contains(member)) return;
  // An editor has one leader at most, so it leaves the old group before joining this one.
  if (member->leader_) member->leader_->removeFromGroup(member);
  // A change that arrives while the leader is not publishing is the member's own edit, so it
  // leaves. The connection is kept because a lambda can only be disconnected singly through its
  // handle.
  memberHandlers_.insert(member, connect(member, &TesmorLightWidget::lightChanged, this, [this, member] {
                           if (!publishing_) removeFromGroup(member);
                         }));
  connect(this, &TesmorLightWidget::lightChanged, member, &TesmorLightWidget::onGroupChanged);
  member->leader_ = this;
  member->hide();
  members_.append(member);
  updateGroupLabel();
}

// Undoes addToGroup: both connections, the leader pointer and the hiding. An editor that is not a
// member is ignored.
void TesmorLightWidget::removeFromGroup(TesmorLightWidget* member) {
  if (!members_.contains(member)) return;
  disconnect(this, &TesmorLightWidget::lightChanged, member, &TesmorLightWidget::onGroupChanged);
  disconnect(memberHandlers_.take(member));
  member->leader_ = nullptr;
  // A member without a parent would open as a window of its own.
  if (member->parentWidget()) member->show();
  members_.removeOne(member);
  // Both refreshes read members_, so they follow the removal; a selected member that leaves no
  // longer lights the leader.
  updateGroupLabel();
  refreshGroupHighlight();
}

// Any click dissolves the whole group, whatever the box's new state. The loop ends because each
// call shortens the list.
void TesmorLightWidget::onUngroup(bool) {
  while (!members_.isEmpty()) removeFromGroup(members_.last());
}

void TesmorLightWidget::updateGroupLabel() {
  updateTitle();
  if (members_.isEmpty()) {
    w.groupLabel->hide();
    return;
  }
  const int count = members_.size();
  {
    const QSignalBlocker blocker(w.groupLabel);
    // The click that ungroups also unchecks the box, so it is checked again for the next group.
    w.groupLabel->setChecked(true);
  }
  w.groupLabel->setText(tr("Grouped with %1 other %2").arg(count).arg(count == 1 ? tr("light") : tr("lights")));
  QString tip = tr("Click to ungroup:");
  // Nine names at most: twelve members give nine lines and then "...".
  for (int k = 0; k < count && k < 9; ++k) tip += QStringLiteral("\n  ") + members_[k]->name();
  if (count > 9) tip += QStringLiteral("\n  ...");
  w.groupLabel->setToolTip(tip);
  w.groupLabel->show();
}

void TesmorLightWidget::refreshIesFile() {
  updateIntensityWidgets();
  updateIesFileLabel();
  updateIesOptions();  // the readouts too
}

void TesmorLightWidget::setIesFile(const QString& path) {
  entry_.light.iesFile = utf8(path);
  emitLightChanged();
  refreshIesFile();
}

void TesmorLightWidget::loadIesFile() {
  if (!iesFiles_ || !iesFiles_->isComplete()) return;
  const QString path = prompts_->openFileName(this, tr("Open Photometric file"), iesFiles_->lastFolder(),
                                              tr("Photometric files (*.ies)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  iesFiles_->recent->add(path);
  setIesFile(path);
}

void TesmorLightWidget::loadProjectorTexture() {
  if (!textureFiles_ || !textureFiles_->isComplete()) return;
  const QString path =
      prompts_->openFileName(this, tr("Open image file"), textureFiles_->lastFolder(),
                             tr("Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)"));
  if (path.isEmpty()) return;
  textureFiles_->recent->add(path);
  entry_.light.texturePath = utf8(path);
  emitLightChanged();
  updateTextureFileLabel();
}

void TesmorLightWidget::setIesFileFromMenu(const QString& path, RecentMenuFrom from) {
  // Hovering may already have published this path, and then it is not published twice.
  if (path != textOf(entry_.light.iesFile)) {
    entry_.light.iesFile = utf8(path);
    emitLightChanged();
  }
  refreshIesFile();
  // Marks the menu as having given a pick, even an unchanged one, so iesMenuClosed does not go
  // back to the earlier file.
  if (iesFiles_->menu) iesFiles_->menu->fillFlag = true;
  if (from == RecentMenuFrom::Folder) iesFiles_->recent->add(path);
}

void TesmorLightWidget::setTextureFileFromMenu(const QString& path, RecentMenuFrom from) {
  if (path != textOf(entry_.light.texturePath)) {
    entry_.light.texturePath = utf8(path);
    emitLightChanged();
  }
  updateTextureFileLabel();
  if (textureFiles_->menu) textureFiles_->menu->fillFlag = true;
  if (from == RecentMenuFrom::Folder) textureFiles_->recent->add(path);
}

void TesmorLightWidget::openIesMenu() {
  if (!iesFiles_ || !iesFiles_->isComplete()) return;
  TesmorMenuWithHover* menu = iesFiles_->menu;
  // The file to return to if the menu closes without a pick.
  iesFileAtMenuOpen_ = textOf(entry_.light.iesFile);
  // The callbacks are held by a menu this editor does not own, so they check that it still exists.
  const QPointer<TesmorLightWidget> self(this);
  // A preview is a full edit and is published as such. The file label and the IES options wait for
  // the pick or the close.
  const auto hovered = [self](const QString& path, RecentMenuFrom) {
    if (!self || path == textOf(self->entry_.light.iesFile)) return;
    self->entry_.light.iesFile = utf8(path);
    self->emitLightChanged();
    self->updateIntensityWidgets();
  };
  const auto chosen = [self](const QString& path, RecentMenuFrom from) {
    if (self) self->setIesFileFromMenu(path, from);
  };
  iesFiles_->fillMenu({QStringLiteral("*.ies")}, iesFileAtMenuOpen_, hovered, chosen);
  menu->fillFlag = false;
  // Drops the connection of an earlier opening, or one close would be handled twice.
  disconnect(menuClosedConnection_);
  // Queued: a triggered entry reports after the menu hid, and its pick must count.
  menuClosedConnection_ = connect(menu, &QMenu::aboutToHide, this, &TesmorLightWidget::iesMenuClosed,
                                  Qt::QueuedConnection);
  menu->popup(QCursor::pos());
}

void TesmorLightWidget::iesMenuClosed() {
  disconnect(menuClosedConnection_);
  if (iesFiles_->menu && iesFiles_->menu->fillFlag) return;
  // Nothing was previewed, or the last preview was the original file. Otherwise, opened on a.ies
  // with b.ies hovered, the lines below publish a.ies again.
  if (iesFileAtMenuOpen_ == textOf(entry_.light.iesFile)) return;
  entry_.light.iesFile = utf8(iesFileAtMenuOpen_);
  emitLightChanged();
  refreshIesFile();
}

void TesmorLightWidget::openTextureMenu() {
  if (!textureFiles_ || !textureFiles_->isComplete()) return;
  TesmorMenuWithHover* menu = textureFiles_->menu;
  const QPointer<TesmorLightWidget> self(this);
  const auto chosen = [self](const QString& path, RecentMenuFrom from) {
    if (self) self->setTextureFileFromMenu(path, from);
  };
  // The empty hover callback means textures are not previewed, so there is nothing to take back on
  // closing.
  textureFiles_->fillMenu({QStringLiteral("*.exr"), QStringLiteral("*.hdr"), QStringLiteral("*.png"),
                           QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                          textOf(entry_.light.texturePath), {}, chosen);
  menu->fillFlag = false;
  menu->popup(QCursor::pos());
}
