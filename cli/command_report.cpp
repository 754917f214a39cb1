// xelo inspect BLOCK: a report of what a block holds, walked by the grammar the decoder follows,
// so that its counts are the decoder's. The report stops where the bytes stop being a block of
// ours (too short for a header, an unknown tag): an analysis of bytes that are no block would
// only mislead. A Xelo file is reported by its header, index and frames, each frame checked,
// with the same census of codes taken over every block of each channel.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "block_check.h"
#include "block_header.h"
#include "codec/block_format.h"
#include "codec/element_grammar.h"
#include "commands.h"
#include "file_options.h"
#include "file_reader.h"
#include "formats.h"
#include "frames/predicted_storage.h"
#include "input_file.h"
#include "read_block.h"
#include "support/file_error.h"
#include "verify_file.h"
#include "xelo_input.h"

namespace xelo::cli {

namespace {

// A plain literal, as nothing is joined to it, so it can be used whatever the order of
// initialisation.
const char* const kHelp =
    "usage: xelo inspect [OPTIONS] IN\n"
    "A Xelo file (known by its magic): prints its header (version, value kind, channels,\n"
    "rate, start, sample width, frame length, attributes), whether its index was found,\n"
    "its frames (with -v one line each: values, bytes, storage of each channel, checksums),\n"
    "the codes its blocks hold by class for each channel, and whether every checksum holds;\n"
    "exits 0 when all do, and 3 for any damage.\n"
    "A bare block: prints the block's tag, count, payload length, bits per value, the codes it "
    "holds by\n"
    "class, whether an end mark (terminator) ends it, whether it is whole (as decompress\n"
    "requires), and whether it is exactly what the encoder writes for its values. '-' reads\n"
    "standard input. Exits 0 for a whole block, and 3 when the input is no block, its tag\n"
    "is unknown, or the block is not whole (damaged). A whole block that our encoder would\n"
    "have written differently (another writer's, or one with zero fill after its end mark)\n"
    "is reported as such, and exits 0.\n"
    "\n"
    "  -q, --quiet     print nothing: the exit status alone answers\n"
    "  -v, --verbose   a Xelo file: a line for each frame\n";

// What one walk over one block's payload found. classCodes leaves out the zero-prefixed codes,
// which are counted in lastClassCodes, because the encoder does not write them and reportElements
// lists them apart.
struct Census {
    uint64_t classCodes[codec::kClassCount] = {};
    uint64_t escapes = 0;
    uint64_t repeats = 0;
    uint64_t lastClassCodes = 0;
    bool startsWithEscape = false;
    bool terminated = false;
    uint64_t endBit = 0;  // just past the last element read
    uint32_t elements = 0;
};

// uint64_t is unsigned long on some platforms and unsigned long long on others, while %llu needs
// exactly the latter.
unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

// The report's lines, on standard output unless --quiet.
class Report {
public:
    explicit Report(bool quiet) : quiet_(quiet) {}
#if defined(__GNUC__)
    // Lets the compiler check arguments against the format. The positions are 2 and 3 because a
    // member function's hidden this counts as argument 1.
    __attribute__((format(printf, 2, 3)))
#endif
    void
    operator()(const char* format, ...) const {
        // Silence is decided here, so callers print without testing for --quiet and still take
        // every step that sets the exit status.
        if (quiet_) return;
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }

private:
    bool quiet_;
};

// Progress is shown for a block alone; a file's many blocks are walked without it.
Census takeCensus(const uint8_t* payload, uint32_t payloadBytes, uint32_t claimed, Status* status) {
    // 1,048,576 elements between updates, so that reporting costs little beside the walk.
    constexpr uint64_t kProgressStep = uint64_t{1} << 20;
    Census c;
    bool first = true;
    uint64_t walked = 0;
    if (status != nullptr) status->begin("walking", claimed);
    // The walk returns the number of elements, kept in c.elements, while the callback sorts what
    // it sees by kind. claimed comes from the input, and decodeRoom turns it into the limit given
    // to the walk.
    c.elements = codec::walkElements(payload, payloadBytes, codec::decodeRoom(claimed),
                                     [&](codec::Element e, uint64_t bit) {
                                         using codec::Element;
                                         // The increment stands first in the test so that it
                                         // happens with or without a status.
                                         if (++walked % kProgressStep == 0 && status != nullptr)
                                             status->advance(walked);
                                         // Set from the first element alone. A payload with no
                                         // elements leaves it false, so reportElements also looks
                                         // at the element count before it speaks of a missing
                                         // escape.
                                         if (first) c.startsWithEscape = e == Element::kEscape;
                                         first = false;
                                         // Overwritten at each call, so the last element's
                                         // position stands; after an end mark, reportEnd uses it
                                         // to see whether bytes follow.
                                         c.endBit = bit;
                                         // The special kinds must be tested before the final else,
                                         // which takes the enumerator's value as the index of a
                                         // class. A kind added to Element needs its own branch
                                         // here, or it would be counted as a class or index past
                                         // the array.
                                         if (e == Element::kEscape)
                                             ++c.escapes;
                                         else if (e == Element::kRepeat)
                                             ++c.repeats;
                                         else if (e == Element::kLastClass)
                                             ++c.lastClassCodes;
                                         else if (e == Element::kEnd)
                                             c.terminated = true;
                                         else
                                             ++c.classCodes[int(e)];
                                     });
    if (status != nullptr) status->end();
    return c;
}

// Prints a line for every class, zero counts included, so that reports of different blocks line
// up.
void reportElements(const Report& out, const Census& c, bool empty) {
    out("elements:    %u%s\n", c.elements, empty ? " (a well-formed empty block)" : "");
    for (int k = 0; k < codec::kClassCount; ++k) {
        // kClassLimit is exclusive, hence the - 1 to print the greatest step of the class.
        out("  class %d (|step| %u-%u): %llu\n", k, codec::kClassBase[k], codec::kClassLimit[k] - 1,
            ull(c.classCodes[k]));
    }
    out("  escapes:   %llu\n", ull(c.escapes));
    // This line appears just when something departs from the encoder's habits. A missing leading
    // escape counts only if there are elements, since an empty block has none to lead with.
    if (c.repeats + c.lastClassCodes != 0 || (!c.startsWithEscape && c.elements != 0)) {
        out("  not as the encoder writes: %llu zero-prefixed repeats, %llu zero-prefixed codes%s\n",
            ull(c.repeats), ull(c.lastClassCodes), c.startsWithEscape ? "" : ", no leading escape");
    }
}

// Tells two things apart: whether the walk met an end mark, and whether the block is whole by
// xeloCheckBlock. An end mark can be present and the block still be faulty, for instance when
// bytes follow it.
void reportEnd(const Report& out, const Census& c, const XeloBlockCheck& check, bool empty,
               uint32_t payloadBytes) {
    if (empty) {
        out("terminator:  none needed: no values\n");
    } else if (c.terminated) {
        // Rounds the end up to whole bytes: an end at bit 17 takes (17 + 7) / 8 = 3 bytes, so a
        // payload of 4 has one byte after it. Whether that is fill or a fault is taken from check.
        bool bytesFollow = (c.endBit + 7) / 8 != payloadBytes;
        out("terminator:  yes, ending at bit %llu%s\n", ull(c.endBit),
            !bytesFollow                             ? ""
            : check.fault == kXeloBlockTrailingBytes ? "; bytes follow it"
                                                     : "; zero fill follows it to a 32-bit word");
    } else {
        out("terminator:  none: the payload is cut short or damaged\n");
    }
    char fault[256];
    xeloDescribeBlockFault(&check, fault, sizeof fault);
    // fault is printed for a sound block too, straight after "yes", so xeloDescribeBlockFault must
    // leave a terminated string in both cases.
    out("whole:       %s%s\n", check.fault == kXeloBlockSound ? "yes" : "no: ", fault);
}

// A channel's codes over all its blocks, and how its values are stored.
struct ChannelCensus {
    // Filled from entries stored as blocks alone; plain, packed and predicted entries are not
    // walked and add nothing here or to escapes.
    uint64_t classCodes[codec::kClassCount] = {};
    uint64_t escapes = 0;
    uint64_t blocks = 0, plain = 0, packed = 0, predicted = 0;
    // Summed over every way of storage, so the bits per value printed from them cover the channel
    // and not just its blocks.
    uint64_t storedBytes = 0, values = 0;
};

// "block 1307", "plain 1003 (order 2)", "packed 812 (order 2, side)", "predicted 5120
// (predictor of order 12, coefficients of 2 bytes, shift 14, partitions of 256; mid)".
std::string storageText(const file::FrameEntry& e) {
    // Any storage that is not one of the three named reads as a block, as in inspectFile's loop.
    const char* kind = e.storage == file::kStoragePlain       ? "plain "
                       : e.storage == file::kStoragePacked    ? "packed "
                       : e.storage == file::kStoragePredicted ? "predicted "
                                                              : "block ";
    std::string text = kind + std::to_string(e.storedBytes);
    std::string coding;
    // The order shown is one more than the differences stored: 1 difference reads "order 2". With
    // none, no order is named.
    if (e.differences > 0) coding = "order " + std::to_string(e.differences + 1);
    file::Predictor p;
    uint32_t partitionBits = 0;
    // readPredictor returns a fault text, empty when it could read the predictor. If it could not,
    // the coding is left as it was and the entry is still listed; decodeFrame is where damage gets
    // reported.
    if (e.storage == file::kStoragePredicted &&
        file::readPredictor(e.bytes, e.storedBytes, e.plainBytes, p, partitionBits).empty()) {
        // Replaces an order set above rather than adding to it. Partitions are kept as a power of
        // two: 8 bits read "partitions of 256".
        coding = "predictor of order " + std::to_string(p.order) + ", coefficients of " +
                 std::to_string(p.coefficientBytes) + " bytes, shift " + std::to_string(p.shift) +
                 ", partitions of " + std::to_string(uint64_t{1} << partitionBits);
    }
    if (e.form != file::kFormOwn) {
        if (!coding.empty()) coding += ", ";
        coding += e.form == file::kFormMid ? "mid" : "side";
    }
    return coding.empty() ? text : text + " (" + coding + ")";
}

// Call it after fileHeaderFault has found nothing and the reader has opened: the version bytes are
// read from the head without looking at got.
void reportHeader(const Report& out, const InputFile& input, const file::FileReader& reader) {
    const file::FileInfo& info = reader.info();
    size_t got = 0;
    const uint8_t* d = input.head(file::kMinorOffset + 2, got);
    // The two bytes of each number are stored low byte first: 1 then 0 is version 1, and 0 then 1
    // would be 256.
    out("format:      Xelo file, version %u.%u\n",
        unsigned(d[file::kMajorOffset]) | unsigned(d[file::kMajorOffset + 1]) << 8,
        unsigned(d[file::kMinorOffset]) | unsigned(d[file::kMinorOffset + 1]) << 8);
    out("values:      %s 32-bit, %s\n", info.isSigned ? "signed" : "unsigned",
        countOf(info.channels, "channel").c_str());
    if (info.sampleBits != 0) {
        out("samples:     %u-bit\n", unsigned(info.sampleBits));
    } else {
        out("samples:     width not recorded\n");
    }
    // The temporary string behind c_str() lives to the end of the whole call, so the pointer is
    // good while the line prints.
    out("rate:        %s\n", info.rate ? (rateText(*info.rate) + " Hz").c_str() : "none");
    out("start:       %s\n",
        info.startNanoseconds ? startTimeText(*info.startNanoseconds).c_str() : "none");
    out("frame length: %u values per channel\n", info.frameLength);
    out("attributes:  %s\n", info.attributes.empty() ? "none" : info.attributes.c_str());
    out("length:      %llu values per channel\n", ull(reader.length()));
    // "missing: " is put before the note when there is no index, or when the tail is foreign
    // bytes; in other states the note stands alone. The outer brackets join both parts into one
    // string before c_str() is taken.
    out("index:       %s\n", reader.indexState() == file::IndexState::kFound
                                 ? "found"
                                 : ((reader.indexState() == file::IndexState::kMissing ||
                                             reader.tail().kind == file::TailKind::kForeign
                                         ? "missing: "
                                         : "") +
                                    reader.indexNote())
                                       .c_str());
}

// Reads the whole file and gathers faults instead of stopping at the first, so that one run names
// what is wrong throughout. Header facts are printed first, then the frames, then totals per
// channel, then the verdict. A header that cannot be read ends it early, as nothing after it could
// be interpreted.
int inspectFile(Module& module, const Args& a, const InputFile& input) {
    Report out(a.has("--quiet"));
    // --quiet wins when both are given, which also saves asking for lines that would not print.
    bool verbose = a.has("--verbose") && !a.has("--quiet");
    const file::ByteSource& source = input.source();
    out("file:        %s (%zu bytes)\n", input.name().c_str(), input.size());
    // A header that does not check is damage to report, as a block's is; recover goes on
    // from the frames.
    std::string headerFault = fileHeaderFault(input);
    if (!headerFault.empty()) {
        out("header:      %s: %s\n", input.name().c_str(), headerFault.c_str());
        return kExitDamaged;
    }
    // Optional so that the reader can be built inside the try and still be used after it.
    std::optional<file::FileReader> opened;
    try {
        opened.emplace(module.functions(), source);
    } catch (const file::FileError& e) {
        // A header that does not check is damage to report, as a block's is; verify and
        // recover go on from the frames.
        out("header:      %s\n", e.what());
        return kExitDamaged;
    }
    file::FileReader& reader = *opened;
    reportHeader(out, input, reader);
    const file::FileInfo& info = reader.info();
    std::vector<ChannelCensus> channels(info.channels);
    // Decides the outcome: an empty list means success, and one entry is enough for kExitDamaged.
    std::vector<std::string> faults;
    // An index not found is a fault of the file's, as verify reports it, whether or not a
    // value is lost; bytes not the file's are named by the index's note.
    if (reader.indexState() != file::IndexState::kFound) faults.push_back(reader.indexNote());
    for (const file::Damage& d : reader.damage()) {
        if (reader.isForeignTail(d)) continue;
        faults.push_back(d.fault);
    }
    // Faulty attributes are listed but do not keep the frames from being checked.
    if (std::string why = file::attributesFault(info.attributes); !why.empty())
        faults.push_back("header: " + why);
    // These buffers are declared outside the loop so that their memory is reused from frame to
    // frame.
    std::vector<uint8_t> bytes;
    std::vector<file::FrameEntry> entries;
    std::vector<uint32_t> planar;
    std::vector<std::optional<file::Extremes>> decoded(info.channels);  // of the sound frames
    std::vector<file::Extremes> own(info.channels);                     // of one frame
    out("frames:      %zu\n", reader.frames().size());
    // Each channel's least and greatest at once from the index, where it holds them; else (an
    // older file, or its index not found) after every frame, from the sound frames' values.
    const bool fromIndex = reader.hasExtremes() && !reader.frames().empty();
    for (uint32_t ch = 0; fromIndex && ch < info.channels; ++ch) {
        // Starts from the first frame's range and not from zero: values from 5 to 9 would
        // otherwise be reported as 0 to 9.
        file::Extremes range = reader.frameExtremes(0)[ch];
        for (size_t i = 1; i < reader.frames().size(); ++i)
            file::widen(range, reader.frameExtremes(i)[ch], info.isSigned);
        out("channel %u:   values %lld to %lld (from the index)\n", ch + 1,
            (long long)file::sampleValue(info, range.least),
            (long long)file::sampleValue(info, range.greatest));
    }
    for (size_t i = 0; i < reader.frames().size(); ++i) {
        const file::FrameLocation& f = reader.frames()[i];
        std::string line;
        // The try is inside the loop, so a damaged frame adds its fault and the walk goes on to
        // the next one.
        try {
            reader.loadFrame(i, bytes, entries);
            for (const file::FrameEntry& e : entries) {
                ChannelCensus& c = channels[e.channel];
                c.storedBytes += e.storedBytes;
                c.values += e.values;
                // Starts with a comma because the text is appended to the frame's line, after its
                // byte offset.
                line += ", channel " + std::to_string(e.channel + 1) + " " + storageText(e);
                if (e.storage == file::kStoragePlain) {
                    ++c.plain;
                    continue;
                }
                if (e.storage == file::kStoragePacked) {
                    ++c.packed;
                    continue;
                }
                if (e.storage == file::kStoragePredicted) {
                    ++c.predicted;
                    continue;
                }
                ++c.blocks;
                // The test also guards the subtraction below, which is unsigned: 3 stored bytes
                // less a header of 8 would wrap to 4294967291 and send the walk far past the
                // entry.
                if (e.storedBytes < codec::kHeaderBytes) continue;  // decodeFrame says why
                Census k = takeCensus(e.bytes + codec::kHeaderBytes,
                                      e.storedBytes - codec::kHeaderBytes, e.values, nullptr);
                for (int n = 0; n < codec::kClassCount; ++n) c.classCodes[n] += k.classCodes[n];
                c.escapes += k.escapes;
            }
            // Comes after the census, so a frame that fails here has already added its bytes,
            // values and codes to the channel's totals. Its extremes are not added, because the
            // throw skips the lines below.
            reader.decodeFrame(i, planar, true);
            file::channelExtremes(planar.data(), f.header.values, info.channels, info.isSigned,
                                  own.data());
            // Holds the index against the values themselves: a frame can decode soundly while the
            // index gives it another least or greatest, and then plot and find, which rely on the
            // index, would go wrong.
            if (fromIndex) {
                if (std::string why = file::extremesFault(reader, i, own.data()); !why.empty())
                    faults.push_back(reader.describeFrame(i) + ": " + why);
            }
            for (uint32_t ch = 0; ch < info.channels; ++ch) {
                // An empty optional means no sound frame yet, which a zero range could not
                // express; the first sound frame sets the range and later ones widen it.
                if (decoded[ch]) {
                    file::widen(*decoded[ch], own[ch], info.isSigned);
                } else {
                    decoded[ch] = own[ch];
                }
            }
            line += ", checksums sound";
        } catch (const file::FileError& e) {
            // The fault's own text goes to the list printed at the end; the frame's line says just
            // "damaged", after whatever was gathered before the throw.
            faults.push_back(e.what());
            line += ", damaged";
        }
        if (verbose) {
            // The last value is inclusive: a frame starting at 4096 with 4096 values prints
            // "values 4096 to 8191".
            out("  frame %llu: values %llu to %llu, %u bytes at byte %llu%s\n",
                ull(f.header.sequence), ull(f.header.firstValue),
                ull(f.header.firstValue + f.header.values - 1), f.header.frameBytes, ull(f.offset),
                line.c_str());
        }
    }
    for (size_t ch = 0; ch < channels.size(); ++ch) {
        const ChannelCensus& c = channels[ch];
        out("channel %zu:   %s, %s plain, %s packed, %s predicted; %llu bytes, %s bits/value\n",
            ch + 1, countOf(c.blocks, "block").c_str(), std::to_string(c.plain).c_str(),
            std::to_string(c.packed).c_str(), std::to_string(c.predicted).c_str(),
            ull(c.storedBytes), bitsPerValue(c.storedBytes, c.values).c_str());
        // Skipped when the index gave the range before the frames were read. A channel with no
        // sound frame has no range, so nothing is printed for it.
        if (!fromIndex && decoded[ch])
            out("  values:    %lld to %lld (of the sound frames' values)\n",
                (long long)file::sampleValue(info, decoded[ch]->least),
                (long long)file::sampleValue(info, decoded[ch]->greatest));
        if (c.blocks == 0) continue;  // codes by class are a block's: the others have none
        for (int k = 0; k < codec::kClassCount; ++k) {
            out("  class %d (|step| %u-%u): %llu\n", k, codec::kClassBase[k],
                codec::kClassLimit[k] - 1, ull(c.classCodes[k]));
        }
        out("  escapes:   %llu\n", ull(c.escapes));
    }
    // The index's check is over every frame's values CRC, known once every frame was read.
    if (faults.empty()) {
        // Asked for just when no fault has been found so far, since a frame that could not be read
        // leaves the check without its values' CRC.
        std::string indexFault = valuesCheckFault(reader);
        if (!indexFault.empty()) faults.push_back(indexFault);
    }
    if (faults.empty()) {
        out("checksums:   all sound (%s)\n", countOf(reader.frames().size(), "frame").c_str());
        return kExitSuccess;
    }
    out("checksums:   %s\n", countOf(faults.size(), "fault").c_str());
    for (const std::string& f : faults) out("  %s\n", f.c_str());
    return kExitDamaged;
}

// A Xelo file goes to inspectFile; the rest handles a bare block. The block is looked at in
// several ways, by walk, decoder, checker and encoder, and the report sets their answers side by
// side. The checker's answer sets the exit status once the header and tag are accepted.
int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 1) throw UsageError("inspect takes one IN");
    Report out(a.has("--quiet"));
    InputFile input(a.positional[0]);
    if (isXeloFile(input)) return inspectFile(module, a, input);
    const uint8_t* block = input.data();
    out("file:        %s (%zu bytes)\n", input.name().c_str(), input.size());
    // Must precede tagKind, tagText and xeloBlockCount, which read the header's bytes with no size
    // passed to them.
    if (input.size() < codec::kHeaderBytes) {
        out("header:      cut short: %zu of its 8 bytes; no block\n", input.size());
        return kExitDamaged;
    }
    const char* kind = tagKind(block);
    out("tag:         %s (%s)\n", tagText(block).c_str(),
        *kind != '\0' ? kind : "unknown: not a block of this codec");
    if (*kind == '\0') return kExitDamaged;
    // Makes the narrowing to 32 bits below lossless; a larger input would otherwise be walked as a
    // shorter payload.
    if (input.size() > UINT32_MAX)
        throw ToolError(input.name() + ": larger than any block (4 GiB)");

    auto payloadBytes = uint32_t(input.size() - codec::kHeaderBytes);
    uint32_t claimed = xeloBlockCount(block);
    Census c = takeCensus(block + codec::kHeaderBytes, payloadBytes, claimed, &status);
    uint32_t decodedClaim = 0;
    // The decoder gives the values even where the block is damaged, so that the report can say how
    // many there were; the claimed count is compared with them further down.
    Values values = module.decompress(block, input.size(), input.name(), decodedClaim);
    if (values.count != c.elements) {
        // The walk and the decoder follow one grammar; a difference is a fault of this tool.
        throw ToolError(input.name() + ": the walk counted " + std::to_string(c.elements) +
                        " values where the decoder gives " + std::to_string(values.count));
    }
    XeloBlockCheck check;
    xeloCheckBlock(block, input.size(), &check);

    // Both parts are needed: a count of zero with payload bytes behind it is not an empty block,
    // and gets the ordinary report of its end.
    bool empty = claimed == 0 && payloadBytes == 0;
    out("count:       %u\n", claimed);
    out("payload:     %u bytes", payloadBytes);
    // The test avoids a division by zero. 500 payload bytes for 1000 values print 4.000; the
    // header's bytes are not included.
    if (claimed != 0) out(", %.3f bits/value", 8.0 * double(payloadBytes) / claimed);
    out("\n");
    reportElements(out, c, empty);
    reportEnd(out, c, check, empty, payloadBytes);
    // Compares the decoder's count with the header's claim, which is a different test from the one
    // above between walk and decoder.
    bool countMatches = values.count == claimed;
    out("decodes to:  %zu values (%s)\n", values.count,
        countMatches ? "matches the count" : "the count says otherwise: damaged");

    Values again = values;
    // The signedness is taken from the tag, so that the values are encoded again as the same kind;
    // otherwise the comparison below could fail on the tag alone.
    again.isUnsigned = std::string(kind) == "unsigned";
    BlockView b = module.compress(again, input.name());
    // Sizes are compared first, so std::equal reads no further than the input. When it holds, the
    // slower question of zero fill is not asked.
    bool canonical = b.size == input.size() && std::equal(b.data, b.data + b.size, block);
    bool filled = !canonical && xeloBlockIsEncoding(block, input.size(), b.data, b.size);
    out("canonical:   %s\n", canonical ? "yes, exactly what the encoder writes"
                             : filled  ? "no, the encoder writes the same without the zero fill"
                                       : "no, the encoder writes these values differently");
    // Canonical or not, a whole block decodes to what it holds: only damage is a failure.
    return check.fault == kXeloBlockSound ? kExitSuccess : kExitDamaged;
}

}  // namespace

// run has the same parameters as plot and find, so the command table can call it alike. No options
// are listed in this entry, though the code above asks for --quiet and --verbose by name.
const Command& inspectCommand() {
    static const Command c{"inspect", kHelp, {}, run};
    return c;
}

}  // namespace xelo::cli
