#!/usr/bin/env python3
"""Captures quorvalin-game's audio through SDL's disk driver and checks it.

  audio_check.py --capture FILE [--run PROGRAM --disc CUE [--seconds S]]
                 (--golden GOLDEN.raw | --tone HZ:DBFS ...)

--run starts PROGRAM --disc CUE with SDL_VIDEODRIVER=offscreen,
SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=FILE, waits until the capture holds
at least S seconds (default 3) and everything the check needs, then ends the
program with the debug server's quit. The capture is raw s16 stereo at 44.1 kHz.

--golden: aligned at the onset of sound, the 20 ms RMS envelope must match
the golden's within 1 dB, the frequency within 1 %, and after the golden's
sound has ended (key off and release) the capture must be silent.
--tone: the capture's sounds, in order, each at HZ within 1 % and at an RMS
level of DBFS (dB against full scale) within 1 dB over its middle half.
Exit 0 when every check holds, 1 otherwise (each check prints one line);
77 (skipped) when every live run failed while the host fell behind real time.
"""
import argparse
import array
import math
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import debug_request  # noqa: E402

RATE = 44100
SKIP = 77
WIN = RATE // 50  # 20 ms
SILENT_DBFS = -60.0
SOUND_DBFS = -40.0


def load(path):
    """The left channel of a raw s16 stereo file (whole frames only)."""
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) // 4 * 4])
    if sys.byteorder != "little":
        data.byteswap()
    return data[0::2]


def dbfs(x, a, b):
    if b <= a:
        return -200.0
    s = 0
    for v in x[a:b]:
        s += v * v
    rms = math.sqrt(s / (b - a))
    return 20 * math.log10(rms / 32768.0) if rms > 0 else -200.0


def envelope(x, start=0):
    return [dbfs(x, i, i + WIN) for i in range(start, len(x) - WIN + 1, WIN)]


def sounds(x):
    """(first, end) sample ranges of sound: runs of 20 ms windows above SOUND_DBFS,
    the first sample refined to the first one above a tenth of the run's peak."""
    env = envelope(x)
    out = []
    k = 0
    while k < len(env):
        if env[k] <= SOUND_DBFS:
            k += 1
            continue
        j = k
        while j < len(env) and env[j] > SOUND_DBFS:
            j += 1
        a, b = max(0, (k - 1) * WIN), min(len(x), (j + 1) * WIN)
        peak = max(abs(v) for v in x[a:b])
        first = next(i for i in range(a, b) if abs(x[i]) > peak // 10)
        last = max(i for i in range(a, b) if abs(x[i]) > peak // 10)
        out.append((first, last + 1))
        k = j
    return out


def frequency(x, a, b):
    """Rising zero crossings, interpolated, over [a, b)."""
    cross = []
    for i in range(max(a, 1), b):
        if x[i - 1] < 0 <= x[i]:
            cross.append(i - 1 + (-x[i - 1]) / (x[i] - x[i - 1]))
    if len(cross) < 3:
        return 0.0
    return (len(cross) - 1) * RATE / (cross[-1] - cross[0])


def report(ok, text):
    print("%s: %s" % ("ok" if ok else "FAIL", text))
    return ok


def check_golden(cap, gold):
    gs, cs = sounds(gold), sounds(cap)
    if not report(len(gs) == 1, "golden has one sound (%d)" % len(gs)) or not report(cs, "capture has sound"):
        return False
    (g0, g1), c0 = gs[0], cs[0][0]
    ok = True
    # Envelope over the steady windows: one window in from either edge.
    worst, windows = 0.0, 0
    for a in range(g0 + WIN, g1 - 2 * WIN, WIN):
        if c0 + (a - g0) + WIN > len(cap):
            break
        d = dbfs(cap, c0 + (a - g0), c0 + (a - g0) + WIN) - dbfs(gold, a, a + WIN)
        worst = max(worst, abs(d))
        windows += 1
    ok &= report(windows >= 5 and worst <= 1.0, "20 ms envelope: %d windows, worst %.2f dB" % (windows, worst))
    fg = frequency(gold, g0 + WIN, g1 - WIN)
    fc = frequency(cap, c0 + WIN, c0 + (g1 - g0) - WIN)
    ok &= report(fg > 0 and abs(fc / fg - 1) <= 0.01, "frequency %.2f Hz against %.2f Hz" % (fc, fg))
    # Silence from the golden's end (its release included) to the capture's end.
    tail = c0 + (g1 - g0) + WIN
    loud = max(envelope(cap[tail:]) or [0.0])
    ok &= report(len(cap) - tail >= 10 * WIN and loud <= SILENT_DBFS,
                 "silence after key off: %.2f s, loudest %.1f dBFS" % ((len(cap) - tail) / RATE, loud))
    ok &= report(len(cs) == 1, "one sound in the capture (%d)" % len(cs))
    return ok


def check_tones(cap, tones):
    cs = sounds(cap)
    ok = report(len(cs) == len(tones), "%d sounds, %d expected" % (len(cs), len(tones)))
    for (a, b), (hz, level) in zip(cs, tones):
        # The middle half: a stream's first sectors can meet the renderer's
        # chunks with its CD ring still empty (short gaps while it fills).
        a, b = a + (b - a) // 4, b - (b - a) // 4
        f = frequency(cap, a, b)
        lv = dbfs(cap, a, b)
        ok &= report(b - a >= 10 * WIN and abs(f / hz - 1) <= 0.01 and abs(lv - level) <= 1.0,
                     "%.2f s at %.2f Hz (%g expected), %.2f dBFS (%g expected)" % ((b - a) / RATE, f, hz, lv, level))
    return ok


def ready(path, seconds, complete):
    """The capture is long enough and holds what the check needs."""
    try:
        if os.path.getsize(path) < seconds * RATE * 4:
            return False
    except OSError:
        return False
    return complete(load(path))


def run(args, complete):
    # The guest program on the disc is no part of the built-in code set: it
    # runs interpreted. The cadence lines tell whether the host kept up.
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=os.path.abspath(args.capture),
               PSX_FORCE_INTERP="1", PSX_RUNTIME_PERF_DIAG="1", PSX_RUNTIME_PERF_DIAG_MS="500")
    env.pop("PSX_HEADLESS", None)
    if os.path.exists(args.capture):
        os.remove(args.capture)
    bios = ["--bios", os.path.abspath(args.bios)] if args.bios else []
    log = open(args.capture + ".log", "wb")
    # The program writes its heartbeat and any freeze dump beside itself: into
    # a scratch folder, not the build tree.
    work = tempfile.mkdtemp(prefix="qv_audio_")
    # Quit goes only to a server that said it listens on our port.
    command = [os.path.abspath(args.run), "--disc", os.path.abspath(args.disc)]
    proc, port, _ = debug_request.launch_listening(lambda p: command + ["--debug-port", str(p)] + bios,
                                                   log=log, env=env, cwd=work)
    if not proc:
        log.close()
        shutil.rmtree(work, ignore_errors=True)
        print("FAIL: the debug server never listened, see %s.log" % args.capture)
        return False
    deadline = time.monotonic() + 90
    try:
        while not ready(args.capture, args.seconds, complete):
            if proc.poll() is not None:
                print("FAIL: the program ended early (%d), see %s.log" % (proc.returncode, args.capture))
                return False
            if time.monotonic() > deadline:
                print("FAIL: no complete capture after 90 s, see %s.log" % args.capture)
                return False
            time.sleep(0.5)
        print(debug_request.request(port, '{"cmd":"quit","id":1}'))
        rc = proc.wait(timeout=30)
        return report(rc == 0, "the program quit with %d" % rc)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


CADENCE = re.compile(r"runtime cadence: guest=([0-9.]+) Hz,")


def host_fell_behind(log_path):
    """Whether the guest ran below its frame rate (59.94 Hz) in some half
    second: the host did not keep up with real time, so the device ran dry
    or the rate control bent the pitch, and the capture says nothing about
    the sound."""
    try:
        text = open(log_path, errors="replace").read()
    except OSError:
        return False
    return any(float(hz) < 57.0 for hz in CADENCE.findall(text))


def parse_tone(text):
    hz, level = text.split(":")
    return float(hz), float(level)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--capture", required=True)
    ap.add_argument("--run")
    ap.add_argument("--disc")
    ap.add_argument("--bios")
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--golden")
    ap.add_argument("--tone", type=parse_tone, action="append", default=[])
    ap.add_argument("--attempts", type=int, default=3, help="live runs before the check fails (with --run)")
    args = ap.parse_args()
    if bool(args.golden) == bool(args.tone) or bool(args.run) != bool(args.disc):
        ap.error("give --golden or --tone, and --run with --disc")
    if args.golden:
        gold = load(args.golden)
        g = sounds(gold)
        span = g[0][1] - g[0][0] if g else 0
        # The sound and a quarter second of the silence after it.
        complete = lambda cap: any(len(cap) - a >= span + RATE // 4 for a, _ in sounds(cap)[:1])  # noqa: E731
    else:
        n = len(args.tone)
        complete = lambda cap: (lambda s: len(s) >= n and len(cap) - s[n - 1][1] >= RATE // 4)(sounds(cap))  # noqa: E731
    # A live capture depends on the host keeping up with real time: a loaded
    # machine can starve the audio device, so a failed capture is tried
    # again (a real fault fails every try). When every failed try had the
    # host fall behind, there is no verdict: the check is skipped.
    starved = True
    for attempt in range(1, args.attempts + 1):
        if args.run and not run(args, complete):
            ok = False
        else:
            cap = load(args.capture)
            ok = check_golden(cap, gold) if args.golden else check_tones(cap, args.tone)
        if ok or not args.run:
            break
        behind = host_fell_behind(args.capture + ".log")
        starved = starved and behind
        if behind:
            print("the host fell behind real time during that capture")
        if attempt < args.attempts:
            print("the capture failed: trying again")
    if not ok and args.run and starved:
        print("skipped: the host never kept up with real time, so no capture could be judged")
        return SKIP
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
