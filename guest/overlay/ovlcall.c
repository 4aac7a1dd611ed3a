/* Reads the code of BLOB.BIN (a PS-X EXE) from its disc into RAM at 0x800A0000 (above the overlay
 * floor) by CD-ROM DMA and calls it 64 times after every vblank, each frame
 * filling one slot of a 256-word table with the chained results. Once the
 * word at OVL_STOP is set (by the test, through the debug server) it fills
 * the whole table once more, marks OVL_DONE and waits. Interrupts stay
 * masked: it polls the drive's flag register and I_STAT. */
#include "cd/cdrom_io.h"

#define DPCR 0x1F8010F0u
#define DMA3_MADR 0x1F8010B0u
#define DMA3_BCR 0x1F8010B4u
#define DMA3_CHCR 0x1F8010B8u

#define BLOB 0x800A0000u
#define OVL_TABLE 0x801E0000u
#define OVL_STOP 0x801E0400u
#define OVL_FRAMES 0x801E0404u
#define OVL_DONE 0x801E0408u
#define CALLS_PER_FRAME 64

typedef u32 (*BlobFn)(u32 a, u32 i);

static u8 s_sector[2048];

/* The flag of the next response, 0 when none came in about limit polls; drained and acknowledged. */
static u8 cd_next(u32 limit)
{
    u8 f;
    R8(CD0) = 1;
    while (!((f = R8(CD3)) & 7)) {
        if (limit && !--limit)
            return 0;
        R8(CD0) = 1;
    }
    return cd_response_done(f);
}

static u8 cd_command(u8 cmd, const u8* params, u32 n)
{
    u32 i;
    u8 f;
    R8(CD0) = 0;
    for (i = 0; i < n; i++)
        R8(CD2) = params[i];
    R8(CD1) = cmd;
    do
        f = cd_next(5000000);
    while (f && f != 3 && f != 5);
    return f;
}

/* One 2048-byte sector: by DMA channel 3 into dest, or through the FIFO into s_sector. */
static void read_sector(u32 lba, u32 dest)
{
    static const u8 mode = 0x80;
    u8 msf[3];
    u32 i;
    cd_command(0x0E, &mode, 1);
    lba += 150;
    msf[0] = bcd(lba / 4500);
    msf[1] = bcd(lba / 75 % 60);
    msf[2] = bcd(lba % 75);
    cd_command(0x02, msf, 3);
    cd_command(0x06, 0, 0); /* ReadN */
    R8(CD0) = 1;
    while (!(R8(CD3) & 7))
        ;
    if ((R8(CD3) & 7) == 1) {
        R8(CD0) = 0;
        R8(CD3) = 0x80; /* the sector into the data FIFO */
        if (dest) {
            R32(DPCR) |= 0x8000u;
            R32(DMA3_MADR) = dest;
            R32(DMA3_BCR) = 0x00010200u; /* one block of 512 words */
            R32(DMA3_CHCR) = 0x11000000u;
            while (R32(DMA3_CHCR) & 0x01000000u)
                ;
        } else {
            for (i = 0; i < 2048; i++)
                s_sector[i] = R8(CD2);
        }
    }
    cd_next(0);
    cd_command(0x09, 0, 0); /* Pause */
    cd_next(5000000);
}

/* The extent of a file in the root directory; 0 when it is not there. */
static u32 find_file(const char* name)
{
    u32 at = 0, n = 0, i;
    while (name[n])
        n++;
    read_sector(16, 0);
    read_sector(le32(s_sector + 156 + 2), 0);
    while (at < 2048 && s_sector[at]) {
        const u8* r = s_sector + at;
        if (r[32] >= n) {
            for (i = 0; i < n && r[33 + i] == (u8)name[i]; i++)
                ;
            if (i == n)
                return le32(r + 2);
        }
        at += r[0];
    }
    return 0;
}

static void wait_vblank(void)
{
    while (!(R32(I_STAT) & 1))
        ;
    R32(I_STAT) = ~1u;
}

static void fill(u32 slot)
{
    const BlobFn blob = (BlobFn)BLOB;
    u32 acc = slot, i;
    for (i = 0; i < CALLS_PER_FRAME; i++)
        acc = blob(acc ^ slot, i);
    ((volatile u32*)OVL_TABLE)[slot] = acc;
}

void guest_main(void)
{
    u32 lba, frame = 0, slot;
    __asm__ volatile("mtc0 $0, $12");
    R32(I_MASK) = 0;
    R32(OVL_STOP) = 0;
    R32(OVL_DONE) = 0;
    lba = find_file("BLOB.BIN");
    if (!lba)
        return;
    read_sector(lba + 1, BLOB); /* past the blob's EXE header */
    while (!R32(OVL_STOP)) {
        wait_vblank();
        fill(frame & 255);
        R32(OVL_FRAMES) = ++frame;
    }
    for (slot = 0; slot < 256; slot++)
        fill(slot);
    R32(OVL_DONE) = 0xC0FFEEu;
    for (;;)
        wait_vblank();
}
