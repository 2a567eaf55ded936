// "snapshot" (with --sequence), "progress", "video" and "stats": the dialogs around offline
// rendering and video capture, on preferences at their defaults.
#include <QLabel>

#include "settings/app_props.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_snapshot_progress_dialog.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui_shot.h"

// The dialog reads preferences from a fresh AppProps, so the picture does not depend on what a
// user has stored.
UISHOT("snapshot",
       "the snapshot start dialog on the stored defaults; --sequence: the sequence start dialog") {
  auto* props = new AppProps();
  auto* dialog = new TesmorSnapshotStartDialog(props, nullptr);
  // Parenting the preferences to the dialog leaves one owner: Qt deletes children with their
  // parent, so whoever deletes the returned widget frees both.
  props->setParent(dialog);
  // takeOption removes the option as it answers; an option left in the list would make the run
  // fail.
  dialog->prepare(context.takeOption(QStringLiteral("--sequence")));
  return dialog;
}

UISHOT("progress", "the progress of a 10-frame sequence, frame 3 at 50 %") {
  auto* dialog = new TesmorSnapshotProgressDialog(&context.app, nullptr);
  dialog->begin(10);
  // 50 out of 100 gives the 50 % in the description; begin has set the length to 10 frames first.
  dialog->updateProgress(3, 50, 100);
  return dialog;
}

UISHOT("video", "the video capture dialog at 1920 x 1080 on a machine without audio capture") {
  auto* props = new AppProps();
  auto* dialog = new TesmorVideoStartDialog(props, nullptr);
  props->setParent(dialog);
  // The false stands for the missing audio capture.
  dialog->prepare(false, 1920, 1080, QStringLiteral("Ctrl+Backspace"));
  return dialog;
}

UISHOT("stats", "the scene statistics window after a scene load and a snapshot") {
  (void)context;
  auto* dialog = new TesmorSceneStatsDialog(nullptr);
  // The labels are filled directly, with no scene loaded. The nine steps add up to the 7.68 s of
  // the last line, 0.16 s less than the total.
  dialog->loadStatsLabel->setText(
      "Total load time : 7.84 s.\n"
      "Included in the total load time, ordered as executed :\n"
      "1.92 s. - Scene parse\n"
      "2.10 s. - Nodes load\n"
      "0.31 s. - Instancers load\n"
      "0.88 s. - waiting for async geometry loading to finish\n"
      "0.42 s. - copy geometry to GPU\n"
      "0.65 s. - BLASes build\n"
      "0.12 s. - BLASes compact\n"
      "0.04 s. - TLAS build\n"
      "1.24 s. - waiting for async texture loading to finish\n"
      "7.68 s. - sum of the above");
  dialog->geomStatsLabel->setText("Uniq. triangles : 12.48 million\nInst. triangles : 1.37 billion");
  dialog->offlineStatsLabel->setText("Last snapshot rendered in 42.125 seconds");
  return dialog;
}
