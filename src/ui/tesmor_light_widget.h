// The editor of one scene light in the lights panel. It keeps its own copy of the light's
// entry; every control writes one field of it and publishes the whole entry
// (`lightChanged`), and a record changed elsewhere (undo, another editor) is loaded into
// the controls without being sent back. An editor may lead a group of identical lights:
// its members are hidden, take every edit of the leader and publish it under their own
// index inside one undo group; a member edited on its own leaves the group.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "foundation/light_state.h"
#include "foundation/ref_string.h"
#include "ui/light_editor_widgets.h"
#include "ui/light_file_choice.h"
#include "ui/light_ui_mode.h"
#include "ui/main_window_meta_types.h"

class AppInterface;
class UiPrompts;

class TesmorLightWidget : public QWidget {
  Q_OBJECT

 public:
  TesmorLightWidget(QWidget* parent, AppInterface* app, const zedx::LightEntry& entry, int lightIndex,
                    const ZUtils::RefString& name, LightUIMode mode, const LightFileChoice* iesFiles,
                    const LightFileChoice* textureFiles, UiPrompts* prompts);
  // Releases its members (shown again, without a leader) and leaves its own leader's group.
  ~TesmorLightWidget() override;

  // The kind's title: "[Point Light]" ... "[Sun Light]", "[? Light]" for an unknown kind.
  static QString kindTitle(int type);

  const zedx::LightEntry& entry() const { return entry_; }
  int lightIndex() const { return lightIndex_; }
  zedx::MovableUID uid() const { return entry_.uid; }
  QString name() const { return QString::fromUtf8(name_.text()); }
  LightUIMode mode() const { return mode_; }
  bool advancedBuilt() const { return advancedBuilt_; }
  // The colour the button shows and the factor taken out of the light's colour.
  QColor displayedColor() const { return displayedColor_; }
  float colorScale() const { return colorScale_; }

  // Selection and grouping, driven by the lights panel.
  bool selected = false;
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on);
  void refreshGroupHighlight();
  TesmorLightWidget* groupLeader() const { return leader_; }
  const QList<TesmorLightWidget*>& groupMembers() const { return members_; }
  void addToGroup(TesmorLightWidget* member);
  void removeFromGroup(TesmorLightWidget* member);
  void updateGroupLabel();
  void updateTitle();

  // Publishes the entry, inside an undo group when the editor leads one.
  void emitLightChanged();

  // The file choices: the dialogs behind the two "Load" buttons and the pop-up menus of
  // the two file labels (run at the cursor; tests drive their callbacks).
  void loadIesFile();
  void loadProjectorTexture();
  void openIesMenu();
  void openTextureMenu();
  void setIesFile(const QString& path);
  void setIesFileFromMenu(const QString& path, RecentMenuFrom from);
  void setTextureFileFromMenu(const QString& path, RecentMenuFrom from);
  // The menu closed: without a pick, a file previewed by hovering goes back.
  void iesMenuClosed();

  LightEditorWidgets w;

 signals:
  void lightChanged(int lightIndex, const zedx::LightEntry& light);
  void lightToggled(zedx::MovableUID uid, bool enabled);

 public slots:
  void onMode(LightUIMode newMode);
  void onUngroup(bool groupChecked);
  void onLightChanged_internal(const zedx::LightEntry& updated);
  void onEnabled(bool on);
  void onRollout(bool checked);
  void onColor(QColor color);
  void onIntensity(double intensity);
  void onGroupChanged(int lightWidgetIdx, const zedx::LightEntry& updated);

 private:
  void buildFrame();
  void buildKindOptions();
  void buildAdvanced();
  void buildSpotOptions(int& row);
  void buildMaxOptions(int& row);
  void buildIesOptions(int& row);
  void buildSunOptions(int& row);
  void buildAreaOptions(int& row);
  void buildSpotAdvanced(int& row);
  void buildMaxAdvanced(int& row);
  void buildIesReadouts(int& row);
  void buildCommonAdvanced(int& row);
  void placeHeaderControls(bool compact);
  // Binds a control to a field of the entry's light: writes it, publishes, then runs
  // the refresh when one is given.
  using Refresh = void (TesmorLightWidget::*)();
  void bindCheck(QCheckBox* box, bool* field, Refresh refresh = nullptr);
  void bindSpin(TesmorDoubleSpinBox* spin, float* field, double shownPerStored = 1.0);
  void bindAngle(TesmorDoubleSpinBox* spin, float* field);
  void bindCombo(TesmorComboBox* combo, int32_t* field, Refresh refresh = nullptr);
  void bindAttenuation(TesmorDoubleSpinBox* start, TesmorDoubleSpinBox* end, float* startField, float* endField);

  // Refreshes after a field changed.
  void updateIntensityCaption();
  void updateIntensityWidgets();
  void updateIesFileLabel();
  void refreshIesFile();
  void updateIesOptions();
  void updatePowerReadout();
  void updateTextureFileLabel();
  void updateMaxWidgets();
  void updateSunWidgets();
  void updateRectangleWidgets();
  void updateCommonWidgets();
  void updatePortalWidgets();
  void updateAllRules();
  void loadControls(const zedx::Light& light, bool enabled);
  void setIesPowerMode(int mode);
  void setHotspot(double shown);
  void setFalloff(double shown);
  void storeColor(const float color[3]);
  bool isPortal() const;

  AppInterface* const app_;
  UiPrompts* const prompts_;
  zedx::LightEntry entry_;
  const int lightIndex_;
  ZUtils::RefString name_;
  LightUIMode mode_ = LightUIMode::Unset;
  bool advancedBuilt_ = false;
  const LightFileChoice* const iesFiles_;
  const LightFileChoice* const textureFiles_;
  QString iesFileAtMenuOpen_;

  bool publishing_ = false;
  bool highlighted_ = false;
  TesmorLightWidget* leader_ = nullptr;
  QList<TesmorLightWidget*> members_;
  // Per member, the handler that lets a member edited on its own leave the group.
  QHash<TesmorLightWidget*, QMetaObject::Connection> memberHandlers_;
  QMetaObject::Connection menuClosedConnection_;

  QColor displayedColor_;
  float colorScale_ = 1.0f;
};
