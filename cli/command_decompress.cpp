// xelo decompress IN OUT: a Xelo file (whole, or a slice of it) or one bare block into raw,
// text or audio output, written as it decodes.
#include <cmath>
#include <optional>

#include "audio.h"
#include "commands.h"
#include "escape.h"
#include "file_options.h"
#include "file_reader.h"
#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "plain_values.h"
#include "read_block.h"
#include "xelo_input.h"

namespace xelo::cli {

namespace {

// The formats and their endings come from the format table.
const std::string& help() {
    static const std::string text =
        "usage: xelo decompress [OPTIONS] IN OUT\n"
        "Decompresses the Xelo file or the bare block in IN and writes its values to OUT. '-'\n"
        "is standard input or output. A Xelo file (known by its magic, whatever its name)\n"
        "gives its rate, channels and sample width to audio output, so none need be given;\n"
        "every frame is checked by its checksums before it is decoded, and a whole file also\n"
        "by the check of all its values. A file whose index is missing (its writer stopped) is\n"
        "read by scanning its frames, with a warning, and exits 3 (its end may be lost unseen)\n"
        "unless --lenient; one that ends inside a frame gives its complete frames and says\n"
        "what is missing; one followed by bytes that are not its own (garbage appended,\n"
        "another file joined after it) gives its values and exits 3 even so. A damaged\n"
        "header is refused; 'xelo recover' keeps the frames. A bare block that is not whole\n"
        "(cut short, its end mark missing, its count not what decodes, or bytes after its end\n"
        "mark other than zero fill to a 32-bit word, as when two blocks are joined) is refused;\n"
        "'xelo inspect' describes it.\n"
        "\n"
        "  --from FORMAT   xelo or block: what IN is (default: xelo for a file that starts with\n"
        "                  its magic, else a bare block)\n"
        "  --to FORMAT     the output's format:\n" +
        helpParagraph(outputFormatNames() + ". " +
                      "text writes one value a line (channels interleaved), csv one row a "
                      "sample with a column a channel; raw values interleave the channels; "
                      "block writes a bare block from a file of one channel. Default from "
                      "OUT's ending (" +
                      endingNames(true) +
                      "); raw-i32 for a name with no ending, .bin or .dat; any other ending "
                      "is refused") +
        "  --range A:B     a Xelo file: values A (included) to B (excluded) of every channel;\n"
        "                  either end may be left open (A: or :B); in seconds with a unit\n"
        "                  (1.5s:3s) when the file has a rate. Only the frames it touches are\n"
        "                  read; a range past the file's end, in values or seconds, is refused\n"
        "  --rate HZ       audio: sample rate to record (default the file's, else 48000)\n"
        "  --channels N    audio from a bare block: channels the values interleave (default 1)\n"
        "  --bits N        audio: sample size, 8, 16, 24 or 32, as the container holds (default\n"
        "                  the file's sample width, else the widest the container holds: 32,\n"
        "                  FLAC 24); a value that does not fit is refused\n"
        "  --lenient       a bare block that is not whole: keep the values whose bits are all\n"
        "                  in it, and say what was kept; a Xelo file without its index (a\n"
        "                  writer stopped, or it was cut): its whole frames, exit 0\n"
        "  -f, --force     replace OUT if it exists\n" +
        std::string(kThreadsHelp) +
        "  -q, --quiet     no status line;  -v, --verbose  more detail\n";
    return text;
}

const Format& outputFormat(const Args& a, const std::string& outPath) {
    // With --to given, the path is not looked at, so an OUT whose ending would be refused can
    // still be written by naming the format.
    if (!a.has("--to")) return outputFormatFromPath(outPath);
    const Format* format = findOutputFormat(a.get("--to", ""));
    if (format == nullptr) {
        throw UsageError("--to takes " + outputFormatNames() + ", not \"" +
                         escaped(a.get("--to", "")) + "\"");
    }
    return *format;
}

// The narrowest sample of the container that holds the file's width, else its widest.
int bitsFor(const Format& container, uint8_t sampleBits) {
    // Widths are tried from the smallest up, so 12-bit samples give 16, and 20-bit ones give 24 if
    // the container has it. An unknown width (0) matches nothing and falls through to the widest,
    // because a narrower guess might not hold the values.
    for (int b : {8, 16, 24, 32}) {
        if (b >= sampleBits && sampleBits != 0 && unsupportedBits(container, b).empty()) return b;
    }
    return widestBits(container);
}

AudioLayout fileAudioLayout(const Args& a, const Format& format, const file::FileInfo& info,
                            const std::string& name, const Status& status) {
    a.refuse({"--channels"}, "the file says how many it has");
    AudioLayout layout;
    layout.channels = int(info.channels);
    if (a.has("--rate")) {
        layout.rate = int(a.number("--rate", 48000, 1, INT32_MAX));
    } else if (info.rate) {
        double r = *info.rate;
        if (r != std::floor(r) || r > INT32_MAX || r < 1) {
            throw ToolError(name + ": its rate, " + rateText(r) +
                            " Hz, is no whole number of hertz as audio records; say --rate");
        }
        layout.rate = int(r);
    } else {
        layout.rate = 48000;
        status.say(name + ": no sample rate recorded; the audio says 48000 Hz (--rate HZ sets it)");
    }
    layout.bits =
        a.has("--bits") ? int(a.number("--bits", 32, 1, 64)) : bitsFor(format, info.sampleBits);
    std::string why = unsupportedBits(format, layout.bits);
    if (!why.empty()) throw UsageError(why);
    return layout;
}

// The text made of a frame's part on the thread that decoded it: the values of its first
// rows up to this many (12 MB of text at most), the rest made on the caller as it writes, so
// that text holds no more than a few frames of the file's default length a thread however wide
// its frames are.
constexpr size_t kTextAheadValues = size_t{1} << 20;

// The range's values written a frame's worth at a time as the frames after them decode, so that
// memory stays within a few frames a thread. Each frame's part is converted (to text, to
// samples) on the thread that decoded it, and raw values going into a new file are written at
// their place there too; the rest is written in order, on the caller.
void writePieces(file::FileReader& reader, const ValueRange& range, unsigned asked,
                 const Format& format, const AudioLayout& layout, OutputFile& out, bool isUnsigned,
                 Status& status) {
    const size_t channels = reader.info().channels;
    const uint64_t total = range.count * channels;
    std::optional<AudioWriter> audio;
    if (isAudio(format)) audio.emplace(out, format, layout, total);
    const bool raw = isRaw(format);
    const bool placed = raw && out.placesPieces();
    const size_t rowValues = format.kind == Kind::kCsv ? channels : 1;
    if (placed) out.reserve(4 * total);
    // A slot's buffers are its piece's until it is written; the count of threads is resolved
    // once, so that the read's slots are these.
    const unsigned threads = reader.pieceThreads(asked);
    const size_t slots = file::FileReader::pieceSlots(threads);
    const size_t textAhead = kTextAheadValues / rowValues * rowValues;  // whole rows
    std::vector<std::vector<uint8_t>> bytes(slots);  // raw bytes made on a big-endian host
    std::vector<std::vector<char>> text(slots);
    std::vector<size_t> textBytes(slots);
    std::vector<std::vector<int>> samples(slots);
    uint64_t done = 0;
    status.begin("writing", total);
    reader.readInPieces(
        range.first, range.count,
        [&](size_t slot, uint64_t sample, const uint32_t* values, uint64_t part) {
            const size_t count = size_t(part) * channels;
            const uint64_t before = (sample - range.first) * channels;
            if (audio) {
                Values piece;
                piece.data = values;
                piece.count = count;
                piece.isUnsigned = isUnsigned;
                audio->convert(piece, before, samples[slot]);
            } else if (placed) {
                out.writeAt(4 * before, rawBytes(values, count, bytes[slot]), 4 * count);
            } else if (!raw) {
                const size_t ahead = std::min(count, textAhead);
                text[slot].resize(std::max(text[slot].size(), kMostTextBytesPerValue * ahead));
                char* end = formatRows(values, ahead, rowValues, isUnsigned, text[slot].data());
                textBytes[slot] = size_t(end - text[slot].data());
            }
        },
        [&](size_t slot, const uint32_t* values, uint64_t part) {
            const size_t count = size_t(part) * channels;
            if (audio) {
                audio->writeConverted(samples[slot], status);
                return;
            }
            if (raw && !placed) out.write(rawBytes(values, count, bytes[slot]), 4 * count);
            if (!raw) {
                out.write(text[slot].data(), textBytes[slot]);
                const size_t ahead = std::min(count, textAhead);
                writeRows(out, values + ahead, count - ahead, rowValues, isUnsigned,
                          [&](size_t n) { status.advance(done + ahead + n); });
            }
            done += count;
            status.advance(done);
        },
        false, threads);
    status.end();
    if (audio) audio->finish();
}

int decompressFile(Module& module, const Args& a, const InputFile& input,
                   const std::string& outPath, Status& status) {
    const Format& format = outputFormat(a, outPath);
    if (!isAudio(format)) a.refuse({"--rate", "--channels", "--bits"}, "the output is not audio");
    std::string headerFault = fileHeaderFault(input);
    if (!headerFault.empty()) throw ToolError(input.name() + ": " + headerFault);
    // Read through the file layer's source: only the index and the frames a range touches.
    file::FileReader reader(module.functions(), input.source());
    const file::FileInfo& info = reader.info();
    const unsigned threads = threadsOption(a);
    bool whole = !a.has("--range");
    ValueRange range{0, reader.length()};
    if (!whole) range = parseRange(a.get("--range", ""), reader.length(), info.rate);
    AudioLayout layout;
    if (isAudio(format)) layout = fileAudioLayout(a, format, info, input.name(), status);
    if (format.kind == Kind::kBlock) {
        if (info.channels != 1) {
            throw ToolError(input.name() + ": holds " + countOf(info.channels, "channel") +
                            "; a bare block holds one (decompress to raw values or audio)");
        }
        if (range.count > UINT32_MAX) {
            throw ToolError(input.name() + ": " + countOf(range.count, "value") +
                            " are more than a bare block holds (4294967295); take a --range");
        }
    }
    // A file read without its index may have lost its end unseen (its writer stopped, it was
    // cut): said before anything is written, and the exit status says it too unless the user
    // asked for what the whole frames hold. Bytes that are not this file's are named so.
    const bool foreign = reader.tail().kind == file::TailKind::kForeign;
    const bool unfinished = !reader.indexNote().empty();
    const bool lenient = a.has("--lenient");
    // A range that stops short of the frames' end is read exactly whatever came after them.
    const bool toTheEnd = range.first + range.count == reader.length();
    if (unfinished && !(foreign && whole)) {
        status.say("xelo: warning: " + input.name() + ": " + reader.indexNote() +
                   (lenient || foreign || !toTheEnd ? "" : kLenientHint));
    }
    OutputFile out(outPath, a.has("--force"), !isText(format), &input);
    size_t channels = info.channels;
    Values chunk;
    chunk.isUnsigned = !info.isSigned;
    if (isRaw(format)) chunk.isUnsigned = format.isUnsigned;
    if (format.kind == Kind::kBlock) {
        // A block is made whole, its count in its header.
        chunk.owned.resize(size_t(range.count) * channels);
        reader.read(range.first, range.count, chunk.owned.data(), false, threads);
        chunk.adopt();
        BlockView block = module.compress(chunk, input.name());
        out.write(block.data, block.size);
    } else {
        writePieces(reader, range, threads, format, layout, out, chunk.isUnsigned, status);
    }
    if (whole) {
        std::string fault = valuesCheckFault(reader);
        if (!fault.empty()) throw ToolError(fault);
    }
    input.checkWhole();
    out.commit();
    std::string what = whole || range.count == 0
                           ? ""
                           : " (values " + std::to_string(range.first) + " to " +
                                 std::to_string(range.first + range.count - 1) + ")";
    status.say(input.name() + what + ": " + countOf(range.count * channels, "value") +
               (channels == 1 ? "" : " (" + countOf(channels, "channel") + ")") + " -> " +
               out.name());
    // Frames past a cut are lost, and so may be whatever another file joined after this one
    // held: what was written is all there is, and the status says so.
    if (whole && !reader.damage().empty()) {
        std::string written =
            "; the " + countOf(range.count, "value") + " per channel before it were written";
        for (const file::Damage& d : reader.damage())
            status.say("xelo: " + input.name() + ": " + d.fault + written);
    }
    return (foreign && whole) || (unfinished && toTheEnd && !lenient) ? kExitDamaged : kExitSuccess;
}

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 2) throw UsageError("decompress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& outPath = a.positional[1];
    const Format* from = nullptr;
    if (a.has("--from")) {
        from = findCodedFormat(a.get("--from", ""));
        if (from == nullptr) {
            throw UsageError("--from takes " + codedFormatNames() + ", not \"" +
                             escaped(a.get("--from", "")) + "\"");
        }
    }
    const Format& format = outputFormat(a, outPath);
    // Wrong usage is told before any file is looked at.
    if (isAudio(format)) {
        a.number("--rate", 48000, 1, INT32_MAX);
        a.number("--channels", 1, 1, 65535);
        if (a.has("--bits")) {
            std::string why = unsupportedBits(format, int(a.number("--bits", 32, 1, 64)));
            if (!why.empty()) throw UsageError(why);
        }
    } else {
        a.refuse({"--rate", "--channels", "--bits"}, "the output is not audio");
    }
    InputFile input(in);
    bool isFile = from != nullptr ? from->kind == Kind::kXelo : isXeloFile(input);
    if (isFile) return decompressFile(module, a, input, outPath, status);

    a.refuse({"--range"}, "the input is a bare block (--range reads a Xelo file)");
    if (format.kind == Kind::kBlock) {
        throw UsageError("the input is a bare block already; 'xelo compress' recodes one");
    }
    bool text = isText(format);
    AudioLayout layout;
    if (isAudio(format)) {
        if (!a.has("--rate")) {
            status.say(input.name() +
                       ": a bare block records no sample rate; the audio says 48000 Hz (--rate HZ "
                       "sets it)");
        }
        layout.rate = int(a.number("--rate", 48000, 1, INT32_MAX));
        layout.channels = int(a.number("--channels", 1, 1, 65535));
        layout.bits = int(a.number("--bits", uint64_t(widestBits(format)), 1, 64));
        std::string why = unsupportedBits(format, layout.bits);
        if (!why.empty()) throw UsageError(why);
    } else {
        a.refuse({"--rate", "--channels", "--bits"}, "the output is not audio");
    }

    checkBlockTag(input);
    OutputFile out(outPath, a.has("--force"), !text, &input);
    Values values = decodeWholeBlock(module, input, a.has("--lenient"), status);
    if (isRaw(format)) values.isUnsigned = format.isUnsigned;
    if (isAudio(format)) {
        writeAudio(out, format, layout, values, status);
    } else if (text) {
        writeText(out, values, status);
    } else {
        writeRaw(out, values, status);
    }
    out.commit();
    status.say(input.name() + ": " + countOf(values.count, "value") + " -> " + out.name());
    return 0;
}

}  // namespace

const Command& decompressCommand() {
    // Static because callers receive a reference to it, and its help pointer stays valid because
    // help() keeps its string for the whole run.
    static const Command c{"decompress",
                           help().c_str(),
                           {{"--from", true},
                            {"--to", true},
                            {"--range", true},
                            {"--rate", true},
                            {"--channels", true},
                            {"--bits", true},
                            {"--lenient", false},
                            {"--force", false, 'f'},
                            kThreadsRule},
                           run};
    return c;
}

}  // namespace xelo::cli
