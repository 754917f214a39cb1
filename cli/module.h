// The compressor module, loaded as any host loads it (from --module-dir, else beside this
// program, else the install's library folder), GUID checked, and called through its nine
// exported functions only. One instance serves the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "block_check.h"
#include "input_file.h"
#include "module_loader.h"
#include "values.h"

namespace xelo::cli {

// A block held by the instance: valid until the next compress call.
struct BlockView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

class Module {
public:
    explicit Module(const std::string& dir);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    BlockView compress(const Values& values, const std::string& source);
    // The decoded values (a view into the instance, valid until the next decompress), tagged as
    // the block is; claimed receives the header's count.
    Values decompress(const uint8_t* block, size_t size, const std::string& source,
                      uint32_t& claimed);

    // Whether the block that decompress gave values for is whole (common/block_check.h).
    XeloBlockCheck checkDecoded(const uint8_t* block, size_t size, const Values& values);

    // The nine functions, for the file layer, which makes instances of its own.
    const XeloModule& functions() const { return m_; }

    // "Compressor_<GUID>.so in DIR: <GUID>, <description>", for --version.
    std::string identity() const;

private:
    XeloModule m_{};
    std::string dir_;  // the folder it was loaded from
    XeloCompressor* c_ = nullptr;
};

}  // namespace xelo::cli
