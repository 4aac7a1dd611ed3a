/* Plays the disc's CD-DA track 2, then streams the XA file TONE.XA (file 1,
 * channel 0, interleaved 1 in 8 at double speed) through the SPU's CD input.
 * It finds the file through the ISO 9660 root directory itself. Interrupts
 * stay masked: it polls the drive's flag register and I_STAT. */
#include "cd/cdrom_io.h"


static u8 s_sector[2048];

/* About 1200 cycles in one straight run, so that polling stays cheap. */
static void burn(void)
{
    u32 q;
    __asm__ volatile(".set push\n.set reorder\n.rept 32\ndiv $0, %1, %2\nmflo %0\n.endr\n.set pop"
                     : "=r"(q) : "r"(7u), "r"(3u) : "hi", "lo");
}

/* Counts vblanks seen since the last call while it polls. */
static u32 vblanks(void)
{
    if (R32(I_STAT) & 1) {
        R32(I_STAT) = ~1u;
        return 1;
    }
    return 0;
}

static void wait_vblanks(u32 n)
{
    while (n)
        n -= vblanks() ? 1 : (burn(), 0);
}

/* The flag of the next response (0 when none came within limit vblanks);
 * its bytes are drained and it is acknowledged. */
static u8 cd_next(u32 limit)
{
    u8 f;
    R8(CD0) = 1;
    while (!((f = R8(CD3)) & 7)) {
        if (limit && vblanks() && !--limit)
            return 0;
        burn();
        R8(CD0) = 1;
    }
    return cd_response_done(f);
}

/* Waits for a response of the type (or an error), skipping others. */
static u8 cd_wait(u8 type, u32 limit)
{
    u8 f;
    do
        f = cd_next(limit);
    while (f && f != type && f != 5);
    return f;
}

static u8 cd_command(u8 cmd, const u8* params, u32 n)
{
    u32 i;
    R8(CD0) = 0;
    for (i = 0; i < n; i++)
        R8(CD2) = params[i];
    R8(CD1) = cmd;
    return cd_wait(3, 600);
}

static void setloc(u32 lba)
{
    u8 msf[3];
    lba += 150;
    msf[0] = bcd(lba / 4500);
    msf[1] = bcd(lba / 75 % 60);
    msf[2] = bcd(lba % 75);
    cd_command(0x02, msf, 3);
}

static void pause_drive(void)
{
    cd_command(0x09, 0, 0);
    cd_wait(2, 600);
}

/* One 2048-byte sector into s_sector through the data FIFO. */
static void read_sector(u32 lba)
{
    static const u8 mode = 0x80;
    u32 i;
    cd_command(0x0E, &mode, 1);
    setloc(lba);
    cd_command(0x06, 0, 0); /* ReadN */
    R8(CD0) = 1;
    while (!(R8(CD3) & 7))
        burn();
    if ((R8(CD3) & 7) == 1) {
        R8(CD0) = 0;
        R8(CD3) = 0x80;
        for (i = 0; i < 2048; i++)
            s_sector[i] = R8(CD2);
    }
    cd_next(0);
    pause_drive();
}

/* The extent of a file in the root directory; 0 when it is not there. */
static u32 find_file(const char* name)
{
    u32 at = 0, n = 0, i;
    while (name[n])
        n++;
    read_sector(16);
    read_sector(le32(s_sector + 156 + 2));
    while (at < 2048 && s_sector[at]) {
        const u8* r = s_sector + at;
        if (r[32] == n) {
            for (i = 0; i < n && r[33 + i] == (u8)name[i]; i++)
                ;
            if (i == n)
                return le32(r + 2);
        }
        at += r[0];
    }
    return 0;
}

void guest_main(void)
{
    static const u8 track2 = 0x02, mode_cdda = 0x00, mode_xa = 0xC8;
    static const u8 filter[2] = {1, 0};
    u32 xa;
    __asm__ volatile("mtc0 $0, $12");
    R32(I_MASK) = 0;

    /* The SPU: on, unmuted, CD input on at full volume, no reverb. */
    R16(0x1F801DAAu) = 0xC001u;
    R16(0x1F801D80u) = 0x3FFFu;
    R16(0x1F801D82u) = 0x3FFFu;
    R16(0x1F801D84u) = 0;
    R16(0x1F801D86u) = 0;
    R16(0x1F801DB0u) = 0x7FFFu;
    R16(0x1F801DB2u) = 0x7FFFu;

    /* The drive: flags cleared, every interrupt enabled, unity CD volume, demuted. */
    R8(CD0) = 1;
    R8(CD3) = 0x5F;
    R8(CD2) = 0x1F;
    R8(CD0) = 2;
    R8(CD2) = 0x80;
    R8(CD3) = 0x00;
    R8(CD0) = 3;
    R8(CD1) = 0x80;
    R8(CD2) = 0x00;
    R8(CD3) = 0x20;
    cd_command(0x0C, 0, 0);

    xa = find_file("TONE.XA;1");
    guest_put(xa);

    cd_command(0x0E, &mode_cdda, 1);
    cd_command(0x03, &track2, 1); /* Play; the track is the disc's last: INT4 at its end */
    guest_put(cd_wait(4, 600));
    wait_vblanks(30);

    cd_command(0x0D, filter, 2);
    cd_command(0x0E, &mode_xa, 1);
    setloc(xa);
    cd_command(0x1B, 0, 0); /* ReadS; the channel's last sector ends the stream */
    guest_put(cd_wait(4, 600));
    pause_drive();
    wait_vblanks(30);
    guest_put(0xD0);
}
