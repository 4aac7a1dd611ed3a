#!/usr/bin/env python3
"""Holds the README to the program: the commands it shows that finish by
themselves run and succeed, every file it names is a name the sources use,
and its layout table lists exactly the project's folders.

  readme_check.py SOURCE_DIR BUILD_DIR
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1], sys.argv[2]
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
faults = []


def section(title):
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", readme, re.S | re.M)
    if not m:
        faults.append("no section " + title)
        return ""
    return m.group(1)


def run(args, want_rc=0, want_out=None):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy")
    p = subprocess.run(args, cwd=tmp, capture_output=True, text=True, env=env, timeout=120)
    if p.returncode != want_rc:
        faults.append("%s: exit %d, not %d: %s" % (" ".join(args), p.returncode, want_rc, p.stderr[-300:]))
    elif want_out and want_out not in p.stdout:
        faults.append("%s: output lacks %r" % (" ".join(args), want_out))


tmp = tempfile.mkdtemp(prefix="qv-readme-")
atexit.register(shutil.rmtree, tmp, True)
game = os.path.join(build, "host", "quorvalin-game")
if "quorvalin-game --help" not in section("Running"):
    faults.append("Running does not show --help")
run([game, "--help"], 0, "usage: quorvalin-game")
run([game, "--no-such-option"], 2)
tools = section("Tools")
for needed in ("build/tools/volscan/volscan IMAGE", "build/tools/gpu_replay/gpu_replay", "tools/discgen/discgen.py --help"):
    if needed not in tools:
        faults.append("Tools does not show " + needed)
run([os.path.join(build, "tools", "volscan", "volscan"), os.path.join(build, "host", "disc", "sample_disc.cue"),
     "--crc"], 0, '"boot_exe":"SAMPLE.EXE"')
run([os.path.join(build, "tools", "gpu_replay", "gpu_replay"), "--display", "1",
     os.path.join(source, "tests", "gpu", "goldens", "display.gp0"), os.path.join(tmp, "out.png")])
run([sys.executable, os.path.join(source, "tools", "discgen", "discgen.py"), "--help"], 0, "usage: discgen.py")

# Every file name in the Files table is one the sources spell out.
code = []
for folder in ("host", "config", "devices", "savestate", "mods", "debug", "overlay", "disc", "runtime"):
    for root, _, files in os.walk(os.path.join(source, folder)):
        for f in files:
            if f.endswith((".cpp", ".h", ".c")):
                code.append(open(os.path.join(root, f), encoding="utf-8", errors="replace").read())
code = "\n".join(code)
for name in re.findall(r"`([A-Za-z0-9_.-]+\.(?:toml|ini|mcd|json|cfg|txt))`", section("Files")):
    if '"' + name not in code and "/" + name not in code and name not in code:
        faults.append("Files names %s, which no source file mentions" % name)

# The layout table: one row per top-level folder of the project.
listed = set()
for row in re.findall(r"^\| (.*?) \|", section("Layout"), re.M):
    listed |= set(re.findall(r"`([a-z]+)/`", row))
tracked = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, text=True).stdout.split()
folders = {p.split("/")[0] for p in tracked if "/" in p and not p.startswith(".")}
for f in sorted(folders - listed):
    faults.append("Layout does not list " + f + "/")
for f in sorted(listed - folders):
    faults.append("Layout lists " + f + "/, which is not in the tree")

for f in faults:
    print("readme: " + f)
sys.exit(1 if faults else 0)
