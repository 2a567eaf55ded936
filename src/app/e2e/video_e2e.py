#!/usr/bin/env python3
"""prosket records its viewport under a virtual display: the Tools menu's quick record is
chosen on the start-up scene, three seconds pass, it is chosen again; the generated file
beside the sample scene holds one H.264 stream of about 90 frames (30 a second).

usage: video_e2e.py PROSKET WORK_FOLDER
"""
import glob
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from run_folders import isolated_environment

PROSKET = None
WORK = None
SCREEN = "-screen 0 1600x900x24"

# Drives the program from inside the display: waits for start-up, opens the Tools menu
# with the mouse and takes its quick-record entry with the keyboard (snapshot, record
# camera, quick record: the sequence entry is disabled and skipped), twice, 3 s apart.
DRIVER = r'''
"$0" "$@" > "$LOG" 2>&1 &
P=$!
for i in $(seq 1 900); do grep -q "Total initialization time" "$LOG" && break; sleep 0.2; done
sleep 2
W=$(xdotool search --sync --onlyvisible --pid $P | head -1)
xdotool windowfocus --sync "$W"
quick_record() {
  xdotool mousemove --window "$W" 201 10 click 1
  sleep 1
  xdotool key --delay 150 Down Down Down
  xdotool key Return
  date +%s.%N >> "$CHOSEN"
}
quick_record
# Opening the menu again takes about 1.5 s: the second choice comes 3 s after the first.
sleep 1.5
quick_record
for i in $(seq 1 300); do grep -q "Ending video capture" "$LOG" && break; sleep 0.1; done
sleep 1
kill -TERM $P
wait $P
'''


class VideoE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        self.env, self.xvfb_tmp = isolated_environment(self.root)
        self.env.pop("PROSKET_NVENC_LIBRARY", None)
        answers = os.path.join(self.root, "answers.txt")
        open(answers, "w").close()
        self.env["PROSKET_TEST_PROMPTS"] = answers
        self.env["LOG"] = os.path.join(self.root, "log.txt")
        self.env["CHOSEN"] = os.path.join(self.root, "chosen.txt")
        self.scene_folder = os.path.join(os.path.dirname(PROSKET), "samples", "scene")
        self.before = set(self.videos())
        self.child = None

    def tearDown(self):
        if self.child and self.child.poll() is None:
            os.killpg(self.child.pid, signal.SIGKILL)
            self.child.wait()
        # The program writes beside its sample scene: take back what this run made.
        for path in set(self.videos()) - self.before:
            os.remove(path)

    def videos(self):
        return glob.glob(os.path.join(self.scene_folder, "StartSceneSimple_*.mp4"))

    def test_quick_record_writes_three_seconds_beside_the_scene(self):
        command = ["env", "TMPDIR=" + self.xvfb_tmp, "xvfb-run", "-a", "-s", SCREEN, "env",
                   "TMPDIR=" + self.env["TMPDIR"], "sh", "-c", DRIVER, PROSKET]
        self.child = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      start_new_session=True)
        out, _ = self.child.communicate(timeout=400)
        with open(self.env["LOG"]) as f:
            log = f.read()
        made = sorted(set(self.videos()) - self.before)
        self.assertEqual(1, len(made), out.decode("utf-8", "replace") + log)
        name = os.path.basename(made[0])
        # StartSceneSimple_yy-MM-dd_HH-mm-ss-zzz.mp4
        stamp = name[len("StartSceneSimple_"):-len(".mp4")]
        self.assertRegex(stamp, r"^\d\d-\d\d-\d\d_\d\d-\d\d-\d\d-\d\d\d$")
        self.assertIn("Starting video capture: %s" % made[0], log)
        self.assertIn("NVENC initialized successfully", log)
        self.assertIn("Ending video capture", log)
        self.assertNotIn("NVENC exception", log)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", made[0]],
                               stdout=subprocess.PIPE, check=True)
        streams = json.loads(probe.stdout)["streams"]
        self.assertEqual(1, len(streams), streams)
        self.assertEqual("h264", streams[0]["codec_name"])
        frames = int(streams[0]["nb_read_frames"])
        with open(self.env["CHOSEN"]) as f:
            first, second = (float(line) for line in f.read().split())
        # About 90: 30 a second between the two choices. Frames are counted when one is
        # rendered, so the time from the last rendered frame to the stop is not in the
        # file: on a busy machine a software-rendered frame takes up to a second or two.
        elapsed = second - first
        self.assertGreater(elapsed, 2.5)
        self.assertLess(elapsed, 4.0)
        self.assertGreaterEqual(frames, int(30 * (elapsed - 2.0)), streams[0])
        self.assertLessEqual(frames, int(30 * elapsed * 1.2) + 1, streams[0])
        # Stamped at 30 a second whatever the rendering's pace.
        self.assertAlmostEqual(frames / 30.0, float(streams[0]["duration"]), delta=1.5 / 30)


if __name__ == "__main__":
    PROSKET = os.path.abspath(sys.argv[1])
    WORK = os.path.abspath(sys.argv[2])
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"])
