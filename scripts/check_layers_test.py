#!/usr/bin/env python3
"""The layer check on small trees: clean ones pass silently, an upward include fails."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    "src/foundation/log.h": "#pragma once\n#include <string>\n",
    "src/renderer/gpu/device.h": '#pragma once\n#include "foundation/log.h"\n',
    "src/renderer/core/tesmor_core.h": '#pragma once\n#include "renderer/gpu/device.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_downward_and_system_includes_pass_silently(self):
        code, out = run_check(dict(BASE, **{
            "src/renderer/gpu/device.cpp": '#include "device.h"\n#include "generated/missing.h"\n'}))
        self.assertEqual((code, out), (0, ""))

    def test_an_upward_include_names_its_file_line_and_layers(self):
        code, out = run_check(dict(BASE, **{
            "src/foundation/log.cpp": '#include "foundation/log.h"\n\n#include "renderer/core/tesmor_core.h"\n'}))
        self.assertEqual(code, 1)
        self.assertEqual(out, "src/foundation/log.cpp:3 includes renderer/core/tesmor_core.h "
                              "(layer src/renderer/core above src/foundation)\n")

    def test_tests_tools_and_test_only_headers_may_include_anything(self):
        code, out = run_check(dict(BASE, **{
            "src/foundation/log_test.cpp": '#include "renderer/core/tesmor_core.h"\n#include "rig.h"\n',
            "src/foundation/rig.h": '#include "renderer/core/tesmor_core.h"\n',
            "src/foundation/testing/fake.h": '#include "renderer/core/tesmor_core.h"\n',
            "tools/coretool/main.cpp": '#include "renderer/core/tesmor_core.h"\n'}))
        self.assertEqual((code, out), (0, ""))

    def test_a_header_library_code_includes_is_checked_even_if_tests_include_it_too(self):
        code, out = run_check(dict(BASE, **{
            "src/foundation/rig.h": '#include "renderer/core/tesmor_core.h"\n',
            "src/foundation/log_test.cpp": '#include "rig.h"\n',
            "src/foundation/log.cpp": '#include "rig.h"\n'}))
        self.assertEqual(code, 1)
        self.assertIn("src/foundation/rig.h:1 includes renderer/core/tesmor_core.h", out)

    def test_library_code_may_not_include_a_tool(self):
        code, out = run_check(dict(BASE, **{
            "tools/mkpayload/writer.h": "#pragma once\n",
            "src/foundation/log.cpp": '#include "mkpayload/writer.h"\n'}))
        self.assertEqual(code, 1)
        self.assertIn("(layer tools above src/foundation)", out)

    def test_the_application_folders_sit_above_import_and_telemetry(self):
        files = dict(BASE, **{
            "src/import/scene.h": "#pragma once\n",
            "src/telemetry/service.h": "#pragma once\n",
            "src/settings/props.h": '#include "import/scene.h"\n#include "telemetry/service.h"\n',
            "src/ui/window.h": '#include "settings/props.h"\n',
            "src/app/app.cpp": '#include "ui/window.h"\n'})
        self.assertEqual(run_check(files), (0, ""))
        files["src/settings/props.cpp"] = '#include "ui/window.h"\n'
        files["src/ui/window.cpp"] = '#include "app/app.h"\n'
        files["src/app/app.h"] = "#pragma once\n"
        code, out = run_check(files)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines(), [
            "src/settings/props.cpp:1 includes ui/window.h (layer src/ui above src/settings)",
            "src/ui/window.cpp:1 includes app/app.h (layer src/app above src/ui)"])


if __name__ == "__main__":
    unittest.main()
