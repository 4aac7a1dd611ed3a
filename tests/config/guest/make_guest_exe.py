#!/usr/bin/env python3
"""Builds a PS-X EXE from a C file with the mipsel cross compiler.

usage: make_guest_exe.py CC OBJCOPY SOURCE OUT.exe

Also writes OUT.exe.txt holding "load_address entry_pc text_size" in hex, taken
from the ELF file, so that a test can compare the header parser with them.
"""
import os
import struct
import subprocess
import sys
import tempfile

CFLAGS = ["-march=r3000", "-mabi=32", "-EL", "-mno-abicalls", "-fno-pic", "-fno-pie", "-mno-shared",
          "-msoft-float", "-mno-llsc", "-G0", "-ffreestanding", "-fno-builtin", "-fno-stack-protector",
          "-fno-asynchronous-unwind-tables", "-fno-unwind-tables", "-O2"]
LDFLAGS = ["-nostdlib", "-no-pie", "-static", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments"]
LOAD_ADDRESS = 0x80010000
STACK = 0x801FFFF0

LINKER_SCRIPT = """ENTRY(_start)
SECTIONS {
  . = 0x%08X;
  .text : { *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) }
  .bss : { *(.sbss*) *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug*) }
}
""" % LOAD_ADDRESS


def elf_entry_and_load(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 1 and data[5] == 1, "expected a 32-bit little-endian ELF"
    entry, phoff = struct.unpack_from("<II", data, 24)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    loads = []
    for i in range(phnum):
        p_type, _off, vaddr, _paddr, filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if p_type == 1 and filesz > 0:
            loads.append(vaddr)
    return entry, min(loads)


def main():
    cc, objcopy, source, out = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "link.ld")
        with open(script, "w") as f:
            f.write(LINKER_SCRIPT)
        elf = os.path.join(tmp, "prog.elf")
        raw = os.path.join(tmp, "prog.bin")
        subprocess.run([cc, *CFLAGS, *LDFLAGS, "-T", script, "-o", elf, source], check=True)
        subprocess.run([objcopy, "-O", "binary", "-R", ".reginfo", "-R", ".bss", elf, raw], check=True)
        entry, load = elf_entry_and_load(elf)
        with open(raw, "rb") as f:
            text = f.read()
    assert load == LOAD_ADDRESS, "unexpected load address 0x%08X" % load
    text += b"\0" * (-len(text) % 2048)
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, 0, load, len(text))
    struct.pack_into("<II", header, 0x30, STACK, 0)
    marker = b"Quorvalin test executable"
    header[0x4C:0x4C + len(marker)] = marker
    with open(out, "wb") as f:
        f.write(bytes(header) + text)
    with open(out + ".txt", "w") as f:
        f.write("%08X %08X %08X\n" % (load, entry, len(text)))


if __name__ == "__main__":
    main()
