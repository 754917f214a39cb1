/*
 * The cost of one call from a C caller that copies each result out of the instance (as a
 * binding must), on a 16-value and a 10-million-value walk; bench/python_call_cost.py sets the
 * Python binding's calls beside these. Prints "c OPERATION COUNT NANOSECONDS BLOCK_BYTES" lines:
 * the median over rounds of the mean time a call takes within a round.
 *
 * The walk is a formula both programs compute alike: step i is ((i * 2654435761) mod 2^32 >> 24)
 * mod 201 - 100, summed modulo 2^32.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xelo_compressor.h"

enum { kRounds = 15 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int compareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void measure(XeloCompressor* c, const int32_t* values, uint32_t count, uint8_t* blockCopy,
                    int32_t* valueCopy) {
    const uint8_t* block = NULL;
    uint32_t size = 0;
    if (!XeloCompressor_CompressInt32(c, values, count, &block, &size)) exit(1);
    long calls = count < 1000 ? 200000 : 4;
    double compressNs[kRounds], decompressNs[kRounds];
    for (int round = 0; round < kRounds; ++round) {
        double start = now();
        for (long i = 0; i < calls; ++i) {
            XeloCompressor_CompressInt32(c, values, count, &block, &size);
            memcpy(blockCopy, block, size);
        }
        compressNs[round] = (now() - start) / (double)calls;
        start = now();
        for (long i = 0; i < calls; ++i) {
            const int32_t* decoded = NULL;
            uint32_t decodedCount = 0;
            XeloCompressor_DecompressInt32(c, blockCopy, size, &decoded, &decodedCount);
            memcpy(valueCopy, decoded, (size_t)decodedCount * 4);
        }
        decompressNs[round] = (now() - start) / (double)calls;
    }
    if (memcmp(valueCopy, values, (size_t)count * 4) != 0) exit(1);
    qsort(compressNs, kRounds, sizeof(double), compareDoubles);
    qsort(decompressNs, kRounds, sizeof(double), compareDoubles);
    printf("c compress %u %.1f %u\n", count, compressNs[kRounds / 2], size);
    printf("c decompress %u %.1f %u\n", count, decompressNs[kRounds / 2], size);
}

int main(void) {
    const uint32_t counts[] = {16, 10000000};
    for (size_t k = 0; k < sizeof counts / sizeof counts[0]; ++k) {
        uint32_t count = counts[k];
        int32_t* values = malloc((size_t)count * 4);
        int32_t* valueCopy = malloc((size_t)count * 4);
        uint8_t* blockCopy = malloc((size_t)count * 5 + 16);
        XeloCompressor* c = XeloCompressor_Create();
        if (values == NULL || valueCopy == NULL || blockCopy == NULL || c == NULL) return 1;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            sum += (((i * 2654435761u) >> 24) % 201u) - 100u;
            values[i] = (int32_t)sum;
        }
        measure(c, values, count, blockCopy, valueCopy);
        XeloCompressor_Delete(c);
        free(values);
        free(valueCopy);
        free(blockCopy);
    }
    return 0;
}
