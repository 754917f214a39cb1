/*
 * Fills an array with one of three signals chosen by name, or returns false and leaves it
 * untouched for another name. Each call starts the random stream from one fixed seed, so a shorter
 * signal is the beginning of a longer one.
 */
#include "generated_signals.h"

#include <math.h>
#include <string.h>

/* xorshift32: the same stream on every platform and compiler. */
static uint32_t nextRandom(uint32_t* state) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

bool xeloMakeSignal(const char* name, int32_t* samples, uint32_t count) {
    uint32_t state = 0x2545F491u;
    if (strcmp(name, "sensor") == 0) {
        const double pi = 3.14159265358979323846;
        for (uint32_t i = 0; i < count; ++i) {
            double t = (double)i / 1000.0;
            double level = 120000.0 * sin(2 * pi * 0.05 * t) + 40.0 * sin(2 * pi * 50.0 * t);
            samples[i] = (int32_t)lrint(level) + (int32_t)(nextRandom(&state) % 9u) - 4;
        }
    } else if (strcmp(name, "walk") == 0) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) {
            /* Steps run from -100 to 100. The sum is unsigned because wrapping is defined there,
               unlike signed overflow. */
            value += nextRandom(&state) % 201u - 100u;
            samples[i] = (int32_t)value;
        }
    } else if (strcmp(name, "noise") == 0) {
        for (uint32_t i = 0; i < count; ++i) samples[i] = (int32_t)nextRandom(&state);
    } else {
        return false;
    }
    return true;
}
