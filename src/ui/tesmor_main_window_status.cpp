// What keeps the bars in step with the application: status messages and the permanent
// labels, update notices, undo texts, hot-key hints, the animation controls and the
// render state.
#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "foundation/log.h"
#include "settings/animation.h"
#include "settings/animation_group.h"
#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/status_figures.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_timeline.h"
#include "ui/ui_palette.h"
#include "ui/ui_prompts.h"

namespace {

// Sets a style sheet only when it changes: setting one re-polishes the widget.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet) {
  // Polishing is the cost to avoid here: updateStatusInfo passes through this for two labels on
  // each call.
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// The limits are tested upwards and the first match wins, each limit belonging to the band above
// it: 9.99 is red, 10.0 orange, 16.0 yellow and 25.0 green.
QColor fpsColor(float fps) {
  if (fps < 10.0f) return QColor(255, 0, 0);
  if (fps < 16.0f) return QColor(220, 140, 0);
  if (fps < 25.0f) return QColor(240, 220, 0);
  return QColor(40, 200, 0);
}

// Tested from the top down with strict comparisons, so exactly 90.0 is still orange and exactly
// 70.0 green. updateStatusInfo passes 0.0 when the total is unknown, which is green as well.
QColor vramColor(double usedPercent) {
  if (usedPercent > 90.0) return QColor(255, 0, 0);
  if (usedPercent > 80.0) return QColor(220, 140, 0);
  if (usedPercent > 70.0) return QColor(240, 220, 0);
  return QColor(40, 200, 0);
}

// One row of the table in updateRenderStatus. The text is kept untranslated and goes through tr()
// when shown; dashed selects a white dashed frame in place of a solid one in the row's colour.
struct RenderState {
  int bit;
  const char* text;
  QColor color;
  bool dashed;
};

}  // namespace

// The colour comes from the text itself, by substring and ignoring case. "error" is tested first,
// so a message with both words is red. A plain message has to drop the sheet that an earlier one
// left behind, or it would inherit that colour.
void TesmorQMainWindow::showStatusMessage(const QString& text, int timeout) {
  QStatusBar* status = bars->statusBar;
  if (text.contains(QLatin1String("error"), Qt::CaseInsensitive))
    status->setStyleSheet(QStringLiteral("QStatusBar { color: red }"));
  else if (text.contains(QLatin1String("warning"), Qt::CaseInsensitive))
    status->setStyleSheet(QStringLiteral("QStatusBar { color: yellow }"));
  else if (!status->styleSheet().isEmpty())
    status->setStyleSheet(QString());
  status->showMessage(text, timeout);
}

// Folds equal names into one entry, in order of first appearance: A, B, A becomes "2 x A, B". The
// flags mark later copies already counted, so the outer loop passes over them. An empty list
// leaves gpuNames empty.
void TesmorQMainWindow::setGpuNames(const QStringList& names) {
  gpuNames.clear();
  std::vector<bool> counted(size_t(names.size()), false);
  for (int i = 0; i < names.size(); ++i) {
    if (counted[size_t(i)]) continue;
    int count = 1;
    for (int j = i + 1; j < names.size(); ++j) {
      if (!counted[size_t(j)] && names[j] == names[i]) {
        counted[size_t(j)] = true;
        ++count;
      }
    }
    if (!gpuNames.isEmpty()) gpuNames += QStringLiteral(", ");
    if (count > 1) gpuNames += QStringLiteral("%1 x ").arg(count);
    gpuNames += names[i];
  }
}

void TesmorQMainWindow::updateStatusInfo(const StatusFigures& f) {
  MainWindowBars& b = *bars;
  // Bounds the index into deviceBalance; the texts keep the unclamped count.
  const int devices = std::clamp(f.deviceCount, 0, StatusFigures::kMaxDevices);
  // A comma in gpuNames means different models. Two devices or fewer show their names; three show
  // "3 GPUs" for "2 x A, B" but keep "3 x A" as it is.
  const QString gpuText = f.deviceCount < 3 || !gpuNames.contains(QLatin1Char(','))
                              ? gpuNames
                              : tr("%1 GPUs").arg(f.deviceCount);
  if (b.gpuLabel->text() != gpuText) b.gpuLabel->setText(gpuText);
  if (f.deviceCount > 1) {
    QString tip = tr("%1\nDevice balance %2").arg(gpuNames).arg(f.deviceBalance[0]);
    // Shares are joined with colons up to the first zero: 50, 30, 20, 0 reads "50:30:20".
    for (int i = 1; i < devices && f.deviceBalance[i] != 0; ++i) tip += QStringLiteral(":%1").arg(f.deviceBalance[i]);
    if (b.gpuLabel->toolTip() != tip) b.gpuLabel->setToolTip(tip);
  }

  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  const double used = double(f.memoryUsed) / kGiB;
  const double budget = double(f.memoryBudget) / kGiB;
  const double total = double(f.memoryTotal) / kGiB;
  // Use can exceed the budget, so the difference stops at zero. The percentage is taken from the
  // total instead: with 7 used, a budget of 6 and a total of 8, nothing is available and 87.5
  // percent colours the label orange.
  const double available = std::max(budget - used, 0.0);
  const double usedPercent = total > 0.0 ? used / total * 100.0 : 0.0;

  // The field width of 6 pads short numbers on the left, so 9.5 and 120.25 take the same number of
  // characters.
  b.fpsLabel->setText(tr("FPS: %1").arg(double(f.fps), 6, 'f', 2));
  b.fpsLabel->setToolTip(tr("Render time: %1 s\nSamples accumulated: %2\nLast post-process: %3 ms")
                             .arg(double(f.renderTime), 0, 'f', 2)
                             .arg(f.samples)
                             .arg(double(f.postProcessTime), 0, 'f', 2));
  b.vramLabel->setText(tr("VRAM: %1G").arg(used, 6, 'f', 2));
  b.vramLabel->setToolTip(
      tr("Primary device total memory: %1 GB\nPrimary device available memory: %2 GB\nNumber of BLASes: %3")
          .arg(total, 0, 'f', 2)
          .arg(available, 0, 'f', 2)
          .arg(f.blasCount));
  setStyleSheetIfChanged(b.fpsLabel, QStringLiteral("QLabel {color: %1}").arg(fpsColor(f.fps).name()));
  setStyleSheetIfChanged(b.vramLabel, QStringLiteral("QLabel {color: %1}").arg(vramColor(usedPercent).name()));
}

void TesmorQMainWindow::openWebAddress(const QString& url) {
  const QUrl address(url);
  const QString scheme = address.scheme();
  if (!address.isValid() || address.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    // Only the scheme: the address came from the network.
    logMessage("Not opening the download address: scheme \"%s\" is not an http or https address with a host",
               scheme.toUtf8().constData());
    return;
  }
  QDesktopServices::openUrl(address);
}

// updateCheckAsked splits the two paths. A check the user asked for is answered with a question,
// while an automatic one only leaves a clickable notice in the menu bar's corner.
void TesmorQMainWindow::onUpdateAvailable(QVersionNumber, QString name, QString url) {
  QMenuBar* menu = bars->menuBar;
  if (updateCheckAsked) {
    if (QWidget* corner = menu->cornerWidget(Qt::TopRightCorner)) {
      menu->setCornerWidget(nullptr, Qt::TopRightCorner);
      // deleteLater waits for the event loop, so hiding takes the old notice off the screen before
      // the question opens.
      corner->hide();
      corner->deleteLater();
    }
    const QMessageBox::StandardButton answer =
        prompts->question(this, tr("Update check"), name + tr(" available.\nOpen download page?"),
                          QMessageBox::Open | QMessageBox::Cancel);
    if (answer == QMessageBox::Open) {
      openWebAddress(url);
      emit updateLinkClicked();
    }
    return;
  }
  auto* notice = new TesmorClickableLabel(QStringLiteral("<b>") + name + tr(" is available") + QStringLiteral("</b> "));
  notice->setToolTip(tr("Click to to open download page"));
  // A later automatic answer replaces the notice.
  if (QWidget* old = menu->cornerWidget(Qt::TopRightCorner)) old->deleteLater();
  menu->setCornerWidget(notice, Qt::TopRightCorner);
  // A child added to a parent that is already visible stays hidden until it is shown.
  notice->show();
  connect(notice, &TesmorClickableLabel::clicked, this, [this, notice, url] {
    // The notice is the sender of this signal and must outlive the handler, hence the deferred
    // delete. Emptying the corner keeps later calls from finding a dying widget there.
    notice->deleteLater();
    bars->menuBar->setCornerWidget(nullptr, Qt::TopRightCorner);
    openWebAddress(url);
    emit updateLinkClicked();
  });
}

void TesmorQMainWindow::onUpdateNotAvailable() {
  // An automatic check that finds nothing ends silently.
  if (!updateCheckAsked) return;
  prompts->information(this, tr("Update check"), tr("No updates found. You are running the latest version."));
}

// An empty text means that there is no step in that direction and disables the action. The same
// call serves both stacks, with the camera flag choosing the pair of actions and their wording.
void TesmorQMainWindow::updateUndoRedoActions(int lastOp, bool camera, const QString& undoText,
                                              const QString& redoText) {
  const QMap<int, QAction*>& byKey = bars->actionsByKeyId;
  // value() returns null for an unknown id and the results are used unchecked, so ids 26 to 29
  // must be in the map before the first call.
  QAction* undo = byKey.value(camera ? 28 : 26);
  QAction* redo = byKey.value(camera ? 29 : 27);
  undo->setEnabled(!undoText.isEmpty());
  redo->setEnabled(!redoText.isEmpty());
  if (camera) {
    undo->setText(undoText.isEmpty() ? tr("Undo Camera") : tr("Undo ") + undoText);
    redo->setText(redoText.isEmpty() ? tr("Redo Camera") : tr("Redo ") + redoText);
  } else {
    undo->setText(tr("&Undo ") + undoText);
    redo->setText(tr("&Redo ") + redoText);
  }
  // A single space marks a step without a name: its action stays enabled, but no message is shown.
  const auto named = [](const QString& text) { return !text.isEmpty() && text != QLatin1String(" "); };
  // An undone step has moved to the redo side, so its name is found in redoText; after a redo it
  // is found in undoText.
  if (lastOp == 1 && named(redoText)) showStatusMessage(tr("Undo ") + redoText, 3000);
  if (lastOp == 2 && named(undoText)) showStatusMessage(tr("Redo ") + undoText, 3000);
}

void TesmorQMainWindow::updateActionShortcut(int keyId, int key) {
  // An id that has no action is skipped.
  if (QAction* action = bars->actionsByKeyId.value(keyId)) setActionShortcutHint(action, key);
}

// Copies the animation's state into the widgets. The signal blockers keep these values from coming
// back as if the user had entered them.
void TesmorQMainWindow::updateAnimationControls(bool playing) {
  MainWindowBars& b = *bars;
  Animation* animation = app->animationRoot();
  if (b.playbackSpeed->value() != animation->speed()) {
    const QSignalBlocker blocker(b.playbackSpeed);
    b.playbackSpeed->setValue(animation->speed());
  }
  if (playing != b.playButton->isChecked()) {
    b.playOnceAction->setChecked(playing);
    b.playLoopAction->setChecked(playing);
  }
  // The button shows whichever of the two play actions matches the loop flag;
  // onToggleAnimation_internal reads the flag back from that face.
  QAction* face = animation->loop() ? b.playLoopAction : b.playOnceAction;
  if (b.playButton->defaultAction() != face) setPlayFace(face);
  b.sequenceAction->setEnabled(animation->trimmedDuration() > 0.0);
  {
    const QSignalBlocker blocker(b.timeline);
    // The range has to come first, because the value below is clamped to the minimum and maximum
    // it sets. The timeline counts from zero: with a start of 2, a current time of 5 is shown at
    // 3.
    b.timeline->setRange(0.0, animation->duration());
    b.timeline->setStartOffset(animation->trimStart());
    b.timeline->setEndOffset(animation->trimEnd());
    b.timeline->setValue(std::clamp(animation->currentTime() - animation->start(), b.timeline->minimum,
                                    b.timeline->maximum));
  }
  if (playing) {
    // Once the action is disabled below, repeated calls during playback do not enter this branch
    // again. Stopping enables the action but does not switch collisions back on.
    if (b.collisionAction->isChecked() && b.collisionAction->isEnabled()) {
      sceneProps->setCamCollisionsUI(false);
      panel->camera.eyeHeight->setEnabled(false);
    }
    b.collisionAction->setEnabled(false);
  } else {
    b.collisionAction->setEnabled(true);
  }
}

void TesmorQMainWindow::onToggleAnimation_internal(bool checked) {
  MainWindowBars& b = *bars;
  TesmorTimeline* timeline = b.timeline;
  // Playing once from the trimmed end would have nothing left to play, so the timeline goes back
  // to the trimmed start. With a range of 0 to 10 and offsets of 1 and 2, a value of 8 jumps to 1.
  if (checked && b.playButton->defaultAction() == b.playOnceAction &&
      timeline->value == timeline->maximum - timeline->endOffset)
    timeline->setValue(timeline->minimum + timeline->startOffset);
  // The loop flag is set before the application starts playback, so that it starts in the mode on
  // the button.
  app->animationRoot()->setLoop(b.playButton->defaultAction() == b.playLoopAction);
  app->onToggleAnimation(checked);
}

void TesmorQMainWindow::onAnimationPos_internal(double time) {
  Animation* animation = app->animationRoot();
  // The reverse of the shift in updateAnimationControls, from timeline time to animation time.
  animation->setCurrentTime(animation->start() + time, false);
}

void TesmorQMainWindow::updateRenderStatus(int bit, bool on) {
  if (on)
    renderStatusBits |= bit;
  else
    renderStatusBits &= ~bit;
  // Each call makes a new connection below. Without dropping the old one, several handlers with
  // different phases would run on each tick.
  blinkTimer.stop();
  disconnect(&blinkTimer, nullptr, nullptr, nullptr);

  // The order is the priority, since only the first row whose bit is set is shown. With bits 2 and
  // 4 both on, the HQ render text wins; a pause hides the rest.
  const RenderState states[] = {
      {1, QT_TR_NOOP("[PAUSED]"), QColor(Qt::yellow), true},
      {4, QT_TR_NOOP("[HQ RENDER]"), QColor(0, 128, 64), false},
      {2, QT_TR_NOOP("[CAM REC.]"), QColor(200, 0, 0), false},
      {8, QT_TR_NOOP("[ENCODING]"), QColor(163, 73, 164), false},
      {16, QT_TR_NOOP("[LIVE LINK]"), uiPalette().color(QPalette::Highlight), false},
  };
  QString text = tr("[RENDERING]");
  QColor color = uiPalette().color(QPalette::WindowText);
  // The margin of 2 pixels takes the place of the 2-pixel border in the other sheets, so the
  // picture inside does not move when a state comes or goes.
  QString frame = QStringLiteral("QFrame { margin: 2px; border: none; }");
  for (const RenderState& state : states) {
    if (!(renderStatusBits & state.bit)) continue;
    text = tr(state.text);
    color = state.color;
    frame = state.dashed ? QStringLiteral("QFrame { margin: 0px; border: 2px dashed white; }")
                         : QStringLiteral("QFrame { margin: 0px; border: 2px solid %1; }").arg(color.name());
    break;
  }
  viewportFrame->setStyleSheet(frame);
  QLabel* label = bars->renderStatusLabel;
  // The handler receives only the phase and the format, so the label carries the plain text and
  // colour as properties.
  label->setProperty("blinky_text", text);
  label->setProperty("blinky_color", color.name());
  const QString format = QStringLiteral("<b><font color=%1>%2</font></b>");
  label->setText(format.arg(color.name(), text));
  // Plain rendering leaves the timer stopped and the label steady.
  if (renderStatusBits == 0) return;
  const qint64 now = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
  // The moment of the change within a cycle of 5000 ms: at 12345 the phase is 2345.
  const qint64 phase = now % 5000;
  connect(&blinkTimer, &QTimer::timeout, this, [this, phase, format] { blinkStatus(phase, format); });
  blinkTimer.setInterval(150);
  blinkTimer.start();
}
