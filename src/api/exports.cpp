// The nine exported functions: a null-handle check, then the instance's operation inside one
// try block, so that nothing unwinds into the host.
#include <new>

#include "compressor/vlc_compressor.h"
#include "xelo_compressor.h"

static_assert(sizeof(bool) == 1, "the boundary's boolean is one byte");

namespace {

#ifndef XELO_MODULE_GUID
#error "XELO_MODULE_GUID is the compressor's GUID, set by the build"
#endif
constexpr const char* kGuid = XELO_MODULE_GUID;
constexpr const char* kDescription = "DPCM/VLC based compressor";
constexpr const char* kTextInvalidHandle = "invalid compressor handle";

// The handle is the instance's address; nothing but a null test is made on it.
xelo::VlcCompressor* instanceOf(XeloCompressor* handle) {
    return reinterpret_cast<xelo::VlcCompressor*>(handle);
}

// The frame of the four coding functions: a null handle is refused before any instance is
// touched, and whatever the operation might throw ends here as a false result.
template <typename Operation>
bool guarded(XeloCompressor* handle, Operation operation) {
    if (handle == nullptr) return false;
    try {
        return operation(*instanceOf(handle));
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

XELO_API const char* XeloCompressor_GetGUID(void) { return kGuid; }

XELO_API const char* XeloCompressor_Description(void) { return kDescription; }

XELO_API XeloCompressor* XeloCompressor_Create(void) {
    try {
        return reinterpret_cast<XeloCompressor*>(new (std::nothrow) xelo::VlcCompressor());
    } catch (...) {
        return nullptr;
    }
}

XELO_API void XeloCompressor_Delete(XeloCompressor* compressor) { delete instanceOf(compressor); }

XELO_API bool XeloCompressor_CompressInt32(XeloCompressor* compressor, const int32_t* values,
                                           uint32_t count, const uint8_t** data, uint32_t* size) {
    return guarded(compressor, [&](xelo::VlcCompressor& c) {
        return c.compressSigned(values, count, data, size);
    });
}

XELO_API bool XeloCompressor_CompressUInt32(XeloCompressor* compressor, const uint32_t* values,
                                            uint32_t count, const uint8_t** data, uint32_t* size) {
    return guarded(compressor, [&](xelo::VlcCompressor& c) {
        return c.compressUnsigned(values, count, data, size);
    });
}

XELO_API bool XeloCompressor_DecompressInt32(XeloCompressor* compressor, const uint8_t* data,
                                             uint32_t size, const int32_t** values,
                                             uint32_t* count) {
    return guarded(compressor, [&](xelo::VlcCompressor& c) {
        return c.decompressSigned(data, size, values, count);
    });
}

XELO_API bool XeloCompressor_DecompressUInt32(XeloCompressor* compressor, const uint8_t* data,
                                              uint32_t size, const uint32_t** values,
                                              uint32_t* count) {
    return guarded(compressor, [&](xelo::VlcCompressor& c) {
        return c.decompressUnsigned(data, size, values, count);
    });
}

XELO_API const char* XeloCompressor_GetLastError(XeloCompressor* compressor) {
    if (compressor == nullptr) return kTextInvalidHandle;
    return instanceOf(compressor)->lastError();
}

}  // extern "C"
