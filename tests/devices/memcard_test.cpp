// Memory-card files: creation, refusal of files that are not cards, write-back
// and its failures, and the export, import, rebind, reload and summary calls.

#include <cstring>
#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/devices/card_fixture.h"

namespace fs = std::filesystem;
using namespace card_test;

namespace {

// Adds nothing to the fixture; TEST_F takes the suite name from it. The slots belong to the
// memcard module and are reached by index, not through the fixture, so a test that uses them binds
// them first, through insert_cards or memcard_init_slots.
class Memcard : public CardTest {};

// Copies the card as the module holds it in memory, which may differ from the file while saves are
// pending. The check is an EXPECT because the ASSERT macros only work in functions that return
// void.
std::vector<u8> card_image(int slot)
{
    std::vector<u8> image(MEMCARD_BYTES);
    EXPECT_EQ(memcard_export_raw(slot, image.data()), 0);
    return image;
}

// Starts from -1 so that a value that was not filled in matches neither 0 nor 1 and fails either
// comparison in the tests.
int dirty(int slot)
{
    int d = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
    return d;
}

TEST_F(Memcard, MissingFileIsCreatedFormatted)
{
    insert_cards();
    ASSERT_TRUE(memcard_is_present(0));
    const std::string f = file_bytes(card_path(0));
    ASSERT_EQ(f.size(), 131072u);
    // A fresh format depends on neither the slot nor the path, so two new cards are the same byte
    // for byte.
    EXPECT_EQ(f, file_bytes(card_path(1)));
    const u8* b = (const u8*)f.data();
    EXPECT_EQ(b[0], 'M');
    EXPECT_EQ(b[1], 'C');
    // The last byte of a frame is the XOR of the 127 before it. In frame 0 only the mark counts:
    // 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    EXPECT_EQ(b[127], 0x0E);
    // Frame 63 repeats frame 0. A frame is 128 bytes, so the copy fills bytes 8064 to 8191, the
    // last of the first 8192.
    EXPECT_EQ(std::memcmp(b, b + 63 * 128, 128), 0);
    // Frames 1 to 15 are the directory entries and start with 0xA0 for free; frames 16 to 35 start
    // with 0xFF. Both kinds carry the XOR checksum in byte 127.
    for (int frame = 1; frame < 36; frame++) {
        const u8* fr = b + frame * 128;
        u8 x = 0;
        for (int i = 0; i < 127; i++)
            x ^= fr[i];
        EXPECT_EQ(fr[127], x) << frame;
        EXPECT_EQ(fr[0], frame < 16 ? 0xA0 : 0xFF) << frame;
        // The AND is 0xFF only when both bytes are 0xFF, so one comparison checks the pair.
        EXPECT_EQ(fr[8] & fr[9], 0xFF) << frame;
    }
    // Frames 36 to 62 are zero throughout, checksum byte included, since the XOR of zeros is zero.
    // They run from byte 4608 up to frame 63 at byte 8064.
    EXPECT_EQ(std::string(f, 36 * 128, 27 * 128), std::string(27 * 128, '\0'));
    // Everything from frame 64 on is the data area, 960 frames filled with 0xFF. Other tests rely
    // on this when they expect 0xFF in a sector that nobody wrote.
    EXPECT_EQ(std::string(f, 8192), std::string(131072 - 8192, '\xFF'));
    EXPECT_EQ(card_image(0), std::vector<u8>(f.begin(), f.end()));
}

// Files that are not exactly a card: the slot stays empty, one line says why,
// and neither a guest write nor a flush touches the file.
TEST_F(Memcard, FilesThatAreNotCardsAreRefusedAndKept)
{
    // Right size and right first byte, but byte 1 stays zero: only the check of the full two-byte
    // mark can refuse this one.
    std::string no_mark(131072, '\0');
    no_mark[0] = 'M';
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // The inner lambda holds its own copy of the bytes, because it runs later from the table, when
    // the outer lambda's parameter is gone.
    const auto file = [](std::string bytes) {
        return [bytes](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes; };
    };
    const Case cases[] = {
        {"empty file", file(""), "0 bytes, not 131072"},
        {"one byte short", file(std::string(131071, 'M')), "131071 bytes, not 131072"},
        {"one byte long", file("MC" + std::string(131071, '\0')), "131073 bytes, not 131072"},
        {"no MC mark", file(no_mark), "no \"MC\" mark in frame 0"},
        {"directory",
         [](const fs::path& p) {
             fs::create_directory(p);
             std::ofstream(p / "keep") << "x";
         },
         "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path may hold a file from the case before, or a folder with something in it, so the
        // removal has to be recursive.
        fs::remove_all(card_path(0));
        c.make(card_path(0));
        const bool dir = fs::is_directory(card_path(0));
        // A folder has no bytes to compare, so the file inside it stands for the folder's contents
        // here and in the check after the flush.
        const std::string before = dir ? file_bytes(card_path(0) / "keep") : file_bytes(card_path(0));

        testing::internal::CaptureStderr();
        insert_cards();
        const std::string err = testing::internal::GetCapturedStderr();
        // The whole of stderr is compared, so a second line or a complaint about card 2 fails too.
        // Messages count cards from 1 while the calls count slots from 0.
        EXPECT_EQ(err, "quorvalin: memory card 1 refused: " + card_path(0).string() + ": " + c.reason +
                           "; the slot stays empty\n");
        EXPECT_FALSE(memcard_is_present(0));
        EXPECT_TRUE(memcard_is_present(1));

        // An empty slot behaves like a port with nothing plugged in: the first byte gets no
        // acknowledge and the next answer is the idle 0xFF.
        const CardIo io = send(0, write_script(0x40, pattern(3)));
        EXPECT_EQ(io.rx[1], 0xFF);
        EXPECT_FALSE(io.ack[0]);
        const std::vector<u8> image(MEMCARD_BYTES, 0x11);
        // An import saves the whole image to the bound file, so if it were accepted here it would
        // destroy the very file that was refused.
        EXPECT_EQ(memcard_import_raw(0, image.data()), -1);
        memcard_flush_all();
        EXPECT_EQ(dir ? file_bytes(card_path(0) / "keep") : file_bytes(card_path(0)), before);
        EXPECT_EQ(fs::is_directory(card_path(0)), dir);
    }
}

TEST_F(Memcard, DisabledSlotIsNeitherReadNorCreated)
{
    // Reading these ten bytes as a card would print a refusal, so the empty stderr below shows
    // that the disabled slot's file was not examined.
    std::ofstream(card_path(0), std::ios::binary) << "not a card";
    const MemcardOptions only_card2 = {nullptr, 0, nullptr, 1};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.path().c_str(), &only_card2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_TRUE(memcard_is_present(1));
    const MemcardOptions only_card1 = {nullptr, 1, nullptr, 0};
    // The start above made this file for card 2. It is removed so that its absence at the end
    // proves that a disabled slot creates nothing.
    fs::remove(card_path(1));
    // Card 1 is now enabled and its file is still not a card, so a refusal is expected; it is
    // captured only to keep it out of the test output.
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.path().c_str(), &only_card1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(memcard_is_present(1));
    EXPECT_FALSE(fs::exists(card_path(1)));
}

TEST_F(Memcard, ExplicitPathBindsItsFileAndTheFolderIsStillMade)
{
    const fs::path folder = dir_.path() / "a/b/";
    const fs::path own = dir_.path() / "mine.mcd";
    const std::string own_s = own.string();
    // An empty path counts as no path: card 2 falls back to card2.mcd in the folder, while card 1
    // uses its own file and leaves no card1.mcd there.
    const MemcardOptions options = {own_s.c_str(), 1, "", 1};
    memcard_init_slots(folder.c_str(), &options);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "a/b"));
    EXPECT_EQ(fs::file_size(own), 131072u);
    EXPECT_FALSE(fs::exists(dir_.path() / "a/b/card1.mcd"));
    EXPECT_EQ(fs::file_size(dir_.path() / "a/b/card2.mcd"), 131072u);
    const char* path = nullptr;
    u8 head[2] = {};
    int loaded = 0;
    EXPECT_EQ(memcard_debug_info(0, &path, head, &loaded, nullptr), 0);
    EXPECT_EQ(std::string(path), own_s);
    EXPECT_EQ(head[0], 'M');
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(memcard_debug_info(2, &path, head, &loaded, nullptr), -1);
}

TEST_F(Memcard, PathsLongerThan511AreRefusedNotCut)
{
    // Pads the name so that the whole path has 600 characters whatever the scratch folder is
    // called: a folder path of 40 gives a name of 559, plus the separator.
    const std::string long_path = (dir_.path() / std::string(600 - dir_.path().string().size() - 1, 'c')).string();
    ASSERT_EQ(long_path.size(), 600u);
    const MemcardOptions options = {long_path.c_str(), 1, nullptr, 0};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.path().c_str(), &options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: memory card 1 refused: " + long_path + ": path longer than 511 characters; the slot stays "
                                                                 "empty\n");
    EXPECT_FALSE(memcard_is_present(0));
    // Had the path been cut to fit, a card file or folder with a shortened name would have
    // appeared here. Card 2 is disabled, so nothing else may create a file.
    EXPECT_TRUE(fs::is_empty(dir_.path()));

    insert_cards();
    // Both rebinds must fail before they touch the binding: slot 0 still names its old file
    // afterwards.
    EXPECT_EQ(memcard_rebind_paths(long_path.c_str(), nullptr), -1);
    EXPECT_EQ(memcard_rebind_dir(long_path.c_str()), -1);
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), card_path(0).string());
}

// A non-empty folder where the card file was: the save fails, the card stays
// dirty in memory and is saved once the file can be written again.
TEST_F(Memcard, FailedWriteKeepsTheCardDirtyUntilAFlushSucceeds)
{
    insert_cards();
    fs::remove(card_path(0));
    fs::create_directory(card_path(0));
    std::ofstream(card_path(0) / "blocker") << "x";
    const std::vector<u8> data = pattern(9);
    // memcard_write_sector changes only the image in memory and marks it dirty; the file waits for
    // a flush. memcard_save_sector, used in later tests, also starts the save.
    ASSERT_EQ(memcard_write_sector(0, 100, data.data()), 0);
    testing::internal::CaptureStderr();
    memcard_flush_all();
    memcard_flush_all();
    const std::vector<u8> image(MEMCARD_BYTES, 0x4D);
    // The import reports failure because its save fails, yet the image has already replaced the
    // card in memory. That is why the file at the end equals this image and shows nothing of the
    // sector written before it.
    EXPECT_EQ(memcard_import_raw(0, image.data()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Said once when the saves start failing, and once by the flushes that leave the card unsaved.
    EXPECT_EQ(err, "quorvalin: memory card 1: cannot write " + card_path(0).string() +
                       "; the card is kept in memory and saved again at the next write or at exit\n"
                       "quorvalin: memory card 1: the last saves could not be written to " +
                       card_path(0).string() + " and are lost\n");
    EXPECT_EQ(dirty(0), 1);
    EXPECT_TRUE(fs::is_directory(card_path(0)));

    fs::remove_all(card_path(0));
    memcard_flush_all();
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(file_bytes(card_path(0)), std::string(image.begin(), image.end()));
}

// Runs body in a child process as a user the file permissions apply to: as
// nobody, owning the scratch folder, when the tests run as root, who may
// write any file. The child's failures are printed there; its exit status is
// 0 when it had none, 77 when it could not drop root.
int run_unprivileged(const fs::path& dir, const std::function<void()>& body)
{
    memcard_wait_saves(); // the child must not inherit a writer thread
    // Output still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: chown, setgroups and setgid all need root, so setuid comes last.
        // Dropping the user first would make the group calls fail and leave the child with root's
        // groups.
        if (geteuid() == 0 && (chown(dir.c_str(), 65534, 65534) != 0 || setgroups(0, nullptr) != 0 ||
                               setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
        body();
        std::fflush(nullptr);
        // _exit keeps the child from returning into the test runner and from running exit handlers
        // inherited from the parent. A failed ASSERT in body leaves only body, so it still arrives
        // here and is reported as 1.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    // A failed fork, a failed wait and a child killed by a signal all give -1, which no exit
    // status can equal, so a crash is not mistaken for a pass or a skip.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A card file the user may not write is never replaced, though its folder
// would let a rename do it: each save fails as a write of the file would,
// the guest hears the error answer, the card stays dirty in memory, and once
// the file may be written again the flush saves everything.
TEST_F(Memcard, CardFileTheUserMayNotWriteIsKeptAndItsSavesFail)
{
    const int status = run_unprivileged(dir_.path(), [this] {
        const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        const std::vector<u8> first = pattern(0x10), queued = pattern(0x20), refused = pattern(0x30);
        insert_cards();
        // 0x47 is 'G', the card's good answer at the end of a write. Waiting for the save next
        // makes sure this sector reaches the file before the file turns read-only.
        ASSERT_EQ(send(0, write_script(0x100, first)).rx.back(), 0x47);
        memcard_wait_saves();
        fs::permissions(card_path(0), read_only);
        // access checks the real user id, which setuid called by root changes together with the
        // effective one, so it answers for the user the saves run as.
        ASSERT_NE(access(card_path(0).c_str(), W_OK), 0) << "the permission must hold for this user";
        const std::string before = file_bytes(card_path(0));

        testing::internal::CaptureStderr();
        // Within the same burst: left to the writer thread, whose write fails.
        EXPECT_EQ(send(0, write_script(0x101, queued)).rx.back(), 0x47);
        memcard_wait_saves();
        EXPECT_TRUE(file_bytes(card_path(0)) == before) << "replaced by the writer thread";
        // Tried at once now that the card is failing.
        const CardIo io = send(0, write_script(0x102, refused));
        EXPECT_EQ(io.rx.back(), 0xFF);
        EXPECT_FALSE(io.ack.back());
        memcard_flush_all();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "quorvalin: memory card 1: cannot write " + card_path(0).string() +
                           "; the card is kept in memory and saved again at the next write or at exit\n"
                           "quorvalin: memory card 1: the last saves could not be written to " +
                           card_path(0).string() + " and are lost\n");
        EXPECT_TRUE(file_bytes(card_path(0)) == before) << "replaced by a save or the flush";
        EXPECT_EQ(fs::status(card_path(0)).permissions(), read_only);
        EXPECT_EQ(dirty(0), 1);
        // The folder is writable, so a failing save could well have created its temporary file
        // there; none may be left behind.
        for (const auto& e : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

        fs::permissions(card_path(0), read_only | fs::perms::owner_write);
        // One flush writes the whole image, so it recovers both the sector that was answered as
        // good and the one that was refused. They sit at bytes 32896 and 33024.
        memcard_flush_all();
        EXPECT_EQ(dirty(0), 0);
        const std::string after = file_bytes(card_path(0));
        ASSERT_EQ(after.size(), (size_t)MEMCARD_BYTES);
        EXPECT_EQ(after.substr(0x101 * 128, 128), std::string(queued.begin(), queued.end()));
        EXPECT_EQ(after.substr(0x102 * 128, 128), std::string(refused.begin(), refused.end()));
    });
    if (status == 77)
        GTEST_SKIP() << "cannot run as a user other than root";
    EXPECT_EQ(status, 0) << "the child's failures are printed above";
}

// Returns a copy, so the result does not change when the slot is bound to another file later. For
// an empty slot the tests expect an empty string.
std::string slot_path(int slot)
{
    const char* path = nullptr;
    memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
    return path;
}

// Card 2 naming card 1's file, by any name or link, would rewrite it from its
// own image and wipe card 1's saves: it is refused and the slot stays empty.
TEST_F(Memcard, Card2OnCard1sFileIsRefused)
{
    struct Case {
        const char* name;
        bool card1_there; // card 1's file exists before the start
        std::function<fs::path(const fs::path& card1)> card2;
        bool refused;
    };
    // Together the cases need more than a comparison of strings: a different spelling, a symbolic
    // link and a hard link all have to be recognised, also when the file does not exist until card
    // 1 creates it. The last case guards against refusing too much.
    const Case cases[] = {
        {"the same path", true, [](const fs::path& c) { return c; }, true},
        {"the same path, made at start-up", false, [](const fs::path& c) { return c; }, true},
        {"the same file spelled with ./", true, [](const fs::path& c) { return c.parent_path() / "." / c.filename(); },
         true},
        {"a symbolic link to it",
         true,
         [](const fs::path& c) {
             fs::create_symlink(c.filename(), c.parent_path() / "link.mcd");
             return c.parent_path() / "link.mcd";
         },
         true},
        {"a hard link to it",
         true,
         [](const fs::path& c) {
             fs::create_hard_link(c, c.parent_path() / "hard.mcd");
             return c.parent_path() / "hard.mcd";
         },
         true},
        {"a distinct file", true, [](const fs::path& c) { return c.parent_path() / "other.mcd"; }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the links and cards of one from deciding the outcome of the
        // next.
        const fs::path folder = dir_.path() / std::to_string(n++);
        fs::create_directory(folder);
        const fs::path shared = folder / "shared.mcd";
        if (c.card1_there) {
            ASSERT_EQ(memcard_format_file(shared.c_str()), 0);
        }
        // card2 runs only after card 1's file has been made, because a hard link needs an existing
        // file to point at.
        const std::string card1 = shared.string(), card2 = c.card2(shared).string();
        const MemcardOptions options = {card1.c_str(), 1, card2.c_str(), 1};
        testing::internal::CaptureStderr();
        memcard_init_slots(folder.c_str(), &options);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.refused ? "quorvalin: memory card 2 refused: " + card2 +
                                  ": same file as memory card 1; the slot stays empty\n"
                            : "");
        EXPECT_TRUE(memcard_is_present(0));
        EXPECT_EQ(memcard_is_present(1), c.refused ? 0 : 1);
        EXPECT_EQ(slot_path(1), c.refused ? "" : card2);

        const std::vector<u8> a = pattern(0x0A), b = pattern(0x0B);
        ASSERT_EQ(memcard_save_sector(0, 100, a.data()), 0);
        // Card 1's save has to be on disk before card 2's begins. If both shared the file, card
        // 2's later write of its whole image would then erase sector 100 and the check below would
        // notice.
        memcard_wait_saves();
        EXPECT_EQ(memcard_save_sector(1, 300, b.data()), c.refused ? -1 : 0);
        memcard_flush_all();
        const std::string file = file_bytes(shared);
        ASSERT_EQ(file.size(), (size_t)MEMCARD_BYTES);
        EXPECT_EQ(file.substr(100 * 128, 128), std::string(a.begin(), a.end()));
        // Sector 300, at byte 38400, still has the 0xFF of a fresh format, so nothing of card 2's
        // save ended up in card 1's file.
        EXPECT_EQ(file.substr(300 * 128, 128), std::string(128, '\xFF'));
        if (!c.refused) {
            EXPECT_EQ(file_bytes(card2).substr(300 * 128, 128), std::string(b.begin(), b.end()));
        }
    }
}

// The same when a rebind leaves card 2 on card 1's file, whether it is there yet or not.
TEST_F(Memcard, RebindOfCard2OntoCard1sFileIsRefused)
{
    struct Case {
        const char* name;
        const char* path1; // below the scratch folder; null: card 1 stays
        const char* path2;
        bool refused;
    };
    const Case cases[] = {
        {"card 2 onto card 1's file", nullptr, "card1.mcd", true},
        {"card 2 onto a link to it", nullptr, "link.mcd", true},
        {"card 1 onto card 2's file", "card2.mcd", nullptr, true},
        {"both onto one new path", "new.mcd", "new.mcd", true},
        {"both onto one new path spelled twice", "new.mcd", "./new.mcd", true},
        {"onto two new paths", "new1.mcd", "new2.mcd", false},
    };
    // Gives an empty string for null; the call below looks at the case's own pointer again and
    // passes null on, which leaves that card where it is.
    const auto below = [this](const char* p) { return p ? (dir_.path() / p).string() : std::string(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Binds both slots to the folder's own files again, since the case before may have moved
        // card 1 or left slot 1 empty.
        insert_cards();
        // fs::remove takes away the link itself and not its target, and a missing link is no
        // error, so the first round passes too.
        fs::remove(dir_.path() / "link.mcd");
        fs::create_symlink("card1.mcd", dir_.path() / "link.mcd");
        const std::string p1 = below(c.path1), p2 = below(c.path2);
        const std::string card2 = c.path2 ? p2 : card_path(1).string();
        testing::internal::CaptureStderr();
        // The result is 0 even when card 2 is refused; the refusal shows only in the message and
        // the empty slot. memcard_rebind_dir, tested next, returns -1 for it. Card 2 loses its
        // slot even when it was card 1 that moved onto its file.
        EXPECT_EQ(memcard_rebind_paths(c.path1 ? p1.c_str() : nullptr, c.path2 ? p2.c_str() : nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.refused ? "quorvalin: memory card 2 refused: " + card2 +
                                  ": same file as memory card 1; the slot stays empty\n"
                            : "");
        EXPECT_EQ(slot_path(0), c.path1 ? p1 : card_path(0).string());
        EXPECT_EQ(slot_path(1), c.refused ? "" : card2);
        EXPECT_EQ(memcard_is_present(1), c.refused ? 0 : 1);
        EXPECT_TRUE(memcard_is_present(0));
    }
}

// And when the folder a rebind moves the cards to holds card 2's file as card 1's under another name.
TEST_F(Memcard, RebindDirOntoFolderWhereCard2IsCard1sFileIsRefused)
{
    struct Case {
        const char* name;
        // Returns void so that the lambdas may use ASSERT_EQ, which on failure leaves only the
        // lambda and not the test.
        std::function<void(const fs::path& folder)> make;
        bool refused;
        // Differs from card1.mcd when that name is a link: with card1.mcd pointing at card2.mcd,
        // card 1's image lands in card2.mcd.
        const char* card1_file; // where card 1's image lands, below the folder
    };
    const Case cases[] = {
        {"card2.mcd a symbolic link to card1.mcd",
         [](const fs::path& f) { fs::create_symlink("card1.mcd", f / "card2.mcd"); }, true, "card1.mcd"},
        {"card1.mcd a symbolic link to card2.mcd",
         [](const fs::path& f) { fs::create_symlink("card2.mcd", f / "card1.mcd"); }, true, "card2.mcd"},
        {"both links to one file not there yet",
         [](const fs::path& f) {
             fs::create_symlink("shared.mcd", f / "card1.mcd");
             fs::create_symlink("shared.mcd", f / "card2.mcd");
         },
         true, "shared.mcd"},
        {"card2.mcd a hard link to card1.mcd",
         [](const fs::path& f) {
             ASSERT_EQ(memcard_format_file((f / "card1.mcd").c_str()), 0);
             fs::create_hard_link(f / "card1.mcd", f / "card2.mcd");
         },
         true, "card1.mcd"},
        {"two distinct files",
         [](const fs::path& f) {
             ASSERT_EQ(memcard_format_file((f / "card1.mcd").c_str()), 0);
             ASSERT_EQ(memcard_format_file((f / "card2.mcd").c_str()), 0);
         },
         false, "card1.mcd"},
        {"an empty folder", [](const fs::path&) {}, false, "card1.mcd"},
    };
    const std::vector<u8> a = pattern(0x0A), b = pattern(0x0B);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert_cards();
        // Each card gets its own mark at its own sector, so the files show afterwards whose image
        // they hold: sector 100 for card 1 and sector 300 for card 2.
        ASSERT_EQ(memcard_save_sector(0, 100, a.data()), 0);
        ASSERT_EQ(memcard_save_sector(1, 300, b.data()), 0);
        memcard_wait_saves();
        const fs::path folder = dir_.path() / std::to_string(n++);
        fs::create_directory(folder);
        c.make(folder);
        const std::string card2 = (folder / "card2.mcd").string();

        testing::internal::CaptureStderr();
        const int result = memcard_rebind_dir(folder.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.refused ? "quorvalin: memory card 2 refused: " + card2 +
                                  ": same file as memory card 1; the slot stays empty\n"
                            : "");
        // The -1 does not mean that nothing happened: card 1 is bound to the new folder and only
        // card 2 was left out.
        EXPECT_EQ(result, c.refused ? -1 : 0) << "card 2 was not moved";
        EXPECT_EQ(slot_path(0), (folder / "card1.mcd").string());
        EXPECT_EQ(slot_path(1), c.refused ? "" : card2);
        EXPECT_TRUE(memcard_is_present(0));
        EXPECT_EQ(memcard_is_present(1), c.refused ? 0 : 1);

        memcard_flush_all();
        const std::string file1 = file_bytes(folder / c.card1_file);
        ASSERT_EQ(file1.size(), (size_t)MEMCARD_BYTES);
        EXPECT_EQ(file1.substr(100 * 128, 128), std::string(a.begin(), a.end()));
        EXPECT_EQ(file1.substr(300 * 128, 128), std::string(128, '\xFF')) << "card 2's image is not in it";
        if (!c.refused) {
            const std::string file2 = file_bytes(card2);
            EXPECT_EQ(file2.substr(300 * 128, 128), std::string(b.begin(), b.end()));
            EXPECT_EQ(file2.substr(100 * 128, 128), std::string(128, '\xFF'));
        }
        // Card 2's old file keeps its saves.
        EXPECT_EQ(file_bytes(card_path(1)).substr(300 * 128, 128), std::string(b.begin(), b.end()));
    }
}

// A kill in the middle of a save leaves a temporary file beside the card:
// the next start removes those of our own pattern and nothing else.
// A card file whose replacement fails only at the rename (a sticky shared
// folder and a card file owned by another user, which the user may write but
// not rename over). The first save cannot know; the next ones hear of the
// failure, as they do when the temporary file cannot be written.
TEST_F(Memcard, AfterAFailedReplacementTheNextSaveIsWrittenWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up the other user's file";
    // The scratch folder itself must let the other user pass through, or the child would fail
    // before it got to the shared folder.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0); // the other user reaches the folder
    const fs::path shared = dir_.path() / "shared";
    fs::create_directory(shared);
    // The sticky bit lets anyone create files here but lets only a file's owner, the folder's
    // owner or root rename over it. The temporary file can therefore be written, and only the
    // final rename fails.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::string formatted(MEMCARD_BYTES, '\0');
    memcard_format((u8*)formatted.data());
    std::ofstream(shared / "card1.mcd", std::ios::binary) << formatted;
    std::ofstream(shared / "card2.mcd", std::ios::binary) << formatted;
    // Write permission for everyone gets the child past a check of the file's permissions, so the
    // failure comes at the rename and not earlier.
    ASSERT_EQ(chmod((shared / "card1.mcd").c_str(), 0666), 0);
    memcard_wait_saves();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        testing::internal::CaptureStderr();
        memcard_init_slots(shared.c_str(), nullptr);
        // A separate exit code for a card that was not accepted, so a bad setup is not confused
        // with wrong answers to the saves.
        if (!memcard_is_present(0))
            _exit(4);
        const u8 first = send(0, write_script(0x100, pattern(1))).rx.back();
        // Each save has to finish, and fail, before the next one is sent; otherwise the next
        // answer could be given before the failure is known.
        memcard_wait_saves();
        const u8 second = send(0, write_script(0x101, pattern(2))).rx.back();
        memcard_wait_saves();
        const u8 third = send(0, write_script(0x102, pattern(3))).rx.back();
        memcard_wait_saves();
        const std::string err = testing::internal::GetCapturedStderr();
        std::fprintf(stderr, "answers: 0x%02X 0x%02X 0x%02X\nstderr: %s", first, second, third, err.c_str());
        // The first answer is printed but not judged, because the failure only comes to light
        // after it was given. The two after it must be the error answer 0xFF.
        _exit(second == 0xFF && third == 0xFF ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop root";
    EXPECT_EQ(file_bytes(shared / "card1.mcd"), formatted) << "the card file was not replaced";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "saves after the failed commit were answered G (see the child's lines)";
}

TEST_F(Memcard, StaleTemporaryFilesOfOurPatternGoAtStartUp)
{
    const std::string card(MEMCARD_BYTES, '\0');
    std::string formatted = card;
    memcard_format((u8*)formatted.data());
    std::ofstream(card_path(0), std::ios::binary) << formatted;
    // The pattern is the card's file name, then .tmp- and exactly six letters or digits. The files
    // of both cards are covered.
    const char* stale[] = {"card1.mcd.tmp-a1B2c3", "card1.mcd.tmp-ZZZZZZ", "card2.mcd.tmp-000000"};
    // Each of these misses the pattern in one way: three characters, seven characters, six with a
    // dot among them, another file's name, and no .tmp- part at all.
    const char* kept[] = {"card1.mcd.tmp-abc", "card1.mcd.tmp-abcdefg", "card1.mcd.tmp-ab.def", "other.mcd.tmp-a1B2c3",
                          "card1.mcd.bak"};
    for (const char* name : stale)
        std::ofstream(dir_.path() / name) << card;
    for (const char* name : kept)
        std::ofstream(dir_.path() / name) << "keep";
    fs::create_directory(dir_.path() / "card2.mcd.tmp-Folder"); // ours by name, but no file
    insert_cards();
    for (const char* name : stale)
        EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(dir_.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir_.path() / "card2.mcd.tmp-Folder"));
    EXPECT_EQ(file_bytes(card_path(0)), formatted);
}

// A card file that is a symbolic link stays one: saves go to what it names.
TEST_F(Memcard, SavesWriteThroughALinkedCardFile)
{
    fs::create_directories(dir_.path() / "store");
    const fs::path target = dir_.path() / "store" / "real.mcd";
    fs::create_symlink("store/real.mcd", card_path(0)); // relative, and its target not there yet
    insert_cards();
    ASSERT_TRUE(memcard_is_present(0));
    ASSERT_TRUE(fs::is_regular_file(target)) << "the new card is made at the link's target";
    const std::vector<u8> data = pattern(3);
    ASSERT_EQ(memcard_save_sector(0, 77, data.data()), 0);
    memcard_wait_saves();
    // A save that renamed its new file over the link would turn it into a regular file and leave
    // the target with the old contents.
    EXPECT_TRUE(fs::is_symlink(card_path(0)));
    EXPECT_EQ(file_bytes(target).substr(77 * 128, 128), std::string(data.begin(), data.end()));
    for (const auto& e : fs::directory_iterator(dir_.path() / "store"))
        EXPECT_EQ(e.path().filename(), "real.mcd") << "no temporary file left";
}

TEST_F(Memcard, SectorAccessChecksSlotCardAndRange)
{
    insert_cards();
    u8 buf[128];
    // A card has 131072 / 128 = 1024 sectors, so 1023 is the last valid number and 1024 the first
    // one refused.
    EXPECT_EQ(memcard_read_sector(0, 1023, buf), 0);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(memcard_read_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
    EXPECT_EQ(memcard_read_sector(-1, 0, buf), -1);
    EXPECT_EQ(memcard_write_sector(1, -1, buf), -1);
    // The refused write must not mark the card dirty, or a later flush would save it for nothing.
    EXPECT_EQ(dirty(1), 0);
    const MemcardOptions none = {nullptr, 0, nullptr, 0};
    memcard_init_slots(dir_.path().c_str(), &none);
    EXPECT_EQ(memcard_read_sector(0, 0, buf), -1);
    EXPECT_EQ(memcard_write_sector(0, 0, buf), -1);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 16, buf), 0u);
}

TEST_F(Memcard, ExportImportRebindAndReload)
{
    insert_cards();
    std::vector<u8> image = card_image(0);
    image[200 * 128] = 0x42;
    ASSERT_EQ(memcard_import_raw(0, image.data()), 0);
    // An import saves the image before it returns, so the card is not dirty and the file matches
    // without a flush.
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(file_bytes(card_path(0)), std::string(image.begin(), image.end()));

    const std::string card2_before = file_bytes(card_path(1));
    const fs::path moved = dir_.path() / "moved/deeper";
    // Creates both missing folder levels and writes the cards there from memory, since the new
    // folder has no card files to load.
    ASSERT_EQ(memcard_rebind_dir(moved.c_str()), 0);
    EXPECT_EQ(file_bytes(moved / "card1.mcd"), std::string(image.begin(), image.end()));
    EXPECT_EQ(file_bytes(moved / "card2.mcd"), card2_before);

    // The file changed behind the card: a reload takes it and drops the unsaved sector.
    std::string edited = file_bytes(moved / "card1.mcd");
    edited[300 * 128] = 0x24;
    std::ofstream(moved / "card1.mcd", std::ios::binary) << edited;
    const std::vector<u8> unsaved(128, 0x77);
    memcard_write_sector(0, 5, unsaved.data());
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(dirty(0), 0);
    const std::vector<u8> now = card_image(0);
    // Sector 5, which starts at byte 640, must have the file's contents again and not the 0x77
    // bytes written just before the reload.
    EXPECT_EQ(std::string(now.begin(), now.end()), edited);

    u8 tail[64];
    // Only 16 bytes remain from this offset, so a request for 64 is cut to 16; one that starts at
    // the very end gets 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072 - 16, 64, tail), 16u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072, 1, tail), 0u);
    EXPECT_EQ(memcard_export_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
}

TEST_F(Memcard, SummaryCountsDirectoryEntriesInUse)
{
    const fs::path p = dir_.path() / "summary.mcd";
    ASSERT_EQ(memcard_format_file(p.c_str()), 0);
    EXPECT_EQ(memcard_format_file(""), -1);
    std::string bytes = file_bytes(p);
    // Only the first byte of each entry changes and the checksum in byte 127 is left stale, yet
    // the card still counts as valid: the summary does not reject a card for its frame checksums.
    bytes[1 * 128] = 0x51;
    bytes[3 * 128] = 0x53;
    bytes[4 * 128] = (char)0xA1; // a free entry's own mark
    bytes[5 * 128] = (char)0xFF; // an unusable entry
    std::ofstream(p, std::ios::binary) << bytes;

    MemcardSummary s;
    EXPECT_EQ(memcard_summary_path(p.c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used, 2);
    EXPECT_EQ(s.total, 15);
    // in_use counts from 0 while the directory frames start at 1, so frames 1 and 3 appear as
    // entries 0 and 2, and the unusable frame 5 as entry 4.
    EXPECT_EQ(s.in_use[0], 1);
    EXPECT_EQ(s.in_use[1], 0);
    EXPECT_EQ(s.in_use[2], 1);
    EXPECT_EQ(s.in_use[4], 0);
    EXPECT_EQ(s.bytes_read, 131072u);
    EXPECT_GT(s.mtime, 0u);

    std::ofstream(p, std::ios::binary) << "MC";
    // The mark is right but the file has only two bytes, so it exists without being valid. The
    // call still returns 0, as it does for a missing file: the verdict is in the fields and not in
    // the result.
    EXPECT_EQ(memcard_summary_path(p.c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.bytes_read, 2u);
    EXPECT_EQ(memcard_summary_path((dir_.path() / "none").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(memcard_summary_path(p.c_str(), nullptr), -1);
}

} // namespace
