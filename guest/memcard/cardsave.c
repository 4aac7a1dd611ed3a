/* Saves to and loads from memory card 1 through the serial port registers,
 * as a game's card driver does, polling I_STAT (interrupts stay masked).
 * It reads frame 100: when that holds the pattern it copies it to frame 101
 * ("FOUND"), otherwise it writes the pattern there ("WROTE"). Then it writes
 * the status frame 40 ("QVMC", the word, an error code) and polls the port
 * for ever, which keeps the debug server answering. */
#include "pad/sio_xfer.h"

#define PATTERN_FRAME 100
#define COPY_FRAME 101
#define STATUS_FRAME 40

enum { OK = 0, NO_ACK = 1, BAD_FLAG, BAD_ID, BAD_ADDRESS, BAD_CHECKSUM, BAD_END };

static int s_error;

/* One byte out and its answer in; a missing acknowledge is the first error. */
static u8 xfer(u8 b, int last)
{
    const u32 v = sio_xfer(b, last, 20000);
    if ((v & SIO_NO_ACK) && !s_error)
        s_error = NO_ACK;
    return (u8)v;
}

static void expect(u8 got, u8 want, int error)
{
    if (got != want && !s_error)
        s_error = error;
}

/* The command, the 5A 5D identity and the address: the common head of read and write. */
static void head(u8 cmd, int frame)
{
    u8 flag;
    R16(SIO_CTRL) = SIO_SELECT;
    xfer(0x81, 0);
    flag = xfer(cmd, 0);
    if (flag != 0x08 && flag != 0x00 && !s_error)
        s_error = BAD_FLAG;
    expect(xfer(0x00, 0), 0x5A, BAD_ID);
    expect(xfer(0x00, 0), 0x5D, BAD_ID);
    expect(xfer((u8)(frame >> 8), 0), 0x00, BAD_ADDRESS);
}

static int card_read(int frame, u8* out)
{
    u8 x = (u8)(frame >> 8) ^ (u8)frame;
    int i;
    head(0x52, frame);
    xfer((u8)frame, 0);
    expect(xfer(0x00, 0), 0x5C, BAD_ID);
    expect(xfer(0x00, 0), 0x5D, BAD_ID);
    expect(xfer(0x00, 0), (u8)(frame >> 8), BAD_ADDRESS);
    expect(xfer(0x00, 0), (u8)frame, BAD_ADDRESS);
    for (i = 0; i < 128; i++) {
        out[i] = xfer(0x00, 0);
        x ^= out[i];
    }
    expect(xfer(0x00, 0), x, BAD_CHECKSUM);
    expect(xfer(0x00, 1), 0x47, BAD_END);
    R16(SIO_CTRL) = 0;
    return s_error;
}

static int card_write(int frame, const u8* data)
{
    u8 x = (u8)(frame >> 8) ^ (u8)frame;
    int i;
    head(0x57, frame);
    expect(xfer((u8)frame, 0), (u8)(frame >> 8), BAD_ADDRESS);
    for (i = 0; i < 128; i++) {
        xfer(data[i], 0);
        x ^= data[i];
    }
    xfer(x, 0);
    expect(xfer(0x00, 0), 0x5C, BAD_ID);
    expect(xfer(0x00, 0), 0x5D, BAD_ID);
    expect(xfer(0x00, 1), 0x47, BAD_END);
    R16(SIO_CTRL) = 0;
    return s_error;
}

void guest_main(void)
{
    static u8 pattern[128], frame[128], status[128];
    static const char found[] = "QVMCFOUND", wrote[] = "QVMCWROTE";
    const char* word = wrote;
    int i, same = 1;
    for (i = 0; i < 128; i++)
        pattern[i] = (u8)(i * 37 + 11);
    pattern[0] = 0x01; /* card data, not a pad select */
    pattern[1] = 0x81; /* nor a probe */

    if (card_read(PATTERN_FRAME, frame) == OK) {
        for (i = 0; i < 128; i++)
            if (frame[i] != pattern[i])
                same = 0;
        if (same) {
            word = found;
            card_write(COPY_FRAME, frame);
        } else {
            card_write(PATTERN_FRAME, pattern);
        }
    }
    for (i = 0; i < 9; i++)
        status[i] = (u8)word[i];
    status[9] = (u8)s_error;
    s_error = OK;
    card_write(STATUS_FRAME, status);
    guest_put(status[9]);
    for (;;)
        (void)R16(SIO_STAT);
}
