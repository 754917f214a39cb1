#include "audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace xelo::cli {

namespace {

// Counted in frames, not values: a stereo chunk holds 32768 ints. Sizing by frames keeps a chunk
// from splitting one.
constexpr sf_count_t kChunkFrames = 16384;

// A block of memory as libsndfile's file: the input mapping to read, or a growing buffer to
// write where the output cannot seek (a pipe), flushed to the output when whole.
struct MemoryFile {
    const InputFile* input = nullptr;  // when reading: its pages behind are let go
    const uint8_t* data = nullptr;
    // Null when reading, which makes memoryWrite report 0 bytes written.
    std::vector<uint8_t>* sink = nullptr;
    // Fixed at the input's length when reading; when writing, the furthest byte written so far,
    // which a seek from the end starts from.
    sf_count_t size = 0;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<MemoryFile*>(user)->size; }

// A target before the start is refused and leaves the position alone. One past the end is
// accepted: a read there gives 0 bytes, and a write there grows the buffer, filling the gap with
// zeros.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
    if (base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

sf_count_t memoryRead(void* to, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // A position past the end makes the difference negative, so the outer max turns it into an
    // empty read rather than a huge memcpy.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->size - f->position));
    if (n > 0) std::memcpy(to, f->data + f->position, size_t(n));
    f->position += n;
    // A decoder reads on through the file; what lies a margin behind is let go, so that a long
    // recording is not held whole by its mapping (a seek back faults it in again).
    constexpr sf_count_t kMargin = sf_count_t{1} << 20;
    // Tested first because the size_t conversion of a negative distance would be enormous. At
    // position 3 MiB, everything before 2 MiB is released.
    if (f->input != nullptr && f->position > kMargin)
        f->input->release(size_t(f->position - kMargin));
    return n;
}

sf_count_t memoryWrite(const void* from, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->sink == nullptr) return 0;
    size_t end = size_t(f->position + count);
    // Grows only when the write passes the end. When libsndfile seeks back to patch a header, the
    // bytes are overwritten in place and the size stays as it was.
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

// Takes a major type or a subtype on its own, which is why integerSampleBits masks the format and
// calls it twice. The query concerns the library, not a file, so it needs no handle.
std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format 0x" + std::to_string(format);
    }
    return info.name;
}

// The width of an integer coding whose samples libsndfile reads exactly, or 0 for any other.
int sampleBits(int subformat) {
    switch (subformat) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_DPCM_8: return 8;
        case SF_FORMAT_DWVW_12: return 12;
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DPCM_16: return 16;
        case SF_FORMAT_ALAC_20: return 20;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24: return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32: return 32;
        // Zero is what makes integerSampleBits refuse a coding, so a subformat has to be listed
        // here with its exact width before it can be read.
        default: return 0;
    }
}

// Codings whose samples were never the integers stored: their decoder makes them up.
bool isLossy(int subformat) {
    switch (subformat) {
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return true;
        // A coding missing from this list is not thereby accepted: sampleBits must also know its
        // width. The list only picks the more precise message.
        default: return false;
    }
}

uint32_t load32(const uint8_t* p, bool bigEndian) {
    // Each byte is widened before its shift, since a plain uint8_t becomes int and a high byte
    // shifted by 24 would reach the sign bit.
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// What a WAV's chunks say is missing from its samples, or "" when nothing is: libsndfile reads
// a data chunk cut short, or one ending in part of a frame, as far as it goes without a word.
std::string wavDamage(const uint8_t* d, size_t size) {
    if (size < 12 || std::memcmp(d + 8, "WAVE", 4) != 0) return "";
    bool big = std::memcmp(d, "RIFX", 4) == 0;
    if (!big && std::memcmp(d, "RIFF", 4) != 0) return "";
    uint64_t frameBytes = 0;
    // The 12 bytes skipped are the RIFF tag, its size and WAVE. With at + 8 <= size, body never
    // passes the end, so size - body below cannot wrap; 64-bit positions keep a chunk length near
    // 4 GiB from wrapping too.
    for (uint64_t at = 12; at + 8 <= size;) {
        uint64_t length = load32(d + at + 4, big);
        uint64_t body = at + 8;
        // The frame size is the 16-bit field at offset 12 of the format chunk, so 14 bytes must be
        // both declared and present.
        if (std::memcmp(d + at, "fmt ", 4) == 0 && length >= 14 && body + 14 <= size) {
            frameBytes = big ? uint64_t(d[body + 12]) << 8 | d[body + 13]
                             : uint64_t(d[body + 13]) << 8 | d[body + 12];
        }
        if (std::memcmp(d + at, "data", 4) == 0) {
            // Without a format chunk before the data, or with a frame size of 0, whole frames
            // cannot be counted, and the remainder below would divide by zero.
            if (frameBytes == 0) return "";
            uint64_t held = std::min<uint64_t>(length, size - body);
            std::string what;
            // A writer that streams leaves the size unset (all ones) and the samples run to the
            // end of the file, where libsndfile reads them: nothing is missing then.
            bool unset = length == 0xFFFFFFFF;
            if (unset) held = size - body;
            if (held < length && !unset) {
                what = "its data chunk says " + std::to_string(length) +
                       " bytes of samples but the file ends after " + std::to_string(held) + ": " +
                       std::to_string(length - held) + " bytes are missing";
            }
            // Both faults can be reported together. With 100 bytes declared, 90 held and 4-byte
            // frames, 10 bytes are missing, 90 % 4 = 2 bytes are left over, and 22 whole frames
            // are read.
            if (held % frameBytes != 0) {
                what += (what.empty() ? "its samples end in " : "; they end in ") +
                        std::to_string(held % frameBytes) + " byte(s) of a " +
                        std::to_string(frameBytes) + "-byte frame, which are not read";
            }
            if (what.empty()) return "";
            return what + "; read are the " + std::to_string(held / frameBytes) +
                   " whole frames it holds";
        }
        // RIFF chunks start at even offsets: an odd length is followed by one pad byte that the
        // length does not count.
        at = body + length + (length & 1);
    }
    return "";
}

// Sole owner of a libsndfile handle, hence not copyable: two owners would close it twice. The
// destructor drops the result of closing, so a writer that must know whether its last bytes went
// out calls close() itself.
class SoundFile {
public:
    explicit SoundFile(SNDFILE* f) : f_(f) {}
    ~SoundFile() {
        if (f_ != nullptr) sf_close(f_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return f_; }
    void reset(SNDFILE* f) {
        if (f_ != nullptr) sf_close(f_);
        f_ = f;
    }
    int close() {
        int result = sf_close(f_);
        // Cleared so that the destructor does not close the handle again.
        f_ = nullptr;
        return result;
    }

private:
    SNDFILE* f_;
};

// Refuses what the codec cannot keep exactly, and says how wide the samples are.
int integerSampleBits(const std::string& name, const SF_INFO& info) {
    int subformat = info.format & SF_FORMAT_SUBMASK;
    std::string kind =
        formatName(info.format & SF_FORMAT_TYPEMASK) + " of " + formatName(subformat) + " samples";
    // Float and lossy codings are tested before the width so that each gets its own reason;
    // anything else without a known width falls to the general message below.
    if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE) {
        throw ToolError(name + ": " + kind +
                        "; the codec is lossless for integers only, so float samples are refused");
    }
    if (isLossy(subformat)) {
        throw ToolError(name + ": " + kind +
                        ", a lossy coding: its samples are made up by a decoder, not integers as "
                        "stored, so there is nothing to keep exactly; decode it to integer PCM "
                        "first if those samples are what to keep");
    }
    int bits = sampleBits(subformat);
    if (bits == 0) throw ToolError(name + ": " + kind + "; only integer samples are read");
    // readSamples sizes its buffers by the channel count, and a chunk of no channels would hold
    // nothing.
    if (info.channels <= 0) throw ToolError(name + ": no channels");
    return bits;
}

// The samples of one channel, or of all, shifted back to their stored width, handed to take a
// chunk at a time.
void readSamples(SNDFILE* sound, const std::string& name, const SF_INFO& info, int channel,
                 int bits, const TakeSamples& take, Status& status) {
    std::vector<int> chunk(size_t(kChunkFrames) * size_t(info.channels));
    std::vector<uint32_t> values(chunk.size());
    // libsndfile puts a narrow sample in the top bits of an int. For 24 bits the shift is 8 and
    // lowBits 0xFF: a stored -2 arrives as 0xFFFFFE00 and leaves as 0xFFFFFFFE. At 32 bits the
    // shift is 0 and there is nothing to test.
    int shift = 32 - bits;
    uint32_t lowBits = shift == 0 ? 0 : (uint32_t{1} << shift) - 1;
    uint64_t done = 0;
    for (;;) {
        sf_count_t got = sf_readf_int(sound, chunk.data(), kChunkFrames);
        if (got <= 0) break;
        size_t n = 0;
        for (sf_count_t f = 0; f < got; ++f) {
            const int* frame = chunk.data() + size_t(f) * size_t(info.channels);
            for (int c = 0; c < info.channels; ++c) {
                // channel counts from 1 and c from 0; channel 0 lets all of them through.
                if (channel != 0 && c != channel - 1) continue;
                // The scaling leaves the low bits zero, or the samples were not what they say.
                if ((uint32_t(frame[c]) & lowBits) != 0) {
                    throw ToolError(name + ": sample " + std::to_string(done + n) + " is not a " +
                                    std::to_string(bits) + "-bit integer as libsndfile read it");
                }
                values[n++] = uint32_t(frame[c] >> shift);  // arithmetic: undoes it exactly
            }
        }
        take(values.data(), n);
        done += n;
        status.advance(done);
    }
    // The loop ends the same way at the end of the file and on a failure, so only the error state
    // tells them apart.
    if (sf_error(sound) != SF_ERR_NO_ERROR) {
        throw ToolError(name + ": read error: " + sf_strerror(sound));
    }
}

}  // namespace

// Checks run before any value is handed on: format, then channel, then the WAV's chunks. A later
// failure can still throw after take has received some chunks, so a caller must not treat what it
// has as complete until this returns.
void streamAudio(const InputFile& input, int channel, AudioLayout& found, Status& status,
                 const std::function<void(uint64_t total)>& begin, const TakeSamples& take) {
    // Declared before the sound handle, so it is destroyed after it: closing the handle may still
    // call back into this struct.
    MemoryFile file;
    file.input = &input;
    file.data = input.data();
    file.size = sf_count_t(input.size());
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    SoundFile sound(sf_open_virtual(&io, SFM_READ, &info, &file));
    if (sound.get() == nullptr) {
        // No handle exists after a failed open, so the reason is asked for with a null one.
        throw ToolError(input.name() +
                        ": not an audio file libsndfile reads: " + sf_strerror(nullptr));
    }
    int bits = integerSampleBits(input.name(), info);
    if (channel > info.channels) {
        throw ToolError(input.name() + ": has " + std::to_string(info.channels) +
                        " channel(s); channel " + std::to_string(channel) + " does not exist");
    }
    uint64_t frames = uint64_t(info.frames);
    // Counts values, not frames: 48000 stereo frames give 96000, or 48000 when one channel is
    // picked.
    uint64_t total = channel != 0 ? frames : frames * uint64_t(info.channels);
    std::string damage = wavDamage(input.data(), input.size());
    if (!damage.empty()) status.say("xelo: warning: " + input.name() + ": " + damage);
    found.channels = info.channels;
    found.rate = info.samplerate;
    found.bits = bits;
    // Comes after found is filled, so the callback can already use the layout.
    begin(total);
    uint64_t got = 0;
    status.begin("reading", total);
    readSamples(
        sound.get(), input.name(), info, channel, bits,
        [&](const uint32_t* values, size_t n) {
            got += n;
            take(values, n);
        },
        status);
    status.end();
    // Catches a file whose decoding stops early without libsndfile reporting an error; the count
    // is compared with the one begin was told.
    if (got != total) {
        throw ToolError(input.name() + ": holds " + std::to_string(got) +
                        " values where its header says " + std::to_string(total) +
                        "; the file is cut short");
    }
}

Values readAudio(const InputFile& input, int channel, AudioLayout& found, Status& status) {
    Values v;
    streamAudio(
        input, channel, found, status,
        [&](uint64_t total) {
            // Tested before the reserve, so an oversized file is refused without first asking for
            // its memory. Exactly 4294967295 values still pass.
            if (total > UINT32_MAX) {
                throw ToolError(input.name() + ": " + std::to_string(total) +
                                " values are too many for one block (at most 4294967295)");
            }
            v.owned.reserve(size_t(total));
        },
        [&](const uint32_t* values, size_t n) {
            v.owned.insert(v.owned.end(), values, values + n);
        });
    // Left until the last insert, because a vector that grows may move its storage.
    v.adopt();
    return v;
}

namespace {

// Whether libsndfile writes this major and subformat, for one channel at a common rate.
bool writes(int format) {
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 1;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// Widths other than 16, 24 and 32 all take the 8-bit branch, so callers must have settled on one
// of the four beforehand.
int pcmSubformat(int container, int bits) {
    switch (bits) {
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        case 32: return SF_FORMAT_PCM_32;
        default:
            // Signed where the container has it; WAV and VOC hold 8-bit samples unsigned only.
            return writes(container | SF_FORMAT_PCM_S8) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    }
}

// Needed for 8 bits as well: pcmSubformat falls back to unsigned without testing it, so this check
// decides whether the container takes either kind.
bool holdsBits(int container, int bits) {
    return writes(container | pcmSubformat(container, bits));
}

// Refuses a layout the container's header fields cannot record, before libsndfile writes
// sizes that wrap: they are computed here in 64 bits.
void checkHeaderFields(const std::string& name, const Format& container, const AudioLayout& layout,
                       uint64_t count) {
    uint64_t bytes = uint64_t(layout.bits / 8);
    uint64_t dataBytes = count * bytes;
    // The largest size accepted is 4294967231 bytes, which for 16-bit samples means 2147483615
    // values.
    if (!container.largeSizes && dataBytes > UINT32_MAX - 64) {
        throw ToolError(name + ": " + std::to_string(dataBytes) +
                        " bytes of samples are more than a " + container.label +
                        " file's 32-bit sizes hold; write RF64, W64, CAF or FLAC instead");
    }
    // WAVE's format chunk (also in W64 and RF64) has a 32-bit byte rate and a 16-bit frame size;
    // AIFF's channel count is 16-bit.
    int c = container.container;
    if (c != SF_FORMAT_WAV && c != SF_FORMAT_W64 && c != SF_FORMAT_RF64 && c != SF_FORMAT_AIFF) {
        return;
    }
    uint64_t byteRate = uint64_t(layout.rate) * uint64_t(layout.channels) * bytes;
    // The frame size is the tighter limit with many channels: 16383 channels of 32 bits make 65532
    // bytes and pass, 16384 make 65536 and do not. AIFF is held to the same bounds.
    if (byteRate > UINT32_MAX || uint64_t(layout.channels) * bytes > 65535) {
        throw ToolError(name + ": " + std::to_string(layout.rate) + " Hz with " +
                        std::to_string(layout.channels) + " channel(s) of " +
                        std::to_string(layout.bits) + " bits does not fit a " + container.label +
                        " header");
    }
}

SF_INFO writeInfo(const std::string& name, const Format& container, const AudioLayout& layout) {
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = container.container | pcmSubformat(container.container, layout.bits);
    // Unlike the one-channel probe in writes(), this asks about the real channel count and rate.
    if (!sf_format_check(&info)) {
        throw ToolError(name + ": " + container.label + " cannot hold " +
                        std::to_string(layout.channels) + " channel(s) of " +
                        std::to_string(layout.bits) + "-bit samples at " +
                        std::to_string(layout.rate) + " Hz");
    }
    return info;
}

// Values as the 32-bit samples libsndfile's integer writes take, refusing, by value and index,
// any that does not fit. base: how many values came before these, so that an index names the
// value in the whole.
void toSamples(const std::string& name, const AudioLayout& layout, const uint32_t* values,
               size_t count, bool isUnsigned, uint64_t base, int* out) {
    int64_t top = (int64_t{1} << (layout.bits - 1)) - 1;
    int shift = 32 - layout.bits;
    for (size_t i = 0; i < count; ++i) {
        uint32_t x = values[i];
        int64_t sample = isUnsigned ? int64_t(x) : int64_t(int32_t(x));
        if (sample > top || sample < -top - 1) {
            throw ToolError(name + ": value " + std::to_string(sample) + " at index " +
                            std::to_string(base + i) + " does not fit a " +
                            std::to_string(layout.bits) + "-bit sample (" +
                            std::to_string(-top - 1) + " to " + std::to_string(top) + ")");
        }
        out[i] = int(uint32_t(sample) << shift);
    }
}

void writeFrames(SNDFILE* sound, const std::string& name, const AudioLayout& layout,
                 const int* samples, size_t count) {
    sf_count_t frames = sf_count_t(count / size_t(layout.channels));
    if (sf_writef_int(sound, samples, frames) != frames) {
        throw ToolError(name + ": write failed: " + sf_strerror(sound));
    }
}

// Writes the values as samples, a chunk at a time.
void writeSamples(SNDFILE* sound, const std::string& name, const AudioLayout& layout,
                  const Values& values, uint64_t base, Status& status) {
    std::vector<int> chunk(size_t(kChunkFrames) * size_t(layout.channels));
    for (size_t done = 0; done < values.count;) {
        size_t n = std::min(values.count - done, chunk.size());
        toSamples(name, layout, values.data + done, n, values.isUnsigned, base + done,
                  chunk.data());
        writeFrames(sound, name, layout, chunk.data(), n);
        done += n;
        status.advance(base + done);
    }
}

}  // namespace

std::string unsupportedBits(const Format& container, int bits) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return "--bits takes 8, 16, 24 or 32";
    if (holdsBits(container.container, bits)) return "";
    std::vector<int> held;
    for (int b : {8, 16, 24, 32}) {
        if (holdsBits(container.container, b)) held.push_back(b);
    }
    std::string list;
    for (size_t i = 0; i < held.size(); ++i) {
        // The hyphen belongs to the number before it: 8, 16 and 24 become "8-, 16- or 24", and the
        // text after the list supplies the final "-bit".
        if (i != 0) list += i + 1 == held.size() ? "- or " : "-, ";
        list += std::to_string(held[i]);
    }
    return std::string(container.label) + " holds " + list + "-bit samples, not " +
           std::to_string(bits);
}

int widestBits(const Format& container) {
    for (int b : {32, 24, 16, 8}) {
        if (holdsBits(container.container, b)) return b;
    }
    // Reached only when the container takes none of the four widths.
    return 16;
}

// The member order matters: sound is declared last and so destroyed first, while the memory and
// file its callbacks write to still exist. Living on the heap, the struct also keeps the addresses
// given to libsndfile fixed.
struct AudioWriter::State {
    OutputFile& out;
    AudioLayout layout;
    SF_INFO info{};
    std::vector<uint8_t> memory;
    MemoryFile file;
    SoundFile sound{nullptr};
    uint64_t count = 0, written = 0;
    explicit State(OutputFile& o) : out(o) {}
};

AudioWriter::AudioWriter(OutputFile& out, const Format& container, const AudioLayout& layout,
                         uint64_t count)
    : s_(std::make_unique<State>(out)) {
    const std::string& name = out.name();
    if (count % uint64_t(layout.channels) != 0) {
        throw ToolError(name + ": " + std::to_string(count) +
                        " values do not make whole frames of " + std::to_string(layout.channels) +
                        " channel(s)");
    }
    checkHeaderFields(name, container, layout, count);
    s_->layout = layout;
    if (count == 0 &&
        (writeInfo(name, container, layout).format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        // libsndfile's FLAC writer writes no bytes at all for no samples: a file nothing reads.
        throw ToolError(name +
                        ": no samples to write, and a FLAC file of none is not made (its "
                        "encoder writes no bytes, which no reader takes); write another "
                        "container, such as WAV");
    }
    s_->count = count;
    s_->info = writeInfo(name, container, layout);
    // A pipe cannot seek back to the header: the file is made in memory and then written.
    s_->file.sink = &s_->memory;
    SF_VIRTUAL_IO io = memoryIo();
    SNDFILE* sound = out.seekable() ? sf_open_fd(out.descriptor(), SFM_WRITE, &s_->info, SF_FALSE)
                                    : sf_open_virtual(&io, SFM_WRITE, &s_->info, &s_->file);
    if (sound == nullptr) {
        throw ToolError(name + ": cannot write " + container.label + ": " + sf_strerror(nullptr));
    }
    s_->sound.reset(sound);
}

// Defined here because unique_ptr can only destroy State where the type is complete. Without
// finish, the sound is still closed, but a buffered file is not sent on.
AudioWriter::~AudioWriter() = default;

void AudioWriter::write(const Values& values, Status& status) {
    writeSamples(s_->sound.get(), s_->out.name(), s_->layout, values, s_->written, status);
    // Advanced only after the whole piece went through, so the next piece's indexes and finish's
    // count go on from values really written.
    s_->written += values.count;
}

void AudioWriter::convert(const Values& values, uint64_t base, std::vector<int>& samples) const {
    samples.resize(values.count);
    toSamples(s_->out.name(), s_->layout, values.data, values.count, values.isUnsigned, base,
              samples.data());
}

void AudioWriter::writeConverted(const std::vector<int>& samples, Status& status) {
    writeFrames(s_->sound.get(), s_->out.name(), s_->layout, samples.data(), samples.size());
    s_->written += samples.size();
    status.advance(s_->written);
}

void AudioWriter::finish() {
    if (s_->written != s_->count) {
        throw ToolError(s_->out.name() + ": " + std::to_string(s_->written) + " of " +
                        std::to_string(s_->count) + " values written");
    }
    // Closing comes before the buffer is sent, since libsndfile may still flush samples and update
    // the header while closing; until then the memory does not hold the finished file.
    if (s_->sound.close() != 0) {
        throw ToolError(s_->out.name() + ": cannot finish writing the audio file");
    }
    if (!s_->out.seekable()) s_->out.write(s_->memory.data(), s_->memory.size());
}

void writeAudio(OutputFile& out, const Format& container, const AudioLayout& layout,
                const Values& values, Status& status) {
    AudioWriter writer(out, container, layout, values.count);
    status.begin("writing", values.count);
    writer.write(values, status);
    status.end();
    writer.finish();
}

}  // namespace xelo::cli
