// xelo bench [FILE]: the codec's speed and size on a file or a generated signal.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "escape.h"
#include "generated_signals.h"
#include "input_file.h"
#include "read_values.h"
#include "timing.h"

namespace xelo::cli {

namespace {

const char* const kHelp =
    "usage: xelo bench [OPTIONS] [FILE]\n"
    "Compresses and decompresses FILE (read as for compress) or a generated signal many times,\n"
    "verifies every round trip, and prints the median values per second, bytes per second and\n"
    "bits per value.\n"
    "\n"
    "  --signal NAME   sensor (default), walk or noise, when no FILE is given\n"
    "  --values N      length of the generated signal (default 1000000)\n"
    "  --rounds N      repetitions; the median counts (default 21)\n"
    "  --from FORMAT   as for compress\n"
    "  -q, --quiet     accepted for symmetry; the report is the command's output\n";

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() > 1) throw UsageError("bench takes at most one FILE");
    // At least one round, so the medians below have a time to work on.
    auto rounds = int(a.number("--rounds", 21, 1, 100000));
    Values values;
    std::string what;
    if (a.positional.empty()) {
        // Options that would have no effect are refused in both branches, so a benchmark never
        // runs on something other than what the command line suggests.
        a.refuse({"--from"}, "no FILE is given");
        std::string signal = a.get("--signal", "sensor");
        what = signal + " signal";
        values.owned.resize(size_t(a.number("--values", 1000000, 1, UINT32_MAX)));
        // The generator writes signed integers into the unsigned storage; the language lets the
        // signed and unsigned forms of one type share memory, and the bits are kept as they are.
        if (!xeloMakeSignal(signal.c_str(), reinterpret_cast<int32_t*>(values.owned.data()),
                            uint32_t(values.owned.size()))) {
            throw UsageError("--signal takes sensor, walk or noise, not \"" + escaped(signal) +
                             "\"");
        }
        values.adopt();
    } else {
        a.refuse({"--signal", "--values"}, "a FILE is given");
        checkInputOptions(a);
        InputFile input(a.positional[0]);
        what = input.name();
        values = readValues(a, input, a.positional[0], status);
        values.owned.assign(values.data, values.data + values.count);  // outlives the input
        values.adopt();
    }
    std::vector<double> compressSeconds, decompressSeconds;
    size_t blockBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = timing::Clock::now();
        BlockView block = module.compress(values, what);
        // Taken right after the call, so that neither the bookkeeping nor the comparison below
        // counts towards either time.
        compressSeconds.push_back(timing::secondsSince(start));
        blockBytes = block.size;
        uint32_t claimed = 0;
        start = timing::Clock::now();
        Values back = module.decompress(block.data, block.size, what, claimed);
        decompressSeconds.push_back(timing::secondsSince(start));
        // The counts are compared first, so std::equal cannot run past the end of a shorter
        // result. One mismatch ends the command before any figures are printed.
        if (back.count != values.count ||
            !std::equal(values.data, values.data + values.count, back.data)) {
            throw ToolError(what + ": the round trip changed the values");
        }
    }
    double n = double(values.count);
    double c = timing::median(compressSeconds), d = timing::median(decompressSeconds);
    std::printf("%s: %zu values, %d rounds, every round trip verified, medians\n", what.c_str(),
                values.count, rounds);
    // The percentage is against four bytes per value: 1000000 values in a block of 1500000 bytes
    // give 37.50%. An empty input prints 0 instead of dividing by zero.
    std::printf("size:        %zu bytes, %s bits/value (%.2f%% of raw)\n", blockBytes,
                bitsPerValue(blockBytes, values.count).c_str(),
                n == 0 ? 0.0 : 100.0 * double(blockBytes) / (4 * n));
    // Rates come from the median time, which a few slow rounds hardly move. One million values in
    // 0.002 s give 500 million values/s and, at four bytes each, 2000 MB/s, with a megabyte of
    // 1000000 bytes.
    std::printf("compress:    %8.1f million values/s  %8.1f MB/s of raw values\n", n / c / 1e6,
                4 * n / c / 1e6);
    std::printf("decompress:  %8.1f million values/s  %8.1f MB/s of raw values\n", n / d / 1e6,
                4 * n / d / 1e6);
    return 0;
}

}  // namespace

const Command& benchCommand() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const Command c{
        "bench",
        kHelp,
        {{"--signal", true}, {"--values", true}, {"--rounds", true}, {"--from", true}},
        run};
    return c;
}

}  // namespace xelo::cli
