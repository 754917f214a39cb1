// Our library, through its exported functions only, memcpy as the limit, and the plain loop as
// the yardstick for our decoder.
#include <cstring>
#include <vector>

#include "codecs.h"
#include "plain_loop.h"
#include "xelo_compressor.h"

namespace bench {

namespace {

// Holds the library's instances by raw pointer, while block_ and values_ only point at results an
// instance handed out. Which instance may be deleted, and when, follows from that: c_ must outlive
// the use of block_, and the decoding instance the use of values_.
class Ours : public Codec {
public:
    explicit Ours(bool fresh) : fresh_(fresh), c_(XeloCompressor_Create()) {}
    ~Ours() override {
        XeloCompressor_Delete(c_);
        XeloCompressor_Delete(spare_);
    }
    std::string name() const override { return fresh_ ? "ours (fresh instance)" : "ours"; }
    bool encode(const int32_t* values, size_t count) override {
        // Renewing comes before compressing, never after, since block_ must stay readable until
        // decode().
        if (fresh_) renew();
        return XeloCompressor_CompressInt32(c_, values, uint32_t(count), &block_, &size_);
    }
    size_t encodedBytes() const override { return size_; }
    bool decode(size_t count) override {
        // A fresh instance decodes the block the other one still holds.
        XeloCompressor* d = c_;
        // The spare of the previous decode is deleted only here, so its values stay available
        // through decoded() until the next call. c_ is left alone because it still holds the block
        // being read.
        if (fresh_) {
            XeloCompressor_Delete(spare_);
            d = spare_ = XeloCompressor_Create();
        }
        uint32_t n = 0;
        return XeloCompressor_DecompressInt32(d, block_, size_, &values_, &n) && n == count;
    }
    const int32_t* decoded() const override { return values_; }

private:
    void renew() {
        XeloCompressor_Delete(c_);
        c_ = XeloCompressor_Create();
    }
    bool fresh_;
    XeloCompressor* c_;
    XeloCompressor* spare_ = nullptr;
    const uint8_t* block_ = nullptr;
    uint32_t size_ = 0;
    const int32_t* values_ = nullptr;
};

class Memcpy : public Codec {
public:
    std::string name() const override { return "memcpy"; }
    bool encode(const int32_t* values, size_t count) override {
        // Four bytes a value: 1000 values take 4000 bytes. A repeat at the same count reuses the
        // storage.
        bytes_.resize(count * 4);
        std::memcpy(bytes_.data(), values, count * 4);
        return true;
    }
    size_t encodedBytes() const override { return bytes_.size(); }
    bool decode(size_t count) override {
        values_.resize(count);
        // Reads count * 4 bytes from bytes_, so count must not exceed that of the last encode().
        std::memcpy(values_.data(), bytes_.data(), count * 4);
        return true;
    }
    const int32_t* decoded() const override { return values_.data(); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<int32_t> values_;
};

// Pairs the library's encoder with plainLoopDecode, so both decoders are measured on blocks from
// the same encoder. Copying is deleted because the destructor deletes c_.
class PlainLoop : public Codec {
public:
    PlainLoop() : c_(XeloCompressor_Create()) {}
    ~PlainLoop() override { XeloCompressor_Delete(c_); }
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;
    std::string name() const override { return "plain loop"; }
    bool encode(const int32_t* values, size_t count) override {
        return XeloCompressor_CompressInt32(c_, values, uint32_t(count), &block_, &size_);
    }
    size_t encodedBytes() const override { return size_; }
    bool decode(size_t count) override {
        values_.resize(count);
        // A refused block gives SIZE_MAX, which differs from count and so becomes false.
        return plainLoopDecode(block_, size_, values_.data(), count) == count;
    }
    const int32_t* decoded() const override { return values_.data(); }

private:
    XeloCompressor* c_;
    const uint8_t* block_ = nullptr;
    uint32_t size_ = 0;
    std::vector<int32_t> values_;
};

}  // namespace

std::unique_ptr<Codec> ourCodec() { return std::make_unique<Ours>(false); }
std::unique_ptr<Codec> ourColdCodec() { return std::make_unique<Ours>(true); }
std::unique_ptr<Codec> memcpyCodec() { return std::make_unique<Memcpy>(); }
std::unique_ptr<Codec> plainLoopCodec() { return std::make_unique<PlainLoop>(); }

}  // namespace bench
