// The tool's exit statuses, in one table: the constants the code returns and the line the help
// prints are the same rows, so the two cannot drift apart.
#pragma once

#include <string>

namespace xelo::cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // bad input or a failed operation (a ToolError)
constexpr int kExitUsage = 2;    // wrong usage (a UsageError)
// inspect, verify: a damaged block or file, an unknown tag; recover: damage was found (and
// what was intact written); decompress: a file that ends inside a frame or is followed by bytes
// not its own (its complete frames written); plot, find: a frame they had to read was damaged
// (drawn as a gap, or not searched)
constexpr int kExitDamaged = 3;

struct ExitMeaning {
    int status;
    const char* meaning;
};

constexpr ExitMeaning kExitMeanings[] = {
    {kExitSuccess, "success"},
    {kExitFailure, "bad input or failure"},
    {kExitUsage, "wrong usage"},
    {kExitDamaged, "damaged block or file (inspect, verify, recover, decompress, plot, find)"},
};

// "exit status: 0 success, 1 ...", for the help.
inline std::string exitStatusHelp() {
    std::string line = "exit status:";
    for (const ExitMeaning& e : kExitMeanings) {
        line +=
            (e.status == kExitSuccess ? " " : ", ") + std::to_string(e.status) + " " + e.meaning;
    }
    return line + "\n";
}

}  // namespace xelo::cli
