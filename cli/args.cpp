/*
 * Sorts command-line words into positionals and options by a table of rules, then answers lookups
 * on the result. Parsing files an option under its rule's name, so a lookup by that name finds it
 * even when the alias was typed. When an option is given twice, the single-value lookup sees the
 * last value. Bad input throws UsageError, both while parsing and in the later range and
 * applicability checks.
 */
#include "args.h"

#include <cerrno>
#include <cstdlib>

#include "escape.h"

namespace xelo::cli {

std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

std::vector<std::string> Args::all(const std::string& name) const {
    auto it = repeated.find(name);
    return it == repeated.end() ? std::vector<std::string>{} : it->second;
}

uint64_t Args::number(const std::string& name, uint64_t fallback, uint64_t lo, uint64_t hi) const {
    // The fallback is returned as it is, without a check against lo and hi.
    if (!has(name)) return fallback;
    std::string v = get(name, "");
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    // strtoull alone would skip leading spaces and accept a sign, turning "-1" into a huge value;
    // errno catches digits too many for the type.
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

namespace {

// The rule for "--name", or for the one-letter alias "-x"; null for anything else.
const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& word) {
    // "-q" is matched by its letter alone, "--quiet" by its whole name.
    bool alias = word.size() == 2 && word[1] != '-';
    for (const OptionRule& r : rules) {
        if (alias ? r.alias == word[1] : r.name == word) return &r;
    }
    return nullptr;
}

// True for "-qv", which the usual tools take as "-q -v": every letter names an option that takes
// no value. Anything else stays one word, to be refused as an unknown option.
bool isFlagCluster(const std::string& w, const std::vector<OptionRule>& rules) {
    if (w.size() <= 2 || w[0] != '-' || w[1] == '-') return false;
    for (size_t i = 1; i < w.size(); ++i) {
        const OptionRule* r = findRule(rules, std::string{'-', w[i]});
        if (r == nullptr || r->takesValue) return false;
    }
    return true;
}

}  // namespace

Args parseArgs(const std::vector<std::string>& words, const std::vector<OptionRule>& rules) {
    Args a;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" or an empty word is positional, so w[1] exists below.
        if (optionsEnded || w.size() < 2 || w[0] != '-') {
            a.positional.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        if (isFlagCluster(w, rules)) {
            for (size_t k = 1; k < w.size(); ++k) {
                // isFlagCluster has found a rule for each letter, so the pointer is not null.
                a.options[findRule(rules, std::string{'-', w[k]})->name] = "";
            }
            continue;
        }
        // Only long options split, at the first '=': "--out=a=b" gives "--out" and "a=b".
        // Otherwise npos makes substr take the whole word.
        size_t eq = w[1] == '-' ? w.find('=') : std::string::npos;
        bool inlineValue = eq != std::string::npos;
        const OptionRule* rule = findRule(rules, w.substr(0, eq));
        if (rule == nullptr) throw UsageError("unknown option " + escaped(w.substr(0, eq)));
        std::string value = inlineValue ? w.substr(eq + 1) : "";
        if (!rule->takesValue) {
            if (inlineValue) throw UsageError(rule->name + " takes no value");
        } else if (!inlineValue) {
            if (i + 1 >= words.size()) throw UsageError(rule->name + " needs a value");
            // The next word is consumed even if it begins with '-'.
            value = words[++i];
        }
        a.options[rule->name] = value;
        a.repeated[rule->name].push_back(value);
    }
    return a;
}

}  // namespace xelo::cli
