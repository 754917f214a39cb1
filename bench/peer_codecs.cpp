// The peers: codecs that do the same job today, each compiled in when configure found it.
#include <algorithm>
#include <cstring>

#include "codecs.h"

#ifdef BENCH_HAVE_AEC
#include <libaec.h>
#endif
#ifdef BENCH_HAVE_MSEED
#include <libmseed.h>
extern "C" {
// Exported by libmseed 2 without a public declaration; lengths are in bytes. The encoder
// returns the samples it packed and fills 64-byte frames of a zeroed record.
int msr_encode_steim2(int32_t* input, int samplecount, int32_t* output, int outputlength,
                      int32_t diff0, char* srcname, int swapflag);
int msr_decode_steim2(int32_t* input, int inputlength, int64_t samplecount, int32_t* output,
                      int outputlength, char* srcname, int swapflag);
}
#endif
#ifdef BENCH_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef BENCH_HAVE_LZ4
#include <lz4.h>
#endif
#ifdef BENCH_HAVE_FLAC
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#endif

namespace bench {

namespace {

// Peers write into caller-provided buffers; these are sized once and kept, like our instance's.
class BufferedCodec : public Codec {
public:
    size_t encodedBytes() const override { return size_; }
    const int32_t* decoded() const override { return values_.data(); }

protected:
    // Often larger than the encoded data, being sized for the worst case before coding; size_
    // tells how much of it counts.
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    std::vector<int32_t> values_;
};

#ifdef BENCH_HAVE_AEC
// CCSDS adaptive Rice coding with its delta preprocessor, 32-bit signed samples.
class Aec : public BufferedCodec {
public:
    std::string name() const override { return "libaec"; }
    bool encode(const int32_t* values, size_t count) override {
        // Leaves room for data that grows when coded: 1000 values are 4000 bytes raw and get 6024.
        bytes_.resize(count * 5 + 1024);
        // The coded stream does not carry these parameters, so encode() and decode() must both
        // take them from setup().
        aec_stream s = setup();
        s.next_in = reinterpret_cast<const unsigned char*>(values);
        s.avail_in = count * 4;
        s.next_out = bytes_.data();
        s.avail_out = bytes_.size();
        if (aec_buffer_encode(&s) != AEC_OK) return false;
        size_ = s.total_out;
        return true;
    }
    bool decode(size_t count) override {
        values_.resize(count);
        aec_stream s = setup();
        s.next_in = bytes_.data();
        s.avail_in = size_;
        s.next_out = reinterpret_cast<unsigned char*>(values_.data());
        s.avail_out = count * 4;
        // A stream that ends early can still return AEC_OK, so the number of bytes produced is
        // checked too.
        return aec_buffer_decode(&s) == AEC_OK && s.total_out == count * 4;
    }

private:
    static aec_stream setup() {
        aec_stream s{};
        s.bits_per_sample = 32;
        s.block_size = 16;
        // Counted in blocks: 128 blocks of 16 samples put a reference sample every 2048 samples.
        s.rsi = 128;
        // Without AEC_DATA_MSB the samples are taken least significant byte first, which is how
        // int32_t lies in memory on a little-endian host.
        s.flags = AEC_DATA_SIGNED | AEC_DATA_PREPROCESS;
        return s;
    }
};
#endif

#ifdef BENCH_HAVE_MSEED
// Steim2 difference coding in records of up to 64 KiB, as a data logger would write them.
class Steim2 : public BufferedCodec {
public:
    // A signal Steim2 cannot code is expected here and reported by the harness; libmseed's own
    // message for it is silenced.
    Steim2() { ms_loginit(nullptr, nullptr, quiet, nullptr); }
    std::string name() const override { return "steim2"; }
    bool encode(const int32_t* values, size_t count) override {
        // A 64-byte frame has 16 words, one of them control codes, so at worst 15 differences
        // share it, about 4.3 bytes each; 5 a value covers that. The extra record is needed
        // because the encoder is offered a full kRecordBytes even for the last few samples.
        bytes_.resize(count * 5 + kRecordBytes);
        records_.clear();
        size_ = 0;
        size_t done = 0;
        while (done < count) {
            uint8_t* record = bytes_.data() + size_;
            // bytes_ keeps what an earlier encode() left there, and stale bytes would make unused
            // frames look used in the trim below.
            std::memset(record, 0, kRecordBytes);
            // The step from the last sample of the previous record, 0 for the very first.
            // Subtracting as unsigned lets extreme values wrap instead of overflowing: 5 followed
            // by 3 gives -2.
            int32_t diff0 =
                done == 0 ? 0 : int32_t(uint32_t(values[done]) - uint32_t(values[done - 1]));
            // All remaining samples are offered; the encoder stops when the record is full and
            // returns how many went in. The cast is needed only because the C declaration lacks
            // const.
            int packed = msr_encode_steim2(const_cast<int32_t*>(values + done), int(count - done),
                                           reinterpret_cast<int32_t*>(record), kRecordBytes, diff0,
                                           name_, 0);
            // Covers differences too wide for Steim2's 30 bits, and also keeps the loop from
            // spinning, since done would not advance.
            if (packed <= 0) return false;
            // Starts from all 1023 frames and drops the empty ones at the end, so a last record
            // that fills 3 frames counts as 192 bytes. A frame in use is never all zero, even for
            // a constant signal, because its control word holds nonzero codes for its data words.
            size_t frames = kRecordBytes / 64;
            while (frames > 0 && isZero(record + 64 * (frames - 1), 64)) --frames;
            // Must come before size_ advances, as size_ is still this record's offset.
            records_.push_back({size_, 64 * frames, size_t(packed)});
            size_ += 64 * frames;
            done += size_t(packed);
        }
        return true;
    }
    bool decode(size_t count) override {
        values_.resize(count);
        size_t done = 0;
        for (const Record& r : records_) {
            // Each record is decoded without anything from the one before. The output room passed
            // is what remains of values_, in bytes.
            int got = msr_decode_steim2(reinterpret_cast<int32_t*>(bytes_.data() + r.offset),
                                        int(r.bytes), int64_t(r.samples), values_.data() + done,
                                        int((count - done) * 4), name_, 0);
            if (got != int(r.samples)) return false;
            done += r.samples;
        }
        return done == count;
    }

private:
    static void quiet(char*) {}
    static bool isZero(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != 0) return false;
        }
        return true;
    }
    // 65472 bytes, a whole number of 64-byte frames, which the trim in encode() relies on.
    static constexpr int kRecordBytes = 65536 - 64;
    struct Record {
        size_t offset, bytes, samples;
    };
    std::vector<Record> records_;
    // A writable array, since libmseed's functions take a plain char* that a string literal cannot
    // bind to.
    char name_[8] = "bench";
};
#endif

#ifdef BENCH_HAVE_ZSTD
// Keeps one context per direction for the object's lifetime, so repeated calls do not pay for
// setting them up again.
class Zstd : public BufferedCodec {
public:
    explicit Zstd(int level) : level_(level), cctx_(ZSTD_createCCtx()), dctx_(ZSTD_createDCtx()) {}
    ~Zstd() override {
        ZSTD_freeCCtx(cctx_);
        ZSTD_freeDCtx(dctx_);
    }
    std::string name() const override { return "zstd -" + std::to_string(level_); }
    bool encode(const int32_t* values, size_t count) override {
        // At this capacity a single call cannot fail for want of room.
        bytes_.resize(ZSTD_compressBound(count * 4));
        size_ = ZSTD_compressCCtx(cctx_, bytes_.data(), bytes_.size(), values, count * 4, level_);
        // zstd returns errors as size_t values too, so size_ means a length only when this returns
        // true.
        return !ZSTD_isError(size_);
    }
    bool decode(size_t count) override {
        values_.resize(count);
        size_t got = ZSTD_decompressDCtx(dctx_, values_.data(), count * 4, bytes_.data(), size_);
        return !ZSTD_isError(got) && got == count * 4;
    }

private:
    int level_;
    ZSTD_CCtx* cctx_;
    ZSTD_DCtx* dctx_;
};
#endif

#ifdef BENCH_HAVE_LZ4
class Lz4 : public BufferedCodec {
public:
    std::string name() const override { return "lz4"; }
    bool encode(const int32_t* values, size_t count) override {
        // LZ4 counts in int, so count * 4 has to stay within LZ4_MAX_INPUT_SIZE, a little under 2
        // GiB.
        bytes_.resize(size_t(LZ4_compressBound(int(count * 4))));
        int n = LZ4_compress_default(reinterpret_cast<const char*>(values),
                                     reinterpret_cast<char*>(bytes_.data()), int(count * 4),
                                     int(bytes_.size()));
        size_ = size_t(n);
        // LZ4 signals failure with 0.
        return n > 0;
    }
    bool decode(size_t count) override {
        values_.resize(count);
        int got = LZ4_decompress_safe(reinterpret_cast<const char*>(bytes_.data()),
                                      reinterpret_cast<char*>(values_.data()), int(size_),
                                      int(count * 4));
        // Malformed input yields a negative number, which cannot match the expected size.
        return got == int(count * 4);
    }
};
#endif

#ifdef BENCH_HAVE_FLAC
// FLAC at its default level, one 32-bit channel, to and from memory. 32-bit samples lie outside
// FLAC's streamable subset, which is switched off.
class Flac : public BufferedCodec {
public:
    std::string name() const override { return "flac -5"; }
    bool encode(const int32_t* values, size_t count) override {
        // write() appends, so the previous stream has to go first; clearing keeps the capacity.
        bytes_.clear();
        FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
        // The chain stops at the first failure. Settings are accepted only before the init call,
        // and finish must come last because it pushes the final partial block through write().
        // With no seek callback the output is append-only.
        bool ok = e != nullptr && FLAC__stream_encoder_set_channels(e, 1) &&
                  FLAC__stream_encoder_set_bits_per_sample(e, 32) &&
                  FLAC__stream_encoder_set_sample_rate(e, 48000) &&
                  FLAC__stream_encoder_set_streamable_subset(e, false) &&
                  FLAC__stream_encoder_set_compression_level(e, 5) &&
                  FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, this) ==
                      FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
                  FLAC__stream_encoder_process_interleaved(e, values, uint32_t(count)) &&
                  FLAC__stream_encoder_finish(e);
        // Kept outside the chain so that the encoder is freed on failure as well.
        if (e != nullptr) FLAC__stream_encoder_delete(e);
        size_ = bytes_.size();
        return ok;
    }
    bool decode(size_t count) override {
        // take() appends, so the final size tells how many values were really decoded.
        values_.clear();
        values_.reserve(count);
        readAt_ = 0;
        FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
        bool ok = d != nullptr &&
                  FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr,
                                                   take, nullptr, error,
                                                   this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                  FLAC__stream_decoder_process_until_end_of_stream(d);
        if (d != nullptr) FLAC__stream_decoder_delete(d);
        // The decoder may report an error and carry on, and error() ignores it, so the count is
        // checked as well.
        return ok && values_.size() == count;
    }

private:
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte b[],
                                                size_t n, uint32_t, uint32_t, void* self) {
        auto& out = static_cast<Flac*>(self)->bytes_;
        out.insert(out.end(), b, b + n);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // On entry *n is the room in b, on return the bytes supplied. With 10000 bytes stored and room
    // for 8192, the calls give 8192, then 1808, then 0 with end of stream.
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n,
                                              void* self) {
        auto* f = static_cast<Flac*>(self);
        size_t left = f->size_ - f->readAt_;
        if (left == 0) {
            *n = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *n = std::min(*n, left);
        std::memcpy(b, f->bytes_.data() + f->readAt_, *n);
        f->readAt_ += *n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderWriteStatus take(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const buffer[], void* self) {
        auto& v = static_cast<Flac*>(self)->values_;
        // Only buffer[0] exists with one channel. The block size is read per frame because the
        // last one may be shorter.
        v.insert(v.end(), buffer[0], buffer[0] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // Does nothing, but libFLAC refuses to initialise a decoder without an error callback.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    size_t readAt_ = 0;
};
#endif

}  // namespace

// Each library missing from the build adds a note instead of a codec. With all of them present
// nothing touches notes, hence the attribute.
std::vector<std::unique_ptr<Codec>> allCodecs([[maybe_unused]] std::vector<std::string>& notes) {
    std::vector<std::unique_ptr<Codec>> all;
    all.push_back(ourCodec());
    all.push_back(memcpyCodec());
#ifdef BENCH_HAVE_AEC
    all.push_back(std::make_unique<Aec>());
#else
    notes.push_back("libaec not found at configure time (Debian: libaec-dev): skipped");
#endif
#ifdef BENCH_HAVE_MSEED
    all.push_back(std::make_unique<Steim2>());
#else
    notes.push_back("libmseed not found at configure time (Debian: libmseed-dev): skipped");
#endif
#ifdef BENCH_HAVE_ZSTD
    // Two separate objects, so each level has its own contexts and buffers.
    all.push_back(std::make_unique<Zstd>(1));
    all.push_back(std::make_unique<Zstd>(3));
#else
    notes.push_back("zstd not found at configure time (Debian: libzstd-dev): skipped");
#endif
#ifdef BENCH_HAVE_LZ4
    all.push_back(std::make_unique<Lz4>());
#else
    notes.push_back("lz4 not found at configure time (Debian: liblz4-dev): skipped");
#endif
#ifdef BENCH_HAVE_FLAC
    all.push_back(std::make_unique<Flac>());
#else
    notes.push_back("FLAC not found at configure time (Debian: libflac-dev): skipped");
#endif
    return all;
}

}  // namespace bench
