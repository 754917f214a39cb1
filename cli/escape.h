// Input shown in messages: printable ASCII as it is, everything else (control characters,
// other bytes, a terminal's escape sequences) as \xNN, so that no file can write to the terminal
// through an error message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace xelo::cli {

inline std::string escaped(std::string_view bytes, size_t limit = 80) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == limit) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace xelo::cli
