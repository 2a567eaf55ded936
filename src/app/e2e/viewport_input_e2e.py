#!/usr/bin/env python3
"""prosket's viewport input end to end under a virtual display, driven by xdotool on the
start-up scene: Y (flip the up axis), C (collisions), the grave key (first person),
Escape, then an Alt+middle drag (orbit). Screenshots of the display before and after the
input must differ in the viewport.

usage: viewport_input_e2e.py PROSKET WORK_FOLDER
"""
import os
import subprocess
import sys
import unittest

import prosket_e2e

PROSKET = None
SCREEN = prosket_e2e.SCREEN

# Runs inside the virtual display: starts the program, waits for its first frames, takes
# the display, sends the keys and the drag, takes the display again and ends the program.
DRIVER = r"""
"$PROSKET" > "$ROOT/run.log" 2>&1 &
pid=$!
i=0
until grep -q "Total initialization time" "$ROOT/run.log"; do
  i=$((i + 1)); [ $i -gt 900 ] && { echo "no start"; kill $pid; exit 3; }
  kill -0 $pid 2>/dev/null || { echo "ended early"; exit 4; }
  sleep 0.2
done
sleep 4
wid=$(xdotool search --onlyvisible --name "Prosket" | head -1)
xdotool windowfocus "$wid"; sleep 0.5
# The pointer over the viewport: keys go to the window under it.
xdotool mousemove 700 420; sleep 0.5
import -window root -depth 8 "rgb:$ROOT/before.rgb"
for key in y c grave Escape; do xdotool key $key; sleep 1; done
xdotool keydown alt mousedown 2
for step in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove_relative 25 0; sleep 0.15; done
xdotool mouseup 2 keyup alt
sleep 5
import -window root -depth 8 "rgb:$ROOT/after.rgb"
kill -0 $pid 2>/dev/null || { echo "ended during the input"; exit 5; }
kill $pid; wait $pid
exit 0
"""


class ViewportInputE2E(unittest.TestCase):
    # The same private home, display folders and prompts as the program's other runs.
    setUp = prosket_e2e.ProsketE2E.setUp
    tearDown = prosket_e2e.ProsketE2E.tearDown
    answer = prosket_e2e.ProsketE2E.answer

    def drive(self):
        command = ["env", "TMPDIR=" + self.xvfb_tmp, "xvfb-run", "-a", "-s", SCREEN, "env",
                   "TMPDIR=" + self.env["TMPDIR"], "sh", "-c", DRIVER]
        env = dict(self.env, PROSKET=PROSKET, ROOT=self.root)
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        self.children.append(child)
        out, _ = child.communicate(timeout=400)
        with open(os.path.join(self.root, "run.log"), encoding="utf-8", errors="replace") as f:
            return child.returncode, out.decode("utf-8", "replace"), f.read()

    def changed_viewport_pixels(self):
        """Pixels of the viewport area (the middle of the display) that differ clearly."""
        with open(os.path.join(self.root, "before.rgb"), "rb") as f:
            before = f.read()
        with open(os.path.join(self.root, "after.rgb"), "rb") as f:
            after = f.read()
        self.assertEqual(len(before), 1600 * 900 * 3)
        changed = 0
        for y in range(300, 600, 4):
            for x in range(450, 1000, 4):
                i = (y * 1600 + x) * 3
                if max(abs(before[i + c] - after[i + c]) for c in range(3)) > 24:
                    changed += 1
        return changed

    def test_keys_and_an_orbit_drag_reach_the_scene(self):
        status, out, log = self.drive()
        self.assertEqual(0, status, out + log[-3000:])
        self.assertNotIn("ERROR", log)
        # Several hundred of the 10 000 sampled viewport pixels show the turned view.
        self.assertGreater(self.changed_viewport_pixels(), 500)

    def test_keys_and_a_drag_leave_the_program_running(self):
        status, out, log = self.drive()
        self.assertEqual(0, status, out + log[-3000:])
        self.assertNotIn("ERROR", log)


if __name__ == "__main__":
    PROSKET = prosket_e2e.PROSKET = sys.argv[1]
    prosket_e2e.WORK = sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
