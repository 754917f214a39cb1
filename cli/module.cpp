/*
 * Wraps the loaded library's function table and one compressor instance, and turns its plain
 * failure results into ToolErrors, which for blocks name the source. The constructor finds the
 * library and creates the instance that compress(), decompress() and checkDecoded() then share.
 * Blocks and values come back as pointers into that instance, not as copies, so a caller must
 * finish with one result before asking for the next of its kind.
 */
#include "module.h"

#include <cstdlib>

#include "block_header.h"
#include "codec/block_format.h"

namespace xelo::cli {

namespace {

// The library reports a failed compress without its cause, and a block's size is known only
// once made: a block that cannot pass 4 GiB even at its worst failed for memory; for a larger
// one, whether its worst case can be had at all tells the two apart.
std::string whyCompressFailed(uint64_t count) {
    // Held in 64 bits because it has to be compared with the 32-bit limit on a block's size.
    uint64_t worst = codec::kHeaderBytes + codec::maxPayloadBytes(count);
    std::string room = std::to_string(worst) + " bytes of work space";
    if (worst <= UINT32_MAX) return "memory ran out (it needs up to " + room + ")";
    // Only a test of whether that much can be had; the space is given back at once.
    void* trial = std::malloc(size_t(worst));
    if (trial == nullptr) return "memory ran out (it needs up to " + room + ")";
    std::free(trial);
    return "the block would pass 4 GiB, the most a block holds";
}

}  // namespace

Module::Module(const std::string& dir) {
    char error[1024];
    bool ok = false;
    // A folder given by the caller is the only one tried. Otherwise the program's own folder comes
    // first, then the installed one below it.
    if (!dir.empty()) {
        ok = xeloModuleOpen(&m_, dir.c_str(), error, sizeof error);
        dir_ = dir;
    } else {
        char here[4096];
        xeloProgramDir(here, sizeof here);
        std::string installed = std::string(here) + "/" + XELO_INSTALL_MODULE_DIR;
        ok = xeloModuleOpen(&m_, here, error, sizeof error);
        dir_ = here;
        if (!ok) {
            // Reuses the error buffer, so when both folders fail the message is from this second
            // attempt.
            ok = xeloModuleOpen(&m_, installed.c_str(), error, sizeof error);
            dir_ = installed;
        }
    }
    if (!ok) throw ToolError(error);
    c_ = m_.create();
    if (c_ == nullptr) {
        // Closed by hand, since the destructor does not run when the constructor throws.
        xeloModuleClose(&m_);
        throw ToolError("cannot create a compressor instance: out of memory");
    }
}

Module::~Module() {
    // destroy is code inside the library, so it must run before the library is closed.
    m_.destroy(c_);
    xeloModuleClose(&m_);
}

std::string Module::identity() const {
    return std::string(xeloModuleFile) + " in " + dir_ + ": " + m_.getGuid() + ", \"" +
           m_.description() + "\"";
}

// Takes the values of the latest decompress, before another replaces them. The check is handed
// this instance and its compress function, so a BlockView obtained earlier should not be used
// after it.
XeloBlockCheck Module::checkDecoded(const uint8_t* block, size_t size, const Values& values) {
    XeloBlockCheck check;
    xeloCheckDecodedBlock(block, size, values.data, uint32_t(values.count), c_, m_.compressUInt32,
                          &check);
    return check;
}

BlockView Module::compress(const Values& values, const std::string& source) {
    // Checked before the count is narrowed: 4294967296 would become 0 and pass as an empty block.
    if (values.count > UINT32_MAX) {
        throw ToolError(source + ": " + std::to_string(values.count) +
                        " values are too many for one block (at most 4294967295)");
    }
    // Gives the library a valid pointer for an empty input, whose data may be null.
    static const uint32_t kNone[1] = {0};
    const uint32_t* data = values.count == 0 ? kNone : values.data;
    auto count = uint32_t(values.count);
    BlockView b;
    bool ok = values.isUnsigned ? m_.compressUInt32(c_, data, count, &b.data, &b.size)
                                : m_.compressInt32(c_, reinterpret_cast<const int32_t*>(data),
                                                   count, &b.data, &b.size);
    if (!ok) {
        // The library's text is worth quoting only when it says more than that all is well.
        std::string said = m_.getLastError(c_);
        throw ToolError(source + ": cannot compress: " + whyCompressFailed(count) +
                        (said.ends_with(": OK") ? "" : " (" + said + ")"));
    }
    return b;
}

Values Module::decompress(const uint8_t* block, size_t size, const std::string& source,
                          uint32_t& claimed) {
    // Must precede the reads of count and tag, which lie in the header.
    if (size < codec::kHeaderBytes) {
        throw ToolError(source + ": " + std::to_string(size) +
                        " bytes are shorter than the 8-byte block header");
    }
    if (size > UINT32_MAX) throw ToolError(source + ": larger than any block (4 GiB)");
    // Set before decoding, so the caller has it even when the decoding throws. It is not compared
    // here with the count decoded.
    claimed = xeloBlockCount(block);
    Values v;
    // A tag other than the unsigned one is taken as signed.
    v.isUnsigned = xeloBlockTag(block) == XELO_BLOCK_TAG_UNSIGNED;
    uint32_t count = 0;
    // Signed blocks use this call too: the 32 bits are the same, and isUnsigned tells how to read
    // them.
    if (!m_.decompressUInt32(c_, block, uint32_t(size), &v.data, &count)) {
        throw ToolError(source + ": cannot decompress: memory ran out");
    }
    v.count = count;
    return v;
}

}  // namespace xelo::cli
