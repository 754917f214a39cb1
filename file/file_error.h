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

}  // namespace xelo::file
