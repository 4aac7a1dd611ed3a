#!/usr/bin/env python3
"""Writes the GPU command fixtures that the OpenGL renderer is held to against
the software renderer (gl_tests replays them through both):

  gl_exact.gp0      what both must draw identically: rectangles and sprites
  gl_tolerance.gp0  what may differ at coverage edges and by one 5-bit step:
                    triangles, lines, shading, modulation, semi modes 0 and 3

Every primitive sits in its own cell on a plain background, so the edge of
its coverage is the edge of what it changed.

  make_gl_fixtures.py OUTPUT_DIR
"""
import os
import sys

BACKGROUND = 0x0C6318  # the fill colour of both fixtures, drawn by no primitive


class Fixture:
    def __init__(self, title):
        self.lines = ["# " + t for t in title.strip().split("\n")]

    def note(self, text):
        self.lines.append("# " + text)

    def gp0(self, *words):
        self.lines.extend("gp0 0x%08X" % (w & 0xFFFFFFFF) for w in words)

    def text(self):
        return "\n".join(self.lines) + "\n"

    # ---- state ----
    def area(self, x0, y0, x1, y1):
        self.gp0(0xE3000000 | y0 << 10 | x0, 0xE4000000 | y1 << 10 | x1)

    def offset(self, x, y):
        self.gp0(0xE5000000 | (y & 0x7FF) << 11 | (x & 0x7FF))

    def mask(self, set_bit, check):
        self.gp0(0xE6000000 | check << 1 | set_bit)

    def window(self, mx, my, ox, oy):
        self.gp0(0xE2000000 | oy << 15 | ox << 10 | my << 5 | mx)

    def draw_mode(self, page_x=0, page_y=0, semi=0, depth=0):
        self.gp0(0xE1000000 | depth << 7 | semi << 5 | page_y << 4 | page_x)

    # ---- VRAM ----
    def fill(self, x, y, w, h, rgb):
        self.gp0(0x02000000 | rgb, y << 16 | x, h << 16 | w)

    def upload(self, x, y, w, h, pixels):
        assert len(pixels) == w * h
        if len(pixels) % 2:
            pixels = pixels + [0]
        self.gp0(0xA0000000, y << 16 | x, h << 16 | w)
        self.gp0(*[pixels[i] | pixels[i + 1] << 16 for i in range(0, len(pixels), 2)])


def xy(x, y):
    return (y & 0xFFFF) << 16 | (x & 0xFFFF)


def uv(u, v, high=0):
    return high << 16 | v << 8 | u


def clut(x, y):
    return (y << 6 | x // 16)


def page(px, py=0, semi=0, depth=0):
    return depth << 7 | semi << 5 | py << 4 | px


def bgr(r, g, b):
    return b << 10 | g << 5 | r


# 15-bit texels: a colour per texel, bit 15 on one texel in seven, a
# transparent texel (0) on one in thirteen.
def direct_texture(w, h):
    out = []
    for v in range(h):
        for u in range(w):
            i = v * w + u
            t = bgr((u * 3 + 1) & 31, (v * 5 + 2) & 31, (u + v) & 31)
            if i % 13 == 12:
                t = 0
            elif i % 7 == 3:
                t |= 0x8000
            out.append(t)
    return out


# A texel per (u, v) that names it: red u, green v (both mod 32), blue 16.
def coordinate_texture(w, h):
    return [bgr(u & 31, v & 31, 16) for v in range(h) for u in range(w)]


# Packed indices: 4 per halfword (4-bit) or 2 (8-bit), index = f(u, v).
def indexed_texture(w_texels, h, bits, f):
    per = 16 // bits
    out = []
    for v in range(h):
        for x in range(w_texels // per):
            word = 0
            for k in range(per):
                word |= (f(x * per + k, v) & ((1 << bits) - 1)) << (k * bits)
            out.append(word)
    return out


def exact():
    f = Fixture("""Rectangles and sprites that the OpenGL renderer must draw exactly as the
software renderer: flat rectangles (opaque, semi modes 1 and 2), raw and
neutral-modulated sprites from 4, 8 and 15-bit pages, an 8-bit CLUT
wrapping at the VRAM edge, a texture window, texels with bit 15, textured
semi modes 1 and 2, the mask bit set and tested, a mirrored sprite, and a
sprite sampling a page drawn just before it.""")
    f.area(0, 0, 1023, 511)
    f.offset(0, 0)
    f.mask(0, 0)
    f.window(0, 0, 0, 0)
    f.note("background")
    f.fill(0, 0, 1024, 256, BACKGROUND)
    f.fill(0, 256, 1024, 256, BACKGROUND)
    f.note("15-bit texture 32 x 32 at page 8 (512, 0)")
    f.upload(512, 0, 32, 32, direct_texture(32, 32))
    f.note("4-bit texture 32 x 32 (8 halfwords a row) at page 10 (640, 0), CLUT of 16 at (1008, 300)")
    f.upload(640, 0, 8, 32, indexed_texture(32, 32, 4, lambda u, v: (u + 3 * v) % 16))
    f.upload(1008, 300, 16, 1, [0 if i == 5 else bgr(i * 2, 31 - i, i) | (0x8000 if i % 4 == 1 else 0)
                                for i in range(16)])
    f.note("8-bit texture 32 x 32 (16 halfwords a row) at page 11 (704, 0), indices 0..63;")
    f.note("its CLUT at (1008, 301) runs past column 1023 and wraps to column 0")
    f.upload(704, 0, 16, 32, indexed_texture(32, 32, 8, lambda u, v: (u * 7 + v) % 64))
    f.upload(1008, 301, 16, 1, [bgr(31, i, 0) for i in range(16)])
    f.upload(0, 301, 48, 1, [bgr(i % 32, 31, i // 2) | (0x8000 if i % 5 == 0 else 0) for i in range(48)])

    f.note("flat rectangles: opaque, then semi mode 1 and 2 over it")
    f.gp0(0x60000000 | 0x2060A0, xy(16, 16), xy(40, 24))
    f.draw_mode(semi=1)
    f.gp0(0x62000000 | 0x406080, xy(24, 20), xy(40, 8))
    f.draw_mode(semi=2)
    f.gp0(0x62000000 | 0x304050, xy(24, 32), xy(40, 6))
    f.draw_mode()
    f.note("fixed-size tiles")
    f.gp0(0x68000000 | 0xF8F8F8, xy(70, 16))
    f.gp0(0x70000000 | 0x08F808, xy(74, 16))
    f.gp0(0x78000000 | 0xF80808, xy(84, 16))

    f.note("15-bit sprites: raw 32 x 32, neutral-modulated 32 x 32 from (4, 2), 16 x 16 at u 16")
    f.draw_mode(page_x=8, depth=2)
    f.gp0(0x65000000, xy(16, 64), uv(0, 0), xy(32, 32))
    f.gp0(0x64808080, xy(56, 64), uv(4, 2), xy(28, 30))
    f.gp0(0x7C808080, xy(96, 64), uv(16, 0))
    f.note("4-bit sprite, neutral, and 8-bit sprite, raw, through the wrapping CLUT")
    f.draw_mode(page_x=10, depth=0)
    f.gp0(0x64808080, xy(136, 64), uv(0, 0, clut(1008, 300)), xy(32, 32))
    f.draw_mode(page_x=11, depth=1)
    f.gp0(0x65000000, xy(176, 64), uv(0, 0, clut(1008, 301)), xy(32, 32))
    f.note("texture window: mask 3 (24 texels), offset 1 on both axes")
    f.draw_mode(page_x=8, depth=2)
    f.window(3, 3, 1, 1)
    f.gp0(0x65000000, xy(216, 64), uv(0, 0), xy(32, 32))
    f.window(0, 0, 0, 0)

    f.note("textured semi modes 1 and 2: texels with bit 15 blend over a flat rectangle")
    f.gp0(0x60000000 | 0x705030, xy(16, 112), xy(80, 40))
    f.draw_mode(page_x=8, semi=1, depth=2)
    f.gp0(0x67000000, xy(20, 116), uv(0, 0), xy(32, 32))
    f.draw_mode(page_x=8, semi=2, depth=2)
    f.gp0(0x66808080, xy(60, 116), uv(0, 0), xy(32, 32))
    f.draw_mode(page_x=8, depth=2)

    f.note("mask bit: set on a flat rectangle and a sprite, then tested by both")
    f.mask(1, 0)
    f.gp0(0x60000000 | 0x8080F8, xy(120, 112), xy(16, 16))
    f.gp0(0x65000000, xy(120, 128), uv(0, 0), xy(16, 16))
    f.mask(0, 1)
    f.gp0(0x60000000 | 0xF88080, xy(112, 120), xy(32, 16))
    f.gp0(0x65000000, xy(128, 104), uv(8, 8), xy(16, 40))
    f.mask(0, 0)

    f.note("mirrored sprite: a quad whose u falls by one texel a pixel")
    f.gp0(0x2D000000, xy(160, 112), uv(15, 0, clut(0, 0)), xy(175, 112), uv(0, 0, page(8, depth=2)),
          xy(160, 128), uv(15, 16), xy(175, 128), uv(0, 16))

    f.note("a sprite sampling a page drawn just before: a flat rectangle into page 12")
    f.note("(768, 0) after a sprite drawn from it, then a sprite that must read it")
    f.draw_mode(page_x=12, depth=2)
    f.gp0(0x65000000, xy(200, 112), uv(0, 0), xy(16, 16))
    f.gp0(0x60000000 | 0xF8A040, xy(768, 0), xy(16, 16))
    f.gp0(0x65000000, xy(220, 112), uv(0, 0), xy(16, 16))
    f.draw_mode()
    return f


def tolerance():
    f = Fixture("""Triangles, lines, shading, modulation and semi modes 0 and 3, which the
OpenGL renderer may draw differently only next to the edge of what the
software renderer covers, by one 5-bit step, and (textured triangles) with
the neighbouring texel at a few pixels.""")
    f.area(0, 0, 1023, 511)
    f.offset(0, 0)
    f.mask(0, 0)
    f.window(0, 0, 0, 0)
    f.fill(0, 0, 1024, 256, BACKGROUND)
    f.fill(0, 256, 1024, 256, BACKGROUND)
    f.note("coordinate texture 64 x 64 at page 8 (512, 0); a blending copy (bit 15) at page 9 (576, 0)")
    tex = coordinate_texture(64, 64)
    f.upload(512, 0, 64, 64, tex)
    f.upload(576, 0, 64, 64, [t | 0x8000 for t in tex])
    f.note("4-bit and 8-bit coordinate-like textures at pages 10 and 11, CLUTs at (0, 300) and (0, 301)")
    f.upload(640, 0, 16, 64, indexed_texture(64, 64, 4, lambda u, v: (u // 4 + v // 4 * 4) % 16))
    f.upload(0, 300, 16, 1, [bgr(i * 2 + 1, 31 - i, 8) for i in range(16)])
    f.upload(704, 0, 32, 64, indexed_texture(64, 64, 8, lambda u, v: (u // 2 + (v // 2) * 8) % 256))
    f.upload(0, 301, 256, 1, [bgr(i % 32, i // 8, 20) for i in range(256)])

    f.note("flat triangles of every orientation, a thin one and a steep one")
    f.gp0(0x20F8A020, xy(10, 10), xy(60, 14), xy(22, 50))
    f.gp0(0x2020A0F8, xy(110, 10), xy(70, 30), xy(100, 56))
    f.gp0(0x20A0F820, xy(120, 12), xy(170, 13), xy(121, 20))
    f.gp0(0x20F820F8, xy(180, 10), xy(185, 60), xy(190, 11))
    f.note("gouraud triangles and a gouraud quad")
    f.gp0(0x300000F8, xy(200, 10), 0x0000F800, xy(260, 20), 0x00F80000, xy(215, 58))
    f.gp0(0x30F8F8F8, xy(270, 58), 0x00000000, xy(300, 10), 0x00808080, xy(330, 50))
    f.gp0(0x38F80000, xy(340, 10), 0x0000F8F8, xy(400, 12), 0x00F800F8, xy(338, 58), 0x00101010, xy(398, 60))

    f.note("textured triangles: a rotated quad from the coordinate texture, raw and modulated")
    f.gp0(0x2D000000, xy(20, 90), uv(0, 0, clut(0, 0)), xy(70, 75), uv(63, 0, page(8, depth=2)), xy(35, 140),
          uv(0, 63), xy(85, 125), uv(63, 63))
    f.gp0(0x2CC06040, xy(100, 90), uv(0, 0, clut(0, 0)), xy(150, 75), uv(63, 0, page(8, depth=2)), xy(115, 140),
          uv(0, 63), xy(165, 125), uv(63, 63))
    f.note("an upright quad stretched two pixels a texel, and one shrunk")
    f.gp0(0x2D000000, xy(180, 80), uv(0, 0, clut(0, 0)), xy(244, 80), uv(32, 0, page(8, depth=2)), xy(181, 144),
          uv(0, 32), xy(245, 144), uv(32, 32))
    f.gp0(0x2D000000, xy(260, 80), uv(0, 0, clut(0, 0)), xy(292, 81), uv(63, 0, page(8, depth=2)), xy(260, 112),
          uv(0, 63), xy(292, 113), uv(63, 63))
    f.note("shaded textured triangles")
    f.gp0(0x34F8F8F8, xy(310, 80), uv(0, 0, clut(0, 0)), 0x00404040, xy(370, 84), uv(60, 4, page(8, depth=2)),
          0x00F80880, xy(320, 140), uv(8, 60))
    f.gp0(0x3C808080, xy(380, 80), uv(0, 0, clut(0, 0)), 0x00808080, xy(430, 80), uv(50, 0, page(8, depth=2)),
          0x00202020, xy(380, 130), uv(0, 50), 0x00F8F8F8, xy(430, 130), uv(50, 50))
    f.note("4-bit and 8-bit textured triangles")
    f.gp0(0x25000000, xy(20, 160), uv(0, 0, clut(0, 300)), xy(80, 170), uv(63, 0, page(10, depth=0)), xy(30, 220),
          uv(0, 63))
    f.gp0(0x24808080, xy(100, 160), uv(0, 0, clut(0, 301)), xy(160, 162), uv(63, 8, page(11, depth=1)),
          xy(110, 222), uv(4, 63))

    f.note("semi modes 0 and 3: flat and gouraud triangles and a flat rectangle over a gradient,")
    f.note("textured triangles whose texels blend")
    f.gp0(0x38F80000, xy(180, 160), 0x0000F800, xy(480, 160), 0x000000F8, xy(180, 240), 0x00F8F8F8, xy(480, 240))
    for i, mode in enumerate((0, 3)):
        x = 190 + 150 * i
        f.draw_mode(semi=mode)
        f.gp0(0x2280C0F8, xy(x, 165), xy(x + 40, 170), xy(x + 10, 200))
        f.gp0(0x3200F800, xy(x + 50, 165), 0x000000F8, xy(x + 90, 168), 0x00F8F8F8, xy(x + 60, 200))
        f.gp0(0x6240A0F8, xy(x + 100, 165), xy(30, 30))
        f.gp0(0x27000000, xy(x, 205), uv(0, 0, clut(0, 0)), xy(x + 60, 208), uv(60, 0, page(9, mode, 2)),
              xy(x + 5, 236), uv(0, 30))
        f.gp0(0x26C08040, xy(x + 70, 205), uv(0, 0, clut(0, 0)), xy(x + 130, 206), uv(60, 2, page(9, mode, 2)),
              xy(x + 72, 238), uv(2, 30))
    f.draw_mode()

    f.note("lines: horizontal, vertical, both diagonals, shallow, steep, reversed, one point")
    for (x0, y0, x1, y1) in ((20, 260, 120, 260), (20, 264, 20, 330), (30, 270, 90, 330), (100, 270, 40, 330),
                             (130, 262, 250, 290), (130, 300, 150, 380), (260, 330, 140, 300), (24, 340, 24, 340)):
        f.gp0(0x40F8C040, xy(x0, y0), xy(x1, y1))
    f.note("shaded lines, a semi-transparent one and a polyline")
    f.gp0(0x50F80000, xy(270, 260), 0x000000F8, xy(400, 300))
    f.gp0(0x5000F800, xy(270, 320), 0x00F800F8, xy(290, 400))
    f.draw_mode(semi=0)
    f.gp0(0x42F8F8F8, xy(300, 330), xy(420, 350))
    f.draw_mode()
    f.gp0(0x4808F8F8, xy(440, 260), xy(500, 280), xy(470, 330), xy(440, 260), 0x55555555)
    return f


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in (("gl_exact.gp0", exact), ("gl_tolerance.gp0", tolerance)):
        with open(os.path.join(out, name), "w") as fh:
            fh.write(make().text())


if __name__ == "__main__":
    main()
