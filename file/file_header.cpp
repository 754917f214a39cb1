// The header is trusted only whole: its CRC over every byte, each field within its limits. When
// it fails, the diagnosis looks once more: bytes 1 to 3 of the magic, or a sound frame found by a
// scan, show a file whose magic is damaged; a header that checks with a known version restored
// shows damaged version bytes rather than a newer writer.
#include "file_header.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "block_header.h"
#include "format/byte_order.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "frame_scan.h"

namespace xelo::file {

namespace {

// Reads a header from a ByteSource into a FileInfo and, when that fails, works out what kind of
// failure it is. parseFileHeader checks magic, version, sizes and CRC before it interprets the
// remaining fields, and returns the first fault as text. diagnoseHeader first asks isDamagedFile
// about the magic, then runs the parser, and turns to versionDamaged only when the parser met an
// unknown major version. The functions share no state: each reads the source again from byte 0, so
// they can be called in any order.
std::string number(uint64_t v) { return std::to_string(v); }

// A major version this reader does not know in a header that checks as one it knows once its
// version bytes are restored: damage to those bytes, not a newer writer (whose header would check
// as it is). Returns the major it checks as, 0 for none.
uint16_t versionDamaged(const ByteSource& source) {
    const uint64_t size = source.size();
    uint8_t fixed[kFixedHeaderBytes];
    if (size < kFixedHeaderBytes) return 0;
    source.read(0, fixed, sizeof fixed);
    // Only an unknown major is worth testing. The fixed size must be exactly this reader's,
    // because the offsets and total below assume that layout.
    if (knownMajorVersion(loadLe16(fixed + kMajorOffset)) ||
        loadLe32(fixed + kFixedBytesOffset) != kFixedHeaderBytes) {
        return 0;
    }
    const uint32_t attributeBytes = loadLe32(fixed + kAttributeBytesOffset);
    if (attributeBytes > kMaxAttributeBytes) return 0;
    const uint64_t total = uint64_t{kFixedHeaderBytes} + attributeBytes + kCrcBytes;
    if (total > size) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    source.read(0, bytes.data(), bytes.size());
    const uint32_t stored = loadLe32(bytes.data() + total - kCrcBytes);
    const uint16_t minorRead = loadLe16(fixed + kMinorOffset);
    for (uint16_t major = kOldestMajorVersion; major <= kMajorVersion; ++major) {
        // The minor is tried as read, in case only the major was hit, then as this reader's own,
        // in case both were. A version damaged to some other minor stays unrecognised and the
        // function returns 0.
        for (uint16_t minor : {minorRead, kMinorVersion}) {
            bytes[kMajorOffset] = uint8_t(major);
            bytes[kMajorOffset + 1] = uint8_t(major >> 8);
            bytes[kMinorOffset] = uint8_t(minor);
            bytes[kMinorOffset + 1] = uint8_t(minor >> 8);
            // The CRC covers the version bytes, so it matches the stored one only if the patched
            // pair is what the writer summed.
            if (crc32c(bytes.data(), size_t(total - kCrcBytes)) == stored) return major;
        }
    }
    return 0;
}

}  // namespace

std::string parseFileHeader(const ByteSource& source, FileInfo& info, uint64_t& headerBytes) {
    uint64_t size = source.size();
    uint8_t fixed[kFixedHeaderBytes];
    if (size < sizeof kMagic) return "not a Xelo file: it is shorter than the magic number";
    source.read(0, fixed, sizeof kMagic);
    if (std::memcmp(fixed, kMagic, sizeof kMagic) != 0)
        return "not a Xelo file: no Xelo magic number at its start";
    // Only the prefix up to the fixed size is needed here, so an unknown version is reported as
    // such even when the file is too short for this version's whole header.
    if (size < kFixedBytesOffset + 4)
        return "header cut short: the file is " + number(size) + " bytes";
    source.read(0, fixed, kFixedBytesOffset + 4);
    uint16_t major = loadLe16(fixed + kMajorOffset);
    uint16_t minor = loadLe16(fixed + kMinorOffset);
    if (!knownMajorVersion(major))
        return "format version " + number(major) + "." + number(minor) +
               ", which this reader does not know (it reads versions " +
               number(kOldestMajorVersion) + ".x to " + number(kMajorVersion) +
               ".x): a newer program wrote it";
    uint32_t fixedBytes = loadLe32(fixed + kFixedBytesOffset);
    if (fixedBytes < kFixedHeaderBytes)
        return "header: " + number(fixedBytes) + " fixed bytes, fewer than version " +
               number(kMajorVersion) + "'s " + number(kFixedHeaderBytes);
    // Widened to 64 bits before adding: a claim of 0xFFFFFFFF would wrap in 32 bits to a tiny sum
    // and pass. Passing also guarantees that the full read into fixed below stays inside the file.
    if (size < uint64_t{fixedBytes} + kCrcBytes)
        return "header cut short: it claims " + number(fixedBytes) + " fixed bytes, the file is " +
               number(size) + " bytes";
    source.read(0, fixed, sizeof fixed);
    uint32_t attributeBytes = loadLe32(fixed + kAttributeBytesOffset);
    if (attributeBytes > kMaxAttributeBytes)
        return "header: " + number(attributeBytes) + " bytes of attributes, more than " +
               number(kMaxAttributeBytes);
    // The total is held against the file's size before the vector is sized by it, so a false claim
    // cannot cause a large allocation.
    uint64_t total = uint64_t{fixedBytes} + attributeBytes + kCrcBytes;
    if (total > size)
        return "header cut short: it claims " + number(total) + " bytes, the file is " +
               number(size) + " bytes";
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    source.read(0, bytes.data(), bytes.size());
    if (crc32c(bytes.data(), bytes.size() - kCrcBytes) !=
        loadLe32(bytes.data() + total - kCrcBytes))
        return "header checksum mismatch: its bytes are damaged";

    // Fields are gathered in a local and moved out at the end, so a fault leaves info and
    // headerBytes as the caller had them.
    FileInfo r;
    r.majorVersion = major;
    uint8_t kind = bytes[kValueKindOffset];
    if (kind != kValueKindUnsigned && kind != kValueKindSigned)
        return "header: unknown value kind " + number(kind);
    r.isSigned = kind == kValueKindSigned;
    r.sampleBits = bytes[kSampleBitsOffset];
    if (r.sampleBits > 32) return "header: sample bits " + number(r.sampleBits) + ", more than 32";
    r.channels = loadLe16(bytes.data() + kChannelsOffset);
    r.frameLength = loadLe32(bytes.data() + kFrameLengthOffset);
    std::string shape = frameShapeFault(r.channels, r.frameLength);
    if (!shape.empty()) return "header: " + shape;
    double rate = std::bit_cast<double>(loadLe64(bytes.data() + kRateOffset));
    // Zero stands for no rate and leaves the optional empty; NaN is not equal to zero, so it
    // reaches the finite check and is refused.
    if (rate != 0.0) {
        if (!std::isfinite(rate) || rate < 0.0) return "header: a sample rate that is no rate";
        r.rate = rate;
    }
    // The flag, not the value, says whether a start is present, so a start of 0 nanoseconds
    // remains a real time.
    uint32_t flags = loadLe32(bytes.data() + kHeaderFlagsOffset);
    if ((flags & kHeaderFlagStart) != 0)
        r.startNanoseconds = int64_t(loadLe64(bytes.data() + kStartOffset));
    // Attributes begin after the fixed bytes the file claims, not after kFixedHeaderBytes, so a
    // header with a longer fixed part still reads and its extra bytes are skipped.
    r.attributes.assign(reinterpret_cast<const char*>(bytes.data()) + fixedBytes, attributeBytes);
    info = std::move(r);
    headerBytes = total;
    return "";
}

bool isDamagedFile(const ByteSource& source) {
    const uint64_t size = source.size();
    uint8_t head[sizeof kMagic] = {};
    if (size < sizeof kMagic) return false;
    source.read(0, head, sizeof head);
    if (std::memcmp(head, kMagic, sizeof kMagic) == 0) return false;
    // Tested before the scan, so a bare block is ruled out whatever frames might be found within
    // its bytes.
    const uint32_t tag = xeloBlockTag(head);
    if (tag == XELO_BLOCK_TAG_SIGNED || tag == XELO_BLOCK_TAG_UNSIGNED) return false;
    if (std::memcmp(head + 1, kMagic + 1, 3) == 0) return true;
    // The costly test comes last, since it scans the source from byte 0 to its end.
    return !scanFrames(source, 0, size).frames.empty();
}

HeaderDiagnosis diagnoseHeader(const ByteSource& source) {
    HeaderDiagnosis d;
    FileInfo info;
    uint64_t headerBytes = 0;
    // Must precede the parser, which would call a file with a damaged magic not a Xelo file.
    if (isDamagedFile(source)) {
        uint8_t m[sizeof kMagic];
        source.read(0, m, sizeof m);
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X %02X %02X %02X %02X", m[0], m[1],
                      m[2], m[3], m[4], m[5], m[6], m[7]);
        d.fault = std::string("header damaged: its magic number reads ") + bytes +
                  ", not 89 58 45 4C 4F 0D 0A 1A";
        d.damaged = true;
        return d;
    }
    d.fault = parseFileHeader(source, info, headerBytes);
    if (d.fault.empty()) return d;
    uint8_t fixed[kMinorOffset + 2] = {};
    // The read is clamped to the file's size; a file that ends before the version bytes leaves
    // zeros there, and the size test below keeps those from being taken for a version.
    const bool magic =
        source.size() >= sizeof kMagic &&
        (source.read(0, fixed, size_t(std::min<uint64_t>(sizeof fixed, source.size()))),
         std::memcmp(fixed, kMagic, sizeof kMagic) == 0);
    if (!magic) return d;  // not a file of ours: nothing to recover
    // A newer writer's file is not damaged: recovering it here would lose what it adds.
    const bool newer =
        source.size() >= sizeof fixed && !knownMajorVersion(loadLe16(fixed + kMajorOffset));
    // With the magic intact and the major known, or cut off, every parser fault counts as damage,
    // a short file included.
    if (!newer) {
        d.damaged = true;
        return d;
    }
    // A result of 0 keeps the parser's newer-program fault and leaves damaged false.
    if (const uint16_t restored = versionDamaged(source)) {
        d.fault = "header damaged: its version reads " + number(loadLe16(fixed + kMajorOffset)) +
                  "." + number(loadLe16(fixed + kMinorOffset)) +
                  ", yet the header checks as version " + number(restored) +
                  " with those bytes restored";
        d.damaged = true;
    }
    return d;
}

}  // namespace xelo::file
