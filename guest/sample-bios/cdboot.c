/*
 * cdboot.c - the boot from the disc, run from the ROM: ask the drive for its
 * status, read the ISO 9660 root, SYSTEM.CNF and the PS-X EXE its BOOT line
 * names, and enter that EXE with the stack the file asks for.
 *
 * The drive is driven by polling its flag register with interrupts off, and
 * the data FIFO is read byte by byte through port 2: the boot needs no
 * interrupt handler and no DMA. Every wait has a bound, so a drive that never
 * answers fails the boot instead of hanging it. The ROM part may not have
 * writable data: all buffers live on the boot stack.
 */
#include "kernel.h"

#define CD_PORT(n) (*(volatile u8*)(0xBF801800u + (n)))
#define CD_STAT_SHELL_OPEN 0x10u
#define CD_WAIT_POLLS 2000000u
#define SECTOR 2048u
#define EXE_HEADER_SIZE 0x800u

void sbios_exec(u32 pc, u32 sp, u32 gp);

struct CdReply {
    u32 type;
    u32 count;
    u8 bytes[16];
};

/* Waits for the next response of type want (an INT1 met while waiting for
 * another type is passed over); takes its bytes and acknowledges it.
 * Returns the type found: want, 5 on an error, 0 on a timeout. */
static u32 cd_wait(u32 want, struct CdReply* r)
{
    u32 polls;
    for (polls = 0; polls < CD_WAIT_POLLS; polls++) {
        u32 type;
        CD_PORT(0) = 1;
        type = CD_PORT(3) & 7u;
        if (!type)
            continue;
        r->type = type;
        r->count = 0;
        while ((CD_PORT(0) & 0x20u) && r->count < 16)
            r->bytes[r->count++] = CD_PORT(1);
        if (type == want || type == 5)
            return type;
        /* A stale response (a sector that came before the Pause): drop it. */
        CD_PORT(0) = 1;
        CD_PORT(3) = 0x1F;
    }
    return 0;
}

static void cd_ack(void)
{
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
}

/* Sends a command and takes its first response (acknowledged). */
static u32 cd_command(u32 cmd, const u8* params, u32 count, struct CdReply* r)
{
    u32 i, type;
    CD_PORT(0) = 0;
    for (i = 0; i < count; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = (u8)cmd;
    type = cd_wait(3, r);
    if (type)
        cd_ack();
    return type;
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* Reads count 2048-byte sectors from lba into dst; 1 on success. */
static int cd_read(u32 lba, u32 count, u8* dst)
{
    struct CdReply r;
    u8 loc[3];
    u32 f = lba + 150, i, n;
    int ok = 1;
    loc[0] = bcd(f / 4500);
    loc[1] = bcd((f / 75) % 60);
    loc[2] = bcd(f % 75);
    if (cd_command(0x02, loc, 3, &r) != 3 || cd_command(0x06, 0, 0, &r) != 3)
        return 0;
    for (i = 0; i < count && ok; i++) {
        if (cd_wait(1, &r) != 1) {
            ok = 0;
            break;
        }
        CD_PORT(0) = 0;
        CD_PORT(3) = 0x80; /* data request */
        for (n = 0; n < SECTOR; n++)
            dst[n] = CD_PORT(2);
        CD_PORT(0) = 0;
        CD_PORT(3) = 0x00;
        cd_ack();
        dst += SECTOR;
    }
    /* Pause stops the stream; its second response is not waited for. */
    if (cd_command(0x09, 0, 0, &r) != 3)
        ok = 0;
    return ok;
}

static u32 le32(const u8* p) { return p[0] | (p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

static u32 upper(u32 c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* Finds a file of the root directory by name (no version, any case). */
static int find_root_file(u32 root_lba, u32 root_size, const char* name, u32* lba, u32* size)
{
    u8 sector[SECTOR];
    u32 s, off;
    for (s = 0; s < (root_size + SECTOR - 1) / SECTOR && s < 16; s++) {
        if (!cd_read(root_lba + s, 1, sector))
            return 0;
        for (off = 0; off + 33 < SECTOR && sector[off];) {
            const u8* rec = sector + off;
            u32 len = rec[32], i;
            if (off + 33 + len > SECTOR)
                break; /* a record running past its sector ends the listing */
            for (i = 0; i < len && name[i] && rec[33 + i] != ';'; i++)
                if (upper(rec[33 + i]) != upper((u8)name[i]))
                    break;
            if (!name[i] && (i == len || rec[33 + i] == ';')) {
                *lba = le32(rec + 2);
                *size = le32(rec + 10);
                return 1;
            }
            off += rec[0];
        }
    }
    return 0;
}

static const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

/* The value of KEY = value on a line of SYSTEM.CNF, copied into out (at most
 * max - 1 characters, up to the end of the line); 1 when the key is there. */
static int cnf_value(const char* cnf, const char* key, char* out, u32 max)
{
    const char* line = cnf;
    while (*line) {
        const char* p = skip_blanks(line);
        u32 i = 0;
        while (key[i] && upper((u8)p[i]) == (u8)key[i])
            i++;
        if (!key[i]) {
            p = skip_blanks(p + i);
            if (*p == '=') {
                u32 n = 0;
                p = skip_blanks(p + 1);
                while (*p && *p != '\r' && *p != '\n' && *p != ' ' && *p != '\t' && n + 1 < max)
                    out[n++] = *p++;
                out[n] = 0;
                return 1;
            }
        }
        while (*line && *line != '\n')
            line++;
        if (*line)
            line++;
    }
    return 0;
}

static u32 parse_hex(const char* p)
{
    u32 v = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    for (;; p++) {
        u32 c = upper((u8)*p);
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            return v;
    }
}

/* "cdrom:\NAME.EXE;1" (or "cdrom:NAME.EXE") to "NAME.EXE"; null for a path
 * into a folder, which this boot does not follow. */
static const char* boot_file_name(char* path)
{
    char* p = path;
    u32 i;
    if (upper((u8)p[0]) == 'C' && upper((u8)p[1]) == 'D' && upper((u8)p[2]) == 'R' && upper((u8)p[3]) == 'O' &&
        upper((u8)p[4]) == 'M' && p[5] == ':')
        p += 6;
    while (*p == '\\' || *p == '/')
        p++;
    for (i = 0; p[i] && p[i] != ';'; i++)
        if (p[i] == '\\' || p[i] == '/')
            return 0;
    p[i] = 0;
    return p;
}

int sbios_cd_boot(u32 default_stack)
{
    struct CdReply r;
    u8 sector[SECTOR + 1];
    char value[64];
    const char* name;
    u32 root_lba, root_size, lba, size, pc, gp, load, text, sp, cnf_stack = 0;
    u8 mode = 0x80; /* double speed, 2048-byte sectors */

    if (cd_command(0x01, 0, 0, &r) != 3 || r.count < 1 || (r.bytes[0] & CD_STAT_SHELL_OPEN))
        return 0; /* no disc: the caller boots the EXE in the ROM */
    if (cd_command(0x0E, &mode, 1, &r) != 3)
        return 0;
    if (!cd_read(16, 1, sector) || sector[0] != 1 || sector[1] != 'C' || sector[5] != '1') {
        sbios_printf("sbios: the disc has no ISO 9660 volume\n");
        return -1;
    }
    root_lba = le32(sector + 156 + 2);
    root_size = le32(sector + 156 + 10);
    if (!find_root_file(root_lba, root_size, "SYSTEM.CNF", &lba, &size) || !cd_read(lba, 1, sector)) {
        sbios_printf("sbios: no SYSTEM.CNF on the disc\n");
        return -1;
    }
    sector[size < SECTOR ? size : SECTOR] = 0;
    if (cnf_value((const char*)sector, "STACK", value, sizeof value))
        cnf_stack = parse_hex(value);
    if (!cnf_value((const char*)sector, "BOOT", value, sizeof value) || !(name = boot_file_name(value))) {
        sbios_printf("sbios: SYSTEM.CNF names no boot file in the root\n");
        return -1;
    }
    if (!find_root_file(root_lba, root_size, name, &lba, &size) || !cd_read(lba, 1, sector) ||
        le32(sector) != 0x582D5350u || le32(sector + 4) != 0x45584520u) {
        sbios_printf("sbios: %s is not a PS-X EXE\n", name);
        return -1;
    }
    pc = le32(sector + 0x10);
    gp = le32(sector + 0x14);
    load = le32(sector + 0x18);
    text = le32(sector + 0x1C);
    /* The text (read in whole sectors) must lie between the kernel's low RAM and the boot stack. */
    if (size < EXE_HEADER_SIZE || text > size - EXE_HEADER_SIZE || text > 0x1F0000u ||
        (load & 0x1FFFFFFFu) < 0x10000u ||
        (load & 0x1FFFFFFFu) + ((text + SECTOR - 1) & ~(SECTOR - 1)) > 0x1F0000u) {
        sbios_printf("sbios: %s does not fit in RAM\n", name);
        return -1;
    }
    /* The header's stack wins, then SYSTEM.CNF's STACK, then the top of RAM. */
    sp = le32(sector + 0x30) ? le32(sector + 0x30) + le32(sector + 0x34) : cnf_stack ? cnf_stack : default_stack;
    sbios_printf("sbios: booting %s from the disc: EXE at %08x (%u bytes at %08x)\n", name, pc, text, load);
    if (!cd_read(lba + 1, (text + SECTOR - 1) / SECTOR, (u8*)load)) {
        sbios_printf("sbios: reading %s failed\n", name);
        return -1;
    }
    /* The drive's interrupt line was raised by the polled responses: leave it clear. */
    IOWORD(SBIOS_I_STAT) = ~4u;
    KWORD(SBIOS_STATUS + SBIOS_ST_EXE_PC) = pc;
    sbios_set_stage(SBIOS_STAGE_EXE);
    sbios_exec(pc, sp, gp);
    return 1;
}
