/*
 * Generated signals shaped like what hosts record, shared by the example host and the tool's
 * bench command so that both report on the same channel.
 */
#ifndef XELO_GENERATED_SIGNALS_H
#define XELO_GENERATED_SIGNALS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Fills samples[0 .. count-1] with the signal named:
 *   "sensor"  a 24-bit ADC channel sampled at 1 kHz: a slow swing, 50 Hz hum and noise;
 *   "walk"    a random walk of steps within ±100;
 *   "noise"   full-range random values.
 * Returns false, writing nothing, for any other name.
 */
bool xeloMakeSignal(const char* name, int32_t* samples, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
