// A bounded reader of an ELF64 file's dynamic symbols. Module files come from
// the overlay cache, which another program writes: every count, size and
// offset is checked against the file and a fixed limit before anything is
// allocated or read.

#include "overlay/overlay_elf.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Caps applied to sizes the file claims. A full symbol table is 2^20 entries of 24 bytes, so at
// most 24 MiB is allocated for it, plus 64 MiB for strings.
constexpr u64 kMaxSections = 4096;
constexpr u64 kMaxSymbols = 1u << 20;
constexpr u64 kMaxStrtab = 64u << 20;
constexpr std::size_t kMaxName = 255;

// Reads from memory when bytes is set, otherwise through fd, which it neither owns nor closes.
// Both paths are bounded by size.
struct Source {
    const u8* bytes = nullptr;
    int fd = -1;
    u64 size = 0;

    // The len bytes at off, all inside the file.
    bool read(u64 off, void* dst, u64 len) const
    {
        // Subtracting after the first test avoids the wrap that off + len could have. With size
        // 100, off 90 and len 20, 20 > 10 is refused.
        if (off > size || len > size - off)
            return false;
        if (len == 0)
            return true; // an empty table's buffer may be null
        if (bytes) {
            std::memcpy(dst, bytes + off, len);
            return true;
        }
        u8* p = static_cast<u8*>(dst);
        while (len > 0) {
            const ssize_t n = pread(fd, p, len, (off_t)off);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended early, for example because it shrank after its size was
            // taken, so the read fails instead of looping.
            if (n <= 0)
                return false;
            p += n;
            off += (u64)n;
            len -= (u64)n;
        }
        return true;
    }
};

bool section(const Source& src, const Elf64_Ehdr& eh, u64 index, Elf64_Shdr* out)
{
    return index < eh.e_shnum && src.read(eh.e_shoff + index * sizeof(Elf64_Shdr), out, sizeof *out);
}

// Returns 1 on success, even with no names found, and 0 on a rejected file. Names are cleared
// first and filled only after the last check, so a rejection leaves them empty.
int read_exports(const Source& src, OverlayExports* out)
{
    out->names.clear();
    Elf64_Ehdr eh;
    if (!src.read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > kMaxSections)
        return 0;
    Elf64_Shdr dynsym{}, strtab{};
    bool found = false;
    // Stops at the first dynamic symbol table, leaving its header in dynsym for the checks below.
    for (u64 i = 0; i < eh.e_shnum && !found; i++) {
        if (!section(src, eh, i, &dynsym))
            return 0;
        found = dynsym.sh_type == SHT_DYNSYM;
    }
    // sh_link of the symbol table is the section index of its string table; section() refuses an
    // index out of range.
    if (!found || dynsym.sh_entsize != sizeof(Elf64_Sym) || dynsym.sh_size % sizeof(Elf64_Sym) != 0 ||
        dynsym.sh_size / sizeof(Elf64_Sym) > kMaxSymbols || !section(src, eh, dynsym.sh_link, &strtab) ||
        strtab.sh_type != SHT_STRTAB || strtab.sh_size == 0 || strtab.sh_size > kMaxStrtab)
        return 0;
    // The tables must lie inside the file before they are allocated.
    if (dynsym.sh_offset > src.size || dynsym.sh_size > src.size - dynsym.sh_offset ||
        strtab.sh_offset > src.size || strtab.sh_size > src.size - strtab.sh_offset)
        return 0;
    std::vector<Elf64_Sym> syms(dynsym.sh_size / sizeof(Elf64_Sym));
    std::vector<char> strings(strtab.sh_size);
    if (!src.read(dynsym.sh_offset, syms.data(), dynsym.sh_size) ||
        !src.read(strtab.sh_offset, strings.data(), strtab.sh_size))
        return 0;
    for (const Elf64_Sym& s : syms) {
        const unsigned bind = ELF64_ST_BIND(s.st_info), type = ELF64_ST_TYPE(s.st_info);
        const unsigned vis = ELF64_ST_VISIBILITY(s.st_other);
        // Keeps only defined global or weak symbols visible outside the module. The s_name bound
        // must hold before the pointer below is formed.
        if ((bind != STB_GLOBAL && bind != STB_WEAK) || s.st_shndx == SHN_UNDEF || type == STT_SECTION ||
            type == STT_FILE || (vis != STV_DEFAULT && vis != STV_PROTECTED) || s.st_name >= strings.size())
            continue;
        const char* name = strings.data() + s.st_name;
        const std::size_t room = strings.size() - s.st_name;
        // Scans at most 256 bytes, so a 300-byte name yields 256 and is dropped. If 10 bytes
        // remain with no terminator, len equals room.
        const std::size_t len = strnlen(name, std::min(room, kMaxName + 1));
        if (len == 0 || len > kMaxName || len == room)
            continue; // empty, too long, or not terminated inside the table
        out->names.emplace_back(name, len);
    }
    // unique() drops only adjacent duplicates, and has() does a binary search, so both depend on
    // this sort.
    std::sort(out->names.begin(), out->names.end());
    out->names.erase(std::unique(out->names.begin(), out->names.end()), out->names.end());
    return 1;
}

} // namespace

bool OverlayExports::has(const char* name) const { return std::binary_search(names.begin(), names.end(), name); }

// Only regular files are accepted, since st_size serves as the read bound. pread leaves the
// descriptor's file position unchanged.
int overlay_elf_exports_fd(int fd, OverlayExports* out)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    Source src;
    src.fd = fd;
    src.size = (u64)st.st_size;
    return read_exports(src, out);
}

int overlay_elf_exports_bytes(const u8* data, std::size_t size, OverlayExports* out)
{
    Source src;
    src.bytes = data;
    // Null data gets size 0, so the header read fails and the result is 0.
    src.size = data ? size : 0;
    return read_exports(src, out);
}
