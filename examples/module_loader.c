/* Loads the compressor's shared library, fills a XeloModule with its exports and accepts it only
   when its GUID is the expected one. xeloModuleOpen builds the path, from xeloProgramDir when no
   directory is given, then resolves each export by name; any failure leaves the reason in error
   and the module zeroed. The macro comes before the first include because the system headers read
   it to decide whether to declare readlink. */
#define _POSIX_C_SOURCE 200809L

#include "module_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef XELO_MODULE_FILE
#error "XELO_MODULE_FILE names the module's file"
#endif

const char* const xeloModuleFile = XELO_MODULE_FILE;
const char* const xeloModuleGuid = "4F1EA0CB-5A6A-43ED-9562-D6D873034577";

void xeloProgramDir(char* dir, size_t dirSize) {
    /* readlink adds no terminator, so one byte is held back for it. */
    ssize_t n = readlink("/proc/self/exe", dir, dirSize - 1);
    char* slash = NULL;
    if (n > 0) {
        dir[n] = '\0';
        slash = strrchr(dir, '/');
    }
    /* Without a readable link the current directory serves; otherwise /opt/x/host becomes /opt/x. */
    if (slash == NULL) {
        snprintf(dir, dirSize, ".");
    } else {
        *slash = '\0';
    }
}

/* ISO C has no conversion from dlsym's object pointer to a function pointer; POSIX promises
 * their representations match, so the bytes are copied. */
static bool resolve(XeloModule* module, const char* name, void* slot, size_t slotSize, char* error,
                    size_t errorSize) {
    void* symbol = dlsym(module->library, name);
    if (symbol == NULL || slotSize != sizeof symbol) {
        snprintf(error, errorSize, "the module exports no %s", name);
        return false;
    }
    memcpy(slot, &symbol, slotSize);
    return true;
}

#define XELO_RESOLVE(field, name) \
    resolve(module, #name, (void*)&module->field, sizeof module->field, error, errorSize)

bool xeloModuleOpen(XeloModule* module, const char* dir, char* error, size_t errorSize) {
    char here[4096];
    char path[4096 + 128];
    /* Zeroed first, so xeloModuleClose can be called after any failure below. */
    memset(module, 0, sizeof *module);
    if (dir == NULL) {
        xeloProgramDir(here, sizeof here);
        dir = here;
    }
    snprintf(path, sizeof path, "%s/%s", dir, xeloModuleFile);
    /* RTLD_NOW makes an unresolved function fail here, not at some later call. */
    module->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module->library == NULL) {
        snprintf(error, errorSize, "cannot load %s: %s", path, dlerror());
        return false;
    }
    /* Stops at the first missing export, so error names that one. */
    if (!XELO_RESOLVE(getGuid, XeloCompressor_GetGUID) ||
        !XELO_RESOLVE(description, XeloCompressor_Description) ||
        !XELO_RESOLVE(create, XeloCompressor_Create) ||
        !XELO_RESOLVE(destroy, XeloCompressor_Delete) ||
        !XELO_RESOLVE(compressInt32, XeloCompressor_CompressInt32) ||
        !XELO_RESOLVE(decompressInt32, XeloCompressor_DecompressInt32) ||
        !XELO_RESOLVE(compressUInt32, XeloCompressor_CompressUInt32) ||
        !XELO_RESOLVE(decompressUInt32, XeloCompressor_DecompressUInt32) ||
        !XELO_RESOLVE(getLastError, XeloCompressor_GetLastError)) {
        xeloModuleClose(module);
        return false;
    }
    if (strcmp(module->getGuid(), xeloModuleGuid) != 0) {
        /* Formatted before the close, since the GUID's text comes from the library about to be
           unloaded. */
        snprintf(error, errorSize, "%s reports GUID %s, not %s", path, module->getGuid(),
                 xeloModuleGuid);
        xeloModuleClose(module);
        return false;
    }
    return true;
}

/* Clearing library makes a second close skip dlclose; pointers taken from the module are invalid
   afterwards. */
void xeloModuleClose(XeloModule* module) {
    if (module->library != NULL) dlclose(module->library);
    memset(module, 0, sizeof *module);
}
