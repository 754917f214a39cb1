// The tool's commands. Each reads its arguments, does its one job through the module, and
// returns the exit status; faults are thrown as ToolError (exit 1) or UsageError (exit 2).
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "exit_status.h"
#include "module.h"
#include "status.h"

namespace xelo::cli {

struct Command {
    const char* name;
    const char* help;
    std::vector<OptionRule> options;  // besides --quiet, --verbose and --help
    int (*run)(Module& module, const Args& args, Status& status);
};

const Command& compressCommand();
const Command& decompressCommand();
const Command& inspectCommand();
const Command& verifyCommand();
const Command& recoverCommand();
const Command& benchCommand();
const Command& plotCommand();
const Command& findCommand();

// The text of 8.0 * bytes / values, for status lines.
std::string bitsPerValue(uint64_t bytes, uint64_t values);

// "1 value", "7 values": a count and its noun, for status lines.
std::string countOf(uint64_t n, const char* noun);

}  // namespace xelo::cli
