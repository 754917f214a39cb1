// Opens a file for reading: checks its header, finds its frames through the index (or, when the
// index is missing or damaged, by scanning, and says so), and reads any range of values by
// decoding only the frames it touches. Every fault is a FileError naming the file, the frame and
// its value range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "file_info.h"
#include "frame_reader.h"
#include "frame_scan.h"

namespace xelo::file {

enum class IndexState { kFound, kMissing, kDamaged };

class FileReader {
public:
    // Throws FileError for a source that is no file of this format, a version it does not know,
    // a damaged header.
    FileReader(const XeloModule& module, const ByteSource& source);

    const FileInfo& info() const { return info_; }
    const ByteSource& source() const { return source_; }
    uint64_t headerBytes() const { return headerBytes_; }
    // Values per channel: where the last frame found ends.
    uint64_t length() const { return length_; }
    const std::vector<FrameLocation>& frames() const { return frames_; }
    IndexState indexState() const { return indexState_; }
    // Why the index was not used ("" when it was), e.g. "no index: the file ends after frame 7
    // (a writer stopped before it finished); its frames were found by scanning".
    const std::string& indexNote() const { return indexNote_; }
    // What scanning found between frames, and whether the file ends inside a frame.
    const std::vector<Damage>& damage() const { return damage_; }
    // The index's values check (only when the index was found).
    uint32_t valuesCheck() const { return valuesCheck_; }
    // Once every frame has been read: "" when the index was not found or its values check
    // holds over the frames' values CRCs, else the fault.
    std::string valuesCheckFault() const;

    // Values [first, first + count) of every channel, interleaved (count * channels values),
    // into out. Decodes only the frames the range touches, each checked by its CRCs (thorough:
    // and its blocks held whole, as verify does). Throws FileError for a range past the end, or
    // a frame that is missing, damaged or fails to decode.
    void read(uint64_t first, uint64_t count, uint32_t* out, bool thorough = false);

    // The frame at frames()[i], checked and decoded into planar (channel after channel).
    void decodeFrame(size_t i, std::vector<uint32_t>& planar, bool thorough);
    // Its bytes and entries, checked but not decoded (for inspect).
    void loadFrame(size_t i, std::vector<uint8_t>& bytes, std::vector<FrameEntry>& entries);

    // "frame 12 (values 1572864 to 1703935)", for messages.
    std::string describeFrame(size_t i) const;

private:
    const ByteSource& source_;
    FrameReader frameReader_;
    FileInfo info_;
    uint64_t headerBytes_ = 0;
    uint64_t length_ = 0;
    std::vector<FrameLocation> frames_;
    IndexState indexState_ = IndexState::kMissing;
    std::string indexNote_;
    std::vector<Damage> damage_;
    uint32_t valuesCheck_ = 0;
    void decodeFrameInto(size_t i, uint32_t* planar, bool thorough);

    std::vector<uint8_t> frameBytes_;
    std::vector<uint32_t> planar_;  // the frame read() decoded last, kept for the next read
    size_t planarFrame_ = SIZE_MAX;
    bool planarThorough_ = false;  // its blocks were held whole too
};

// The header alone, for a reader that must go on without it (recover). Returns "" or the fault.
std::string parseFileHeader(const ByteSource& source, FileInfo& info, uint64_t& headerBytes);

// Bytes after the last sound frame of a file whose index was not used, when they are neither
// nothing (a writer stopped between frames), nor this file's own index (whole or cut short),
// nor a frame begun (the reader's damage says what it is): garbage appended, or another file
// joined after this one. Its values would be lost without a word.
struct ForeignTail {
    std::string fault;  // "" when there are no such bytes
    uint64_t from = 0;  // where the bytes after the last frame start
};
ForeignTail foreignTail(const FileReader& reader);

}  // namespace xelo::file
