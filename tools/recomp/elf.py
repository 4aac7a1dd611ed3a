"""Reading the 32-bit little-endian MIPS ELF files our guest builds produce:
the code sections with the address they run from (VMA) and the address their
bytes are stored at (LMA, from the program headers), and the symbols that
mark function starts."""
import struct

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
PT_LOAD = 1
STT_NOTYPE, STT_OBJECT, STT_FUNC = 0, 1, 2


class ElfError(Exception):
    pass


class Section:
    def __init__(self, index, name, vma, lma, data):
        self.index = index
        self.name = name
        self.vma = vma
        self.lma = lma
        self.data = data

    @property
    def end(self):
        return self.vma + len(self.data)

    def word(self, address):
        off = address - self.vma
        return struct.unpack_from("<I", self.data, off)[0]


class Symbol:
    def __init__(self, name, value, kind, is_global, shndx):
        self.name = name
        self.value = value
        self.kind = kind
        self.is_global = is_global
        self.shndx = shndx


class Elf:
    """Code sections and symbols of one ELF file."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        raw = self.raw
        if raw[:4] != b"\x7fELF":
            raise ElfError(f"{path}: not a 32-bit little-endian ELF file")
        if len(raw) < 0x34:
            raise ElfError(f"{path}: shorter than an ELF header")
        if raw[4] != 1 or raw[5] != 1:
            raise ElfError(f"{path}: not a 32-bit little-endian ELF file")
        if struct.unpack_from("<H", raw, 0x12)[0] != 8:
            raise ElfError(f"{path}: not a MIPS ELF file")
        self.entry, phoff, shoff = struct.unpack_from("<III", raw, 0x18)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", raw, 0x2A)
        self.segments = []
        for at in self._table(phoff, phnum, phentsize, 32, "program headers"):
            p = struct.unpack_from("<8I", raw, at)
            if p[0] == PT_LOAD:
                self.segments.append(p)  # type, offset, vaddr, paddr, filesz, memsz, flags, align
        entries = self._table(shoff, shnum, shentsize, 40, "section headers")
        headers = [struct.unpack_from("<10I", raw, at) for at in entries]
        # Index 0 (SHN_UNDEF): the file has no section name table.
        names = self._bytes(headers[shstrndx], "the section name table") if 0 < shstrndx < shnum else None

        def section_name(h):
            if names is None:
                return ""
            return self._cstr(names, h[0], "the section name table")

        self.code = []
        self.symbols = []
        for index, h in enumerate(headers):
            name_off, sh_type, flags, addr, offset, size, link = h[:7]
            if sh_type == SHT_PROGBITS and flags & SHF_ALLOC and flags & SHF_EXECINSTR and size:
                lma = self._lma(offset, addr)
                name = section_name(h)
                self.code.append(Section(index, name, addr, lma, self._bytes(h, f"section {name}")))
            elif sh_type == SHT_SYMTAB:
                what = f"section {section_name(h)}"
                table = self._bytes(h, what)
                if link >= len(headers):
                    raise ElfError(f"{path}: {what} links to section {link}, which the file does not have")
                strtab_name = f"section {section_name(headers[link])}"
                strtab = self._bytes(headers[link], strtab_name)
                for k in range(size // 16):
                    st_name, value, _, info, _, shndx = struct.unpack_from("<IIIBBH", table, 16 * k)
                    kind = info & 0xF
                    if kind in (STT_NOTYPE, STT_FUNC) and st_name:
                        name = self._cstr(strtab, st_name, strtab_name)
                        self.symbols.append(Symbol(name, value, kind, (info >> 4) != 0, shndx))
        if not self.code:
            raise ElfError(f"{path}: no code sections")

    def _table(self, offset, count, entry_size, needed, what):
        """The file offsets of a header table's entries, each needed bytes or more."""
        if count and entry_size < needed:
            raise ElfError(f"{self.path}: {what} of {entry_size} bytes are too short")
        if offset + count * entry_size > len(self.raw):
            raise ElfError(f"{self.path}: {what} lie outside the file")
        return [offset + i * entry_size for i in range(count)]

    def _bytes(self, h, what):
        """The bytes of the section with header h: a section cut short by the end of the file
        would be read as a shorter one."""
        offset, size = h[4], h[5]
        if offset + size > len(self.raw):
            raise ElfError(f"{self.path}: {what} lies outside the file")
        return self.raw[offset:offset + size]

    def _cstr(self, table, off, table_name):
        end = table.find(b"\0", off)
        if end < 0:
            raise ElfError(f"{self.path}: a name at offset {off} runs past the end of {table_name}")
        return table[off:end].decode("ascii", "replace")

    def _lma(self, offset, vma):
        """Load address of section bytes at a file offset (its VMA when no segment holds it)."""
        for _, p_offset, p_vaddr, p_paddr, p_filesz, _, _, _ in self.segments:
            if p_offset <= offset < p_offset + p_filesz:
                return p_paddr + (offset - p_offset)
        return vma
