// xelo compress IN OUT: values from raw, text or audio input into one block.
#include "commands.h"
#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "read_values.h"

namespace xelo::cli {

namespace {

// The formats and their endings come from the format table.
const std::string& help() {
    static const std::string text =
        "usage: xelo compress [OPTIONS] IN OUT\n"
        "Compresses the values in IN into one block, written to OUT. '-' is standard input or\n"
        "output.\n"
        "\n"
        "  --from FORMAT   the input's format:\n" +
        helpParagraph(inputFormatNames() + ". " +
                      "raw-u32 and raw-i32 are little-endian 32-bit values; text is one integer "
                      "a line, csv one integer a field ('#' starts a comment; a byte-order mark "
                      "and CRLF or CR line ends are read); audio or a container's name reads any "
                      "audio file libsndfile reads, by its content. Default: audio for a file "
                      "that starts like one, else from IN's ending (" +
                      endingNames(false) +
                      "; a container's ending: audio); a file whose ending says nothing (none, "
                      ".bin, .dat) is read as raw-i32 unless it looks like text, which is "
                      "refused, and any other ending is refused") +
        "  --unsigned      text, csv: values are unsigned (0 to 4294967295) rather than signed\n"
        "  --column N      csv: take field N of each row (1 is the first); default: rows of one\n"
        "                  field. A first row that holds no number is a header, skipped\n"
        "  --channel N     audio: take channel N only (1 is the first); default: all channels,\n"
        "                  interleaved frame by frame. Audio holds 8- to 32-bit integer samples;\n"
        "                  the values are the samples as stored (8-bit ones as signed); float and\n"
        "                  lossy ones are refused\n"
        "  -f, --force     replace OUT if it exists\n"
        "  -q, --quiet     no status line;  -v, --verbose  more detail\n";
    return text;
}

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 2) throw UsageError("compress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& outPath = a.positional[1];
    checkInputOptions(a);
    InputFile input(in);
    OutputFile out(outPath, a.has("--force"), true, &input);

    Values values = readValues(a, input, in, status);
    BlockView block = module.compress(values, input.name());
    out.write(block.data, block.size);
    out.commit();
    status.say(input.name() + ": " + countOf(values.count, "value") + " -> " + out.name() + ": " +
               countOf(block.size, "byte") + ", " + bitsPerValue(block.size, values.count) +
               " bits/value");
    if (block.size > input.size()) {
        status.say("xelo: warning: " + out.name() + ": the block is larger than its input (" +
                   countOf(block.size, "byte") + " against " + countOf(input.size(), "byte") + ")");
    }
    return 0;
}

}  // namespace

const Command& compressCommand() {
    static const Command c{"compress",
                           help().c_str(),
                           {{"--from", true},
                            {"--channel", true},
                            {"--unsigned", false},
                            {"--column", true},
                            {"--force", false, 'f'}},
                           run};
    return c;
}

}  // namespace xelo::cli
