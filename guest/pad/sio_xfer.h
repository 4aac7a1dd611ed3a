/* The serial port as the pad and card guest programs drive it: port 1
 * selected, interrupts masked, I_STAT polled for each acknowledge. */
#ifndef QUORVALIN_GUEST_SIO_XFER_H
#define QUORVALIN_GUEST_SIO_XFER_H

#include "guest.h"

#define R8(a) (*(volatile u8*)(a))
#define R16(a) (*(volatile u16*)(a))
#define R32(a) (*(volatile u32*)(a))
#define SIO_DATA 0x1F801040u
#define SIO_STAT 0x1F801044u
#define SIO_CTRL 0x1F80104Au
#define I_STAT 0x1F801070u

#define SIO_SELECT 0x1003u /* transmit, select, acknowledge interrupt; port 1 */
#define SIO_NO_ACK 0x100u  /* in sio_xfer's answer: no acknowledge within the limit */

/* One byte out and its answer in; unless it is the last, waits up to
 * ack_limit polls for the device's acknowledge and clears it. */
static u32 sio_xfer(u8 b, int last, u32 ack_limit)
{
    u32 v, n = 0;
    R8(SIO_DATA) = b;
    while (!(R16(SIO_STAT) & 2))
        ;
    v = R8(SIO_DATA);
    if (!last) {
        while (!(R32(I_STAT) & 0x80) && ++n < ack_limit)
            ;
        if (n >= ack_limit)
            v |= SIO_NO_ACK;
        R32(I_STAT) = ~0x80u;
        R16(SIO_CTRL) = SIO_SELECT | 0x10;
    }
    return v;
}

#endif
