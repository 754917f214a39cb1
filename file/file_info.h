// What a file's header says about its values, as the writer is given it and a reader finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_format.h"

namespace xelo::file {

struct FileInfo {
    bool isSigned = true;
    uint32_t channels = 1;
    uint8_t sampleBits = 0;  // 0 when unknown; the width the values came from (audio)
    uint32_t frameLength = kDefaultFrameLength;
    std::optional<double> rate;               // Hz
    std::optional<int64_t> startNanoseconds;  // since 1970-01-01T00:00:00 UTC
    std::string attributes;                   // a UTF-8 JSON object, or empty
};

// Throws FileError (naming `name`) unless the info can be written: channels and frame length in
// their limits, a rate finite and > 0, attributes valid UTF-8 within their limit and, when not
// empty, a JSON object.
void checkFileInfo(const FileInfo& info, const std::string& name);

// The attributes (a JSON object, or empty) with one more member: "key": jsonValue, where
// jsonValue is JSON text already. A key the object has already is given again after it (the
// last of equal keys is the one JSON readers keep).
std::string withAttribute(const std::string& attributes, const std::string& key,
                          const std::string& jsonValue);

// key=value pairs as a JSON object of strings: {"station":"ABC","gain":"2.5"}.
std::string attributesFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace xelo::file
