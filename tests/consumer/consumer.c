/* A host linked against the installed compressor: one round trip, and the GUID. */
#include <stdio.h>
#include <string.h>

#include "xelo_compressor.h"

/* Chains the steps with &&, so the first failure skips the rest and back is read only after both
   calls succeed with a count of 5. */
int main(void) {
    int32_t values[5] = {10, 12, 9, -40000, 7};
    const uint8_t* block = NULL;
    uint32_t size = 0;
    const int32_t* back = NULL;
    uint32_t count = 0;
    XeloCompressor* c = XeloCompressor_Create();
    int ok = c != NULL && XeloCompressor_CompressInt32(c, values, 5, &block, &size) &&
             XeloCompressor_DecompressInt32(c, block, size, &back, &count) && count == 5 &&
             memcmp(back, values, sizeof values) == 0 &&
             strcmp(XeloCompressor_GetGUID(), "4F1EA0CB-5A6A-43ED-9562-D6D873034577") == 0;
    /* Runs on failure too, after the comparison has finished with back. */
    XeloCompressor_Delete(c);
    printf("consumer: %s\n", ok ? "round trip ok" : "FAILED");
    return ok ? 0 : 1;
}
