// Every codec the benchmark runs behind one interface: encode an array into the codec's own
// buffer, decode that buffer back into its own value buffer. Buffers are kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class Codec {
public:
    virtual ~Codec() = default;
    virtual std::string name() const = 0;
    virtual bool encode(const int32_t* values, size_t count) = 0;
    virtual size_t encodedBytes() const = 0;
    // Decodes what the last encode wrote; count is the array's length.
    virtual bool decode(size_t count) = 0;
    virtual const int32_t* decoded() const = 0;
};

// Ours, memcpy, and whichever peers were found at configure time; notes says which were not.
std::vector<std::unique_ptr<Codec>> allCodecs(std::vector<std::string>& notes);
std::unique_ptr<Codec> ourCodec();
// Ours with a fresh instance for every call.
std::unique_ptr<Codec> ourColdCodec();
std::unique_ptr<Codec> memcpyCodec();
// Our encoder, and the plain loop (plain_loop.h) decoding the block it wrote: the yardstick for
// our decoder, timed beside it on the same bytes.
std::unique_ptr<Codec> plainLoopCodec();

}  // namespace bench
