/* Polls port 1's pad through the serial port registers once per vblank and
 * records the button word; then maps the motors with 0x4D and sends motor
 * bytes with a poll. Interrupts stay masked: it watches I_STAT itself. */
#include "guest.h"

#define R8(a) (*(volatile u8*)(a))
#define R16(a) (*(volatile u16*)(a))
#define R32(a) (*(volatile u32*)(a))
#define SIO_DATA 0x1F801040u
#define SIO_STAT 0x1F801044u
#define SIO_CTRL 0x1F80104Au
#define I_STAT 0x1F801070u

/* One byte; waits for the pad's acknowledge unless it is the last. */
static u8 xfer(u8 b, int last)
{
    u8 v;
    u32 n = 0;
    R8(SIO_DATA) = b;
    while (!(R16(SIO_STAT) & 2))
        ;
    v = R8(SIO_DATA);
    if (!last) {
        while (!(R32(I_STAT) & 0x80) && ++n < 2000)
            ;
        R32(I_STAT) = ~0x80u;
        R16(SIO_CTRL) = 0x1013;
    }
    return v;
}

static void exchange(const u8* out, u8* in, int n)
{
    int i;
    R16(SIO_CTRL) = 0x1003;
    for (i = 0; i < n; i++)
        in[i] = xfer(out[i], i == n - 1);
    R16(SIO_CTRL) = 0;
}

static void wait_vblank(void)
{
    R32(I_STAT) = ~1u;
    while (!(R32(I_STAT) & 1))
        ;
    R32(I_STAT) = ~1u;
}

void guest_main(void)
{
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    static const u8 enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const u8 map[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    static const u8 leave[5] = {0x01, 0x43, 0x00, 0x00, 0x00};
    static const u8 motors[5] = {0x01, 0x42, 0x00, 0x01, 0xC0};
    u8 in[9];
    int f;
    for (f = 0; f < 3; f++) {
        wait_vblank();
        exchange(poll, in, 5);
        guest_put((u32)in[1] << 16 | (u32)in[4] << 8 | in[3]);
    }
    exchange(enter, in, 5);
    exchange(map, in, 9);
    guest_put(in[1]);
    exchange(leave, in, 5);
    exchange(motors, in, 5);
}
