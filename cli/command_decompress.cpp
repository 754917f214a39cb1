// xelo decompress IN OUT: one block into raw, text or audio output, written as it decodes.
#include "audio.h"
#include "commands.h"
#include "escape.h"
#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "plain_values.h"
#include "read_block.h"

namespace xelo::cli {

namespace {

// The formats and their endings come from the format table.
const std::string& help() {
    static const std::string text =
        "usage: xelo decompress [OPTIONS] IN OUT\n"
        "Decompresses the block in IN and writes its values to OUT. '-' is standard input or\n"
        "output. A block that is not whole (cut short, its end mark missing, its count not what\n"
        "decodes, or bytes after its end mark other than zero fill to a 32-bit word, as when two\n"
        "blocks are joined) is refused; 'xelo inspect' describes it.\n"
        "\n"
        "  --to FORMAT     the output's format:\n" +
        helpParagraph(outputFormatNames() + ". " +
                      "text and csv write one value a line; the others are raw values and "
                      "audio containers. Default from OUT's ending (" +
                      endingNames(true) +
                      "); raw-i32 for a name with no ending, .bin or .dat; any other ending "
                      "is refused") +
        "  --rate HZ       audio: sample rate to record (default 48000)\n"
        "  --channels N    audio: channels the values interleave (default 1)\n"
        "  --bits N        audio: sample size, 8, 16, 24 or 32, as the container holds (default\n"
        "                  the widest it holds: 32, FLAC 24); a value that does not fit is\n"
        "                  refused\n"
        "  --lenient       decode a block that is not whole: keep the values whose bits are all\n"
        "                  in it, and say what was kept\n"
        "  -f, --force     replace OUT if it exists\n"
        "  -q, --quiet     no status line;  -v, --verbose  more detail\n";
    return text;
}

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 2) throw UsageError("decompress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& outPath = a.positional[1];

    const Format* format = &rawSigned();
    if (a.has("--to")) {
        format = findOutputFormat(a.get("--to", ""));
        if (format == nullptr) {
            throw UsageError("--to takes " + outputFormatNames() + ", not \"" +
                             escaped(a.get("--to", "")) + "\"");
        }
    } else {
        format = &outputFormatFromPath(outPath);
    }
    bool text = format->kind == Kind::kText || format->kind == Kind::kCsv;
    AudioLayout layout;
    if (isAudio(*format)) {
        layout.rate = int(a.number("--rate", 48000, 1, INT32_MAX));
        layout.channels = int(a.number("--channels", 1, 1, 65535));
        layout.bits = int(a.number("--bits", uint64_t(widestBits(*format)), 1, 64));
        std::string why = unsupportedBits(*format, layout.bits);
        if (!why.empty()) throw UsageError(why);
    } else {
        a.refuse({"--rate", "--channels", "--bits"}, "the output is not audio");
    }

    InputFile input(in);
    checkBlockTag(input);
    OutputFile out(outPath, a.has("--force"), !text, &input);
    Values values = decodeWholeBlock(module, input, a.has("--lenient"), status);
    if (isRaw(*format)) values.isUnsigned = format->isUnsigned;
    if (isAudio(*format)) {
        writeAudio(out, *format, layout, values, status);
    } else if (text) {
        writeText(out, values, status);
    } else {
        writeRaw(out, values, status);
    }
    out.commit();
    status.say(input.name() + ": " + countOf(values.count, "value") + " -> " + out.name());
    return 0;
}

}  // namespace

const Command& decompressCommand() {
    static const Command c{"decompress",
                           help().c_str(),
                           {{"--to", true},
                            {"--rate", true},
                            {"--channels", true},
                            {"--bits", true},
                            {"--lenient", false},
                            {"--force", false, 'f'}},
                           run};
    return c;
}

}  // namespace xelo::cli
