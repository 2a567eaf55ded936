/*
 * Shows a render job as two bars counted in hundredths of a percent, one for the current frame and
 * one for the whole job. A caller starts each job with begin, which resets everything, and then
 * feeds updateProgress, which lets the bars rise and lowers the frame bar only for a new frame.
 * The buttons call the app or the window; the dialog itself does not stop the render.
 */
#include "ui/tesmor_snapshot_progress_dialog.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

#include <algorithm>

#include "ui/app_interface.h"
#include "ui/main_window_interface.h"

namespace {

// Hundredths of a percent, drawn without text.
QProgressBar* makeBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 10000);
  bar->setTextVisible(false);
  return bar;
}

// 4567 hundredths become "45.67". The format holds "%1%", and the second percent sign is left
// standing as text.
QString percentDone(const QString& format, int hundredths) {
  return format.arg(static_cast<double>(static_cast<float>(hundredths) * 0.01f), 0, 'f', 2);
}

}  // namespace

// The cast yields null when the parent is missing or is not a main window; onPause then changes
// only its own button.
TesmorSnapshotProgressDialog::TesmorSnapshotProgressDialog(AppInterface* app, QWidget* parent)
    : QDialog(parent), app(app), window(dynamic_cast<MainWindowInterface*>(parent)) {
  titleLabel = new QLabel(this);
  frameLabel = new QLabel(this);
  jobLabel = new QLabel(this);
  frameBar = makeBar(this);
  jobBar = makeBar(this);
  pauseButton = new QPushButton(tr("Pause"), this);
  abortButton = new QPushButton(tr("Abort"), this);
  stopAndSaveButton = new QPushButton(tr("Stop and save"), this);
  // Created without a parent: the grid takes it over in addLayout below.
  pageStack = new QStackedLayout();
  pageStack->addWidget(jobBar);
  pageStack->addWidget(stopAndSaveButton);

  auto* grid = new QGridLayout(this);
  grid->addWidget(titleLabel, 0, 0, 1, 2);
  grid->addWidget(frameLabel, 1, 0);
  grid->addWidget(jobLabel, 1, 1);
  grid->addWidget(frameBar, 2, 0);
  grid->addLayout(pageStack, 2, 1);
  grid->addWidget(pauseButton, 3, 0);
  grid->addWidget(abortButton, 3, 1);

  // Slots run in the order they were connected, so the dialog is already closed when the app gets
  // the abort request. The same holds for "Stop and save".
  connect(abortButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(abortButton, &QPushButton::clicked, this, [this] { this->app->onFileAbortSnapshot(); });
  connect(stopAndSaveButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(stopAndSaveButton, &QPushButton::clicked, this,
          [this] { this->app->onFileAbortSnapshotAndSave(); });
  connect(pauseButton, &QPushButton::clicked, this, &TesmorSnapshotProgressDialog::onPause);
}

void TesmorSnapshotProgressDialog::begin(int frameCount) {
  // Progress divides by the frame count: a job has at least one frame.
  this->frameCount = std::max(frameCount, 1);
  currentFrame = 1;
  if (this->frameCount == 1) {
    titleLabel->setText(tr("Rendering snapshot..."));
    setWindowTitle(tr("Rendering snapshot..."));
    pageStack->setCurrentIndex(1);
  } else {
    titleLabel->setText(tr("Rendering sequence frame 1 of %1...").arg(this->frameCount));
    setWindowTitle(tr("Rendering sequence..."));
    pageStack->setCurrentIndex(0);
  }
  // updateProgress raises the bars but does not lower them within a frame, so a reused dialog must
  // start from zero or the new job would seem stuck.
  frameBar->setValue(0);
  jobBar->setValue(0);
  // The button's text is the pause state that onPause reads, so this resets the state too.
  pauseButton->setText(tr("Pause"));
  frameLabel->clear();
  jobLabel->clear();
  open();
}

void TesmorSnapshotProgressDialog::updateProgress(int frame, int samples, int maxSamples) {
  // Reports for an earlier frame leave the headline and currentFrame alone.
  const bool newFrame = frame > currentFrame;
  if (newFrame) {
    currentFrame = frame;
    titleLabel->setText(tr("Rendering sequence frame %1 of %2...").arg(frame).arg(frameCount));
  }
  // Without a sample budget there is no fraction to show.
  if (maxSamples <= 0) return;

  // Fractions are held to [0, 1] so the bars' values stay in range whatever is reported.
  const auto frameMax = static_cast<float>(frameBar->maximum());
  const float frameFraction =
      std::clamp(static_cast<float>(samples) / static_cast<float>(maxSamples), 0.0f, 1.0f);
  const int frameDone = static_cast<int>(frameMax * frameFraction);
  // Late or repeated reports fall through here, and the text changes only together with the bar.
  if (frameDone > frameBar->value()) {
    frameBar->setValue(frameDone);
    frameLabel->setText(percentDone(tr("Frame %1% done"), frameDone));
  }

  const auto frames = static_cast<float>(frameCount);
  // Finished frames plus this frame's share: frame 3 of 10 at half gives 2/10 + 1/10 * 0.5 = 0.25,
  // so the job bar goes to 2500.
  const float jobFraction = (static_cast<float>(frame) - 1.0f) / frames +
                            (1.0f / frames) * (static_cast<float>(frameDone) / frameMax);
  const int jobDone =
      static_cast<int>(static_cast<float>(jobBar->maximum()) * std::clamp(jobFraction, 0.0f, 1.0f));
  if (jobDone > jobBar->value()) {
    jobBar->setValue(jobDone);
    jobLabel->setText(percentDone(tr("Job %1% done"), jobDone));
  }

  // Only a new frame lowers the frame bar.
  if (newFrame) frameBar->setValue(frameDone);
}

// The button names the action it offers, so "Pause" means the render is running. The flag computed
// here is the state wanted after the click, not the one before it.
void TesmorSnapshotProgressDialog::onPause() {
  const bool rendering = pauseButton->text() != tr("Pause");
  pauseButton->setText(rendering ? tr("Pause") : tr("Resume"));
  if (!window) return;
  QAction* renderAction = window->renderAction();
  // When the render action is already in the wanted state, because the window was paused
  // elsewhere, only the button's text changes and the window is not called twice.
  if (renderAction && renderAction->isChecked() != rendering) {
    renderAction->setChecked(rendering);
    window->onPause_internal(rendering);
  }
}
