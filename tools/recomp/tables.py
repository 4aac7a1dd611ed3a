"""The dispatch tables and records a generated code set provides next to its
functions: for a BIOS ROM the dispatch table (sorted by lookup key), the
kernel-body table, the image descriptor with the ROM's digests and the backend
record with the registry; for a game executable the function table with its
resume points, the code ranges and the text range, and the (empty) static
overlay tables."""
import hashlib
import struct
import zlib

from program import phys, in_rom, TranslateError

# Where the runtime expects the BIOS to keep its RAM code.
KERNEL_LO, KERNEL_HI, KERNEL_ROM_OFFSET = 0x500, 0x4BA0, 0x1E4D4
SHELL_LO, SHELL_HI, SHELL_ROM_OFFSET = 0x30000, 0x43D44, 0xA500
ROM_BASE = 0x1FC00000


def bios_key(address):
    """The BIOS table key of a guest address (as the central dispatcher computes it)."""
    if address & 0x1F800000 == 0:
        k = address & 0x1FFFFF
        return k + ROM_BASE + SHELL_ROM_OFFSET - SHELL_LO if SHELL_LO <= k < SHELL_HI else k
    e = phys(address)
    source = ROM_BASE + KERNEL_ROM_OFFSET
    if source <= e < source + KERNEL_HI - KERNEL_LO:
        return e - source + KERNEL_LO
    return e


def check_rom_layout(program, rom):
    """ROM code must run from the ROM; code copied to RAM must sit where the runtime keys it."""
    for s in program.elf.code:
        if in_rom(s.vma):
            if s.vma != s.lma:
                raise TranslateError(f"section {s.name} runs from the ROM but is stored elsewhere")
            if bios_key(s.vma) != phys(s.vma) or bios_key(s.end - 4) != phys(s.end - 4):
                raise TranslateError(f"section {s.name} lies in the ROM source of the kernel body")
        else:
            if s.vma & 0x1F800000:
                raise TranslateError(f"section {s.name} runs neither from the ROM nor from RAM")
            v = s.vma & 0x1FFFFF
            if KERNEL_LO <= v and v + len(s.data) <= KERNEL_HI:
                want = KERNEL_ROM_OFFSET + v - KERNEL_LO
            elif SHELL_LO <= v and v + len(s.data) <= SHELL_HI:
                want = SHELL_ROM_OFFSET + v - SHELL_LO
            else:
                raise TranslateError(f"section {s.name} runs from RAM outside the kernel and shell windows")
            if not in_rom(s.lma) or phys(s.lma) - ROM_BASE != want:
                raise TranslateError(f"section {s.name} must be stored at ROM offset 0x{want:X}")
        off = phys(s.lma) - ROM_BASE
        if rom[off:off + len(s.data)] != s.data:
            raise TranslateError(f"section {s.name} differs from the ROM image at offset 0x{off:X}")


def bios_stubs(program):
    """(C name, address) of the ROM targets that no code was compiled for."""
    keys = {bios_key(t): t for t in program.uncovered
            if in_rom(t) and not KERNEL_LO <= bios_key(t) < KERNEL_HI}
    return [(f"OpenBIOS_func_{k:08X}", keys[k]) for k in sorted(keys)]


def game_stubs(program):
    """(C name, address) of the game-text targets that no code was compiled for."""
    lo, hi = text_range(program)
    found = {phys(t): t for t in program.uncovered if lo <= phys(t) < hi}
    return [(f"func_{p | 0x80000000:08X}", found[p]) for p in sorted(found)]


def text_range(program):
    return min(phys(s.vma) for s in program.elf.code), max(phys(s.end) for s in program.elf.code)


def bios_names(program):
    """C names of the BIOS functions and of their continuation points, with their keys
    (stubs last in the name table, as rows without a function)."""
    names = {}
    rows = [(bios_key(t), name, None, None) for name, t in bios_stubs(program)]
    for f in program.functions:
        base = f"OpenBIOS_func_{bios_key(f.start):08X}"
        names[f.start] = base
        for a in sorted(f.leaders):
            if a == f.start:
                rows.append((bios_key(a), base, None, f))
            else:
                source = f.section.lma + (a - f.section.vma)
                rows.append((bios_key(a), f"{base}_cont_{0xA0000000 | phys(source):08X}", a, f))
    rows.sort(key=lambda r: r[0])
    for x, y in zip(rows, rows[1:]):
        if x[0] == y[0]:
            raise TranslateError(f"two BIOS entries share the key 0x{x[0]:08X}")
    return names, rows


def bios_tables(program, rom, rows, names):
    lines = ['/* Generated: the BIOS dispatch table, kernel bodies, image and backend. */',
             '#include "runtime/bios_backend.h"', '#include "runtime/dispatch.h"', '']
    for f in program.functions:
        lines.append(f"void {names[f.start]}(CPUState* cpu);")
    for name, _ in bios_stubs(program):
        lines.append(f"void {name}(CPUState* cpu);")
    lines.append("")
    for key, name, resume, f in rows:
        if resume is not None:
            lines.append(f"static void {name}(CPUState* cpu)")
            lines.append(f"{{ cpu->pc = 0x{resume:08X}u; {names[f.start]}(cpu); }}")
    lines.append("")
    lines.append("static const PsxBiosDispatchRow OpenBIOS_dispatch_table[] = {")
    for key, name, _, _ in rows:
        lines.append(f"    {{0x{key:08X}u, {name}}},")
    lines.append("    {0, 0},")
    lines.append("};")
    bodies = [(key, bios_key(f.start), bios_key(f.start) + (f.end - f.start))
              for key, _, _, f in rows if f and KERNEL_LO <= key < KERNEL_HI]
    lines.append("")
    lines.append("static const PsxBiosKernelBody OpenBIOS_psx_bios_kernel_bodies[] = {")
    for entry, lo, hi in bodies or [(0, 0, 0)]:
        lines.append(f"    {{0x{entry:08X}u, 0x{lo:08X}u, 0x{hi:08X}u}},")
    lines.append("};")
    words = struct.unpack_from(f"<{len(rom) // 4}I", rom)
    lines += [
        "",
        "const PsxBiosImage OpenBIOS_psx_bios_image = {",
        f"    0x{KERNEL_LO:X}u, 0x{KERNEL_HI:X}u, 0x{KERNEL_ROM_OFFSET:X}u, 0x{SHELL_LO:X}u, 0u,",
        f"    {len(rom)}u, 0x{zlib.crc32(rom) & 0xFFFFFFFF:08X}u, 0x{sum(words) & 0xFFFFFFFF:08X}u,",
        f'    "{hashlib.sha256(rom).hexdigest()}",',
        '    "OPENBIOS", 1u,',
        "};",
        "",
        "static void OpenBIOS_psx_dispatch(CPUState* cpu, u32 target) { psx_dispatch_impl(cpu, target, 0); }",
        "",
        "static void OpenBIOS_psx_dispatch_call(CPUState* cpu, u32 target, u32 expected_return)",
        "{",
        "    psx_dispatch_impl(cpu, target, expected_return);",
        "}",
        "",
        "const PsxBiosBackend OpenBIOS_psx_bios_backend = {",
        "    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,",
        f"    OpenBIOS_psx_bios_kernel_bodies, {len(bodies)}u, OpenBIOS_dispatch_table, {len(rows)}u,",
        "};",
        "",
        "const PsxBiosBackend* const psx_bios_registry[] = {&OpenBIOS_psx_bios_backend};",
        "const u32 psx_bios_registry_count = 1;",
        "",
        "/* The linked code keeps the continuation protocol. */",
        "__attribute__((constructor)) static void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }",
        "",
    ]
    return "\n".join(lines)


def no_bios_tables():
    return "\n".join([
        "/* Generated: this code set has no BIOS. */",
        '#include "runtime/bios_backend.h"', "",
        "const PsxBiosBackend* const psx_bios_registry[] = {0};",
        "const u32 psx_bios_registry_count = 0;", ""])


def game_tables(program, names):
    """One code range per function and per stub (a stub covers its one word)."""
    stubs = game_stubs(program)
    ranges = [(f.start, f.end - f.start, names[f.start]) for f in program.functions]
    ranges += [(t, 4, name) for name, t in stubs]
    rows = []
    for index, f in enumerate(program.functions):
        for a in sorted(f.leaders):
            rows.append((phys(a) | 0x80000000, 0 if a == f.start else a, index, names[f.start]))
    for index, (name, t) in enumerate(stubs, len(program.functions)):
        rows.append((phys(t) | 0x80000000, 0, index, name))
    rows.sort(key=lambda r: phys(r[0]))
    lines = ['/* Generated: the game function table, code ranges, text range and overlay tables. */',
             '#include "runtime/game_tables.h"', '']
    for _, _, name in ranges:
        lines.append(f"void {name}(CPUState* cpu);")
    lines += ["", "const PsxCodeRange k_psx_game_code_ranges[] = {"]
    for start, length, _ in ranges:
        lines.append(f"    {{0x{start:08X}u, {length}u}},")
    lines += ["};", "", "const PsxGameDispatchEntry k_psx_game_dispatch[] = {"]
    for address, resume, index, name in rows:
        lines.append(f"    {{0x{address:08X}u, 0x{resume:08X}u, {index}u, 1u, {name}}},")
    lo, hi = text_range(program)
    lines += ["};", f"const u32 k_psx_game_dispatch_count = {len(rows)};",
              f"const u32 k_psx_game_text_lo = 0x{lo:X}u;", f"const u32 k_psx_game_text_end = 0x{hi:X}u;", ""]
    lines += overlay_tables()
    lines += ["", "/* The linked code keeps the continuation protocol. */",
              "__attribute__((constructor)) static void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }", ""]
    return "\n".join(lines)


def overlay_tables():
    """No static overlays: empty hash and one placeholder row each (C has no empty arrays)."""
    return ["const u32 psx_ov_hash_addr[PSX_OV_HASH_SLOTS] = {0};",
            "const u32 psx_ov_hash_idx[PSX_OV_HASH_SLOTS] = {0};",
            "const PsxOvEntry psx_ov_entries[1] = {{0, 0, 0}};",
            "const u32 psx_ov_entry_count = 0;",
            "const PsxOvVariant psx_ov_variants[1] = {{0, 0, 0, 0}};",
            "u16 psx_ov_last_hit[1];"]


def no_game_tables():
    lines = ["/* Generated: this code set has no game. */", '#include "runtime/game_tables.h"', "",
             "const PsxCodeRange k_psx_game_code_ranges[1] = {{0, 0}};",
             "const PsxGameDispatchEntry k_psx_game_dispatch[1] = {{0, 0, 0, 0, 0}};",
             "const u32 k_psx_game_dispatch_count = 0;",
             "const u32 k_psx_game_text_lo = 0;", "const u32 k_psx_game_text_end = 0;", ""]
    return "\n".join(lines + overlay_tables() + [""])
