// The host side of the last-run report, in process: which mapped file holds
// an address, the program's own image and ".text", and reads that must not
// fault. Each case prepares its own tables in a fresh process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "debug/crash_native.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// An array rather than a pointer, so casting it below gives the address of the bytes themselves,
// which lie in the program's read-only data.
const char k_rodata_word[] = "crash-native";

// Never called: only its address is used, as a sample of code inside the program's own ".text".
__attribute__((noinline)) int code_in_the_program(int v) { return v * 3 + 1; }

TEST(CrashNative, TheProgramIsOneModuleFromItsImageBase)
{
    expect_in_own_process([] {
        crash_native_prepare();
        // Resolves the link to the real path, the form in which the module's path is compared
        // below.
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        uintptr_t image_base = 0, lo = 0, hi = 0;
        crash_native_program_text(&image_base, &lo, &hi);
        const uintptr_t code = (uintptr_t)&code_in_the_program;
        ASSERT_LT(lo, hi);
        EXPECT_TRUE(code >= lo && code < hi) << "a function lies in .text";

        CrashModule m{};
        ASSERT_EQ(crash_native_module_of(code, &m), 1);
        EXPECT_EQ(std::string(m.path), self);
        EXPECT_EQ(m.base, image_base) << "the base is the lowest mapping of the file, not the range holding code";
        EXPECT_EQ(m.exec, 1);
        ASSERT_EQ(crash_native_module_of((uintptr_t)k_rodata_word, &m), 1);
        EXPECT_EQ(m.base, image_base);
        EXPECT_EQ(m.exec, 0) << "read-only data is not code";
    });
}

TEST(CrashNative, AnonymousMemoryAndTheEndOfAMappingAreNoModule)
{
    expect_in_own_process([] {
        const long page = sysconf(_SC_PAGESIZE);
        // Two anonymous pages, the first replaced by a page of a file of its own.
        char* area = (char*)mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        const int fd = memfd_create("crash-native", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, page), 0);
        // MAP_FIXED replaces the first page in place, so a file page and an anonymous page lie
        // side by side with no gap between them.
        ASSERT_EQ(mmap(area, page, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0), (void*)area);
        // The mapping keeps the file's memory alive, so the descriptor is no longer needed.
        close(fd);
        // Prepared only after both mappings exist, so that they are there for it to find.
        crash_native_prepare();
        CrashModule m{};
        ASSERT_EQ(crash_native_module_of((uintptr_t)area + page - 1, &m), 1);
        // Linux lists such a file as "/memfd:" plus its name and a " (deleted)" suffix, so only
        // the start is compared; rfind with position 0 matches nowhere else.
        EXPECT_EQ(std::string(m.path).rfind("/memfd:crash-native", 0), 0u) << m.path;
        EXPECT_EQ(m.base, (uintptr_t)area);
        // With 4096-byte pages, offset 4095 is the last byte of the file page and offset 4096
        // already belongs to the anonymous one.
        EXPECT_EQ(crash_native_module_of((uintptr_t)area + page, &m), 0) << "the end is outside the range";
        EXPECT_EQ(crash_native_module_of((uintptr_t)area + page + 8, &m), 0) << "anonymous memory";
        munmap(area, 2 * page);
    });
}

TEST(CrashNative, ReadsCopyOnlyWhenEveryByteIsReadable)
{
    expect_in_own_process([] {
        crash_native_prepare();
        const long page = sysconf(_SC_PAGESIZE);
        char* area = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        std::memset(area, 0x5A, (size_t)page);
        // The second page stays mapped but loses all access, so a plain load from it would fault.
        ASSERT_EQ(mprotect(area + page, (size_t)page, PROT_NONE), 0);
        unsigned char out[16];
        // Zeroed first, so the 0x5A bytes checked below can only come from the copy.
        std::memset(out, 0, sizeof out);
        // Ends exactly at the boundary: offsets 4080 to 4095 with 4096-byte pages, all readable.
        EXPECT_EQ(crash_native_read(out, (uintptr_t)area + page - 16, 16), 1);
        EXPECT_EQ(out[0], 0x5A);
        EXPECT_EQ(out[15], 0x5A);
        // Offsets 4088 to 4103: eight readable bytes, then eight that are not, and the result must
        // be 0 rather than a partial success.
        EXPECT_EQ(crash_native_read(out, (uintptr_t)area + page - 8, 16), 0) << "half of it is not readable";
        EXPECT_EQ(crash_native_read(out, (uintptr_t)area + page, 8), 0);
        munmap(area, 2 * page);
    });
}

} // namespace
