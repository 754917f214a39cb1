// Every fault the file layer finds is a FileError whose text names the file, the place (a frame
// with its value range, or a byte offset) and the fault, ready to show a user as it stands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace xelo::file {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A FileError's text without the file's name in front, for reports whose lines are all about
// that one file already.
inline std::string withoutName(const std::string& text, const std::string& name) {
    std::string prefix = name + ": ";
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace xelo::file
