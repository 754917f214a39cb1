// Recovery keeps exactly what proves itself: a frame whose CRCs check, whose blocks are whole and
// whose values CRC matches. Losses are counted in values, not bytes: between the frames kept,
// every value range no kept frame holds is one lost range, named with the damage found there.
// With a sound header the file reader finds the frames (through the index when it is sound, so
// even a frame lost whole is named by its value range); with a damaged one the frames are found
// by scanning from the first byte, and they alone say the channels and value kind.
#include "recover_file.h"

#include <algorithm>
#include <memory>

#include "file_header.h"
#include "file_reader.h"
#include "file_tail.h"
#include "file_writer.h"
#include "frame_scan.h"
#include "frames/frame_builder.h"
#include "frames/frame_reader.h"
#include "frames/planar.h"
#include "support/file_error.h"
#include "verify_file.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// What the damage between two byte offsets was, for a lost range found there.
std::string faultBetween(const std::vector<Damage>& damage, uint64_t from, uint64_t to) {
    for (const Damage& d : damage)
        if (d.byteOffset < to && d.byteEnd > from)
            return "damage at bytes " + number(d.byteOffset) + " to " + number(d.byteEnd - 1) +
                   " (" + d.fault + ")";
    return "no frame holds them";
}

}  // namespace

RecoverReport recoverFile(const XeloModule& module, const ByteSource& source, ByteSink& sink,
                          const std::string& outputName, unsigned threads,
                          const Progress& progress) {
    RecoverReport report;
    FileInfo info;
    uint64_t headerBytes = 0;
    std::string headerFault = parseFileHeader(source, info, headerBytes);
    if (!headerFault.empty()) {
        HeaderDiagnosis d = diagnoseHeader(source);
        // A file a newer program wrote is not damaged: what it adds would be lost here.
        if (!d.damaged) throw FileError(source.name() + ": nothing to recover: " + d.fault);
        headerFault = d.fault;
    }
    std::unique_ptr<FileReader> reader;
    std::vector<FrameLocation> frames;
    std::vector<Damage> damage;
    bool totalKnown = false;
    uint64_t total = 0;
    if (headerFault.empty()) {
        reader = std::make_unique<FileReader>(module, source);
        if (!reader->indexNote().empty()) report.notes.push_back(reader->indexNote());
        frames = reader->frames();
        damage = reader->damage();
        totalKnown = reader->indexState() == IndexState::kFound;
        total = reader->length();
    } else {
        ScanResult scan = scanFrames(source, 0, source.size());
        damage = std::move(scan.damage);
        for (const FrameLocation& f : scan.frames) {
            const FrameHeader& h = f.header;
            if (!frames.empty()) {
                const FrameHeader& p = frames.back().header;
                if (h.channels != p.channels || h.isSigned != p.isSigned ||
                    h.sequence <= p.sequence || h.firstValue < p.firstValue + p.values) {
                    damage.push_back(Damage{
                        f.offset, f.offset + h.frameBytes,
                        "frame " + number(h.sequence) + " does not follow the frames before it"});
                    continue;
                }
            }
            frames.push_back(f);
        }
        if (frames.empty())
            throw FileError(source.name() + ": nothing to recover: the header is damaged (" +
                            headerFault + ") and no sound frame was found");
        std::sort(damage.begin(), damage.end(),
                  [](const Damage& a, const Damage& b) { return a.byteOffset < b.byteOffset; });
        // What follows the last frame, by the rule every reader keeps: an index there is no
        // loss of values (the frames say where they are), bytes not the file's are named so.
        const FrameLocation& last = frames.back();
        Tail tail = findTail(source, last.offset + last.header.frameBytes,
                             "frame " + number(last.header.sequence));
        if (!damage.empty() && damage.back().byteOffset == tail.from) {
            if (tail.kind == TailKind::kIndex)
                damage.pop_back();
            else if (tail.kind == TailKind::kForeign)
                damage.back().fault = tail.fault;
        }
        info = FileInfo{};
        info.isSigned = frames[0].header.isSigned;
        info.channels = frames[0].header.channels;
        // The longest frame found: within the limits for this many channels, as each frame
        // was, where the default length might not be.
        info.frameLength = 1;
        for (const FrameLocation& f : frames)
            info.frameLength = std::max(info.frameLength, f.header.values);
        report.notes.push_back("the header is damaged (" + headerFault +
                               "): its sample rate, start time, sample bits and attributes are "
                               "lost; the channels and value kind are the frames', the frame "
                               "length their longest");
    }

    // Both passes decode through the same frame workers, whether the frames came from the
    // reader or a scan.
    std::vector<std::unique_ptr<FrameWorker>> workers;
    threads = threadsFor(threads, bytesPerThread(uint64_t{info.frameLength} * info.channels));

    // First every frame is checked (decoded whole), so that what is lost is known before the
    // new file's header, which records it, is written; then the kept frames are written.
    std::vector<bool> kept(frames.size(), false);
    uint64_t expected = 0;
    uint64_t endByte = headerFault.empty() ? headerBytes : 0;
    bool widthHolds = true;  // every value kept fits the header's sample width
    {
        OrderedWork work(threads);
        std::vector<char> wide(work.window(), 0);
        decodeFramesInOrder(
            work, workers, module, source, frames, 0, frames.size(), true,
            [&](unsigned, size_t slot, size_t i, const uint32_t* planar) {
                wide[slot] = sampleWidthFault(info, frames[i].header, planar).empty() ? 0 : 1;
            },
            [&](size_t slot, size_t i, const std::string& fault) {
                if (fault.empty() && wide[slot]) widthHolds = false;
                const FrameHeader h = frames[i].header;
                if (h.firstValue > expected)
                    report.lost.push_back(
                        LostValues{expected, h.firstValue, true,
                                   faultBetween(damage, endByte, frames[i].offset)});
                if (fault.empty()) {
                    kept[i] = true;
                    ++report.frames;
                    report.values += h.values;
                } else {
                    report.lost.push_back(
                        LostValues{h.firstValue, h.firstValue + h.values, true, fault});
                }
                expected = h.firstValue + h.values;
                endByte = frames[i].offset + h.frameBytes;
                if (progress)
                    progress("checking", expected,
                             frames.back().header.firstValue + frames.back().header.values);
            });
    }
    // Every frame checks, yet the index's check of them all does not: one of them may not be
    // the frame first written there (or the index was written wrongly). Nothing is lost that
    // can be named, but the copy cannot prove its values are the original's, and says so.
    if (reader && report.lost.empty() && totalKnown) {
        if (std::string fault = reader->valuesCheckFault(frames); !fault.empty()) {
            report.unproved = fault;
            report.notes.push_back(fault + ": the values kept cannot be proved the original's");
        }
    }
    if (totalKnown) {
        if (total > expected)
            report.lost.push_back(
                LostValues{expected, total, true, faultBetween(damage, endByte, source.size())});
    } else {
        // Bytes after the last frame that hold no frame of this file (a frame cut short, frames
        // of another file joined after it): whatever values they held are lost, how many is not
        // known. A cut-short index after the last frame was already taken off the damage.
        for (const Damage& d : damage) {
            if (d.byteOffset >= endByte) {
                report.lost.push_back(LostValues{expected, expected, false, d.fault});
                break;
            }
        }
    }

    // The values are joined: the new file's positions after a gap are earlier than the
    // original's, so the lost ranges (in the original's positions) go into its attributes,
    // from which times and positions can be restored.
    std::string lost = "[";
    if (!report.lost.empty()) {
        for (const LostValues& l : report.lost) {
            if (lost.size() > 1) lost += ',';
            lost += '[';
            lost += number(l.firstValue);
            lost += ',';
            lost += l.endKnown ? number(l.endValue) : std::string("null");
            lost += ']';
        }
        lost += "]";
    }
    if (!widthHolds) {
        // A sample width the values pass: the copy says none rather than one they break.
        report.notes.push_back("the header's " + number(info.sampleBits) +
                               "-bit sample width does not hold every value: not kept");
        info.sampleBits = 0;
    }
    if (std::string why = attributesFault(info.attributes); !why.empty()) {
        // A header whose CRC holds but whose attributes no writer of ours would write.
        report.notes.push_back("the header's attributes are not kept: " + why);
        info.attributes.clear();
    }
    // A file recovered before keeps its own records; this recovery's go beside them, in this
    // file's positions, under the first names not taken among the attributes' keys: xelo.lost,
    // xelo.lost.2, ...
    const std::vector<std::string> keys = attributeKeys(info.attributes);
    auto record = [&](const char* name, const std::string& jsonValue) {
        std::string key = name;
        for (int n = 2; std::find(keys.begin(), keys.end(), key) != keys.end(); ++n)
            key = std::string(name) + "." + number(uint64_t(n));
        std::string joined = withAttribute(info.attributes, key, jsonValue);
        if (joined.size() <= kMaxAttributeBytes) {
            info.attributes = std::move(joined);
        } else {
            report.notes.push_back(std::string("the record ") + name +
                                   " is not kept in the new file's attributes: with it they "
                                   "would pass their limit");
        }
    };
    if (!report.lost.empty()) record(kLostAttribute, lost);
    if (!report.unproved.empty()) record(kUnprovedAttribute, jsonString(report.unproved));
    // The threads split between decoding the kept frames and coding them anew (which costs
    // about twice as much): the caller is one of each, so `threads` run in all.
    const unsigned decoders = std::max(1u, threads / 3);
    // In the coding of the file's version where its header tells it, so that a file its
    // readers read is recovered into one they read.
    FileWriter writer(module, sink, info, outputName, threads - decoders + 1,
                      codingToContinue(info.majorVersion, FrameCoding{}));
    OrderedWork work(decoders);
    std::vector<std::vector<uint32_t>> interleaved(work.window());
    decodeFramesInOrder(
        work, workers, module, source, frames, 0, frames.size(), true,
        [&](unsigned, size_t slot, size_t i, const uint32_t* planar) {
            if (!kept[i]) return;
            const FrameHeader& h = frames[i].header;
            std::vector<uint32_t>& out = interleaved[slot];
            out.resize(size_t{h.values} * h.channels);
            interleave(planar, h.values, h.channels, 0, h.values, out.data());
        },
        [&](size_t slot, size_t i, const std::string& fault) {
            if (!kept[i]) return;
            if (!fault.empty())
                throw FileError(source.name() + ": " + fault + " (on reading again)");
            writer.write(interleaved[slot].data(), frames[i].header.values);
            if (progress) progress("writing", writer.samplesWritten(), report.values);
        });
    writer.finish();
    return report;
}

}  // namespace xelo::file
