// The command line of one command: options as the usual tools take them (--name value,
// --name=value, short aliases, "--" ending the options, "-" as an ordinary argument), checked
// against the command's own list so that a misspelt option is an error, not a silent default.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace xelo::cli {

// Wrong usage: the tool says so with a hint to --help and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OptionRule {
    std::string name;  // "--rate"
    bool takesValue;
    char alias = 0;  // 'f' for -f
};

struct Args {
    std::map<std::string, std::string> options;  // an option given twice: the last value
    std::map<std::string, std::vector<std::string>> repeated;  // every value, in order
    std::vector<std::string> positional;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback) const;
    // Every value an option was given, for one that may be repeated (--attr).
    std::vector<std::string> all(const std::string& name) const;
    // The option's value as a whole number in [lo, hi], or fallback when it is absent.
    uint64_t number(const std::string& name, uint64_t fallback, uint64_t lo, uint64_t hi) const;
    // Refuses the named options, present but meaningless for what the command will do.
    void refuse(const std::vector<std::string>& names, const std::string& why) const;
};

Args parseArgs(const std::vector<std::string>& words, const std::vector<OptionRule>& rules);

}  // namespace xelo::cli
