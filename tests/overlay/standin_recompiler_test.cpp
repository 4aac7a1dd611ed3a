// The stand-in recompiler's overlay mode over a capture file written by the
// capture writer: the module it builds with gcc lands in the module folder
// with its manifest, is announced on standard output and runs natively with
// the results worked out here by hand; a second run skips it, and a capture
// file that is no capture fails with the result line.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "overlay/overlay_capture.h"
#include "runtime/dispatch.h"
#include "tests/overlay/dispatch_fixture.h"

extern char** environ;

namespace {

using namespace mips;

constexpr u32 A2 = 6, A3 = 7;
constexpr u32 kCode = 0x80100000u;  // main function: the table loop, the division, a call
constexpr u32 kBranch = kCode + 0x24; // its loop's branch, a seed too: the loop head lies below it
constexpr u32 kLeaf = 0x80100060u;  // called by the main function: byte store and sign-extending load
constexpr u32 kTrap = 0x80100080u;  // ADD, which overflows for the test's operands
constexpr u32 kTable = 0x80101000u; // the words the loop reads
constexpr u32 kOut = 0x80101100u;

inline u32 op3(u32 funct, u32 rd, u32 rs, u32 rt) { return R(funct, rs, rt, rd); }
inline u32 imm(u32 op, u32 rt, u32 rs, u32 v) { return I(op, rs, rt, v); }

// a0 = multiplier, a1 = out, a2 = table, a3 = count.
std::vector<u32> main_code()
{
    return {
        op3(0x21, S0, RA, ZERO),         // 00 addu s0, ra, zero
        op3(0x21, T0, ZERO, ZERO),       // 04 addu t0, zero, zero
        op3(0x21, V0, ZERO, ZERO),       // 08 addu v0, zero, zero
        lw(T1, 0, A2),                   // 0C loop: lw t1, 0(a2)
        addiu(A2, A2, 4),                // 10
        R(0x18, T1, A0, 0),              // 14 mult t1, a0
        R(0x12, 0, 0, T2),               // 18 mflo t2
        op3(0x21, V0, V0, T2),           // 1C addu v0, v0, t2
        addiu(T0, T0, 1),                // 20
        bne(T0, A3, -7),                 // 24 bne t0, a3, loop
        op3(0x26, V0, V0, T0),           // 28 xor v0, v0, t0 (delay slot, every pass)
        R(0x1B, V0, A0, 0),              // 2C divu v0, a0
        R(0x10, 0, 0, T3),               // 30 mfhi t3
        R(0x12, 0, 0, T4),               // 34 mflo t4
        sw(T3, 0, A1),                   // 38
        sw(T4, 4, A1),                   // 3C
        J(0x03, kLeaf),                  // 40 jal leaf
        op3(0x21, A0, V0, ZERO),         // 44 addu a0, v0, zero (delay slot)
        sw(V0, 8, A1),                   // 48
        jr(S0),                          // 4C
        nop(),                           // 50
    };
}

// a0 = value, a1 = out: v0 = (a0 >> 3, arithmetic) + (s8)a0, the byte kept at out + 12.
std::vector<u32> leaf_code()
{
    return {
        R(0x03, 0, A0, V0, 3),           // sra v0, a0, 3
        imm(0x28, A0, A1, 12),           // sb a0, 12(a1)
        imm(0x20, T5, A1, 12),           // lb t5, 12(a1)
        jr(RA),                          //
        op3(0x21, V0, V0, T5),           // addu v0, v0, t5 (delay slot)
    };
}

std::vector<u32> trap_code() { return {op3(0x20, V0, A0, A1), jr(RA), nop()}; }

struct ChildRun {
    int status = -1;
    std::string out;
};

// The stand-in with these arguments; its standard output (standard error goes to the test's).
ChildRun run_standin(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {QV_PYTHON, std::string(QV_RECOMP_DIR) + "/compile_overlays.py"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    ChildRun r;
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, (size_t)n);
    close(fds[0]);
    if (started)
        waitpid(pid, &r.status, 0);
    return r;
}

class StandInRecompiler : public DispatchTest {
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        g_overlay_region_floor = 0x98000;
        put_code(kCode, main_code());
        put_code(kLeaf, leaf_code());
        put_code(kTrap, trap_code());
        put_code(kTable, {3, 0xFFFFFFFBu, 7, 11});
        captures = scratch.file("overlay_captures.json");
        ASSERT_EQ(overlay_capture_set_path(captures.c_str()), 1);
    }

    // The capture file of the pages of [first, end) with these seeds, by the capture writer;
    // every word of the range counts as executed.
    void write_capture(const std::vector<u32>& seeds, u32 first, u32 end)
    {
        std::vector<u8> dispatch(PSX_RAM_SIZE / 32), exec(PSX_RAM_SIZE / 32);
        std::vector<u32> pages(PSX_RAM_PAGES / 32);
        auto bit = [](std::vector<u8>& bits, u32 address) {
            const u32 w = (address & 0x1FFFFFu) / 4;
            bits[w / 8] |= (u8)(1u << (w % 8));
        };
        for (u32 a : seeds)
            bit(dispatch, a);
        for (u32 a = first; a < end; a += 4)
            bit(exec, a);
        for (u32 p = (first & 0x1FFFFFu) / 4096; p <= ((end - 1) & 0x1FFFFFu) / 4096; p++)
            pages[p / 32] |= 1u << (p % 32);
        ASSERT_NE(write_and_commit_snapshot((u32)pages.size(), pages.data(), dispatch.data(), exec.data(),
                                            memory_get_ram_ptr(), "test", overlay_capture_next_sequence()),
                  0u);
    }
    void write_capture() { write_capture({kCode, kBranch, kLeaf, kTrap}, kCode, kTrap + 12); }

    ChildRun standin() { return run_standin({"--captures", captures, "--runtime-include", QV_SOURCE_DIR, "--out-dir", root,
                                        "--module-dir", gcc, "--compiler", "gcc"}); }

    std::string captures;
};

TEST_F(StandInRecompiler, BuildsAnnouncesAndRunsTheCapturedFunctionsNatively)
{
    write_capture();
    const ChildRun first = standin();
    ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.out;
    const size_t at = first.out.find("PSX_SHARD_PUBLISHED " + gcc + "/00100000_");
    ASSERT_NE(at, std::string::npos) << first.out;
    const std::string module = first.out.substr(at + 20, first.out.find('\n', at) - at - 20);
    EXPECT_EQ(module.size(), gcc.size() + 1 + 20) << module; // BASE8_HASH8.so
    EXPECT_NE(first.out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), std::string::npos) << first.out;

    // One function per seed, ranges over what each runs (the leaf and the trap are reached
    // only as calls or seeds, so they are not part of the main function; the branch's
    // function starts at the loop head below it).
    std::ifstream in(module.substr(0, module.size() - 3) + ".ranges");
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<u32> code = main_code(), from_loop(code.begin() + 3, code.end());
    char branch[64];
    std::snprintf(branch, sizeof branch, "F %08X %08X\nR %08X %X\n", kBranch, code_crc(from_loop), kCode + 12,
                  (unsigned)from_loop.size() * 4);
    EXPECT_EQ(manifest, "# quorvalin overlay provenance hosted-v1\n" + manifest_function(kCode, main_code()) +
                            branch + manifest_function(kLeaf, leaf_code()) + manifest_function(kTrap, trap_code()));

    init();
    cpu.gpr[A0] = 6;
    cpu.gpr[A1] = kOut;
    cpu.gpr[A2] = kTable;
    cpu.gpr[A3] = 4;
    ASSERT_EQ(dispatch(kCode), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.pc, kCaller); // back to its caller
    // By hand: the loop adds table * 6 and then XORs the pass count in, every pass.
    u32 v = 0;
    const s32 table[] = {3, -5, 7, 11};
    for (u32 i = 0; i < 4; i++)
        v = (v + (u32)(table[i] * 6)) ^ (i + 1);
    auto expect_tail = [&](u32 v) {
        EXPECT_EQ(psx_read_word(kOut), v % 6);
        EXPECT_EQ(psx_read_word(kOut + 4), v / 6);
        const u32 leaf = (u32)((s32)v >> 3) + (u32)(s32)(s8)(v & 0xFF);
        EXPECT_EQ(psx_read_word(kOut + 8), leaf);
        EXPECT_EQ(cpu.gpr[V0], leaf);
    };
    expect_tail(v);
    EXPECT_EQ(cpu.gpr[S0], kCaller);
    EXPECT_GE(overlay_loader_native_calls_total(), 1u);

    // Entered at the branch with three passes done: its slot, the last pass, the tail.
    cpu.gpr[A0] = 6;
    cpu.gpr[A1] = kOut;
    cpu.gpr[A2] = kTable + 12;
    cpu.gpr[A3] = 4;
    cpu.gpr[T0] = 3;
    cpu.gpr[V0] = 0x55;
    cpu.gpr[S0] = kCaller;
    ASSERT_EQ(dispatch(kBranch), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.pc, kCaller);
    expect_tail(((0x55u ^ 3u) + 11u * 6u) ^ 4u);

    // An overflowing ADD is the interpreter's to trap: the module hands its own
    // entry back (not handled, or the dispatcher would run it again for good),
    // pc names it and nothing changed.
    cpu.gpr[A0] = 0x7FFFFFFFu;
    cpu.gpr[A1] = 1;
    cpu.gpr[V0] = 0x1234;
    ASSERT_EQ(dispatch(kTrap), 0);
    EXPECT_EQ(cpu.pc, kTrap);
    EXPECT_EQ(cpu.gpr[V0], 0x1234u);
    cpu.gpr[A1] = 0; // the same entry with no overflow runs natively, back to ra
    ASSERT_EQ(dispatch(kTrap), 1);
    EXPECT_EQ(cpu.pc, cpu.gpr[RA]);
    EXPECT_EQ(cpu.gpr[V0], 0x7FFFFFFFu);

    // A second run finds the module built and publishes nothing.
    const ChildRun second = standin();
    EXPECT_EQ(second.out, "PSX_SHARD_RESULT ok=0 failed=0 skipped=1\n");
}

// One instruction group per case, then JR RA and its slot (unless the case has its own
// end): run natively with a0, a1 and a2 set, the case compares v0 and v1 with values
// worked out by hand, and pc with where it left (the caller, or the instruction the
// interpreter must run itself).
TEST_F(StandInRecompiler, InstructionsGiveTheirHandWorkedResults)
{
    constexpr u32 kCases = 0x80120000u, kData = 0x80121000u, V1 = 3;
    const u32 mflo_v0 = R(0x12, 0, 0, V0), mfhi_v1 = R(0x10, 0, 0, V1);
    struct Case {
        const char* what;
        std::vector<u32> code;
        u32 a0, a1, a2;
        u32 v0, v1;
        int leaves_at = -1; // index of the word it leaves at; -1: returns to its caller
    };
    const Case cases[] = {
        {"div by zero, dividend not negative", {R(0x1A, A0, A1, 0), mflo_v0, mfhi_v1}, 7, 0, 0, 0xFFFFFFFFu, 7},
        {"div by zero, dividend negative", {R(0x1A, A0, A1, 0), mflo_v0, mfhi_v1}, (u32)-7, 0, 0, 1, (u32)-7},
        {"div of zero by zero", {R(0x1A, A0, A1, 0), mflo_v0, mfhi_v1}, 0, 0, 0, 0xFFFFFFFFu, 0},
        {"div of the lowest by -1", {R(0x1A, A0, A1, 0), mflo_v0, mfhi_v1}, 0x80000000u, (u32)-1, 0, 0x80000000u, 0},
        {"div rounds to zero", {R(0x1A, A0, A1, 0), mflo_v0, mfhi_v1}, (u32)-7, 2, 0, (u32)-3, (u32)-1},
        {"divu by zero", {R(0x1B, A0, A1, 0), mflo_v0, mfhi_v1}, 7, 0, 0, 0xFFFFFFFFu, 7},
        {"mult signed", {R(0x18, A0, A1, 0), mflo_v0, mfhi_v1}, (u32)-3, 5, 0, (u32)-15, 0xFFFFFFFFu},
        {"multu", {R(0x19, A0, A1, 0), mflo_v0, mfhi_v1}, 0xFFFFFFFFu, 2, 0, 0xFFFFFFFEu, 1},
        {"srav takes the low five bits", {R(0x07, A1, A0, V0)}, 0x80000000u, 33, 0, 0xC0000000u, 0},
        {"sltiu with a negative immediate", {I(0x0B, A0, V0, 0xFFFF)}, 5, 0, 0, 1, 0},
        {"lwr then lwl: an unaligned word", {I(0x26, 6, V0, 1), I(0x22, 6, V0, 4)}, 0, 0, kData, 0x55443322u, 0},
        {"lwl and lwr keep the bytes they do not load",
         {I(0x0F, 0, V0, 0xABCD), I(0x0D, V0, V0, 0x1234), I(0x0F, 0, V1, 0xABCD), I(0x0D, V1, V1, 0x1234),
          I(0x22, 6, V0, 5), I(0x26, 6, V1, 6)},
         0, 0, kData, 0x66551234u, 0xABCD8877u},
        {"swr then swl: an unaligned store",
         {I(0x2E, 6, A0, 1), I(0x2A, 6, A0, 4), lw(V0, 0, 6), lw(V1, 4, 6)}, 0xAABBCCDDu, 0, kData + 8,
         0xBBCCDD00u, 0x000000AAu},
        {"lb sign-extends, lbu does not", {I(0x20, 6, V0, 16), I(0x24, 6, V1, 16)}, 0, 0, kData, 0xFFFFFF80u, 0x80},
        {"unaligned lh leaves before it", {addiu(V1, ZERO, 9), I(0x21, 6, V0, 1)}, 0, 0, kData, 0x1234, 9, 1},
        {"overflow in a delay slot leaves at the branch",
         {addiu(V1, ZERO, 9), beq(ZERO, ZERO, 2), op3(0x20, V0, A0, A1), nop()}, 0x7FFFFFFFu, 1, 0, 0x1234, 9, 1},
    };
    std::vector<u32> seeds;
    for (size_t i = 0; i < std::size(cases); i++) {
        std::vector<u32> code = cases[i].code;
        code.push_back(jr(RA));
        code.push_back(nop());
        put_code(kCases + 0x40 * (u32)i, code);
        seeds.push_back(kCases + 0x40 * (u32)i);
    }
    put_code(kData, {0x44332211u, 0x88776655u, 0, 0, 0x80});
    write_capture(seeds, kCases, kCases + 0x40 * (u32)std::size(cases));
    const ChildRun r = standin();
    ASSERT_NE(r.out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), std::string::npos) << r.out;
    init();
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const u32 entry = kCases + 0x40 * (u32)i;
        cpu.gpr[A0] = c.a0;
        cpu.gpr[A1] = c.a1;
        cpu.gpr[6] = c.a2;
        cpu.gpr[V0] = 0x1234;
        cpu.gpr[V1] = 0;
        ASSERT_EQ(dispatch(entry), 1) << overlay_loader_last_msg();
        EXPECT_EQ(cpu.pc, c.leaves_at < 0 ? kCaller : entry + 4 * (u32)c.leaves_at);
        EXPECT_EQ(cpu.gpr[V0], c.v0);
        EXPECT_EQ(cpu.gpr[V1], c.v1);
    }
}

// A captured function whose first instruction the module hands back (GTE
// helpers begin with LWC2): called as a guest JAL would, the interpreter runs
// that instruction and the call comes back, instead of the module being
// dispatched at its own entry for good. In a child with an alarm, so a
// regression fails instead of hanging the suite.
TEST_F(StandInRecompiler, AFunctionThatLeavesAtItsOwnEntryStillReturns)
{
    constexpr u32 kGte = 0x80130000u;
    put_code(kGte, {I(0x32, A0, 0, 0), jr(RA), nop()}); // lwc2 $0, 0(a0); jr ra; nop
    write_capture({kGte}, kGte, kGte + 12);
    const ChildRun r = standin();
    ASSERT_NE(r.out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), std::string::npos) << r.out;
    init();
    cpu.gpr[A0] = kTable;
    EXPECT_EQ(dispatch(kGte), 0) << "handed back at its entry";
    EXPECT_EQ(cpu.pc, kGte);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        cpu.pc = 0;
        cpu.gpr[RA] = kCaller;
        psx_dispatch_call(&cpu, kGte, kCaller);
        _exit(cpu.pc == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A call whose slot may leave and names the link register is the interpreter's:
// the slot must find ra as the call left it. So is a branch whose slot the
// module cannot run at all. The module runs the code before such a branch and
// hands the branch back untouched (a module that ran the call would come back
// at its return point; one that kept the branch in its ranges without the slot
// would be refused whole, and nothing of it would run natively).
TEST_F(StandInRecompiler, ABranchWhoseSlotTheModuleCannotRunIsHandedBack)
{
    constexpr u32 kCalls = 0x80140000u, V1 = 3;
    const struct {
        const char* what;
        u32 slot;
    } cases[] = {{"the slot loads ra", lw(RA, 0, A2)},
                 {"the slot stores ra", sw(RA, 8, A2)},
                 {"the slot is a coprocessor load", I(0x32, A2, 0, 0)}}; // lwc2 $0, 0(a2)
    std::vector<u32> seeds;
    for (u32 i = 0; i < std::size(cases); i++) {
        // addiu v1, zero, 9; bgezal zero to the JR RA after its slot
        put_code(kCalls + 0x40 * i, {addiu(V1, ZERO, 9), I(0x01, ZERO, 0x11, 1), cases[i].slot, jr(RA), nop()});
        seeds.push_back(kCalls + 0x40 * i);
    }
    write_capture(seeds, kCalls, kCalls + 0x40 * (u32)std::size(cases));
    const ChildRun r = standin();
    ASSERT_NE(r.out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), std::string::npos) << r.out;
    init();
    for (u32 i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        const u32 entry = kCalls + 0x40 * i;
        cpu.gpr[A2] = kTable;
        cpu.gpr[RA] = kCaller;
        cpu.gpr[V1] = 0;
        ASSERT_EQ(dispatch(entry), 1) << overlay_loader_last_msg();
        EXPECT_EQ(cpu.pc, entry + 4); // the call, for the interpreter
        EXPECT_EQ(cpu.gpr[V1], 9u);
        EXPECT_EQ(cpu.gpr[RA], kCaller);
        EXPECT_EQ(psx_read_word(kTable + 8), 7u);
    }
}

TEST_F(StandInRecompiler, AnUnreadableCaptureFailsWithTheResultLine)
{
    std::ofstream(captures) << "{\"not\": \"a list\"}";
    const ChildRun r = standin();
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1);
    EXPECT_EQ(r.out, "PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
}

} // namespace
