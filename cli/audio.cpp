#include "audio.h"

#include <sndfile.h>

#include <cstring>
#include <vector>

namespace xelo::cli {

namespace {

constexpr sf_count_t kChunkFrames = 16384;

// A block of memory as libsndfile's file: the input mapping to read, or a growing buffer to
// write where the output cannot seek (a pipe), flushed to the output when whole.
struct MemoryFile {
    const uint8_t* data = nullptr;
    std::vector<uint8_t>* sink = nullptr;
    sf_count_t size = 0;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<MemoryFile*>(user)->size; }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
    if (base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

sf_count_t memoryRead(void* to, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->size - f->position));
    if (n > 0) std::memcpy(to, f->data + f->position, size_t(n));
    f->position += n;
    return n;
}

sf_count_t memoryWrite(const void* from, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->sink == nullptr) return 0;
    size_t end = size_t(f->position + count);
    if (f->sink->size() < end) f->sink->resize(end);
    std::memcpy(f->sink->data() + f->position, from, size_t(count));
    f->position += count;
    f->size = std::max(f->size, f->position);
    return count;
}

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

SF_VIRTUAL_IO memoryIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = memoryLength;
    io.seek = memorySeek;
    io.read = memoryRead;
    io.write = memoryWrite;
    io.tell = memoryTell;
    return io;
}

std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format 0x" + std::to_string(format);
    }
    return info.name;
}

int sampleBits(int subformat) {
    switch (subformat) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

class SoundFile {
public:
    explicit SoundFile(SNDFILE* f) : f_(f) {}
    ~SoundFile() {
        if (f_ != nullptr) sf_close(f_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return f_; }
    int close() {
        int result = sf_close(f_);
        f_ = nullptr;
        return result;
    }

private:
    SNDFILE* f_;
};

}  // namespace

Values readAudio(const InputFile& input, int channel, AudioLayout& found, Status& status) {
    MemoryFile file;
    file.data = input.data();
    file.size = sf_count_t(input.size());
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    SoundFile sound(sf_open_virtual(&io, SFM_READ, &info, &file));
    if (sound.get() == nullptr) {
        throw ToolError(input.name() + ": not an audio file libsndfile reads: " +
                        sf_strerror(nullptr));
    }
    int subformat = info.format & SF_FORMAT_SUBMASK;
    std::string kind = formatName(info.format & SF_FORMAT_TYPEMASK);
    if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE) {
        throw ToolError(input.name() + ": " + kind + " of " + formatName(subformat) +
                        " samples; the codec is lossless for integers only, so float samples "
                        "are refused");
    }
    int bits = sampleBits(subformat);
    if (bits == 0) {
        throw ToolError(input.name() + ": " + kind + " of " + formatName(subformat) +
                        " samples; only 8- to 32-bit integer PCM is read");
    }
    if (info.channels <= 0) throw ToolError(input.name() + ": no channels");
    if (channel > info.channels) {
        throw ToolError(input.name() + ": has " + std::to_string(info.channels) +
                        " channel(s); channel " + std::to_string(channel) + " does not exist");
    }
    uint64_t frames = uint64_t(info.frames);
    uint64_t total = channel != 0 ? frames : frames * uint64_t(info.channels);
    if (total > UINT32_MAX) {
        throw ToolError(input.name() + ": " + std::to_string(total) +
                        " values are too many for one block (at most 4294967295)");
    }
    found.channels = info.channels;
    found.rate = info.samplerate;
    found.bits = bits;

    Values v;
    v.owned.reserve(size_t(total));
    std::vector<int> chunk(size_t(kChunkFrames) * size_t(info.channels));
    int shift = 32 - bits;
    status.begin("reading", total);
    for (;;) {
        sf_count_t got = sf_readf_int(sound.get(), chunk.data(), kChunkFrames);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const int* frame = chunk.data() + size_t(f) * size_t(info.channels);
            for (int c = 0; c < info.channels; ++c) {
                if (channel != 0 && c != channel - 1) continue;
                // An arithmetic shift undoes the scaling exactly: the low bits are zero.
                v.owned.push_back(uint32_t(frame[c] >> shift));
            }
        }
        status.advance(v.owned.size());
    }
    status.end();
    if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
        throw ToolError(input.name() + ": read error: " + sf_strerror(sound.get()));
    }
    if (v.owned.size() != total) {
        throw ToolError(input.name() + ": holds " + std::to_string(v.owned.size()) +
                        " values where its header says " + std::to_string(total) +
                        "; the file is cut short");
    }
    v.adopt();
    return v;
}

std::string unsupportedBits(Format container, int bits) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return "--bits takes 8, 16, 24 or 32";
    if (container == Format::kFlac && bits == 32) return "FLAC holds at most 24-bit samples";
    return "";
}

void writeAudio(OutputFile& out, Format container, const AudioLayout& layout,
                const Values& values, Status& status) {
    int bytes = layout.bits / 8;
    const std::string& name = out.name();
    if (values.count % size_t(layout.channels) != 0) {
        throw ToolError(name + ": " + std::to_string(values.count) +
                        " values do not make whole frames of " +
                        std::to_string(layout.channels) + " channel(s)");
    }
    // Header fields, computed in 64 bits: the containers' own are 32-bit.
    uint64_t dataBytes = uint64_t(values.count) * uint64_t(bytes);
    uint64_t byteRate = uint64_t(layout.rate) * uint64_t(layout.channels) * uint64_t(bytes);
    if (container != Format::kFlac) {
        const char* kind = container == Format::kWav ? "WAV" : "AIFF";
        if (dataBytes > UINT32_MAX - 64) {
            throw ToolError(name + ": " + std::to_string(dataBytes) + " bytes of samples are more "
                            "than a " + kind + " file's 32-bit sizes hold; write FLAC instead");
        }
        if (byteRate > UINT32_MAX || uint64_t(layout.channels) * uint64_t(bytes) > 65535) {
            throw ToolError(name + ": " + std::to_string(layout.rate) + " Hz with " +
                            std::to_string(layout.channels) + " channel(s) of " +
                            std::to_string(layout.bits) + " bits does not fit a " + kind +
                            " header");
        }
    }
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    int type = container == Format::kWav    ? SF_FORMAT_WAV
               : container == Format::kFlac ? SF_FORMAT_FLAC
                                            : SF_FORMAT_AIFF;
    int sub = layout.bits == 16   ? SF_FORMAT_PCM_16
              : layout.bits == 24 ? SF_FORMAT_PCM_24
              : layout.bits == 32 ? SF_FORMAT_PCM_32
              : container == Format::kWav ? SF_FORMAT_PCM_U8
                                          : SF_FORMAT_PCM_S8;
    info.format = type | sub;
    if (!sf_format_check(&info)) {
        throw ToolError(name + ": " + formatName(type) + " cannot hold " +
                        std::to_string(layout.channels) + " channel(s) of " +
                        std::to_string(layout.bits) + "-bit samples at " +
                        std::to_string(layout.rate) + " Hz");
    }
    std::vector<uint8_t> memory;
    MemoryFile file;
    file.sink = &memory;
    SF_VIRTUAL_IO io = memoryIo();
    SoundFile sound(out.seekable() ? sf_open_fd(out.descriptor(), SFM_WRITE, &info, SF_FALSE)
                                   : sf_open_virtual(&io, SFM_WRITE, &info, &file));
    if (sound.get() == nullptr) {
        throw ToolError(name + ": cannot write " + formatName(type) + ": " + sf_strerror(nullptr));
    }
    int64_t top = (int64_t{1} << (layout.bits - 1)) - 1;
    int shift = 32 - layout.bits;
    std::vector<int> chunk(size_t(kChunkFrames) * size_t(layout.channels));
    status.begin("writing", values.count);
    for (size_t done = 0; done < values.count;) {
        size_t n = std::min(values.count - done, chunk.size());
        for (size_t i = 0; i < n; ++i) {
            uint32_t x = values.data[done + i];
            int64_t sample = values.isUnsigned ? int64_t(x) : int64_t(int32_t(x));
            if (sample > top || sample < -top - 1) {
                throw ToolError(name + ": value " + std::to_string(sample) + " at index " +
                                std::to_string(done + i) + " does not fit a " +
                                std::to_string(layout.bits) + "-bit sample (" +
                                std::to_string(-top - 1) + " to " + std::to_string(top) + ")");
            }
            chunk[i] = int(uint32_t(sample) << shift);
        }
        sf_count_t frames = sf_count_t(n / size_t(layout.channels));
        if (sf_writef_int(sound.get(), chunk.data(), frames) != frames) {
            throw ToolError(name + ": write failed: " + sf_strerror(sound.get()));
        }
        done += n;
        status.advance(done);
    }
    status.end();
    if (sound.close() != 0) throw ToolError(name + ": cannot finish writing the audio file");
    if (!out.seekable()) out.write(memory.data(), memory.size());
}

}  // namespace xelo::cli
