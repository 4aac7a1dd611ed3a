/* A tiny guest program for the executable-header tests: a function before the
 * entry point, initialised data and a BSS, so that the load address, the entry
 * point and the text size all differ. */

unsigned table[8] = {3, 1, 4, 1, 5, 9, 2, 6};
volatile unsigned results[8];

__attribute__((noinline)) unsigned mix(unsigned a, unsigned b)
{
    return (a * 31u) ^ (b << 3);
}

void _start(void)
{
    unsigned acc = 0;
    for (int i = 0; i < 8; i++) {
        acc = mix(acc, table[i]);
        results[i] = acc;
    }
    for (;;)
        ;
}
