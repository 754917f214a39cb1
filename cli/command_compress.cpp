// xelo compress IN OUT: values from raw, text or audio input into a Xelo file (frames of one
// block per channel, with checksums and an index), or into one bare block.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio.h"
#include "commands.h"
#include "escape.h"
#include "fatal_signals.h"
#include "file_options.h"
#include "file_reader.h"
#include "file_writer.h"
#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "plain_values.h"
#include "read_block.h"
#include "read_values.h"
#include "xelo_input.h"

namespace xelo::cli {

namespace {

// The values of a mapped raw input handed to the writer at a time. On several threads the
// writer codes a call's frames where they lie and has them all written before it returns (it
// keeps none of the caller's values), so each call ends with the threads waiting for its slowest
// frame: sixteen frames a thread make that wait a small part of the call (two made it a quarter
// of the time on seven threads), within 2^24 values (64 MB of the mapping resident at once,
// given back as it goes) where that leaves each thread two frames at least. One thread copies
// each frame and is fastest with pieces its cache holds: two frames. Counted in 64 bits: 256
// threads of the widest frames are 2^34 values, which a 32-bit size cannot hold, so the piece
// is also kept within what this host's sizes hold, still whole frames.
size_t rawPiece(unsigned threads, size_t frameValues) {
    constexpr uint64_t kMostPieceValues = uint64_t{1} << 24;
    const uint64_t round = uint64_t{threads} * frameValues;  // a frame a thread
    const uint64_t frames =
        threads == 1 ? 2 : std::clamp<uint64_t>(kMostPieceValues / round, 2, 16);
    const uint64_t most = SIZE_MAX / sizeof(uint32_t) / frameValues * frameValues;
    return size_t(std::min(frames * round, most));
}

// The formats and their endings come from the format table.
const std::string& help() {
    static const std::string text =
        "usage: xelo compress [OPTIONS] IN OUT\n"
        "       xelo compress [OPTIONS] --append FILE IN\n"
        "Compresses the values in IN into a Xelo file OUT (its frames hold one block per\n"
        "channel, each with checksums, and an index), or with --to block or an OUT ending .blk\n"
        "into one bare block, as the plug-in stores. '-' is standard input or output.\n"
        "\n"
        "  --from FORMAT   the input's format:\n" +
        helpParagraph(inputFormatNames() + ". " +
                      "raw-u32 and raw-i32 are little-endian 32-bit values; text is one integer "
                      "a line, csv one integer a field ('#' starts a comment; a byte-order mark "
                      "and CRLF or CR line ends are read); audio or a container's name reads any "
                      "audio file libsndfile reads, by its content; xelo and block are read "
                      "through the codec. Default: xelo for a file that starts with its magic, "
                      "audio for a file that starts like one, else from IN's ending (" +
                      endingNames(false) +
                      "; a container's ending: audio); a file whose ending says nothing (none, "
                      ".bin, .dat) is read as raw-i32 unless it looks like text, which is "
                      "refused, and any other ending is refused") +
        "  --to FORMAT     xelo (default) or block (default for an OUT ending .blk)\n"
        "  --unsigned      text, csv: values are unsigned (0 to 4294967295) rather than signed\n"
        "  --column N      csv: take field N of each row (1 is the first); default: every\n"
        "                  field, a channel each (as decompress --to csv writes them). A first\n"
        "                  row that holds no number is a header, skipped\n"
        "  --channel N     audio: take channel N only (1 is the first); default: all channels,\n"
        "                  each coded as its own block (a bare block interleaves them frame by\n"
        "                  frame). Audio holds 8- to 32-bit integer samples; the values are the\n"
        "                  samples as stored (8-bit ones as signed); float and lossy ones are\n"
        "                  refused. A Xelo file keeps the rate, channels and sample width\n"
        "  --channels N    raw, text: the values interleave N channels (default 1)\n"
        "  --rate HZ       the sample rate to record (default: the audio's; none for values)\n"
        "  --start TIME    the time of the first value, in UTC: 2026-12-23T10:00:00Z, with an\n"
        "                  optional fraction of a second\n"
        "  --attr KEY=VALUE  an attribute to record (repeatable, each key once), as a JSON\n"
        "                  object of strings\n"
        "  --frame-length N  values per channel in a frame (default " +
        std::to_string(file::kDefaultFrameLength) +
        ", or what fits for\n                  more than " +
        std::to_string(file::kMaxFrameValues / file::kDefaultFrameLength) +
        " channels): a slice decodes whole frames, and damage\n"
        "                  loses whole frames\n"
        "  -a, --append FILE  add the values of IN to the end of the Xelo file FILE, in place,\n"
        "                  all or nothing: only its index and what follows it are rewritten,\n"
        "                  after a journal beside it (FILE.append-journal) holds what undoing\n"
        "                  needs; a failure or a signal undoes it. The values must be of its\n"
        "                  kind, channel count and sample width (raw and text values take its\n"
        "                  channel count), and its header stays as it is; other options go\n"
        "                  before --append\n"
        "  --unfinished keep|undo  an append to a file left unfinished (no index: its writer\n"
        "                  stopped or it was cut short; or an append to it stopped, its journal\n"
        "                  still there), which is refused without this: keep appends after its\n"
        "                  last whole frame, undo first undoes what a stopped append left\n"
        "  --lenient       a Xelo file or bare block as IN that is not whole: take the values\n"
        "                  its whole frames (or whole codes) hold\n"
        "  -f, --force     replace OUT if it exists (not while another process writes it)\n" +
        std::string(kCodingHelp) + kThreadsHelp +
        "  -q, --quiet     no status line;  -v, --verbose  more detail\n"
        "\n"
        "Raw and text input that is a stream (a pipe, a FIFO, a terminal) is written under OUT's\n"
        "own name as it arrives: SIGINT, SIGTERM or SIGHUP finishes the file with what came, a\n"
        "fault of the input finishes it with what came before, and even SIGKILL leaves its whole\n"
        "frames readable there (read them with decompress --lenient, or recover them). One that\n"
        "replaces a file (--force) keeps the old file when stopped, and says what it did not "
        "keep.\n";
    return text;
}

// Options that fill in a file's header. append() refuses them because the target keeps its header,
// and run() refuses them for a bare block, which has none.
const std::vector<std::string> kHeaderOptions = {"--rate", "--start", "--attr", "--frame-length"};

// The values of IN, whatever it is, and how they interleave; a Xelo file gives its header too.
Values readInput(Module& module, const Args& a, const FileOptions& options, const InputFile& input,
                 const std::string& path, Status& status, InputLayout& layout,
                 std::optional<file::FileInfo>& header) {
    const Format& format = inputFormat(a, input, path);
    if (!isCoded(format)) return readValues(a, input, format, status, layout);
    a.refuse({"--unsigned", "--column", "--channel", "--channels"},
             std::string("the input is a ") + format.label);
    layout = InputLayout{};
    if (format.kind == Kind::kBlock) {
        checkBlockTag(input);
        Values values = decodeWholeBlock(module, input, a.has("--lenient"), status);
        values.owned.assign(values.data, values.data + values.count);  // the instance's view
        values.adopt();
        return values;
    }
    file::FileInfo info;
    Values values = readWholeFile(module, input, info, options.threads, a.has("--lenient"));
    layout.channels = info.channels;
    layout.sampleBits = info.sampleBits;
    layout.rate = info.rate;
    header = info;
    return values;
}

// Gives nothing for one channel, else the count in brackets with a leading space, so that callers
// can put it straight after a count of values.
std::string channelsText(uint32_t channels) {
    return channels == 1 ? "" : " (" + countOf(channels, "channel") + ")";
}

// Codes all the values in one call before anything is written, so a failure in compress() comes
// while the output is still empty, and commit() is not reached.
int writeBlock(Module& module, const InputFile& input, OutputFile& out, const Values& values,
               Status& status) {
    BlockView block = module.compress(values, input.name());
    out.write(block.data, block.size);
    out.commit();
    status.say(input.name() + ": " + countOf(values.count, "value") + " -> " + out.name() + ": " +
               countOf(block.size, "byte") + ", " + bitsPerValue(block.size, values.count) +
               " bits/value");
    // Sizes are compared in bytes as the input stands, text or already coded. A larger block
    // brings a warning alone: it is written and the exit status still says success.
    if (block.size > input.size()) {
        status.say("xelo: warning: " + out.name() + ": the block is larger than its input (" +
                   countOf(block.size, "byte") + " against " + countOf(input.size(), "byte") + ")");
    }
    return kExitSuccess;
}

int writeFile(Module& module, const Args& a, const FileOptions& options, const InputFile& input,
              OutputFile& out, const Values& values, const InputLayout& layout,
              const std::optional<file::FileInfo>& header, Status& status) {
    file::FileInfo info =
        options.header(!values.isUnsigned, layout.channels, layout.sampleBits, layout.rate);
    if (header) {  // a Xelo file recoded keeps what its header said unless told otherwise
        if (!a.has("--start")) info.startNanoseconds = header->startNanoseconds;
        if (!a.has("--attr")) info.attributes = header->attributes;
        if (!a.has("--frame-length")) info.frameLength = header->frameLength;
    }
    file::checkFileInfo(info, out.name());
    OutputSink sink(out);
    file::FileWriter writer(module.functions(), sink, info, out.name(), options.threads,
                            options.coding(info.channels));
    writer.write(values.data, values.count / layout.channels);
    writer.finish();
    input.checkWhole();
    out.commit();
    status.say(input.name() + ": " + countOf(values.count, "value") +
               channelsText(layout.channels) + " -> " + out.name() + ": " +
               countOf(writer.bytesWritten(), "byte") + ", " +
               bitsPerValue(writer.bytesWritten(), values.count) + " bits/value");
    return kExitSuccess;
}

// Raw and text values into a file as they are read, a piece at a time: the writer holds a
// frame, so memory stays bounded whatever the input's length, from a pipe as from a file. A
// regular file can be read again, so a fault half-way leaves no output (the temporary file is
// removed). A stream cannot: its file is written under OUT's own name as it arrives, a stop
// signal finishes it (its frames and an index) before the tool ends by that signal, and a fault
// of the input finishes it with the values before the fault; whatever else stops the tool, even
// SIGKILL, leaves its whole frames readable there.
int streamFile(Module& module, const Args& a, const FileOptions& fileOptions,
               const InputFile& input, const std::string& outPath, const Format& format,
               Status& status) {
    checkValueOptions(a, format);
    uint32_t channels = 1;
    const TextOptions options = textOptions(a, input, format, channels);
    const bool isUnsigned = options.isUnsigned;
    file::FileInfo info = fileOptions.header(!isUnsigned, channels, 0, std::nullopt);
    file::checkFileInfo(info, outPath);
    OutputFile out(outPath, a.has("--force"), true, &input, !input.mapped());
    const bool keeps = out.writesInPlace() && !input.mapped();
    // A stream that replaces a file keeps the old one when stopped, but what it read cannot be
    // read again: the stop is taken in order too, so that it says what was not kept.
    if (!input.mapped()) deferStopSignals(true);
    OutputSink sink(out);
    file::FileWriter writer(module.functions(), sink, info, out.name(), fileOptions.threads,
                            fileOptions.coding(info.channels));
    std::vector<uint32_t> partial;  // values of a sample that a piece's end cut
    uint64_t count = 0;
    TakeValues take = [&](const uint32_t* values, size_t n) {
        count += n;
        if (isRaw(format)) status.advance(count);
        if (partial.empty() && n % channels == 0) return writer.write(values, n / channels);
        partial.insert(partial.end(), values, values + n);
        size_t whole = partial.size() / channels * channels;
        writer.write(partial.data(), whole / channels);
        partial.erase(partial.begin(), partial.begin() + long(whole));
    };
    auto kept = [&] { return countOf(count - partial.size(), "value") + channelsText(channels); };
    try {
        if (isRaw(format)) {
            // A mapped file's values are known ahead; a stream's are counted as they come.
            status.begin("reading", input.mapped() ? input.size() / sizeof(uint32_t) : 0);
            streamRaw(input, take,
                      rawPiece(file::threadsFor(fileOptions.threads),
                               size_t{info.frameLength} * channels));
            status.end();
        } else {
            streamText(input, options, status, take, file::threadsFor(fileOptions.threads));
        }
        if (!partial.empty() && !input.stopped()) {
            throw ToolError(input.name() + ": " + std::to_string(count) +
                            " values do not make whole samples of " + std::to_string(channels) +
                            " channels");
        }
    } catch (const ToolError& e) {
        if (!keeps) throw;
        if (writer.failed()) {
            // OUT itself failed (a full disk): nothing more can be written to finish it.
            throw ToolError(std::string(e.what()) + "\nxelo: " + out.name() +
                            ": left unfinished; its whole frames before the fault read (no index)");
        }
        // What the stream gave before the fault is kept: it cannot be read again.
        if (count == partial.size()) {
            out.discard();
            throw;
        }
        writer.finish();
        out.commit();
        throw ToolError(std::string(e.what()) + "\nxelo: " + out.name() + ": kept the " + kept() +
                        " read before it, a whole file");
    }
    if (int signal = stopSignal(); signal != 0 && !keeps) {
        out.discard();
        std::fprintf(stderr,
                     "xelo: %s: stopped by %s: not replaced; the %s read before it were "
                     "not kept\n",
                     out.name().c_str(), signalName(signal), kept().c_str());
        endBySignal(signal);
    }
    writer.finish();
    input.checkWhole();
    out.commit();
    if (int signal = stopSignal(); signal != 0) {
        std::fprintf(stderr, "xelo: %s: stopped by %s: kept the %s read before it, a whole file\n",
                     out.name().c_str(), signalName(signal), kept().c_str());
        endBySignal(signal);
    }
    status.say(input.name() + ": " + countOf(count, "value") + channelsText(channels) + " -> " +
               out.name() + ": " + countOf(writer.bytesWritten(), "byte") + ", " +
               bitsPerValue(writer.bytesWritten(), count) + " bits/value");
    return kExitSuccess;
}

// Audio into a file as libsndfile reads it, a chunk at a time, each channel its own block: the
// recording is never held whole, and may pass the 2^32 values a block holds.
int streamAudioFile(Module& module, const Args& a, const FileOptions& options,
                    const InputFile& input, OutputFile& out, const Format& format, Status& status) {
    checkValueOptions(a, format);
    a.refuse({"--channels"}, "the audio file says how many it has");
    int channel = int(a.number("--channel", 0, 1, 65535));
    AudioLayout found;
    OutputSink sink(out);
    std::optional<file::FileWriter> writer;
    uint32_t channels = 1;
    uint64_t count = 0;
    streamAudio(
        input, channel, found, status,
        [&](uint64_t) {
            channels = channel != 0 ? 1 : uint32_t(found.channels);
            file::FileInfo info =
                options.header(true, channels, uint8_t(found.bits), double(found.rate));
            file::checkFileInfo(info, out.name());
            writer.emplace(module.functions(), sink, info, out.name(), options.threads,
                           options.coding(info.channels));
        },
        [&](const uint32_t* values, size_t n) {
            count += n;
            writer->write(values, n / channels);
        });
    status.detail(input.name() + ": audio, " + std::to_string(found.channels) + " channel(s) of " +
                  std::to_string(found.bits) + "-bit samples at " + std::to_string(found.rate) +
                  " Hz");
    writer->finish();
    input.checkWhole();
    out.commit();
    status.say(input.name() + ": " + countOf(count, "value") + channelsText(channels) + " -> " +
               out.name() + ": " + countOf(writer->bytesWritten(), "byte") + ", " +
               bitsPerValue(writer->bytesWritten(), count) + " bits/value");
    return kExitSuccess;
}

// The target's header and length, read before anything is cut (and before IN is read), so that
// values that do not fit it leave the file as it was. The append checks the file again, whole,
// once it holds the file's lock.
struct AppendTarget {
    file::FileInfo info;
    uint64_t length = 0;
};

AppendTarget appendTarget(Module& module, const std::string& path, const InputFile& input) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_dev == input.device() && st.st_ino == input.inode()) {
        throw ToolError(path + ": is the input file");
    }
    file::FileSource source(path);
    std::optional<file::FileReader> reader;
    try {
        reader.emplace(module.functions(), source);
    } catch (const file::HeaderDamage& e) {
        throw ToolError(headerDamageText(e));
    }
    // New frames go right after the last one: whatever follows it would be cut off.
    if (reader->tail().kind == file::TailKind::kForeign) {
        throw ToolError(path + ": " + reader->tail().fault + "; an append would cut them off");
    }
    return {reader->info(), reader->length()};
}

// A Xelo file appended to one with a start and rate must start where the other's values end:
// the values are joined with no gap, so a later start would be dropped without a word.
void checkStartFollows(const std::string& path, const AppendTarget& target, const InputFile& input,
                       const std::optional<file::FileInfo>& header) {
    const file::FileInfo& info = target.info;
    if (!header || !header->startNanoseconds || !info.startNanoseconds || !info.rate) return;
    const double expected =
        double(*info.startNanoseconds) + double(target.length) * 1e9 / *info.rate;
    const double given = double(*header->startNanoseconds);
    // Within half a sample's period: the clocks of two recordings need not agree closer.
    if (std::fabs(given - expected) <= 0.5e9 / *info.rate) return;
    throw ToolError(
        input.name() + ": starts at " + startTimeText(*header->startNanoseconds) + ", but " + path +
        "'s values end at " + startTimeText(int64_t(std::llround(expected))) +
        ": an append joins values with no gap between them, so the " +
        (given > expected ? "gap" : "overlap") + " would be lost; write it to a file of its own");
}

// A file that knows its sample width takes only values of that width: decompressing it to
// audio writes samples of that width, and a wider value appended would fail only then, years
// later, with the file already changed.
void checkSampleWidth(const std::string& path, const file::FileInfo& info, const InputFile& input,
                      const Values& values, const InputLayout& layout) {
    unsigned bits = info.sampleBits;
    if (bits == 0 || bits >= 32) return;
    if (layout.sampleBits != 0 && layout.sampleBits != bits) {
        throw ToolError(path + ": holds " + std::to_string(bits) + "-bit samples; " + input.name() +
                        " gives " + std::to_string(layout.sampleBits) + "-bit ones");
    }
    const size_t i = file::firstOutsideSampleWidth(info, values.data, values.count);
    if (i == values.count) return;
    const file::SampleRange r = file::sampleRange(info);
    throw ToolError(input.name() + ": value " +
                    std::to_string(file::sampleValue(info, values.data[i])) + " at index " +
                    std::to_string(i) + " does not fit " + path + "'s " + std::to_string(bits) +
                    "-bit " + (info.isSigned ? "signed" : "unsigned") + " samples (" +
                    std::to_string(r.least) + " to " + std::to_string(r.most) + ")");
}

// Runs the cheap comparisons of channels, sign and rate first and the scan of every value last.
// The scan reads values by the file's sign, which is right only once the signs are known to agree.
void checkAppendValues(const std::string& path, const file::FileInfo& info, const InputFile& input,
                       const Values& values, const InputLayout& layout) {
    if (info.channels != layout.channels) {
        throw ToolError(path + ": holds " + countOf(info.channels, "channel") + "; " +
                        input.name() + " gives " + countOf(layout.channels, "channel"));
    }
    // The two flags have opposite senses, so equal means a mismatch: both true is a signed file
    // offered unsigned values, both false the reverse.
    if (info.isSigned == values.isUnsigned) {
        throw ToolError(path + ": holds " + (info.isSigned ? "signed" : "unsigned") + " values; " +
                        input.name() + " gives " + (values.isUnsigned ? "unsigned" : "signed") +
                        " ones (--unsigned for text, --from raw-u32 or raw-i32 for raw values)");
    }
    // Compared only when both sides know a rate; raw and text values have none and pass.
    if (layout.rate && info.rate && *layout.rate != *info.rate) {
        throw ToolError(path + ": its rate is " + rateText(*info.rate) + " Hz; " + input.name() +
                        " is at " + rateText(*layout.rate) + " Hz");
    }
    checkSampleWidth(path, info, input, values, layout);
}

// --unfinished keep|undo: what an append does with a file left unfinished.
file::Unfinished unfinishedOption(const Args& a) {
    if (!a.has("--unfinished")) return file::Unfinished::kRefuse;
    const std::string how = a.get("--unfinished", "");
    if (how == "keep") return file::Unfinished::kKeep;
    if (how == "undo") return file::Unfinished::kUndo;
    throw UsageError("--unfinished takes keep or undo, not \"" + escaped(how) + "\"");
}

// What to say after a refusal for an unfinished file.
std::string unfinishedHint(const file::UnfinishedFile& e) {
    return e.stopped ? "; --unfinished undo undoes what it left before appending (then append "
                       "all of it again), --unfinished keep keeps its whole frames and appends "
                       "after them"
                     : "; --unfinished keep appends after its last whole frame (or 'xelo "
                       "recover' it into a new file first)";
}

// A further line of a message, or nothing for an empty one.
std::string afterLine(const std::string& line) { return line.empty() ? "" : "\nxelo: " + line; }

// A stop signal, thrown between the pieces of an append so that it is undone.
struct Stopped {
    int signal;
};

int append(Module& module, const Args& given, Status& status) {
    std::string path = given.get("--append", "");
    // "--append --channels 2 FILE IN" gives --append the option's name: say where FILE goes.
    if (path.size() > 1 && path[0] == '-') {
        throw UsageError("--append takes the Xelo file right after it (--append FILE IN), not \"" +
                         escaped(path) + "\"; give other options before --append");
    }
    if (path.empty() || path == "-") throw UsageError("--append takes the path of a Xelo file");
    if (given.positional.size() != 1) {
        throw UsageError("compress --append FILE takes one IN, not " +
                         std::to_string(given.positional.size()));
    }
    given.refuse(kHeaderOptions, "an append keeps the file's header");
    given.refuse({"--to", "--force"}, "an append adds to a Xelo file in place");
    const file::Unfinished unfinished = unfinishedOption(given);
    const std::string& in = given.positional[0];
    checkInputOptions(given);
    const FileOptions options = FileOptions::parse(given);
    InputFile input(in);
    AppendTarget target = appendTarget(module, path, input);
    // Raw and text values take the file's channels unless told (and then must match them).
    Args a = given;
    const Format& format = inputFormat(a, input, in);
    if ((isRaw(format) || isText(format)) && !a.has("--channels")) {
        a.options["--channels"] = std::to_string(target.info.channels);
    }
    InputLayout layout;
    std::optional<file::FileInfo> header;
    // All of IN is read before the file is touched: an input that fails half-way must not
    // leave half of it appended.
    Values values = readInput(module, a, options, input, in, status, layout, header);
    checkAppendValues(path, target.info, input, values, layout);
    checkStartFollows(path, target, input, header);
    // From here a stop signal undoes the append before the tool ends by it.
    deferStopSignals(true);
    std::unique_ptr<file::FileWriter> writer;
    try {
        writer = file::FileWriter::appendTo(module.functions(), path, !values.isUnsigned,
                                            layout.channels, options.threads,
                                            options.coding(layout.channels), unfinished);
    } catch (const file::UnfinishedFile& e) {
        throw ToolError(e.what() + unfinishedHint(e));
    }
    for (const std::string& note : writer->notes()) status.say("xelo: " + note);
    const uint64_t before = writer->samplesWritten();
    const uint64_t samples = values.count / layout.channels;
    // In pieces, so that a stop is seen within a few frames' coding.
    const uint64_t piece = writer->samplesPerWrite();
    try {
        for (uint64_t at = 0; at < samples; at += piece) {
            if (int signal = stopSignal(); signal != 0) throw Stopped{signal};
            writer->write(values.data + at * layout.channels, std::min(piece, samples - at));
        }
        if (int signal = stopSignal(); signal != 0) throw Stopped{signal};
        writer->finish();
    } catch (const Stopped& stop) {
        std::fprintf(stderr, "xelo: %s: stopped by %s%s\n", path.c_str(), signalName(stop.signal),
                     afterLine(writer->abandon()).c_str());
        endBySignal(stop.signal);
    } catch (const std::exception& e) {
        // One line for the fault, one for what became of the file (none when the fault says).
        throw ToolError(std::string(e.what()) + afterLine(writer->abandon()));
    }
    // A stop that came while the file was being finished found nothing left to undo: the
    // append is whole, and to end by the signal would tell whoever sent it that it was not.
    // Stops stay deferred to the end (the input is still to be unmapped), for the same reason.
    if (int signal = stopSignal(); signal != 0) {
        std::fprintf(stderr, "xelo: %s: %s came as the append finished: it is complete\n",
                     path.c_str(), signalName(signal));
    }
    status.say(input.name() + ": " + countOf(values.count, "value") +
               channelsText(layout.channels) + " appended to " + path + ": " +
               countOf(before + samples, "value") + " per channel now");
    return kExitSuccess;
}

int run(Module& module, const Args& a, Status& status) {
    if (a.has("--append")) return append(module, a, status);
    a.refuse({"--unfinished"}, "it tells an append (--append) what to do with an unfinished file");
    if (a.positional.size() != 2) throw UsageError("compress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& outPath = a.positional[1];
    checkInputOptions(a);
    const Format* to = &codedFormatFromPath(outPath);
    if (a.has("--to")) {
        to = findCodedFormat(a.get("--to", ""));
        if (to == nullptr) {
            throw UsageError("--to takes " + codedFormatNames() + ", not \"" +
                             escaped(a.get("--to", "")) + "\"");
        }
    }
    bool block = to->kind == Kind::kBlock;
    if (block) {
        a.refuse(kHeaderOptions, "a bare block holds values only");
        a.refuse({"--max-order", "--pairs"}, "a bare block codes the values' steps alone");
    }
    const FileOptions options = FileOptions::parse(a);
    InputFile input(in);
    const Format& format = inputFormat(a, input, in);
    if (!block && (isRaw(format) || isText(format))) {
        return streamFile(module, a, options, input, outPath, format, status);
    }
    OutputFile out(outPath, a.has("--force"), true, &input);
    if (!block && isAudio(format)) {
        return streamAudioFile(module, a, options, input, out, format, status);
    }
    InputLayout layout;
    std::optional<file::FileInfo> header;
    Values values = readInput(module, a, options, input, in, status, layout, header);
    if (block) return writeBlock(module, input, out, values, status);
    return writeFile(module, a, options, input, out, values, layout, header, status);
}

}  // namespace

const Command& compressCommand() {
    static const Command c{"compress",
                           help().c_str(),
                           {{"--from", true},
                            {"--to", true},
                            {"--channel", true},
                            {"--channels", true},
                            {"--unsigned", false},
                            {"--column", true},
                            {"--rate", true},
                            {"--start", true},
                            {"--attr", true},
                            {"--frame-length", true},
                            {"--append", true, 'a'},
                            {"--unfinished", true},
                            {"--lenient", false},
                            {"--force", false, 'f'},
                            kMaxOrderRule,
                            kLevelRule,
                            kPairsRule,
                            kThreadsRule},
                           run};
    return c;
}

}  // namespace xelo::cli
