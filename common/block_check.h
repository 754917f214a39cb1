/*
 * Whether a block is whole: the check every host of ours makes before it hands decoded values to
 * a user as right. The library decodes any bytes one defined way, reading zeros past the end of
 * a block cut short, so a truncated block still "succeeds" with the header's count of values;
 * only its missing end mark shows the damage. A host refuses a block unless
 *  - its end mark is there,
 *  - the values before it are exactly as many as the header claims, and
 *  - nothing follows it but zero bits, up to the end of its 32-bit word (some writers pad).
 * A lenient host may keep the values whose bits all lie inside the block (`complete`), never
 * the repeats the zeros past its end would add.
 */
#ifndef XELO_BLOCK_CHECK_H
#define XELO_BLOCK_CHECK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "xelo_compressor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum XeloBlockFault {
    kXeloBlockSound = 0,
    kXeloBlockShorterThanHeader,
    kXeloBlockTooLarge,      /* over 4 GiB: no block is, and the module takes none */
    kXeloBlockNoEndMark,     /* cut short, or its payload damaged: no end mark is reached */
    kXeloBlockCountMismatch, /* the end mark follows another count of values than the header's */
    kXeloBlockTrailingBytes  /* bits after the end mark other than zero fill to a 32-bit word */
} XeloBlockFault;

typedef struct XeloBlockCheck {
    XeloBlockFault fault;
    uint32_t claimed;       /* the header's count (0 for a block shorter than its header) */
    uint32_t decoded;       /* the count decompress gives for it */
    uint32_t complete;      /* of those, the first ones whose bits all lie inside the block */
    uint64_t endByte;       /* block offset just past the byte that ends the end mark; 0 if none */
    uint64_t trailingBytes; /* bytes of the block after endByte */
} XeloBlockCheck;

/* Walks the block's payload as decompress does; reads only block[0 .. size-1]. */
void xeloCheckBlock(const uint8_t* block, size_t size, XeloBlockCheck* check);

/*
 * The quick proof for blocks our encoder wrote, about seven times faster than the walk: true when
 * the block, from its count on, is exactly `encoded` (what compress makes of the values
 * decompress gave for it), followed by nothing but zero fill to the end of its 32-bit word. Such
 * a block is whole. False proves nothing: the block may be damaged, or whole but written by
 * another encoder; xeloCheckBlock then tells which.
 */
bool xeloBlockIsEncoding(const uint8_t* block, size_t size, const uint8_t* encoded,
                         size_t encodedSize);

/*
 * The check every host makes once it has decoded a block: values and count are what decompress
 * gave for it. Encoding them again with compress (the module's CompressUInt32, however the host
 * reaches it) and comparing proves a block our encoder wrote whole at a fraction of the walk's
 * cost; any other block is walked. Either way check holds what xeloCheckBlock would give.
 */
typedef bool (*XeloCompressUInt32)(XeloCompressor* compressor, const uint32_t* values,
                                   uint32_t count, const uint8_t** data, uint32_t* size);
void xeloCheckDecodedBlock(const uint8_t* block, size_t size, const uint32_t* values,
                           uint32_t count, XeloCompressor* compressor, XeloCompressUInt32 compress,
                           XeloBlockCheck* check);

/*
 * What is wrong, as words for a user ("cut short: no end mark after 3 of the 3 values its header
 * claims"), or "" for a sound block. Writes at most textSize bytes, always terminated.
 */
void xeloDescribeBlockFault(const XeloBlockCheck* check, char* text, size_t textSize);

#ifdef __cplusplus
}
#endif

#endif
