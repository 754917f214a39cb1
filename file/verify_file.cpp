// Verify reads what any read would (through the one file reader and frame reader) and more:
// every frame decoded whole with its values CRC, the frames' run of values with no gap, and the
// index's values check against the frames' values CRCs. It keeps going past every fault, so the
// report lists each one, in the file's order whatever the threads.
#include "verify_file.h"

#include <memory>

#include "file_error.h"
#include "file_reader.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

VerifyReport verifyFile(const XeloModule& module, const ByteSource& source, unsigned threads) {
    VerifyReport report;
    std::unique_ptr<FileReader> reader;
    try {
        reader = std::make_unique<FileReader>(module, source);
    } catch (const FileError& e) {
        report.faults.push_back(withoutName(e.what(), source.name()));
        return report;
    }
    if (reader->indexState() != IndexState::kFound) report.faults.push_back(reader->indexNote());
    for (const Damage& d : reader->damage())
        report.faults.push_back("bytes " + number(d.byteOffset) + " to " + number(d.byteEnd - 1) +
                                ": " + d.fault);

    bool checkComplete = true;
    uint64_t expected = 0;  // the first value the next frame must hold
    const std::vector<FrameLocation>& frames = reader->frames();
    OrderedWork work(threadsFor(threads));
    reader->decodeFrames(
        work, 0, frames.size(), true, [](unsigned, size_t, size_t, const uint32_t*) {},
        [&](size_t, size_t i, const std::string& fault) {
            uint64_t first = frames[i].header.firstValue;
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
