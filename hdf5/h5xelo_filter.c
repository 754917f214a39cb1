/*
 * HDF5 filter plug-in: each chunk of an 8-, 16- or 32-bit integer dataset becomes one Xelo
 * block, the same bytes any host of the compressor module reads. Narrower values are widened
 * losslessly to 32 bits for the block and narrowed back on decoding, where a value that does not
 * fit the dataset's type can only mean a damaged chunk.
 *
 * HDF5 finds the plug-in through HDF5_PLUGIN_PATH (or its default plug-in folder) and calls
 * H5PLget_plugin_info. The codec is reached only through the module's exported functions; the
 * module is linked by its soname and found through an rpath relative to this file.
 *
 * Filter parameters (cd_values), written by set_local when a dataset is created from its type
 * and chunk shape:
 *   layout 4, written now:
 *     [0] 4   [1] 1 when the integers are signed, 0 when unsigned (the block's tag follows it)
 *     [2] bytes per value: 1, 2 or 4   [3] 1 when big-endian   [4] values in a chunk, or 0
 *     where a filter before this one in the pipeline may change the chunk's size (all but
 *     shuffle), since this one then codes what that filter made, not the chunk itself
 *     [5] 1 when each chunk is its block followed by the CRC-32C (Castagnoli, little-endian)
 *     of its values, each taken as 32 bits (widened as for the block) in 4 little-endian
 *     bytes; 0 when it is the block alone. A block has no checksum of its own, so without one
 *     a changed bit that leaves it whole reads as other values; with it, the values are proved.
 *   layouts of files written before, still read, their chunks blocks alone:
 *     layout 3: [0] 3 and [1] to [4] as layout 4's
 *     layout 1, little-endian 32-bit integers: [0] 1   [1] signed as above
 *     layout 2, other widths and byte orders:  [0] 2   [1] signed   [2] bytes   [3] big-endian
 * The chunk's value count is what lets a read refuse a block that is whole but holds another
 * count than the chunk (a chunk overwritten with a block of another chunk, or of another shape):
 * HDF5 itself takes what a filter returns as the whole chunk. Files of layouts 1 and 2 carry no
 * such count, and their chunks are checked for everything else. A plug-in that knows fewer
 * layouts refuses the newer ones rather than misread them; files written now need a plug-in that
 * knows layout 3.
 * The user gives no parameters, or one: 0 writes chunks without the checksum, 1 (as none) with
 * it. set_local also accepts a whole set of a known layout (as h5repack and h5py copy them from
 * an existing dataset; a copy of layout 4 keeps its checksum, older ones gain it) and rewrites
 * them from the type. Any
 * other type is refused by can_apply with an error on HDF5's stack, which h5py shows; can_apply
 * returns -1 rather than 0 because h5py marks filters optional, and an optional filter that
 * answers 0 is silently skipped.
 */
#include <H5PLextern.h>
#include <hdf5.h>
#include <isa-l/crc.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "block_check.h"
#include "block_header.h"
#include "xelo_compressor.h"

#ifndef XELO_H5Z_FILTER_ID
#error "XELO_H5Z_FILTER_ID is the filter's id, set by the build"
#endif

enum {
    kParamVersion = 0,
    kParamSigned = 1,
    kParamWidth = 2,
    kParamBigEndian = 3,
    kParamChunkValues = 4,
    kLayout1 = 1,
    kLayout1Count = 2,
    kLayout2 = 2,
    kLayout2Count = 4,
    kLayout3 = 3,
    kLayout3Count = 5,
    kParamChecksum = 5,
    kLayout4 = 4,
    kLayout4Count = 6,
    kMaxParams = kLayout4Count,
    kChecksumBytes = 4,
    kMessageBytes = 320
};

/* A dataset's integer type, as the parameters record it. */
typedef struct ValueType {
    bool isSigned;
    bool bigEndian;
    unsigned width;       /* bytes per value: 1, 2 or 4 */
    uint32_t chunkValues; /* values in a chunk; 0 where the layout does not say */
    bool checksum;        /* chunks end in the CRC-32C of their values */
} ValueType;

/* Pushes a printf-style message; a message of text made elsewhere goes through "%s". */
#define XELO_H5_ERROR(minor, ...) \
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_PLINE, minor, __VA_ARGS__)

static bool isKnownWidth(size_t width) { return width == 1 || width == 2 || width == 4; }

/* Reads parameters of a layout this plug-in knows; false for any other count or value. */
static bool readParams(size_t count, const unsigned params[], ValueType* type) {
    if (count == kLayout1Count && params[kParamVersion] == kLayout1 && params[kParamSigned] <= 1) {
        *type = (ValueType){params[kParamSigned] == 1, false, 4, 0, false};
        return true;
    }
    bool layout2 = count == kLayout2Count && params[kParamVersion] == kLayout2;
    bool layout3 = count == kLayout3Count && params[kParamVersion] == kLayout3;
    bool layout4 =
        count == kLayout4Count && params[kParamVersion] == kLayout4 && params[kParamChecksum] <= 1;
    if ((layout2 || layout3 || layout4) && params[kParamSigned] <= 1 &&
        isKnownWidth(params[kParamWidth]) && params[kParamBigEndian] <= 1) {
        *type = (ValueType){params[kParamSigned] == 1, params[kParamBigEndian] == 1,
                            params[kParamWidth], layout2 ? 0 : params[kParamChunkValues],
                            layout4 && params[kParamChecksum] == 1};
        return true;
    }
    return false;
}

static const char* typeName(ValueType type) {
    static const char* const kNames[2][3] = {{"uint8", "uint16", "uint32"},
                                             {"int8", "int16", "int32"}};
    return kNames[type.isSigned][type.width == 1 ? 0 : type.width == 2 ? 1 : 2];
}

static htri_t canApply(hid_t dcpl, hid_t type, hid_t space) {
    (void)dcpl;
    (void)space;
    H5T_order_t order = H5Tget_order(type);
    size_t width = H5Tget_size(type);
    if (H5Tget_class(type) != H5T_INTEGER || !isKnownWidth(width) ||
        (width > 1 && order != H5T_ORDER_LE && order != H5T_ORDER_BE)) {
        XELO_H5_ERROR(H5E_BADTYPE,
                      "xelo filter: the dataset's type must be an 8-, 16- or 32-bit integer "
                      "(signed or unsigned); the codec is lossless for those only");
        return -1;
    }
    return 1;
}

/* True when every filter before this one in the pipeline leaves a chunk's size as it is (only
 * shuffle does, of HDF5's own), so that this one codes the chunk's own values. */
static bool sizeKeptBefore(hid_t dcpl) {
    int filters = H5Pget_nfilters(dcpl);
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, config = 0;
        size_t count = 0;
        H5Z_filter_t id = H5Pget_filter2(dcpl, (unsigned)i, &flags, &count, NULL, 0, NULL, &config);
        if (id == XELO_H5Z_FILTER_ID) return true;
        if (id != H5Z_FILTER_SHUFFLE) return false;
    }
    return false;
}

static herr_t setLocal(hid_t dcpl, hid_t type, hid_t space) {
    (void)space;
    unsigned flags = 0;
    size_t count = kMaxParams;
    unsigned values[kMaxParams] = {0};
    if (H5Pget_filter_by_id2(dcpl, XELO_H5Z_FILTER_ID, &flags, &count, values, 0, NULL, NULL) < 0) {
        return -1;
    }
    ValueType copied = {false, false, 0, 0, true};
    bool checksumOption = count == 1 && values[0] <= 1;
    if (count != 0 && !checksumOption && !readParams(count, values, &copied)) {
        /* count may exceed the values read: name the first few, as the user wrote them. */
        char given[64] = "";
        size_t shown = count < kMaxParams ? count : kMaxParams;
        for (size_t i = 0, at = 0; i < shown && at < sizeof given; ++i) {
            at +=
                (size_t)snprintf(given + at, sizeof given - at, i == 0 ? "%u" : ", %u", values[i]);
        }
        XELO_H5_ERROR(H5E_BADVALUE,
                      "xelo filter: it takes one option (compression_opts): 0 for chunks "
                      "without their values' checksum, 1 (the default) with it; it was given "
                      "%lu value(s) (%s%s); its other parameters are set from the dataset's type",
                      (unsigned long)count, given, count > shown ? ", ..." : "");
        return -1;
    }
    /* A copy of layout 4 keeps its choice; older layouts had no checksum to keep. */
    bool checksum = checksumOption           ? values[0] == 1
                    : count == kLayout4Count ? copied.checksum
                                             : true;
    H5T_sign_t sign = H5Tget_sign(type);
    size_t width = H5Tget_size(type);
    if (sign == H5T_SGN_ERROR || width == 0) return -1;
    bool bigEndian = width > 1 && H5Tget_order(type) == H5T_ORDER_BE;
    hsize_t dims[H5S_MAX_RANK];
    int rank = H5Pget_chunk(dcpl, H5S_MAX_RANK, dims);
    if (rank <= 0) return -1;
    uint64_t chunkValues = 1;
    for (int i = 0; i < rank; ++i) chunkValues *= dims[i];
    if (chunkValues == 0 || chunkValues > UINT32_MAX) { /* HDF5 keeps chunks under 4 GiB */
        XELO_H5_ERROR(H5E_BADVALUE,
                      "xelo filter: a chunk of %llu values is more than a block holds",
                      (unsigned long long)chunkValues);
        return -1;
    }
    values[kParamVersion] = kLayout4;
    values[kParamSigned] = sign == H5T_SGN_2 ? 1u : 0u;
    values[kParamWidth] = (unsigned)width;
    values[kParamBigEndian] = bigEndian ? 1u : 0u;
    values[kParamChunkValues] = sizeKeptBefore(dcpl) ? (unsigned)chunkValues : 0u;
    values[kParamChecksum] = checksum ? 1u : 0u;
    return H5Pmodify_filter(dcpl, XELO_H5Z_FILTER_ID, flags, kLayout4Count, values);
}

static bool hostIsBigEndian(void) {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

/* The value at p as a 32-bit pattern: sign-extended for signed types, zero-extended otherwise. */
static uint32_t loadValue(const uint8_t* p, ValueType type) {
    switch (type.width) {
        case 1: return type.isSigned ? ((uint32_t)p[0] ^ 0x80u) - 0x80u : p[0];
        case 2: {
            uint32_t v = type.bigEndian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
            return type.isSigned ? (v ^ 0x8000u) - 0x8000u : v;
        }
        default:
            return type.bigEndian
                       ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                       : xeloLoadLe32(p);
    }
}

/* Stores v at p in the dataset's type; false when it does not fit that type. */
static bool storeValue(uint8_t* p, uint32_t v, ValueType type) {
    if (type.width < 4) {
        uint32_t bits = 8 * type.width;
        /* Shifting the sign range onto 0 .. 2^bits - 1 makes one bound check serve both. */
        uint32_t shifted = type.isSigned ? v + (1u << (bits - 1)) : v;
        if (shifted >> bits != 0) return false;
    }
    for (unsigned i = 0; i < type.width; ++i) {
        unsigned shift = 8 * (type.bigEndian ? type.width - 1 - i : i);
        p[i] = (uint8_t)(v >> shift);
    }
    return true;
}

static bool isNativeInt32(ValueType type) {
    return type.width == 4 && type.bigEndian == hostIsBigEndian();
}

/* CRC-32C of values as 4 little-endian bytes each, through ISA-L (which works on the register
 * without the initial and final inversion, and takes an int length). */
static uint32_t valuesCrc(const uint32_t* values, uint32_t count) {
    unsigned state = 0xFFFFFFFFu;
    if (!hostIsBigEndian()) {
        /* The values' bytes are those already: taken where they lie, in lengths an int holds
         * (ISA-L declares its input non-const but only reads it). */
        unsigned char* at = (unsigned char*)(void*)values;
        size_t left = (size_t)count * 4;
        while (left > 0) {
            int n = left < ((size_t)1 << 30) ? (int)left : (1 << 30);
            state = crc32_iscsi(at, n, state);
            at += n;
            left -= (size_t)n;
        }
        return ~state;
    }
    uint8_t bytes[4096];
    while (count > 0) {
        uint32_t n = count < sizeof bytes / 4 ? count : (uint32_t)(sizeof bytes / 4);
        for (uint32_t i = 0; i < n; ++i) {
            bytes[4 * i] = (uint8_t)values[i];
            bytes[4 * i + 1] = (uint8_t)(values[i] >> 8);
            bytes[4 * i + 2] = (uint8_t)(values[i] >> 16);
            bytes[4 * i + 3] = (uint8_t)(values[i] >> 24);
        }
        state = crc32_iscsi(bytes, (int)(4 * n), state);
        values += n;
        count -= n;
    }
    return ~state;
}

/* Replaces *buffer (of *bufferSize bytes) with size bytes from data, through HDF5's allocator. */
static size_t replaceBuffer(void** buffer, size_t* bufferSize, const void* data, size_t size) {
    void* result = H5allocate_memory(size == 0 ? 1 : size, 0);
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

static size_t compressChunk(XeloCompressor* compressor, ValueType type, size_t byteCount,
                            size_t* bufferSize, void** buffer) {
    if (byteCount % type.width != 0 || byteCount / type.width > UINT32_MAX) {
        XELO_H5_ERROR(H5E_BADVALUE, "xelo filter: a chunk is not a whole number of values");
        return 0;
    }
    uint32_t count = (uint32_t)(byteCount / type.width);
    if (type.chunkValues != 0 && count != type.chunkValues) {
        XELO_H5_ERROR(H5E_BADVALUE,
                      "xelo filter: a chunk of %lu values where the dataset's chunks hold %lu: "
                      "a filter before this one changed its size",
                      (unsigned long)count, (unsigned long)type.chunkValues);
        return 0;
    }
    /* The chunk itself is left as it is: HDF5 stores it unfiltered if an optional filter fails. */
    uint32_t* widened = NULL;
    const uint32_t* values = (const uint32_t*)*buffer;
    if (!isNativeInt32(type)) {
        widened = malloc(count == 0 ? 1 : (size_t)count * 4);
        if (widened == NULL) {
            XELO_H5_ERROR(H5E_NOSPACE, "xelo filter: out of memory for a chunk");
            return 0;
        }
        const uint8_t* bytes = (const uint8_t*)*buffer;
        for (uint32_t i = 0; i < count; ++i)
            widened[i] = loadValue(bytes + (size_t)i * type.width, type);
        values = widened;
    }
    const uint8_t* block = NULL;
    uint32_t size = 0;
    bool ok =
        type.isSigned
            ? XeloCompressor_CompressInt32(compressor, (const int32_t*)values, count, &block, &size)
            : XeloCompressor_CompressUInt32(compressor, values, count, &block, &size);
    uint32_t crc = ok && type.checksum ? valuesCrc(values, count) : 0;
    free(widened);
    if (!ok) {
        XELO_H5_ERROR(H5E_CANTFILTER, "xelo filter: cannot compress a chunk");
        return 0;
    }
    if (!type.checksum) return replaceBuffer(buffer, bufferSize, block, size);
    uint8_t* chunk = H5allocate_memory((size_t)size + kChecksumBytes, 0);
    if (chunk == NULL) {
        XELO_H5_ERROR(H5E_NOSPACE, "xelo filter: out of memory for a chunk");
        return 0;
    }
    memcpy(chunk, block, size);
    for (int i = 0; i < kChecksumBytes; ++i) chunk[size + (size_t)i] = (uint8_t)(crc >> (8 * i));
    H5free_memory(*buffer);
    *buffer = chunk;
    *bufferSize = (size_t)size + kChecksumBytes;
    return *bufferSize;
}

static size_t damagedChunk(const char* what) {
    XELO_H5_ERROR(H5E_CANTFILTER, "xelo filter: damaged chunk: %s", what);
    return 0;
}

/* The block's header, before anything of it is decoded. */
static bool checkHeader(const uint8_t* block, size_t byteCount, ValueType type) {
    XeloBlockCheck check;
    char what[kMessageBytes];
    if (byteCount < kXeloBlockHeaderBytes) {
        xeloCheckBlock(block, byteCount, &check);
        xeloDescribeBlockFault(&check, what, sizeof what);
        damagedChunk(what);
        return false;
    }
    uint32_t tag = xeloBlockTag(block);
    if (tag != XELO_BLOCK_TAG_SIGNED && tag != XELO_BLOCK_TAG_UNSIGNED) {
        snprintf(what, sizeof what,
                 "unknown tag %02X %02X %02X %02X, not a block's (its header is overwritten, or "
                 "it is not a block)",
                 block[0], block[1], block[2], block[3]);
        damagedChunk(what);
        return false;
    }
    if ((tag == XELO_BLOCK_TAG_SIGNED) != type.isSigned) {
        snprintf(what, sizeof what, "its tag marks %s values, but the dataset holds %s",
                 tag == XELO_BLOCK_TAG_SIGNED ? "signed" : "unsigned", typeName(type));
        damagedChunk(what);
        return false;
    }
    return true;
}

/* Whether the decoded block was whole, before a value of it is handed to HDF5. */
static bool checkWhole(XeloCompressor* compressor, const uint8_t* block, size_t byteCount,
                       const uint32_t* values, uint32_t count) {
    XeloBlockCheck check;
    xeloCheckDecodedBlock(block, byteCount, values, count, compressor,
                          XeloCompressor_CompressUInt32, &check);
    if (check.fault == kXeloBlockSound) return true;
    char what[kMessageBytes];
    xeloDescribeBlockFault(&check, what, sizeof what);
    damagedChunk(what);
    return false;
}

static size_t decompressChunk(XeloCompressor* compressor, ValueType type, size_t byteCount,
                              size_t* bufferSize, void** buffer) {
    const uint8_t* block = (const uint8_t*)*buffer;
    uint32_t storedCrc = 0;
    if (type.checksum) {
        if (byteCount < kChecksumBytes) return damagedChunk("shorter than its checksum");
        byteCount -= kChecksumBytes;
        storedCrc = xeloLoadLe32(block + byteCount);
    }
    if (!checkHeader(block, byteCount, type)) return 0;
    if (byteCount > UINT32_MAX) return damagedChunk("larger than 4 GiB, which no block is");
    const uint32_t* values = NULL;
    uint32_t count = 0;
    if (!XeloCompressor_DecompressUInt32(compressor, block, (uint32_t)byteCount, &values, &count)) {
        XELO_H5_ERROR(H5E_CANTFILTER, "xelo filter: cannot decompress a chunk (out of memory)");
        return 0;
    }
    if (!checkWhole(compressor, block, byteCount, values, count)) return 0;
    if (type.chunkValues != 0 && count != type.chunkValues) {
        char what[kMessageBytes];
        snprintf(what, sizeof what,
                 "its block is whole but holds %lu values, and a chunk of this dataset holds %lu "
                 "(a block of another chunk or dataset)",
                 (unsigned long)count, (unsigned long)type.chunkValues);
        return damagedChunk(what);
    }
    if (type.checksum && valuesCrc(values, count) != storedCrc)
        return damagedChunk("its values do not match its checksum: its bytes are damaged");
    if (isNativeInt32(type)) return replaceBuffer(buffer, bufferSize, values, (size_t)count * 4);

    size_t size = (size_t)count * type.width;
    uint8_t* result = H5allocate_memory(size == 0 ? 1 : size, 0);
    if (result == NULL) {
        XELO_H5_ERROR(H5E_NOSPACE, "xelo filter: out of memory for a chunk");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!storeValue(result + (size_t)i * type.width, values[i], type)) {
            char what[kMessageBytes];
            long long value = type.isSigned ? (long long)(int32_t)values[i] : (long long)values[i];
            snprintf(what, sizeof what, "value %lld at position %lu does not fit its %s dataset",
                     value, (unsigned long)i, typeName(type));
            H5free_memory(result);
            return damagedChunk(what);
        }
    }
    H5free_memory(*buffer);
    *buffer = result;
    *bufferSize = size;
    return size;
}

static size_t filter(unsigned flags, size_t paramCount, const unsigned params[], size_t byteCount,
                     size_t* bufferSize, void** buffer) {
    ValueType type;
    if (!readParams(paramCount, params, &type)) {
        XELO_H5_ERROR(H5E_BADVALUE,
                      "xelo filter: unknown filter parameters (layout %u, %lu values): the "
                      "dataset was written by a plug-in that knows another layout",
                      paramCount == 0 ? 0u : params[kParamVersion], (unsigned long)paramCount);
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
                        ? decompressChunk(compressor, type, byteCount, bufferSize, buffer)
                        : compressChunk(compressor, type, byteCount, bufferSize, buffer);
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
