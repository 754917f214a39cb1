// xelo compress IN OUT: values from raw, text or audio input into one block.
#include "commands.h"
#include "input_file.h"
#include "output_file.h"
#include "read_values.h"

namespace xelo::cli {

namespace {

const char* const kHelp =
    "usage: xelo compress [OPTIONS] IN OUT\n"
    "Compresses the values in IN into one block, written to OUT. '-' is standard input or\n"
    "output.\n"
    "\n"
    "  --from FORMAT   raw-i32, raw-u32 (little-endian 32-bit values), text (one integer a\n"
    "                  line) or audio. Default: audio for a file that starts like one (WAV,\n"
    "                  RF64, W64, AIFF, FLAC, CAF), else from IN's ending (.txt text, .u32\n"
    "                  raw-u32, .i32 or .raw raw-i32); a file whose ending says nothing is read\n"
    "                  as raw-i32 unless it looks like text, which is refused\n"
    "  --unsigned      text: values are unsigned (0 to 4294967295) rather than signed\n"
    "  --channel N     audio: take channel N only (1 is the first); default: all channels,\n"
    "                  interleaved frame by frame. Audio holds 8- to 32-bit integer PCM; the\n"
    "                  values are the samples as stored (8-bit ones as signed)\n"
    "  -f, --force     replace OUT if it exists\n"
    "  -q, --quiet     no status line;  -v, --verbose  more detail\n";

int run(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 2) throw UsageError("compress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& outPath = a.positional[1];
    InputFile input(in);
    OutputFile out(outPath, a.has("--force"), true, &input);

    Values values = readValues(a, input, in, status);
    BlockView block = module.compress(values, input.name());
    out.write(block.data, block.size);
    out.commit();
    status.say(input.name() + ": " + std::to_string(values.count) + " values -> " + out.name() +
               ": " + std::to_string(block.size) + " bytes, " +
               bitsPerValue(block.size, values.count) + " bits/value");
    return 0;
}

}  // namespace

const Command& compressCommand() {
    static const Command c{"compress", kHelp,
                           {{"--from", true}, {"--channel", true}, {"--unsigned", false},
                            {"--force", false, 'f'}},
                           run};
    return c;
}

}  // namespace xelo::cli
