#!/usr/bin/env python3
"""The stand-in recompiler's overlay mode, as the code provider starts it:
reads the capture file, builds one overlay module per capture record with
gcc (or tcc) into the cache, and speaks the provider's protocol on standard
output: "PSX_SHARD_PUBLISHED <path>" for every module it committed, then one
"PSX_SHARD_RESULT ok=N failed=N skipped=N" line. The exit status is 0 unless
the command line or the capture file is unusable.

The module folder below --out-dir is the one the runtime reads for this
game.toml; the recompiler program (--recompiler) is asked for it (the first
line it prints), since the game configuration's hash is its to compute.
--module-dir names it instead.

A module is written under a temporary name and moved into place after its
manifest, so a cache scan never sees a module without one. Records whose
module exists already are skipped."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import overlays  # noqa: E402

MAX_CAPTURE_BYTES = 256 << 20


def module_dir(args):
    if args.module_dir:
        return args.module_dir
    out = subprocess.run([args.recompiler, "--overlay-module-dir", args.game_toml, args.compiler],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    lines = out.stdout.splitlines()
    rel = lines[0].strip() if lines else ""
    if out.returncode != 0 or not rel or rel.startswith("/") or ".." in rel.split("/"):
        raise RuntimeError(f"{args.recompiler} gave no module folder: {out.stderr.strip() or rel}")
    return os.path.join(args.out_dir, rel)


def read_records(path):
    if os.path.getsize(path) > MAX_CAPTURE_BYTES:
        raise overlays.CaptureError(f"{path}: capture file larger than {MAX_CAPTURE_BYTES} bytes")
    with open(path, "rb") as f:
        items = json.load(f)
    if not isinstance(items, list):
        raise overlays.CaptureError(f"{path}: not a list of capture records")
    return [overlays.Record(item) for item in items if isinstance(item, dict)]


def compile_command(args, source, output):
    include = args.runtime_include
    module_side = os.path.join(include, "runtime", "psx_overlay_module.c")
    if args.compiler == "tcc":
        return [args.tcc, "-shared", "-fPIC", "-O1", "-I", include, source, module_side, "-o", output]
    return ["gcc", "-std=c11", "-O1", "-shared", "-fPIC", "-fno-strict-aliasing",
            "-I", include, source, module_side, "-o", output]


def write_text(path, text):
    fd, temp = tempfile.mkstemp(prefix=".tmp-", dir=os.path.dirname(path))
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(temp, 0o644)
    os.replace(temp, path)


def build(args, record, folder, log):
    """'ok' with the module's path, 'skipped' or 'failed'."""
    functions = overlays.functions_of(record)
    if not functions:
        return "skipped", None
    base = os.path.join(folder, overlays.module_name(record))
    module = base + ".so"
    if os.path.exists(module):
        return "skipped", None
    with tempfile.TemporaryDirectory(prefix=".build-", dir=folder) as work:
        source = os.path.join(work, "module.c")
        with open(source, "w") as f:
            f.write(overlays.ModuleEmitter(functions).emit())
        built = os.path.join(work, "module.so")
        r = subprocess.run(compile_command(args, source, built), stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=300)
        if r.returncode != 0:
            log(f"compile_overlays: {base}: {args.compiler} failed:\n{r.stderr[-4000:]}")
            return "failed", None
        os.chmod(built, 0o755)
        write_text(base + ".ranges", overlays.manifest_text(functions))
        os.replace(built, module)
    return "ok", module


def main(argv):
    p = argparse.ArgumentParser(description="Builds overlay modules from captured overlay code.")
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml", default="game.toml")
    p.add_argument("--recompiler")
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root")
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    p.add_argument("--tcc", default="tcc")
    p.add_argument("--module-dir")
    args = p.parse_args(argv)
    if not args.module_dir and not args.recompiler:
        p.error("--recompiler or --module-dir is needed")
    os.umask(0o022)  # the loader takes only modules that others cannot change
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    try:
        records = read_records(args.captures)
        folder = module_dir(args)
        os.makedirs(folder, mode=0o755, exist_ok=True)
    except (OSError, ValueError, RuntimeError, subprocess.SubprocessError, overlays.CaptureError) as e:
        log(f"compile_overlays: {e}")
        print("PSX_SHARD_RESULT ok=0 failed=1 skipped=0", flush=True)
        return 1
    counts = {"ok": 0, "failed": 0, "skipped": 0}
    for record in records:
        try:
            outcome, module = build(args, record, folder, log)
        except (OSError, subprocess.SubprocessError) as e:
            log(f"compile_overlays: record at 0x{record.load:08X}: {e}")
            outcome, module = "failed", None
        counts[outcome] += 1
        if module:
            print(f"PSX_SHARD_PUBLISHED {os.path.abspath(module)}", flush=True)
    print(f"PSX_SHARD_RESULT ok={counts['ok']} failed={counts['failed']} skipped={counts['skipped']}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
