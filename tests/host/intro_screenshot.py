#!/usr/bin/env python3
"""Boots the built-in sample in a window on an Xvfb server of its own and
checks a screenshot of the window (xwd) for the sample BIOS's intro: the
dark blue background, the yellow triangle, the red quad and the white text.

  intro_screenshot.py QUORVALIN_GAME [OUT.png] [--renderer opengl --golden GOLDEN.png]

With --golden the game's own present shot (asked through the debug server)
must equal the golden image too.

The screenshot is taken once the debug server reports frame 60 or later (the
intro is drawn at boot and nothing draws after it), so the picture does not
depend on timing. Exits 77 (skipped) when Xvfb or xwd is missing.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from debug_request import launch_listening, request  # noqa: E402

SKIP = 77


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    got = b""
    while not got.endswith(b"\n"):
        chunk = os.read(r, 32)
        if not chunk:
            break
        got += chunk
    os.close(r)
    if not got.strip().isdigit():
        proc.kill()
        return None, None
    return proc, ":" + got.strip().decode()


def read_xwd(data):
    """The image of an xwd file (ZPixmap, 24 or 32 bits per pixel) as rows of (r, g, b)."""
    h = struct.unpack(">25I", data[:100])
    header_size, fmt, width, height = h[0], h[2], h[4], h[5]
    byte_order, bpp, bpl = h[7], h[11], h[12]
    masks = h[14:17]
    ncolors = h[19]
    if fmt != 2 or bpp not in (24, 32):
        raise ValueError("unexpected xwd format %d/%d bpp" % (fmt, bpp))
    pos = header_size + 12 * ncolors
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = data[pos + y * bpl:pos + y * bpl + width * step]
        row = []
        for x in range(0, len(line), step):
            v = int.from_bytes(line[x:x + step], order)
            row.append(tuple((v & m) >> s for m, s in zip(masks, shifts)))
        rows.append(row)
    return rows


def write_png(path, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def count(rows, colour, tol=24):
    return sum(1 for row in rows for px in row if all(abs(a - b) <= tol for a, b in zip(px, colour)))


def read_png_rgb(path):
    """The rows of an 8-bit RGB PNG without interlacing and with filter 0 rows (the game's writer)."""
    data = open(path, "rb").read()
    i, z, width, height = 8, b"", 0, 0
    while i < len(data):
        n = struct.unpack(">I", data[i:i + 4])[0]
        kind = data[i + 4:i + 8]
        if zlib.crc32(data[i + 4:i + 8 + n]) & 0xFFFFFFFF != struct.unpack(">I", data[i + 8 + n:i + 12 + n])[0]:
            raise ValueError("bad CRC in " + path)
        if kind == b"IHDR":
            width, height = struct.unpack(">II", data[i + 8:i + 16])
        elif kind == b"IDAT":
            z += data[i + 8:i + 8 + n]
        i += 12 + n
    raw = zlib.decompress(z)
    stride = 3 * width + 1
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def present_shot(port, work, name):
    """Asks the game for a present shot and polls present_shot_seq until it is
    taken; the file's path when "wrote" is 1, else None."""
    reply = request(port, '{"cmd":"present_shot","id":3,"path":"%s"}' % name)
    if '"ok":true' not in reply:
        print("intro_screenshot: present shot refused: " + reply)
        return None
    seq = int(reply.split('"seq":')[1].split("}")[0])
    for _ in range(100000):
        status = request(port, '{"cmd":"present_shot_seq","id":4}')
        if int(status.split('"seq":')[1].split(",")[0]) != seq:
            return os.path.join(work, name) if '"wrote":1' in status else None
    return None


def main():
    args = sys.argv[1:]
    renderer = golden = None
    if "--renderer" in args:
        k = args.index("--renderer")
        renderer = args[k + 1]
        del args[k:k + 2]
    if "--golden" in args:
        k = args.index("--golden")
        golden = args[k + 1]
        del args[k:k + 2]
    if len(args) < 1:
        print(__doc__)
        return 2
    game = os.path.abspath(args[0])
    out = args[1] if len(args) > 1 else "sample_intro.png"
    if not shutil.which("Xvfb") or not shutil.which("xwd"):
        print("intro_screenshot: Xvfb or xwd is not installed; skipped")
        return SKIP
    xvfb, display = start_xvfb()
    if not xvfb:
        print("intro_screenshot: Xvfb did not start; skipped")
        return SKIP
    work = tempfile.mkdtemp(prefix="qv_intro_")
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
    game_proc = None
    try:
        # The server's LISTENING line, then pings until frame 60: each ping
        # is answered inside a host frame, so the loop waits on the guest.
        extra = ["--renderer", renderer] if renderer else []
        game_proc, port, log = launch_listening(
            lambda p: [game, "--debug-port", str(p), "--memcard-dir", work] + extra, cwd=work, env=env)
        if not game_proc:
            print("intro_screenshot: the debug server never listened\n" + "".join(log))
            return 1
        frame = -1
        for _ in range(100000):
            reply = request(port, "ping")  # a bare line: answered on the emulation thread
            frame = int(reply.split('"frame":')[1].split(",")[0])
            if frame >= 60:
                break
        if frame < 60:
            print("intro_screenshot: never reached frame 60")
            return 1
        shot = os.path.join(work, "screen.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-display", display, "-out", shot], check=True)
        with open(shot, "rb") as f:
            rows = read_xwd(f.read())
        write_png(out, rows)
        found = {
            "background": count(rows, (16, 32, 99)),
            "yellow": count(rows, (255, 206, 0)),
            "red": count(rows, (231, 33, 0)),
            "white": count(rows, (255, 255, 255), tol=8),
        }
        least = {"background": 20000, "yellow": 1000, "red": 1000, "white": 300}
        print("intro_screenshot: %s (screenshot %s)" % (found, out))
        bad = [k for k in least if found[k] < least[k]]
        if bad:
            print("intro_screenshot: too few pixels of " + ", ".join(bad))
            return 1
        # The window as the presenter shows it: a PNG that inflates whole
        # (zlib, CRCs checked) and holds the intro's colours.
        shot = present_shot(port, work, "intro_present.png")
        if not shot:
            print("intro_screenshot: the present shot was not written")
            return 1
        shutil.copy(shot, out + ".present.png")
        width, height, lines = read_png_rgb(shot)
        pixels = [[tuple(line[x:x + 3]) for x in range(0, len(line), 3)] for line in lines]
        if width < 320 or height < 240 or count(pixels, (255, 206, 0)) < 1000 or count(pixels, (16, 32, 99)) < 20000:
            print("intro_screenshot: the present shot %dx%d does not show the intro" % (width, height))
            return 1
        if golden:
            if os.environ.get("QV_UPDATE_GOLDENS") == "1":
                shutil.copy(shot, golden)
            got, want = read_png_rgb(shot), read_png_rgb(golden)
            if got != want:
                print("intro_screenshot: the present shot %s differs from %s" % (out + ".present.png", golden))
                return 1
            print("intro_screenshot: the present shot equals " + golden)
            # The renderer's diagnostics: the shot's VRAM present is in its ring.
            pres = request(port, '{"cmd":"gl_pres","id":5,"count":4}')
            diag = request(port, '{"cmd":"gl_diag","id":6}')
            ring = request(port, '{"cmd":"gl_present_ring","id":7,"n":4}')
            if '"ok":true' not in pres or '"kind":0' not in pres or '"ok":true' not in diag or ',"vram",' not in ring:
                print("intro_screenshot: gl_pres, gl_diag or gl_present_ring failed: %s %s %s" % (pres, diag, ring))
                return 1
            # The GPU timers: one record per present from the fifth on, every
            # figure a time or a count, the frame intervals paced.
            perf = json.loads(request(port, '{"cmd":"frame_perf","id":8}'))
            every = perf.get("all", {})
            figures = [v for group in ("all", "a4_3", "wide_16_9") for v in perf.get(group, {}).values()]
            if (not perf.get("ok") or perf.get("samples", 0) < 1 or perf["samples"] != perf.get("frames_4_3")
                    or min(figures, default=-1) < 0 or every.get("total_ms_avg", 0) <= 0
                    or every.get("scene_gpu_ms_max", 0) <= 0):
                print("intro_screenshot: frame_perf has no plausible GPU timer samples: %s" % perf)
                return 1
            print("intro_screenshot: frame_perf: %d samples, scene GPU %.3f ms at most" %
                  (perf["samples"], every["scene_gpu_ms_max"]))
        request(port, '{"cmd":"quit","id":2}')
        game_proc.wait(timeout=30)
        return 0
    finally:
        if game_proc and game_proc.poll() is None:
            game_proc.kill()
            game_proc.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
