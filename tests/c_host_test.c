/*
 * A host written in C: it loads the module by its name from the directory given on the command
 * line, resolves the nine functions, and uses nothing else of it.
 */
#include <stdio.h>
#include <string.h>

#include "module_loader.h"

/* Runs as a plain program with no test framework: a failed CHECK prints its place, adds to this
   count and lets the run go on, and main turns the count into the exit status. One handle serves
   the round trip, with a single block decoded in both the signed and the unsigned form, and then
   the refusals. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it also works under an if without braces. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

int main(int argc, char** argv) {
    char error[512];
    XeloModule m;
    /* With no argument, the short circuit skips the open, and the usage text is printed instead of
       the unset error buffer. */
    if (argc < 2 || !xeloModuleOpen(&m, argv[1], error, sizeof error)) {
        fprintf(stderr, "c_host_test: %s\n", argc < 2 ? "usage: c_host_test MODULE_DIR" : error);
        return 1;
    }
    CHECK(strcmp(m.getGuid(), "4F1EA0CB-5A6A-43ED-9562-D6D873034577") == 0);
    CHECK(m.getGuid() == m.getGuid());
    CHECK(strcmp(m.description(), "DPCM/VLC based compressor") == 0);
    CHECK(strcmp(m.getLastError(NULL), "invalid compressor handle") == 0);
    m.destroy(NULL);

    XeloCompressor* c = m.create();
    CHECK(c != NULL);
    CHECK(strcmp(m.getLastError(c), "VLC compressor: OK") == 0);

    /* The smallest int is written as a subtraction because 2147483648 does not fit an int. */
    static const int32_t values[] = {5, 5, -4096, 2147483647, (-2147483647 - 1), 0, 2031, 2032};
    const uint32_t count = sizeof values / sizeof values[0];
    const uint8_t* block = NULL;
    uint32_t size = 0;
    CHECK(m.compressInt32(c, values, count, &block, &size));
    /* The header takes 8 bytes, so a larger size means that a payload follows. block[4] is the low
       byte of the little-endian count, enough here because the count is 8. */
    CHECK(size > 8 && block[0] == 0xA3 && block[1] == 0xBC && block[4] == count);

    const int32_t* back = NULL;
    uint32_t backCount = 0;
    CHECK(m.decompressInt32(c, block, size, &back, &backCount));
    /* memcmp runs only when the counts agree, so it cannot read past a shorter result. */
    CHECK(backCount == count && memcmp(back, values, sizeof values) == 0);

    const uint32_t* ubits = NULL;
    CHECK(m.decompressUInt32(c, block, size, &ubits, &backCount));
    CHECK(backCount == count && memcmp(ubits, values, sizeof values) == 0);

    /* A refused call: the error text changes, the caller's variables do not. */
    CHECK(!m.compressUInt32(c, NULL, 1, &block, &size));
    CHECK(strcmp(m.getLastError(c), "VLC compressor: invalid input") == 0);
    const uint8_t* keep = block;
    CHECK(!m.compressInt32(NULL, values, count, &block, &size));
    CHECK(block == keep);

    /* The one-byte boolean crosses the boundary as exactly 0 or 1. */
    bool ok = m.compressUInt32(c, (const uint32_t*)values, count, &block, &size);
    unsigned char raw;
    memcpy(&raw, &ok, 1);
    CHECK(raw == 1);
    CHECK(sizeof(bool) == 1);

    /* The handle goes first, because destroy is code inside the module that the next line closes. */
    m.destroy(c);
    xeloModuleClose(&m);
    if (failures == 0) printf("c_host_test: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
