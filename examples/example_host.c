/*
 * A small host: loads the compressor module by its name (from the directory given as the first
 * argument, or beside this program), compresses a generated sensor-like channel, and checks that
 * it decompresses to the very same values.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "generated_signals.h"
#include "module_loader.h"

enum { kSampleCount = 1000000 };

/* Exits with 0 only when the decoded values match the samples; status starts at 1, so each failing
   branch needs only its message before the shared cleanup. */
int main(int argc, char** argv) {
    char error[512];
    XeloModule module;
    if (!xeloModuleOpen(&module, argc > 1 ? argv[1] : NULL, error, sizeof error)) {
        fprintf(stderr, "example_host: %s\n", error);
        return 1;
    }
    printf("module:      %s\n", xeloModuleFile);
    printf("compressor:  %s, %s\n", module.description(), module.getGuid());

    int status = 1;
    int32_t* samples = malloc(sizeof *samples * kSampleCount);
    XeloCompressor* compressor = module.create();
    /* Points into the compressor's own buffer, valid until its next encode, so it can go straight
       to decompressInt32 and is not freed here. */
    const uint8_t* block = NULL;
    uint32_t blockSize = 0;
    const int32_t* decoded = NULL;
    uint32_t decodedCount = 0;
    if (samples == NULL || compressor == NULL) {
        fprintf(stderr, "example_host: out of memory\n");
    } else if (!xeloMakeSignal("sensor", samples, kSampleCount) ||
               !module.compressInt32(compressor, samples, kSampleCount, &block, &blockSize)) {
        fprintf(stderr, "example_host: compress failed: %s\n", module.getLastError(compressor));
    } else if (!module.decompressInt32(compressor, block, blockSize, &decoded, &decodedCount)) {
        fprintf(stderr, "example_host: decompress failed\n");
    } else {
        /* The count is compared first, so memcmp never reads past the end of a shorter result. */
        int same = decodedCount == kSampleCount &&
                   memcmp(decoded, samples, sizeof *samples * kSampleCount) == 0;
        printf("values:      %d (%d bytes raw)\n", kSampleCount, (int)(4 * kSampleCount));
        printf("block:       %u bytes\n", blockSize);
        /* A block of 500,000 bytes would give 4.000 here, against 32 for the raw values. */
        printf("bits/value:  %.3f\n", 8.0 * blockSize / kSampleCount);
        printf("round trip:  %s\n", same ? "identical" : "MISMATCH");
        status = same ? 0 : 1;
    }
    /* The compressor goes before the module: destroy is code inside the library, and
       xeloModuleClose unloads it and clears the pointer. */
    module.destroy(compressor);
    free(samples);
    xeloModuleClose(&module);
    return status;
}
