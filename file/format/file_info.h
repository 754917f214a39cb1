// What a file's header says about its values, as the writer is given it and a reader finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/file_format.h"

namespace xelo::file {

struct FileInfo {
    bool isSigned = true;
    uint32_t channels = 1;
    uint8_t sampleBits = 0;  // 0 when unknown; the width the values came from (audio)
    uint32_t frameLength = kDefaultFrameLength;
    std::optional<double> rate;               // Hz
    std::optional<int64_t> startNanoseconds;  // since 1970-01-01T00:00:00 UTC
    std::string attributes;                   // a UTF-8 JSON object, or empty
    // The major version a reader found the header in; 0 where none was read (a writer writes
    // the version its coding needs, whatever this holds).
    uint16_t majorVersion = 0;
};

// Throws FileError (naming `name`) unless the info can be written: channels and frame length in
// their limits, a rate finite and > 0, attributes within their limit and attributesFault's "".
void checkFileInfo(const FileInfo& info, const std::string& name);

// Why frames of `values` values per channel of `channels` channels are outside what the format
// holds, or "" when they are not: the one statement of those limits, which the file's header,
// every frame's header and a writer's settings are held to.
std::string frameShapeFault(uint64_t channels, uint64_t values);

// "" when attributes are fit for a file: empty, or valid UTF-8 that is a JSON object by the
// standard's grammar (nested at most 200 deep, no U+0000 in its strings, which the C strings many
// readers hand on would cut); else the fault, in words.
std::string attributesFault(const std::string& attributes);

// The object's own keys, decoded (none when attributesFault finds a fault).
std::vector<std::string> attributeKeys(const std::string& attributes);

// Keys that begin "xelo." are the file's own: what recover could not keep (kLostAttribute) and
// what it could not prove. A user's attributes with one are refused (FileError naming `name`), so
// that no record of the file's is ever taken for the user's or the other way round.
constexpr char kReservedKeyPrefix[] = "xelo.";
void refuseReservedKeys(const std::string& attributes, const std::string& name);

// The least and greatest value a sample of info.sampleBits holds: with no width recorded (or 32
// bits), the 32-bit values' own range.
struct SampleRange {
    int64_t least;
    int64_t most;
};
SampleRange sampleRange(const FileInfo& info);
// The index of the first of `count` values outside that range, or `count` when none is.
size_t firstOutsideSampleWidth(const FileInfo& info, const uint32_t* values, size_t count);
// A value as its file's kind reads it.
inline int64_t sampleValue(const FileInfo& info, uint32_t v) {
    return info.isSigned ? int64_t(int32_t(v)) : int64_t(v);
}

// The attributes (a JSON object, or empty) with one more member: "key": jsonValue, where
// jsonValue is JSON text already. A key the object has already is given again after it (the
// last of equal keys is the one JSON readers keep).
std::string withAttribute(const std::string& attributes, const std::string& key,
                          const std::string& jsonValue);

// text as a JSON string, quoted and escaped.
std::string jsonString(const std::string& text);

// key=value pairs as a JSON object of strings: {"station":"ABC","gain":"2.5"}.
std::string attributesFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace xelo::file
