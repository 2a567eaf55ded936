"""The folders of one end-to-end run of prosket: a home, XDG, runtime, temporary and
simulated-Windows folder of its own under the run's root, and xvfb-run's temporary
folder apart from the program's."""
import os
import shutil


def isolated_environment(root):
    """A fresh root; returns the program's environment and xvfb-run's temporary folder."""
    shutil.rmtree(root, ignore_errors=True)
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/config"), ("XDG_DATA_HOME", "home/data"),
                      ("XDG_CACHE_HOME", "home/cache"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp"),
                      ("PROSKET_WIN_ROOT", "winroot")):
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        env[name] = path
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    xvfb_tmp = os.path.join(root, "xvfb")
    os.makedirs(xvfb_tmp)
    env["LANG"] = "C"
    # Every case starts the program and waits for frames: a small render keeps that
    # short under the sanitizers; the window and its panels are the same.
    env["PROSKET_TEST_RENDER_SIZE"] = "320x180"
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("DISPLAY", None)
    return env, xvfb_tmp
