// The host side of the last-run report (see the header). The module table
// is kept twice: a refresh fills the copy not in use, so a signal handler
// that interrupts one still reads a whole table.
//
// Memory that may not be mapped (stack slots) is read through the kernel
// (process_vm_readv, or a pipe where that is refused), which answers EFAULT
// instead of faulting, and which a sanitizer does not see as a stack read.

#include "debug/crash_native.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/stack.h"
#include "runtime/fibers.h"
#include "runtime/psx_runtime.h"

static int s_probe_pipe[2] = {-1, -1}; // used when process_vm_readv is refused
static int s_use_pipe;

int crash_native_read(void* dst, uintptr_t src, size_t n)
{
    if (!s_use_pipe) {
        iovec local = {dst, n}, remote = {(void*)src, n};
        return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)n;
    }
    if (s_probe_pipe[1] < 0 || write(s_probe_pipe[1], (const void*)src, n) != (ssize_t)n)
        return 0;
    return read(s_probe_pipe[0], dst, n) == (ssize_t)n;
}

enum { MAX_RANGES = 1024, MAX_MODULES = 256, PATH_MAX_KEPT = 519 };
struct MapRange {
    uintptr_t start, end;
    u16 module;
    u8 exec;
};
struct ModuleName {
    uintptr_t base; // the lowest address mapped from the file
    char path[PATH_MAX_KEPT + 1];
};
struct ModuleTable {
    int ranges, modules;
    MapRange range[MAX_RANGES];
    ModuleName module[MAX_MODULES];
};
static ModuleTable s_tables[2];
static std::atomic<int> s_table_active{0};

static uintptr_t s_image_base, s_text_lo, s_text_hi; // absolute; text 0 when no ".text" was found
static pid_t s_emu_tid;

static uintptr_t parse_hex(const char** at)
{
    uintptr_t v = 0;
    for (;; (*at)++) {
        const char c = **at;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return v;
        v = v << 4 | (uintptr_t)d;
    }
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
static void add_map_line(ModuleTable* table, const char* line)
{
    const char* at = line;
    const uintptr_t start = parse_hex(&at);
    if (*at++ != '-')
        return;
    const uintptr_t end = parse_hex(&at);
    if (*at++ != ' ' || std::strlen(at) < 4)
        return;
    const int exec = at[2] == 'x';
    for (int field = 0; field < 4 && *at; field++) { // perms, offset, dev, inode
        while (*at && *at != ' ')
            at++;
        while (*at == ' ')
            at++;
    }
    if (*at != '/' && std::strcmp(at, "[vdso]") != 0)
        return; // anonymous memory, heap and stacks are no module
    int m = table->modules - 1;
    while (m >= 0 && std::strncmp(table->module[m].path, at, PATH_MAX_KEPT) != 0)
        m--;
    if (m < 0) {
        if (table->modules == MAX_MODULES)
            return;
        m = table->modules++;
        table->module[m].base = start; // the table is in address order: the first range is the base
        std::strncpy(table->module[m].path, at, PATH_MAX_KEPT);
        table->module[m].path[PATH_MAX_KEPT] = '\0';
    }
    if (table->ranges < MAX_RANGES)
        table->range[table->ranges++] = MapRange{start, end, (u16)m, (u8)exec};
}

// Reads /proc/self/maps into the table not in use and makes it the current one.
void crash_native_refresh_modules(void)
{
    ModuleTable* table = &s_tables[1 - s_table_active.load()];
    table->ranges = table->modules = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char chunk[8192];
    static char line[1024];
    size_t line_len = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] != '\n') {
                if (line_len + 1 < sizeof line)
                    line[line_len++] = chunk[i];
                continue;
            }
            line[line_len] = '\0';
            add_map_line(table, line);
            line_len = 0;
        }
    }
    close(fd);
    s_table_active.store(table == &s_tables[0] ? 0 : 1);
}

static const MapRange* find_range(const ModuleTable* table, uintptr_t address)
{
    int lo = 0, hi = table->ranges;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (address < table->range[mid].start)
            hi = mid;
        else if (address >= table->range[mid].end)
            lo = mid + 1;
        else
            return &table->range[mid];
    }
    return nullptr;
}

static int first_load_segment(dl_phdr_info* info, size_t, void* out)
{
    uintptr_t lowest = ~(uintptr_t)0;
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    uintptr_t* bias_base = (uintptr_t*)out;
    bias_base[0] = info->dlpi_addr;
    bias_base[1] = info->dlpi_addr + (lowest == ~(uintptr_t)0 ? 0 : (lowest & ~(uintptr_t)0xFFF));
    return 1; // the first object is the program itself
}

// The program's image base and the absolute range of its ".text" section.
static void find_program_text(void)
{
    uintptr_t bias_base[2] = {0, 0};
    dl_iterate_phdr(first_load_segment, bias_base);
    s_image_base = bias_base[1];
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    Elf64_Ehdr eh;
    Elf64_Shdr names;
    if (pread(fd, &eh, sizeof eh, 0) == (ssize_t)sizeof eh && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum < 65280 &&
        eh.e_shstrndx < eh.e_shnum &&
        pread(fd, &names, sizeof names, (off_t)(eh.e_shoff + (u64)eh.e_shstrndx * sizeof names)) ==
            (ssize_t)sizeof names) {
        for (u32 i = 0; i < eh.e_shnum; i++) {
            Elf64_Shdr sh;
            char name[8] = {};
            if (pread(fd, &sh, sizeof sh, (off_t)(eh.e_shoff + (u64)i * sizeof sh)) != (ssize_t)sizeof sh ||
                sh.sh_name >= names.sh_size ||
                pread(fd, name, 6, (off_t)(names.sh_offset + sh.sh_name)) != 6)
                continue;
            if (std::memcmp(name, ".text", 6) == 0 && sh.sh_size > 0) {
                s_text_lo = bias_base[0] + sh.sh_addr;
                s_text_hi = s_text_lo + sh.sh_size;
                break;
            }
        }
    }
    close(fd);
}

void crash_native_prepare(void)
{
    s_emu_tid = (pid_t)syscall(SYS_gettid);
    uintptr_t lo, hi;
    psx_fiber_stack_bounds(&lo, &hi); // fills the emulation thread's cached bounds now, not in a handler
    crash_native_refresh_modules();
    find_program_text();
    u64 probe = 0, target = 42;
    iovec local = {&probe, sizeof probe}, remote = {&target, sizeof target};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != (ssize_t)sizeof probe) {
        s_use_pipe = 1;
        if (pipe2(s_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            s_probe_pipe[0] = s_probe_pipe[1] = -1;
    }
}

void crash_native_stack_bounds(uintptr_t sp, int signal_safe, uintptr_t* lo, uintptr_t* hi)
{
    uintptr_t a = 0, b = 0;
    *lo = *hi = 0;
    if ((pid_t)syscall(SYS_gettid) == s_emu_tid) {
        psx_fiber_stack_bounds(&a, &b);
        if (sp >= a && sp < b) {
            *lo = a;
            *hi = b;
            return;
        }
    }
    if (!signal_safe) {
        platform_thread_stack_bounds(&a, &b);
        if (sp >= a && sp < b) {
            *lo = a;
            *hi = b;
        }
    }
}


int crash_native_module_of(uintptr_t address, CrashModule* out)
{
    const ModuleTable* table = &s_tables[s_table_active.load()];
    const MapRange* r = find_range(table, address);
    if (!r)
        return 0;
    out->path = table->module[r->module].path;
    out->base = table->module[r->module].base;
    out->exec = r->exec;
    return 1;
}

void crash_native_program_text(uintptr_t* image_base, uintptr_t* lo, uintptr_t* hi)
{
    *image_base = s_image_base;
    *lo = s_text_lo;
    *hi = s_text_hi;
}
