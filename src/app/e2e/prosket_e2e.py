#!/usr/bin/env python3
"""prosket end to end under a virtual display: the start-up scene's screenshot, the
single-instance question, a copy left by kill -9, crashes in init and in the event loop,
a link planted where the dump goes, the adapter options, a scene opened through the
local command endpoint, and the wheel zooming the view.
local command endpoint, the overlay, and a dropped test suite run three times.

usage: prosket_e2e.py PROSKET WORK_FOLDER
"""
import glob
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

from run_folders import isolated_environment

PROSKET = None
WORK = None
SCREEN = "-screen 0 1600x900x24"


class Run:
    def __init__(self, status, out):
        self.status = status
        self.out = out


class ProsketE2E(unittest.TestCase):
    def setUp(self):
        self.root = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        self.env, self.xvfb_tmp = isolated_environment(self.root)
        self.answers = os.path.join(self.root, "answers.txt")
        self.answer()
        self.env["PROSKET_TEST_PROMPTS"] = self.answers
        self.env["PROSKET_SCREENSHOT_FRAMES"] = "4"
        self.children = []

    def tearDown(self):
        # Each copy runs in a session of its own: the virtual display and the program go
        # together.
        for child in self.children:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        # A copy that crashed or was killed leaves its System V segment behind (the next
        # copy would remove it); the key is ftok's of the guard's key file.
        key_file = os.path.join(self.env["XDG_RUNTIME_DIR"], "gnwdyzj_gdkcg")
        if os.path.exists(key_file):
            st = os.stat(key_file)
            key = (ord("Q") << 24) | ((st.st_dev & 0xFF) << 16) | (st.st_ino & 0xFFFF)
            subprocess.run(["ipcrm", "-M", hex(key)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def answer(self, *answers):
        with open(self.answers, "w") as f:
            f.write("".join(a + "\n" for a in answers))

    def command(self, args, shell_prefix=None):
        inner = [PROSKET] + list(args)
        if shell_prefix:
            inner = ["sh", "-c", shell_prefix + ' exec "$0" "$@"'] + inner
        # xvfb-run keeps its own files in a temporary folder apart from the program's, so
        # that neither's clean-up meets the other's files.
        return ["env", "TMPDIR=" + self.xvfb_tmp, "xvfb-run", "-a", "-s", SCREEN, "env",
                "TMPDIR=" + self.env["TMPDIR"]] + inner

    def run_prosket(self, *args, screenshot=True, extra=None, shell_prefix=None, timeout=240):
        env = dict(self.env)
        if screenshot:
            env["PROSKET_SCREENSHOT"] = os.path.join(self.root, "shot.png")
        env.update(extra or {})
        child = subprocess.Popen(self.command(args, shell_prefix), env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        self.children.append(child)
        out, _ = child.communicate(timeout=timeout)
        return Run(child.returncode, out.decode("utf-8", "replace"))

    def start_prosket(self, log_path):
        """A copy that keeps running; returns the process and its pid file."""
        pid_file = os.path.join(self.root, "pid")
        log = open(log_path, "w")
        child = subprocess.Popen(self.command([], 'echo $$ > "%s";' % pid_file), env=self.env, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.children.append(child)
        deadline = time.time() + 180
        while time.time() < deadline:
            with open(log_path) as f:
                if "Total initialization time" in f.read():
                    break
            self.assertIsNone(child.poll(), "the first copy ended early")
            time.sleep(0.2)
        else:
            self.fail("the first copy did not start")
        with open(pid_file) as f:
            return child, int(f.read())

    def dumps(self):
        return glob.glob(os.path.join(self.env["TMPDIR"], "Prosket_*.dmp"))

    def test_start_up_scene_is_presented(self):
        run = self.run_prosket()
        self.assertEqual(0, run.status, run.out)
        shot = os.path.join(self.root, "shot.png")
        self.assertIn(shot + "\n", run.out)
        self.assertIn("Zubra Prosket v1.0.2 (build ", run.out)
        self.assertIn("Startup scene loaded in ", run.out)
        self.assertIn("Using device #0 [1 node ].", run.out)
        self.assertNotIn("ERROR", run.out)
        with open(shot, "rb") as f:
            self.assertEqual(b"\x89PNG", f.read(4))
        self.assertGreater(os.path.getsize(shot), 20000)
        # The log went to the per-user data folder.
        log = os.path.join(self.env["XDG_DATA_HOME"], "Zubra Group", "Prosket", "debug_log.txt")
        with open(log) as f:
            self.assertIn("Total initialization time", f.read())

    def test_three_wheel_clicks_bring_the_scene_closer(self):
        for tool in ("xdotool", "import", "compare"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        # Under the display: start the program, point at the blue box of the start-up
        # scene, shoot, turn the wheel three clicks forward, shoot again.
        script = r"""
"$0" > "$1/log.txt" 2>&1 &
p=$!
i=0
until grep -q "Total initialization time" "$1/log.txt"; do sleep 0.2; i=$((i+1)); [ $i -gt 900 ] && exit 3; done
w=$(xdotool search --sync --onlyvisible --name "Zubra Prosket" | head -1)
[ -n "$w" ] || exit 4
sleep 5
eval $(xdotool getwindowgeometry --shell "$w")
xdotool mousemove $((X + WIDTH * 56 / 100)) $((Y + HEIGHT * 56 / 100))
sleep 1
import -window root "$1/before.png"
for n in 1 2 3; do xdotool click 4; sleep 0.3; done
sleep 5
import -window root "$1/after.png"
kill $p
wait $p
exit 0
"""
        command = ["env", "TMPDIR=" + self.xvfb_tmp, "xvfb-run", "-a", "-s", SCREEN, "env",
                   "TMPDIR=" + self.env["TMPDIR"], "sh", "-c", script, PROSKET, self.root]
        child = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        self.children.append(child)
        out, _ = child.communicate(timeout=300)
        self.assertEqual(0, child.returncode, out)
        with open(os.path.join(self.root, "log.txt")) as f:
            log = f.read()
        self.assertIn("Startup scene loaded in ", log, out)
        before, after = (os.path.join(self.root, n) for n in ("before.png", "after.png"))
        self.assertTrue(os.path.exists(after), out)
        # compare prints the normalised root-mean-square difference in brackets; the
        # noise of two images of one view stays far below a moved camera's.
        diff = subprocess.run(["compare", "-metric", "RMSE", before, after, "null:"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT).stdout.decode()
        self.assertGreater(float(diff.split("(")[1].split(")")[0]), 0.05, diff)
    def test_a_scene_opened_after_start_up_replaces_the_start_up_scene(self):
        scene = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "scenes",
                             "basic.zescene")
        run = self.run_prosket(extra={"PROSKET_TEST_OPEN": os.path.normpath(scene)})
        self.assertEqual(0, run.status, run.out)
        self.assertIn(os.path.join(self.root, "shot.png") + "\n", run.out)
        data = os.path.join(self.env["XDG_DATA_HOME"], "Zubra Group", "Prosket")
        with open(os.path.join(data, "debug_log.txt")) as f:
            log = f.read()
        self.assertIn("basic.zescene loaded successfully.", log)
        # The per-user defaults were made from the built-in ones, and read again for the
        # second scene.
        self.assertTrue(os.path.isfile(os.path.join(data, "defaults.prosket")))
        self.assertEqual(2, log.count("Default config loaded successfully."))

    def test_second_copy_asks_and_kill_9_leaves_no_question(self):
        first, pid = self.start_prosket(os.path.join(self.root, "first.log"))
        self.answer("No")
        declined = self.run_prosket(screenshot=False)
        self.assertEqual(0, declined.status, declined.out)
        self.assertIn('Prompt "Warning": Application is already running.', declined.out)
        self.assertIn("-> No", declined.out)
        self.assertNotIn("Zubra Prosket v", declined.out)
        self.assertIsNone(first.poll(), "the first copy ended")
        self.answer("Yes")
        accepted = self.run_prosket()
        self.assertEqual(0, accepted.status, accepted.out)
        self.assertIn("-> Yes", accepted.out)
        self.assertIn("Startup scene loaded in ", accepted.out)
        self.assertIsNone(first.poll(), "the first copy ended")
        os.kill(pid, signal.SIGKILL)
        first.wait(timeout=60)
        self.answer()
        after = self.run_prosket()
        self.assertEqual(0, after.status, after.out)
        self.assertNotIn("Prompt", after.out)

    def check_crash(self, where):
        run = self.run_prosket(screenshot=False, extra={"PROSKET_TEST_CRASH": where})
        self.assertEqual(255, run.status, run.out)
        dumps = self.dumps()
        self.assertEqual(1, len(dumps), run.out)
        self.assertIn('Writing crash dump to "%s"' % dumps[0], run.out)
        self.assertEqual(0o600, stat.S_IMODE(os.stat(dumps[0]).st_mode))
        with open(dumps[0]) as f:
            self.assertIn("Prosket crash: signal 11", f.read())
        name = os.path.basename(dumps[0])
        self.assertIn('Prompt "Prosket crashed!": Minidump written to %%TEMP%% folder.\nFilename %s' % name, run.out)
        return run

    def test_crash_in_init(self):
        run = self.check_crash("init")
        self.assertNotIn("Closing core...", run.out)

    def test_crash_in_the_event_loop(self):
        run = self.check_crash("loop")
        self.assertIn("Total initialization time", run.out)
        self.assertNotIn("Closing core...", run.out)

    def test_a_link_planted_at_the_dump_path_is_not_followed(self):
        victim = os.path.join(self.root, "victim.txt")
        with open(victim, "w") as f:
            f.write("keep me\n")
        prefix = 'ln -s "%s" "$TMPDIR/Prosket_$$.dmp";' % victim
        run = self.run_prosket(screenshot=False, extra={"PROSKET_TEST_CRASH": "init"}, shell_prefix=prefix)
        self.assertEqual(255, run.status, run.out)
        links = self.dumps()
        self.assertEqual(1, len(links))
        self.assertTrue(os.path.islink(links[0]))
        with open(victim) as f:
            self.assertEqual("keep me\n", f.read())
        self.assertIn("Writing crash dump to", run.out)

    def test_adapter_options(self):
        two = {"SWD_ADAPTERS": "2"}
        cases = [(["-d", "1", "-d", "0"], ["#1", "#0"]), (["-d", "-1"], ["#0", "#1"]), (["-d", "x"], ["#0", "#1"]),
                 ([], ["#0", "#1"])]
        for args, order in cases:
            run = self.run_prosket(*args, extra=two)
            self.assertEqual(0, run.status, run.out)
            used = [line.split()[2] for line in run.out.splitlines() if line.startswith("Using device #")]
            self.assertEqual(order, used, args)

    def test_requirements_not_met(self):
        system = os.path.join(self.root, "system.txt")
        with open(system, "w") as f:
            f.write("windows 10.0.19045\ntool1 27.21.14.1899\n")
        run = self.run_prosket(extra={"PROSKET_TEST_SYSTEM": system})
        self.assertEqual(1, run.status, run.out)
        self.assertIn("NVIDIA driver 418.99 is too old. Minimum required version is 419.", run.out)
        self.assertIn('Prompt "Fatal Error: Requirements not met!"', run.out)
        self.assertNotIn("Using device", run.out)

    def test_command_server_opens_a_scene(self):
        port = free_port()
        env = dict(self.env, PROSKET_COMMAND_PORT=str(port), PROSKET_SCREENSHOT=os.path.join(self.root, "shot.png"),
                   PROSKET_SCREENSHOT_FRAMES="12")
        log_path = os.path.join(self.root, "log.txt")
        with open(log_path, "w") as log:
            child = subprocess.Popen(self.command([]), env=env, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.children.append(child)
        url = "http://127.0.0.1:%d" % port
        deadline = time.time() + 180
        while curl(url + "/ping") != "Hello":
            self.assertIsNone(child.poll(), "prosket ended before serving")
            self.assertLess(time.time(), deadline, "no answer from the command server")
            time.sleep(0.05)
        # A client that keeps its connection open while the program ends.
        keep = socket.create_connection(("127.0.0.1", port))
        keep.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        answer = b""
        while not answer.endswith(b"Hello"):
            chunk = keep.recv(4096)
            self.assertTrue(chunk, answer)
            answer += chunk
        body = '{"command":"openFile","path":"%s"}' % SCENE
        self.assertEqual("200", curl(url + "/command", "-o", "/dev/null", "-w", "%{http_code}", "-d", body))
        self.assertEqual("403", curl(url + "/command", "-o", "/dev/null", "-w", "%{http_code}", "-d", body,
                                     "-H", "Origin: http://example.com"))
        status = child.wait(timeout=240)
        keep.close()
        with open(log_path) as f:
            out = f.read()
        self.assertEqual(0, status, out)
        self.assertIn("Starting local HTTP command server on port %d." % port, out)
        self.assertIn("Stopping the HTTP command server.", out)
        self.assertIn(env["PROSKET_SCREENSHOT"] + "\n", out)
        self.assertNotIn("ERROR", out)

    def test_overlay_is_drawn_when_unlocked(self):
        plain = self.run_prosket()
        self.assertEqual(0, plain.status, plain.out)
        shot = os.path.join(self.root, "shot.png")
        with open(shot, "rb") as f:
            without = f.read()
        run = self.run_prosket(extra={"ZEDX_UNLOCK_IMGUI": "1"})
        self.assertEqual(0, run.status, run.out)
        with open(shot, "rb") as f:
            self.assertNotEqual(without, f.read())

    def test_dropped_suite_generates_compares_and_fails_on_a_change(self):
        suite_folder = os.path.join(self.root, "suite")
        os.makedirs(suite_folder)
        suite = os.path.join(suite_folder, "suite.prosket")
        with open(suite, "w") as f:
            json.dump({"tests": {"base_path": os.path.dirname(SCENE), "results_file": "results.txt",
                                 "force_reload": 0, "test_cases": [
                                     {"name": "first", "zescene": "basic.zescene", "zedx": "", "samples_mult": 0.08},
                                     {"name": "second", "zescene": "basic.zescene", "zedx": "", "samples_mult": 0.08}]}}, f)
        results = os.path.join(suite_folder, "results.txt")

        def run_suite():
            run = self.run_prosket(screenshot=False, extra={"PROSKET_TEST_DROP": suite})
            with open(results) as f:
                return run, f.read().splitlines()

        run, lines = run_suite()
        self.assertEqual(0, run.status, run.out)
        self.assertEqual("Test, load (s.), Mem. (GBs), FPS", lines[0])
        self.assertEqual(["first", "second"], [line.split(",")[0] for line in lines[1:3]])
        self.assertTrue(lines[3].startswith("Tests ran for "))
        for name in ("first.png", "second.png"):
            self.assertTrue(os.path.exists(os.path.join(suite_folder, name)))
        run, lines = run_suite()
        self.assertEqual(0, run.status, run.out)
        self.assertFalse(lines[2].endswith(", CHANGE"))
        with open(os.path.join(suite_folder, "second.png"), "ab") as f:
            f.write(b"x")
        run, lines = run_suite()
        self.assertEqual(1, run.status, run.out)
        self.assertFalse(lines[1].endswith(", CHANGE"))
        self.assertTrue(lines[2].endswith(", CHANGE"), lines)
        self.assertTrue(os.path.exists(os.path.join(suite_folder, "second CHANGED.png")))
        self.assertFalse(os.path.exists(os.path.join(suite_folder, "__tmp.png")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def curl(url, *options):
    run = subprocess.run(["curl", "-s", "--max-time", "10"] + list(options) + [url], stdout=subprocess.PIPE)
    return run.stdout.decode("utf-8", "replace")


SCENE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "scenes",
                                     os.environ.get("PROSKET_E2E_COMMAND_SCENE", "basic.zescene")))


if __name__ == "__main__":
    PROSKET = os.path.abspath(sys.argv[1])
    WORK = os.path.abspath(sys.argv[2])
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"])
