/* Polls port 1's pad through the serial port registers once per vblank and
 * records the button word; then maps the motors with 0x4D and sends motor
 * bytes with a poll. Interrupts stay masked: it watches I_STAT itself. */
#include "pad/sio_xfer.h"

static void exchange(const u8* out, u8* in, int n)
{
    int i;
    R16(SIO_CTRL) = SIO_SELECT;
    for (i = 0; i < n; i++)
        in[i] = (u8)sio_xfer(out[i], i == n - 1, 2000);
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
