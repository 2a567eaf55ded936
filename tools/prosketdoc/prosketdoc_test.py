#!/usr/bin/env python3
"""prosketdoc's output: `props` lists the 192 properties in class and number order,
`show` prints the initial values in their text forms (after the built-in defaults and
settings files with --defaults), `suite` a regression suite, `defaults` and `roundtrip`
write documents.

usage: prosketdoc_test.py PROSKETDOC FULL_DOCUMENT
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv[1]
FULL = sys.argv[2]


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


class Props(unittest.TestCase):
    def test_lists_every_property_in_class_and_number_order(self):
        result = run("props")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in result.stdout.splitlines()]
        self.assertEqual(len(rows), 192)
        self.assertTrue(all(len(row) == 7 for row in rows))
        order = [(row[0], int(row[1])) for row in rows]
        self.assertEqual(order, [("AppProps", n) for n in range(61)] + [("SceneProps", n) for n in range(131)])
        by_name = {row[2]: row for row in rows}
        self.assertEqual(by_name["renderGI"][3:], ["bool", "true", "options/enable_gi", '"Enable GI"'])
        self.assertEqual(by_name["camDof"][5], "camera/dof/enable")
        self.assertEqual(by_name["compactBLASes"][5], "additional_options/compact_blases")
        self.assertEqual(by_name["renderMetersScale"][3:], ["double", "0.01", "-", '"Scene Meters Scale"'])
        self.assertEqual(by_name["lastVersionCheckTime"][3:], ["qlonglong", "0", "-", '""'])
        self.assertEqual(by_name["aoRadius"][6], '""')


class Show(unittest.TestCase):
    def test_prints_the_initial_values(self):
        result = run("show")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 192)
        values = dict(line.split("=", 1) for line in lines)
        expected = {
            "renderMetersScale": "0.01",
            "renderBouncesTotal": "5",
            "camFov": "1",
            "postUseLUT": "true",
            "aoSamples": "0",
            "liveLinkPort": "20701",
            "selectionColor": "0,255,0,255",
            "snapshotRes": "3840x2160",
            "camTransitionTime": "1",
            "lastVersionCheckTime": "0",
            "envColor": "232,244,255,255",
            "renderLCCellSize": "0.1",
            "camGravity": "9.81",
            "filenameLUT": "",
            "telemetryEnabled": "false",
        }
        self.assertEqual({name: values.get(name) for name in expected}, expected)

    def test_an_unknown_command_prints_the_usage(self):
        result = run("dump")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: prosketdoc", result.stderr)


class Suite(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def state(self, result):
        lines = result.stdout.splitlines()
        values = dict(line.split(" ", 1) for line in lines if not line.startswith("case\t"))
        cases = [line.split("\t")[1:] for line in lines if line.startswith("case\t")]
        return values, cases

    def test_prints_the_example_suite(self):
        suite = {"tests": {"base_path": "D:\\scenes", "results_file": "out.txt",
                           "test_cases": [{"name": "a", "zescene": "a\\a.zescene", "zedx": "a.prosket",
                                           "samples_mult": 2}]}}
        path = self.write("s.prosket", json.dumps(suite, indent=4).replace("\n", "\r\n"))
        result = run("suite", path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values, cases = self.state(result)
        folder = self.folder.name
        self.assertEqual(values["valid"], "1")
        self.assertEqual(values["mode"], "0")
        self.assertEqual(values["base_path"], "D:\\scenes")
        self.assertEqual(values["suite_folder"], folder)
        self.assertEqual(values["results_file"], folder + "/out.txt")
        self.assertEqual(values["cases"], "1")
        self.assertEqual(cases, [["a", "D:/scenes/a/a.zescene", folder + "/a.prosket", "2", "50", "200"]])

    def test_an_empty_file_is_no_suite(self):
        path = self.write("empty.prosket", "")
        result = run("suite", path)
        self.assertEqual(result.returncode, 1)
        values, cases = self.state(result)
        self.assertEqual(values["error"],
                         "Failed to parse JSON file %s (at 0 bytes): The document is empty." % path)
        self.assertEqual(values["valid"], "0")
        self.assertEqual(cases, [])
        self.assertIn("The document is empty.", result.stderr)

    def test_a_results_file_outside_the_folder_is_no_suite(self):
        suite = {"tests": {"base_path": "/scenes", "results_file": "../out.txt",
                           "test_cases": [{"name": "a"}, {"name": "../b"}]}}
        result = run("suite", self.write("s.prosket", json.dumps(suite)))
        self.assertEqual(result.returncode, 1)
        values, cases = self.state(result)
        self.assertEqual(values["valid"], "0")
        self.assertEqual(values["results_file"], "")
        self.assertEqual([case[0] for case in cases], ["a"])
        self.assertIn('the results file "../out.txt" does not lie inside', result.stderr)
        self.assertIn('test case 1 skipped, its name "../b" is not a file name', result.stderr)



class Documents(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def values(self, *files):
        result = run("show", "--defaults", *files)
        self.assertEqual(result.returncode, 0, result.stderr)
        return dict(line.split("=", 1) for line in result.stdout.splitlines())

    def test_show_defaults_prints_the_built_in_defaults(self):
        expected = {
            "renderLCSampleLimit": "256",
            "renderBouncesTotal": "15",
            "renderBouncesRefr": "8",
            "postUseLUT": "false",
            "postBloom": "true",
            "postBloomIntensity": "0.30000001192092896",
            "camFov": "75",
            "aoSamples": "1",
        }
        values = self.values()
        self.assertEqual(len(values), 192)
        self.assertEqual({name: values.get(name) for name in expected}, expected)

    def test_show_defaults_reads_each_file_as_settings_in_turn(self):
        first, second = self.path("a.prosket"), self.path("b.prosket")
        with open(first, "w") as f:
            json.dump({"dirt": {"num_samples": 4}, "options": {"num_total_bounces": 3}}, f)
        with open(second, "w") as f:
            json.dump({"dirt": {"num_samples": 9}, "cameras": [{"name": "x"}]}, f)
        values = self.values(first, second)
        self.assertEqual((values["aoSamples"], values["renderBouncesTotal"]), ("9", "3"))
        broken = self.path("broken.prosket")
        with open(broken, "w") as f:
            f.write("{")
        result = run("show", "--defaults", broken)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Failed to parse JSON file", result.stderr)

    def test_defaults_writes_a_defaults_document(self):
        out = self.path("defaults.prosket")
        result = run("defaults", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            data = f.read()
        document = json.loads(data)
        self.assertEqual(list(document), ["camera", "image_options", "options", "dirt", "additional_options",
                                          "denoiser", "version"])
        self.assertNotIn("dof", document["camera"])
        self.assertEqual(document["options"]["lc_sample_limit"], 256)
        self.assertEqual(document["options"]["noise_threshold"], 0.009999999776482582)
        self.assertTrue(data.startswith(b'{\r\n    "camera": {\r\n'))
        self.assertEqual(self.values(out), self.values())

    def test_roundtrip_saves_a_full_document_as_it_was(self):
        out = self.path("again.prosket")
        result = run("roundtrip", FULL, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        counts = dict(line.split(" ") for line in result.stdout.splitlines())
        self.assertEqual(counts, {"slots": "2", "scene_items": "3", "camera_items": "7", "imports": "3",
                                  "transforms": "3", "pivots": "3", "visibility": "3", "lights": "3",
                                  "materials": "3", "deleted": "3"})
        with open(FULL, "rb") as a, open(out, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(run("roundtrip", self.path("missing"), out).returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
