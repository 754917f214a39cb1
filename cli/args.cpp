#include "args.h"

#include <cerrno>
#include <cstdlib>

#include "escape.h"

namespace xelo::cli {

std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

uint64_t Args::number(const std::string& name, uint64_t fallback, uint64_t lo,
                      uint64_t hi) const {
    if (!has(name)) return fallback;
    std::string v = get(name, "");
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    bool digitsOnly = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    if (!digitsOnly || *end != '\0' || errno != 0 || n < lo || n > hi) {
        throw UsageError(name + " takes a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not \"" + escaped(v) + "\"");
    }
    return n;
}

void Args::refuse(const std::vector<std::string>& names, const std::string& why) const {
    for (const std::string& name : names) {
        if (!has(name)) continue;
        std::string message = name;
        message += " does not apply: ";
        message += why;
        throw UsageError(message);
    }
}

Args parseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs) {
    Args a;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (optionsEnded || w.size() < 2 || w[0] != '-') {
            a.positional.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = w;
        std::string value;
        bool inlineValue = false;
        if (w[1] != '-') {
            if (w.size() != 2) throw UsageError("unknown option " + escaped(w));
            name.clear();
            for (const OptionSpec& s : specs) {
                if (s.alias == w[1]) name = s.name;
            }
            if (name.empty()) throw UsageError("unknown option " + escaped(w));
        } else if (size_t eq = w.find('='); eq != std::string::npos) {
            name = w.substr(0, eq);
            value = w.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (s.name == name) spec = &s;
        }
        if (spec == nullptr) throw UsageError("unknown option " + escaped(name));
        if (!spec->takesValue) {
            if (inlineValue) throw UsageError(name + " takes no value");
        } else if (!inlineValue) {
            if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
            value = words[++i];
        }
        a.options[name] = value;
    }
    return a;
}

}  // namespace xelo::cli
