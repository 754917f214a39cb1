/*
 * HDF5 filter plug-in: each chunk of a 32-bit little-endian integer dataset becomes one Xelo
 * block, the same bytes any host of the compressor module reads.
 *
 * HDF5 finds the plug-in through HDF5_PLUGIN_PATH (or its default plug-in folder) and calls
 * H5PLget_plugin_info. The codec is reached only through the module's exported functions; the
 * module is linked by its soname and found beside this file, where the two are installed.
 *
 * Filter parameters (cd_values), written by set_local when a dataset is created:
 *   [0] layout version of these parameters, kParamsVersion
 *   [1] 1 when the dataset's integers are signed, 0 when unsigned (the block's tag follows it)
 * Any other datatype is refused by can_apply with an error on HDF5's stack, which h5py shows;
 * can_apply returns -1 rather than 0 because h5py marks filters optional, and an optional
 * filter that answers 0 is silently skipped.
 */
#include <stdint.h>
#include <string.h>

#include <H5PLextern.h>
#include <hdf5.h>

#include "xelo_compressor.h"

#ifndef XELO_H5Z_FILTER_ID
#error "XELO_H5Z_FILTER_ID is the filter's id, set by the build"
#endif

enum { kParamsVersion = 1, kParamCount = 2, kParamSigned = 1 };

#define XELO_H5_ERROR(minor, message) \
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_PLINE, minor, message)

static htri_t canApply(hid_t dcpl, hid_t type, hid_t space) {
    (void)dcpl;
    (void)space;
    if (H5Tget_class(type) != H5T_INTEGER || H5Tget_size(type) != 4 ||
        H5Tget_order(type) != H5T_ORDER_LE) {
        XELO_H5_ERROR(H5E_BADTYPE,
                      "xelo filter: the dataset's type must be a little-endian 32-bit integer "
                      "(signed or unsigned); the codec is lossless for those only");
        return -1;
    }
    return 1;
}

static herr_t setLocal(hid_t dcpl, hid_t type, hid_t space) {
    (void)space;
    unsigned flags = 0;
    size_t count = 0;
    unsigned values[kParamCount];
    if (H5Pget_filter_by_id2(dcpl, XELO_H5Z_FILTER_ID, &flags, &count, values, 0, NULL, NULL) <
        0) {
        return -1;
    }
    H5T_sign_t sign = H5Tget_sign(type);
    if (sign == H5T_SGN_ERROR) return -1;
    values[0] = kParamsVersion;
    values[kParamSigned] = sign == H5T_SGN_2 ? 1u : 0u;
    return H5Pmodify_filter(dcpl, XELO_H5Z_FILTER_ID, flags, kParamCount, values);
}

/* A chunk holds little-endian integers (can_apply sees to it); the codec takes native ones. */
static void swapOnBigEndian(void* chunk, uint32_t count) {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    if (first == 1) return;
    uint8_t* bytes = (uint8_t*)chunk;
    for (uint32_t i = 0; i < count; ++i, bytes += 4) {
        uint8_t b0 = bytes[0], b1 = bytes[1];
        bytes[0] = bytes[3];
        bytes[1] = bytes[2];
        bytes[2] = b1;
        bytes[3] = b0;
    }
}

/* Replaces *buffer (of *bufferSize bytes) with size bytes from data, through HDF5's allocator. */
static size_t replaceBuffer(void** buffer, size_t* bufferSize, const void* data, size_t size) {
    void* result = H5allocate_memory(size, 0);
    if (result == NULL) {
        XELO_H5_ERROR(H5E_NOSPACE, "xelo filter: out of memory for a chunk");
        return 0;
    }
    memcpy(result, data, size);
    H5free_memory(*buffer);
    *buffer = result;
    *bufferSize = size;
    return size;
}

static size_t compressChunk(XeloCompressor* compressor, bool isSigned, size_t byteCount,
                            size_t* bufferSize, void** buffer) {
    if (byteCount % 4 != 0 || byteCount / 4 > UINT32_MAX) {
        XELO_H5_ERROR(H5E_BADVALUE, "xelo filter: a chunk is not a whole number of 32-bit values");
        return 0;
    }
    uint32_t count = (uint32_t)(byteCount / 4);
    const uint8_t* block = NULL;
    uint32_t size = 0;
    swapOnBigEndian(*buffer, count);
    bool ok = isSigned
                  ? XeloCompressor_CompressInt32(compressor, (const int32_t*)*buffer, count,
                                                 &block, &size)
                  : XeloCompressor_CompressUInt32(compressor, (const uint32_t*)*buffer, count,
                                                  &block, &size);
    if (!ok) {
        XELO_H5_ERROR(H5E_CANTFILTER, "xelo filter: cannot compress a chunk");
        return 0;
    }
    return replaceBuffer(buffer, bufferSize, block, size);
}

static size_t decompressChunk(XeloCompressor* compressor, size_t byteCount, size_t* bufferSize,
                              void** buffer) {
    if (byteCount < 8 || byteCount > UINT32_MAX) {
        XELO_H5_ERROR(H5E_BADVALUE, "xelo filter: a stored chunk is not a block");
        return 0;
    }
    const uint8_t* block = (const uint8_t*)*buffer;
    uint32_t claimed = (uint32_t)block[4] | (uint32_t)block[5] << 8 | (uint32_t)block[6] << 16 |
                       (uint32_t)block[7] << 24;
    const uint32_t* values = NULL;
    uint32_t count = 0;
    if (!XeloCompressor_DecompressUInt32(compressor, block, (uint32_t)byteCount, &values,
                                         &count)) {
        XELO_H5_ERROR(H5E_CANTFILTER, "xelo filter: cannot decompress a chunk (out of memory)");
        return 0;
    }
    if (count != claimed) {
        XELO_H5_ERROR(H5E_CANTFILTER,
                      "xelo filter: damaged chunk: it decodes to another count than it claims");
        return 0;
    }
    size_t size = replaceBuffer(buffer, bufferSize, values, (size_t)count * 4);
    if (size != 0) swapOnBigEndian(*buffer, count);
    return size;
}

static size_t filter(unsigned flags, size_t paramCount, const unsigned params[], size_t byteCount,
                     size_t* bufferSize, void** buffer) {
    if (paramCount < kParamCount || params[0] != kParamsVersion) {
        XELO_H5_ERROR(H5E_BADVALUE, "xelo filter: unknown filter parameters");
        return 0;
    }
    /* A fresh instance per chunk: HDF5 may call filters from any thread that holds its lock, and
     * an instance costs one small allocation next to the chunk's own. */
    XeloCompressor* compressor = XeloCompressor_Create();
    if (compressor == NULL) {
        XELO_H5_ERROR(H5E_NOSPACE, "xelo filter: cannot create a compressor instance");
        return 0;
    }
    size_t result = (flags & H5Z_FLAG_REVERSE)
                        ? decompressChunk(compressor, byteCount, bufferSize, buffer)
                        : compressChunk(compressor, params[kParamSigned] != 0, byteCount,
                                        bufferSize, buffer);
    XeloCompressor_Delete(compressor);
    return result;
}

static const H5Z_class2_t kFilterClass = {
    H5Z_CLASS_T_VERS,
    (H5Z_filter_t)XELO_H5Z_FILTER_ID,
    1,
    1,
    "xelo: DPCM/VLC lossless coding of 32-bit integers",
    canApply,
    setLocal,
    filter,
};

H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
const void* H5PLget_plugin_info(void) { return &kFilterClass; }
