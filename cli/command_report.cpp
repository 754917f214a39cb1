// xelo inspect BLOCK: a report of what a block holds, walked by the grammar the decoder follows,
// so that its counts are the decoder's. The report stops where the bytes stop being a block of
// ours (too short for a header, an unknown tag): an analysis of bytes that are no block would
// only mislead.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "block_check.h"
#include "block_header.h"
#include "codec/block_format.h"
#include "codec/element_grammar.h"
#include "commands.h"
#include "input_file.h"
#include "read_block.h"

namespace xelo::cli {

namespace {

const char* const kHelp =
    "usage: xelo inspect [OPTIONS] BLOCK\n"
    "Prints the block's tag, count, payload length, bits per value, the codes it holds by\n"
    "class, whether an end mark (terminator) ends it, whether it is whole (as decompress\n"
    "requires), and whether it is exactly what the encoder writes for its values. '-' reads\n"
    "standard input. Exits 0 for a whole block, and 3 when the input is no block, its tag\n"
    "is unknown, or the block is not whole (damaged). A whole block that our encoder would\n"
    "have written differently (another writer's, or one with zero fill after its end mark)\n"
    "is reported as such, and exits 0.\n"
    "\n"
    "  -q, --quiet     print nothing: the exit status alone answers\n";

struct Census {
    uint64_t classCodes[codec::kClassCount] = {};
    uint64_t escapes = 0;
    uint64_t repeats = 0;
    uint64_t lastClassCodes = 0;
    bool startsWithEscape = false;
    bool terminated = false;
    uint64_t endBit = 0;  // just past the last element read
    uint32_t elements = 0;
};

unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

// The report's lines, on standard output unless --quiet.
class Report {
public:
    explicit Report(bool quiet) : quiet_(quiet) {}
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    operator()(const char* format, ...) const {
        if (quiet_) return;
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }

private:
    bool quiet_;
};

Census takeCensus(const uint8_t* payload, uint32_t payloadBytes, uint32_t claimed, Status& status) {
    constexpr uint64_t kProgressStep = uint64_t{1} << 20;
    Census c;
    bool first = true;
    uint64_t walked = 0;
    status.begin("walking", claimed);
    c.elements = codec::walkElements(payload, payloadBytes, codec::decodeRoom(claimed),
                                     [&](codec::Element e, uint64_t bit) {
                                         using codec::Element;
                                         if (++walked % kProgressStep == 0) status.advance(walked);
                                         if (first) c.startsWithEscape = e == Element::kEscape;
                                         first = false;
                                         c.endBit = bit;
                                         if (e == Element::kEscape)
                                             ++c.escapes;
                                         else if (e == Element::kRepeat)
                                             ++c.repeats;
                                         else if (e == Element::kLastClass)
                                             ++c.lastClassCodes;
                                         else if (e == Element::kEnd)
                                             c.terminated = true;
                                         else
                                             ++c.classCodes[int(e)];
                                     });
    status.end();
    return c;
}

void reportElements(const Report& out, const Census& c, bool empty) {
    out("elements:    %u%s\n", c.elements, empty ? " (a well-formed empty block)" : "");
    for (int k = 0; k < codec::kClassCount; ++k) {
        out("  class %d (|step| %u-%u): %llu\n", k, codec::kClassBase[k], codec::kClassLimit[k] - 1,
            ull(c.classCodes[k]));
    }
    out("  escapes:   %llu\n", ull(c.escapes));
    if (c.repeats + c.lastClassCodes != 0 || (!c.startsWithEscape && c.elements != 0)) {
        out("  not as the encoder writes: %llu zero-prefixed repeats, %llu zero-prefixed codes%s\n",
            ull(c.repeats), ull(c.lastClassCodes), c.startsWithEscape ? "" : ", no leading escape");
    }
}

void reportEnd(const Report& out, const Census& c, const XeloBlockCheck& check, bool empty,
               uint32_t payloadBytes) {
    if (empty) {
        out("terminator:  none needed: no values\n");
    } else if (c.terminated) {
        bool bytesFollow = (c.endBit + 7) / 8 != payloadBytes;
        out("terminator:  yes, ending at bit %llu%s\n", ull(c.endBit),
            !bytesFollow                             ? ""
            : check.fault == kXeloBlockTrailingBytes ? "; bytes follow it"
                                                     : "; zero fill follows it to a 32-bit word");
    } else {
        out("terminator:  none: the payload is cut short or damaged\n");
    }
    char fault[256];
    xeloDescribeBlockFault(&check, fault, sizeof fault);
    out("whole:       %s%s\n", check.fault == kXeloBlockSound ? "yes" : "no: ", fault);
}

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 1) throw UsageError("inspect takes one BLOCK");
    Report out(a.has("--quiet"));
    InputFile input(a.positional[0]);
    const uint8_t* block = input.data();
    out("file:        %s (%zu bytes)\n", input.name().c_str(), input.size());
    if (input.size() < codec::kHeaderBytes) {
        out("header:      cut short: %zu of its 8 bytes; no block\n", input.size());
        return kExitDamaged;
    }
    const char* kind = tagKind(block);
    out("tag:         %s (%s)\n", tagText(block).c_str(),
        *kind != '\0' ? kind : "unknown: not a block of this codec");
    if (*kind == '\0') return kExitDamaged;
    if (input.size() > UINT32_MAX)
        throw ToolError(input.name() + ": larger than any block (4 GiB)");

    auto payloadBytes = uint32_t(input.size() - codec::kHeaderBytes);
    uint32_t claimed = xeloBlockCount(block);
    Census c = takeCensus(block + codec::kHeaderBytes, payloadBytes, claimed, status);
    uint32_t decodedClaim = 0;
    Values values = module.decompress(block, input.size(), input.name(), decodedClaim);
    if (values.count != c.elements) {
        // The walk and the decoder follow one grammar; a difference is a fault of this tool.
        throw ToolError(input.name() + ": the walk counted " + std::to_string(c.elements) +
                        " values where the decoder gives " + std::to_string(values.count));
    }
    XeloBlockCheck check;
    xeloCheckBlock(block, input.size(), &check);

    bool empty = claimed == 0 && payloadBytes == 0;
    out("count:       %u\n", claimed);
    out("payload:     %u bytes", payloadBytes);
    if (claimed != 0) out(", %.3f bits/value", 8.0 * double(payloadBytes) / claimed);
    out("\n");
    reportElements(out, c, empty);
    reportEnd(out, c, check, empty, payloadBytes);
    bool countMatches = values.count == claimed;
    out("decodes to:  %zu values (%s)\n", values.count,
        countMatches ? "matches the count" : "the count says otherwise: damaged");

    Values again = values;
    again.isUnsigned = std::string(kind) == "unsigned";
    BlockView b = module.compress(again, input.name());
    bool canonical = b.size == input.size() && std::equal(b.data, b.data + b.size, block);
    bool filled = !canonical && xeloBlockIsEncoding(block, input.size(), b.data, b.size);
    out("canonical:   %s\n", canonical ? "yes, exactly what the encoder writes"
                             : filled  ? "no, the encoder writes the same without the zero fill"
                                       : "no, the encoder writes these values differently");
    // Canonical or not, a whole block decodes to what it holds: only damage is a failure.
    return check.fault == kXeloBlockSound ? kExitSuccess : kExitDamaged;
}

}  // namespace

const Command& inspectCommand() {
    static const Command c{"inspect", kHelp, {}, run};
    return c;
}

}  // namespace xelo::cli
