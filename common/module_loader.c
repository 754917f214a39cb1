/* Turns a directory into a table of callable module functions: it builds the library's path, opens
   it, copies each exported address into its field and compares the GUID the library reports with
   the one the build set. The platform's calls sit behind openLibrary, findSymbol, closeLibrary and
   programPath, so the rest is written once for Windows and POSIX. When an open fails the table is
   left zeroed, and closing it then does nothing. */
#define _POSIX_C_SOURCE 200809L

#include "module_loader.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#if !defined(XELO_MODULE_FILE) || !defined(XELO_MODULE_GUID)
#error "XELO_MODULE_FILE names the module's file and XELO_MODULE_GUID its GUID, set by the build"
#endif

const char* const xeloModuleFile = XELO_MODULE_FILE;
const char* const xeloModuleGuid = XELO_MODULE_GUID;

/* The platform's three calls: open a library by path, find a name in it, close it. */
#ifdef _WIN32
static void* openLibrary(const char* path, char* error, size_t errorSize) {
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) snprintf(error, errorSize, "error %lu", (unsigned long)GetLastError());
    return (void*)library;
}
static void* findSymbol(void* library, const char* name) {
    FARPROC symbol = GetProcAddress((HMODULE)library, name);
    void* address = NULL;
    /* The smaller of the two sizes bounds the copy, so neither variable is overrun whatever the
       pointer widths. */
    memcpy(&address, &symbol, sizeof address < sizeof symbol ? sizeof address : sizeof symbol);
    return address;
}
static void closeLibrary(void* library) { FreeLibrary((HMODULE)library); }
static long programPath(char* path, size_t size) {
    DWORD n = GetModuleFileNameA(NULL, path, (DWORD)size);
    /* A path that does not fit gives n equal to size, so demanding less rejects it and leaves room
       for the terminator the caller writes at dir[n]. */
    return n > 0 && n < size ? (long)n : -1;
}
#define XELO_SEPARATORS "\\/"
#else
static void* openLibrary(const char* path, char* error, size_t errorSize) {
    /* RTLD_NOW makes a function the library cannot bind fail here, with a message, rather than at
       a later call; RTLD_LOCAL keeps its names from serving libraries loaded afterwards. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) snprintf(error, errorSize, "%s", dlerror());
    return library;
}
static void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
static void closeLibrary(void* library) { dlclose(library); }
static long programPath(char* path, size_t size) {
    /* readlink adds no terminator, so one byte is held back for the caller to write it. */
    return (long)readlink("/proc/self/exe", path, size - 1);
}
#define XELO_SEPARATORS "/"
#endif

/* Cuts the program's path at its last separator: /opt/x/tool gives /opt/x, and /tool gives an
   empty string, from which xeloModuleOpen still forms a path at the root. */
void xeloProgramDir(char* dir, size_t dirSize) {
    long n = programPath(dir, dirSize);
    char* slash = NULL;
    if (n > 0) {
        dir[n] = '\0';
        for (char* c = dir; *c != '\0'; ++c) {
            if (strchr(XELO_SEPARATORS, *c) != NULL) slash = c;
        }
    }
    if (slash == NULL) {
        snprintf(dir, dirSize, ".");
    } else {
        *slash = '\0';
    }
}

/* ISO C has no conversion from an object pointer to a function pointer; POSIX and Windows
 * promise their representations match, so the bytes are copied. */
static bool resolve(XeloModule* module, const char* name, void* slot, size_t slotSize, char* error,
                    size_t errorSize) {
    void* symbol = findSymbol(module->library, name);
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
    memset(module, 0, sizeof *module);
    if (dir == NULL) {
        xeloProgramDir(here, sizeof here);
        dir = here;
    }
    snprintf(path, sizeof path, "%s/%s", dir, xeloModuleFile);
    char why[256];
    module->library = openLibrary(path, why, sizeof why);
    if (module->library == NULL) {
        snprintf(error, errorSize, "cannot load %s: %s", path, why);
        return false;
    }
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
        /* The message is formed before the close, because the reported GUID is a string that may
           live in the library being unloaded. */
        snprintf(error, errorSize, "%s reports GUID %s, not %s", path, module->getGuid(),
                 xeloModuleGuid);
        xeloModuleClose(module);
        return false;
    }
    return true;
}

/* A null library, as after a failed load or in a linked module's table, is skipped. Zeroing the
   table drops pointers into unloaded code and makes a second close harmless. */
void xeloModuleClose(XeloModule* module) {
    if (module->library != NULL) closeLibrary(module->library);
    memset(module, 0, sizeof *module);
}
