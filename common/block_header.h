/*
 * The block header's fields, for hosts: the tag naming the value kind and the claimed count,
 * read from bytes with shifts so that every platform reads them alike. The block format itself
 * is described once, in src/codec/block_format.h; these constants name its header for hosts
 * that are written in C or that reach the codec only through the module's exports. The codec's
 * own copies are checked against these in common/block_check.cpp.
 */
#ifndef XELO_BLOCK_HEADER_H
#define XELO_BLOCK_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kXeloBlockHeaderBytes = 8, kXeloBlockTagOffset = 0, kXeloBlockCountOffset = 4 };

/* The tags, as the block's first four bytes read little-endian (A3 BC 00 00, A2 BC 00 00). */
#define XELO_BLOCK_TAG_SIGNED 0x0000BCA3u
#define XELO_BLOCK_TAG_UNSIGNED 0x0000BCA2u

static inline uint32_t xeloLoadLe32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Both read a header of kXeloBlockHeaderBytes bytes; the caller checks the block's size. */
static inline uint32_t xeloBlockTag(const uint8_t* block) {
    return xeloLoadLe32(block + kXeloBlockTagOffset);
}
static inline uint32_t xeloBlockCount(const uint8_t* block) {
    return xeloLoadLe32(block + kXeloBlockCountOffset);
}

#ifdef __cplusplus
}
#endif

#endif
