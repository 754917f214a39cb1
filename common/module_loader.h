/*
 * Loads the compressor module by its name, as a host does, and resolves the nine functions.
 * Host code only: it uses nothing of the module but its exported names.
 */
#ifndef XELO_MODULE_LOADER_H
#define XELO_MODULE_LOADER_H

#include <stddef.h>

#include "xelo_compressor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XeloModule {
    void* library;
    __typeof__(&XeloCompressor_GetGUID) getGuid;
    __typeof__(&XeloCompressor_Description) description;
    __typeof__(&XeloCompressor_Create) create;
    __typeof__(&XeloCompressor_Delete) destroy;
    __typeof__(&XeloCompressor_CompressInt32) compressInt32;
    __typeof__(&XeloCompressor_DecompressInt32) decompressInt32;
    __typeof__(&XeloCompressor_CompressUInt32) compressUInt32;
    __typeof__(&XeloCompressor_DecompressUInt32) decompressUInt32;
    __typeof__(&XeloCompressor_GetLastError) getLastError;
} XeloModule;

/* The module's file name, and the GUID it must report. */
extern const char* const xeloModuleFile;
extern const char* const xeloModuleGuid;

/*
 * Opens the module in directory dir, or beside the running program when dir is null, resolves
 * the nine functions and checks the GUID. On failure returns false with a message in error.
 */
bool xeloModuleOpen(XeloModule* module, const char* dir, char* error, size_t errorSize);

/* The directory of the running program, or "." when it cannot be told. */
void xeloProgramDir(char* dir, size_t dirSize);
void xeloModuleClose(XeloModule* module);

#ifdef __cplusplus
}
#endif

#endif
