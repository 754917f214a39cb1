/*
 * The nine functions of a module linked into the program rather than loaded, as the table that
 * code taking a loaded module's functions (the file layer among it) is given. A host that links
 * the module (a test, a fuzz target) reaches the same code through it as one that loads it.
 */
#ifndef XELO_LINKED_MODULE_H
#define XELO_LINKED_MODULE_H

#include <string.h>

#include "module_loader.h"
#include "xelo_compressor.h"

static inline XeloModule xeloLinkedModule(void) {
    XeloModule m;
    memset(&m, 0, sizeof m); /* no library: nothing to close */
    m.getGuid = &XeloCompressor_GetGUID;
    m.description = &XeloCompressor_Description;
    m.create = &XeloCompressor_Create;
    m.destroy = &XeloCompressor_Delete;
    m.compressInt32 = &XeloCompressor_CompressInt32;
    m.decompressInt32 = &XeloCompressor_DecompressInt32;
    m.compressUInt32 = &XeloCompressor_CompressUInt32;
    m.decompressUInt32 = &XeloCompressor_DecompressUInt32;
    m.getLastError = &XeloCompressor_GetLastError;
    return m;
}

#endif
