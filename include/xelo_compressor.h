/*
 * Lossless compressor for arrays of 32-bit integers: the plug-in's whole C interface.
 *
 * The module is named Compressor_4F1EA0CB-5A6A-43ED-9562-D6D873034577 (with the platform's
 * library suffix) and exports exactly the nine functions below. A host may link to it or load
 * it and look the names up; it should check XeloCompressor_GetGUID before use.
 *
 * Ownership: the host owns the arrays and blocks it passes in; the library only reads them
 * during the call. Every address the library hands back points into storage of the compressor
 * instance that produced it (or into constant text); the host reads it and never frees it.
 *
 * Threads: the library starts no threads and takes no locks. One instance is used by one thread
 * at a time; different instances may be used on different threads at once. The identity
 * functions may be called from any thread at any time.
 *
 * Failures: the coding functions return false (0) and then leave the caller's out-variables as
 * they were, and the instance usable. Nothing unwinds into the host.
 *
 * Block format: an 8-byte header (tag, then the value count, both little-endian 32-bit) and a
 * difference-coded bitstream. Blocks are the same bytes on every platform.
 */
#ifndef XELO_COMPRESSOR_H
#define XELO_COMPRESSOR_H

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(XELO_COMPRESSOR_BUILD)
#define XELO_API __declspec(dllexport)
#else
#define XELO_API __declspec(dllimport)
#endif
#elif defined(XELO_COMPRESSOR_BUILD) && defined(__GNUC__)
#define XELO_API __attribute__((visibility("default")))
#else
#define XELO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque compressor instance. A null handle is refused by every function. */
typedef struct XeloCompressor XeloCompressor;

/*
 * "4F1EA0CB-5A6A-43ED-9562-D6D873034577": 36 characters, upper case, no braces. Static text:
 * the same address on every call, valid while the module is loaded. Needs no instance.
 */
XELO_API const char* XeloCompressor_GetGUID(void);

/* "DPCM/VLC based compressor". Static text, as for XeloCompressor_GetGUID. */
XELO_API const char* XeloCompressor_Description(void);

/*
 * A new instance, or null when it cannot be allocated. Release it with XeloCompressor_Delete.
 */
XELO_API XeloCompressor* XeloCompressor_Create(void);

/*
 * Destroys the instance and all its storage; every address obtained through it dies with it.
 * A null handle does nothing.
 */
XELO_API void XeloCompressor_Delete(XeloCompressor* compressor);

/*
 * Compresses values[0 .. count-1] into one block. On success *data receives the block's address
 * and *size its length in bytes. The block belongs to the instance and stays valid and
 * unchanged until the next compress call (of either form) on it, or its deletion. A count of 0
 * is valid and gives an 8-byte block.
 *
 * Returns false for a null handle, a null values, data or size (the last-error text then reads
 * "VLC compressor: invalid input"), when the storage cannot be allocated, or when the block
 * would not fit a 32-bit size. The Int32 form tags the block as signed, the UInt32 form as
 * unsigned; the payload is the same for the same bit patterns.
 */
XELO_API bool XeloCompressor_CompressInt32(XeloCompressor* compressor, const int32_t* values,
                                           uint32_t count, const uint8_t** data, uint32_t* size);
XELO_API bool XeloCompressor_CompressUInt32(XeloCompressor* compressor, const uint32_t* values,
                                            uint32_t count, const uint8_t** data, uint32_t* size);

/*
 * Decompresses the block of `size` bytes at data, reading no byte past it. On success *values
 * receives the address of the decoded values and *count how many were decoded. At least
 * max(*count, the block header's count) values are readable there: when a damaged block decodes
 * to fewer values than its header claims, zeros follow up to the claim. The values belong to
 * the instance and stay valid until the next decompress call (of either form) on it, or its
 * deletion. Either form decodes a block of either tag.
 *
 * Returns false for a null handle, a null data, values or count, a block shorter than its
 * 8-byte header, or when the storage cannot be allocated. A damaged block is not a failure:
 * check *count against what you expect. Decompress calls never change the last-error text.
 */
XELO_API bool XeloCompressor_DecompressInt32(XeloCompressor* compressor, const uint8_t* data,
                                             uint32_t size, const int32_t** values,
                                             uint32_t* count);
XELO_API bool XeloCompressor_DecompressUInt32(XeloCompressor* compressor, const uint8_t* data,
                                              uint32_t size, const uint32_t** values,
                                              uint32_t* count);

/*
 * Null handle: "invalid compressor handle". Otherwise "VLC compressor: invalid input" when the
 * instance's most recent compress call was refused for a null argument, else
 * "VLC compressor: OK". The text stays valid until the next call of this function on the same
 * instance, or its deletion.
 */
XELO_API const char* XeloCompressor_GetLastError(XeloCompressor* compressor);

#ifdef __cplusplus
}
#endif

#endif /* XELO_COMPRESSOR_H */
