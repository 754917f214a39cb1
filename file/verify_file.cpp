// Verify reads what any read would (through the one file reader and frame reader) and more:
// every frame decoded whole with its values CRC, the frames' run of values with no gap, and the
// index's values check against the frames' values CRCs. It keeps going past every fault, so the
// report lists each one, in the file's order whatever the threads.
#include "verify_file.h"

#include <memory>
#include <vector>

#include "file_reader.h"
#include "support/file_error.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string sampleWidthFault(const FileInfo& info, const FrameHeader& h, const uint32_t* planar) {
    const size_t n = size_t{h.values} * h.channels;
    const size_t k = firstOutsideSampleWidth(info, planar, n);
    if (k == n) return "";
    return "value " + std::to_string(sampleValue(info, planar[k])) + " of channel " +
           number(k / h.values + 1) + " (at " + number(h.firstValue + k % h.values) +
           ") does not fit the header's " + number(info.sampleBits) + "-bit samples";
}

std::string extremesFault(const FileReader& reader, size_t i, const Extremes* ofValues) {
    const FileInfo& info = reader.info();
    for (uint32_t c = 0; c < info.channels; ++c) {
        const Extremes& x = ofValues[c];
        const Extremes& held = reader.frameExtremes(i)[c];
        if (x.least != held.least || x.greatest != held.greatest)
            return "the index holds " + std::to_string(sampleValue(info, held.least)) + " to " +
                   std::to_string(sampleValue(info, held.greatest)) + " as channel " +
                   number(c + 1) + "'s least and greatest, but its values run " +
                   std::to_string(sampleValue(info, x.least)) + " to " +
                   std::to_string(sampleValue(info, x.greatest)) +
                   " (overviews read from the index would be wrong)";
    }
    return "";
}

VerifyReport verifyFile(const XeloModule& module, const ByteSource& source, unsigned threads,
                        const Progress& progress) {
    VerifyReport report;
    std::unique_ptr<FileReader> reader;
    try {
        reader = std::make_unique<FileReader>(module, source);
    } catch (const FileError& e) {
        report.faults.push_back(withoutName(e.what(), source.name()));
        return report;
    }
    const FileInfo& info = reader->info();
    if (std::string why = attributesFault(info.attributes); !why.empty())
        report.faults.push_back("header: " + why);
    if (reader->indexState() != IndexState::kFound) report.faults.push_back(reader->indexNote());
    for (const Damage& d : reader->damage()) {
        // Bytes that are not the file's are named once, by the index's note.
        if (reader->isForeignTail(d)) continue;
        report.faults.push_back("bytes " + number(d.byteOffset) + " to " + number(d.byteEnd - 1) +
                                ": " + d.fault);
    }

    bool checkComplete = true;
    uint64_t expected = 0;  // the first value the next frame must hold
    const std::vector<FrameLocation>& frames = reader->frames();
    OrderedWork work(threadsFor(threads, reader->threadBytes()));
    std::vector<std::string> wide(work.window());  // a frame's value too wide for its samples
    std::vector<std::string> ends(work.window());  // the index's least and greatest not its own
    std::vector<std::vector<Extremes>> own(work.window(), std::vector<Extremes>(info.channels));
    reader->decodeFrames(
        work, 0, frames.size(), true,
        [&](unsigned, size_t slot, size_t i, const uint32_t* planar) {
            wide[slot] = sampleWidthFault(info, frames[i].header, planar);
            ends[slot].clear();
            if (reader->hasExtremes()) {
                channelExtremes(planar, frames[i].header.values, info.channels, info.isSigned,
                                own[slot].data());
                ends[slot] = extremesFault(*reader, i, own[slot].data());
            }
        },
        [&](size_t slot, size_t i, const std::string& fault) {
            uint64_t first = frames[i].header.firstValue;
            if (progress) progress("checking", first + frames[i].header.values, reader->length());
            if (first > expected) {
                report.faults.push_back("values " + number(expected) + " to " + number(first - 1) +
                                        " are in no sound frame");
                checkComplete = false;
            }
            expected = first + frames[i].header.values;
            if (!fault.empty()) {
                report.faults.push_back(fault);
                checkComplete = false;
                return;
            }
            if (!wide[slot].empty())
                report.faults.push_back(reader->describeFrame(i) + ": " + wide[slot]);
            if (!ends[slot].empty())
                report.faults.push_back(reader->describeFrame(i) + ": " + ends[slot]);
            ++report.frames;
            report.values += frames[i].header.values;
        });
    if (reader->indexState() == IndexState::kFound) {
        if (!checkComplete)
            report.notes.push_back(
                "the index's values check was not compared: not every frame "
                "could be read");
        else if (std::string fault = reader->valuesCheckFault(); !fault.empty())
            report.faults.push_back(fault);
    }
    return report;
}

}  // namespace xelo::file
