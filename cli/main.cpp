// xelo: the compressor plug-in from the command line. It loads the module by its name, exactly
// as a host does, and codes blocks only through the nine exported functions; it reads the block
// format's constants and grammar from the codec's headers (to bound a block's size, and to
// describe and check blocks in inspect and verify), never its coding. Each command lives in a
// file of its own.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "escape.h"
#include "exit_status.h"
#include "input_file.h"
#include "module.h"
#include "status.h"
#include "support/file_error.h"

namespace xelo::cli {

namespace {

const char* const kMainHelp =
    "usage: xelo [--module-dir DIR] COMMAND [OPTIONS] ARGS\n"
    "Compresses arrays of 32-bit integers into Xelo files (frames of blocks, with checksums\n"
    "and an index) or bare blocks, and back into arrays.\n"
    "\n"
    "commands:\n"
    "  compress IN OUT     values (raw, text or audio) into a Xelo file (.xelo), or one\n"
    "                      bare block (--to block, or OUT ending .blk); --append adds to a file\n"
    "  decompress IN OUT   a Xelo file, a slice of it (--range) or a bare block into values\n"
    "                      (raw, text or audio)\n"
    "  inspect IN          describe a Xelo file or a block and check it\n"
    "  verify FILE         check every checksum of a Xelo file and all its values\n"
    "  recover FILE OUT    write every intact frame of a damaged file into a new one\n"
    "  plot FILE           draw a Xelo file's channels (PNG or SVG) from its index\n"
    "  find FILE           the runs of samples whose values pass a bound (--above, --below)\n"
    "  bench [FILE]        speed and size on a file or a generated signal\n"
    "\n"
    "'-' names standard input or output. Status goes to standard error.\n"
    "\n"
    "options:\n"
    "  --module-dir DIR    load the module from DIR (default: beside this program, then the\n"
    "                      installed library folder)\n"
    "  --help              this text; 'xelo COMMAND --help' for a command's options\n"
    "  --version           the tool's version and the module it loads\n"
    "\n";

void printMainHelp(std::FILE* to) {
    std::fputs(kMainHelp, to);
    std::fputs(exitStatusHelp().c_str(), to);
}

const std::vector<OptionRule> kCommonOptions = {
    {"--quiet", false, 'q'}, {"--verbose", false, 'v'}, {"--help", false, 'h'}};

// Runs one command from its words to its exit status. Parsing, loading the module and the command
// itself share one try block, so a UsageError from any of them is reported with the command's name
// and a pointer to its help, and the other faults caught here exit with kExitFailure.
int runCommand(const Command& command, const std::vector<std::string>& words,
               const std::string& moduleDir) {
    // A copy, so that the common options are added for this run without changing the command's own
    // table.
    std::vector<OptionRule> rules = command.options;
    rules.insert(rules.end(), kCommonOptions.begin(), kCommonOptions.end());
    try {
        Args args = parseArgs(words, rules);
        // Answered before the module is loaded, so a command's help can be read where no module is
        // found.
        if (args.has("--help")) {
            std::fputs(command.help, stdout);
            return kExitSuccess;
        }
        Status status(args.has("--quiet"), args.has("--verbose"));
        // Lives until the command has returned, so the views into its instance hold for the whole
        // of command.run().
        Module module(moduleDir);
        return command.run(module, args, status);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xelo %s: %s; see 'xelo %s --help'\n", command.name, e.what(),
                     command.name);
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "xelo: %s\n", e.what());
        return kExitFailure;
    } catch (const file::FileError& e) {  // its text names the file, the place and the fault
        std::fprintf(stderr, "xelo: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        // A fixed text: no string has to be built when memory has just run out.
        std::fprintf(stderr, "xelo: out of memory\n");
        return kExitFailure;
    }
}

int printVersion(const std::string& moduleDir) {
    std::printf("xelo %s\n", XELO_VERSION);
    // The tool's version is known without a module: one that cannot be loaded is named, and
    // is no failure of --version (a user asks it first when the module is the trouble).
    try {
        Module module(moduleDir);
        std::printf("module: %s\n", module.identity().c_str());
    } catch (const ToolError& e) {
        std::printf("module: none loaded: %s\n", e.what());
    }
    return kExitSuccess;
}

int run(int argc, char** argv) {
    const Command* commands[] = {&compressCommand(), &decompressCommand(), &inspectCommand(),
                                 &verifyCommand(),   &recoverCommand(),    &plotCommand(),
                                 &findCommand(),     &benchCommand()};
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string moduleDir;
    size_t at = 0;
    while (at < words.size() && words[at].size() > 1 && words[at][0] == '-') {
        const std::string& o = words[at];
        if (o == "--help" || o == "-h") {
            printMainHelp(stdout);
            return kExitSuccess;
        }
        if (o == "--version" || o == "-V") return printVersion(moduleDir);
        if (o.rfind("--module-dir=", 0) == 0) {
            moduleDir = o.substr(13);
            ++at;
        } else if (o == "--module-dir" && at + 1 < words.size()) {
            moduleDir = words[at + 1];
            at += 2;
        } else {
            std::fprintf(stderr, "xelo: %s; see 'xelo --help'\n",
                         o == "--module-dir" ? "--module-dir needs a value"
                                             : ("unknown option " + escaped(o)).c_str());
            return kExitUsage;
        }
    }
    if (at >= words.size()) {
        printMainHelp(stderr);
        return kExitUsage;
    }
    for (const Command* c : commands) {
        if (words[at] == c->name) {
            return runCommand(
                *c, std::vector<std::string>(words.begin() + long(at) + 1, words.end()), moduleDir);
        }
    }
    std::fprintf(stderr, "xelo: unknown command \"%s\"; see 'xelo --help'\n",
                 escaped(words[at]).c_str());
    return kExitUsage;
}

}  // namespace

// Adds a plain "s" for each number but 1: "0 values", "1 value", "2 values".
std::string countOf(uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// 1000 bytes for 4000 values give "2.000". No values give "0.000" instead of a division by zero,
// and the product is taken in double, so 8 times a large byte count cannot wrap.
std::string bitsPerValue(uint64_t bytes, uint64_t values) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  values == 0 ? 0.0 : 8.0 * double(bytes) / double(values));
    return text;
}

}  // namespace xelo::cli

int main(int argc, char** argv) {
    // Comes before the first open(), which takes the lowest free number: an input opened while
    // descriptor 0 is closed would get 0, the number InputFile treats as standard input and leaves
    // open.
    xelo::cli::reserveStandardDescriptors();
#ifdef M_ARENA_MAX
    // The threads that code frames allocate once each (their buffers are kept from frame to
    // frame), so they gain nothing from malloc's arena a thread, which reserves 64 MiB of
    // address space apiece: a tool under a limit on it (ulimit -v) would fail with many cores.
    mallopt(M_ARENA_MAX, 2);
#endif
    // run() has returned by then, so the command's files and module are gone before standard
    // output is finished and the exit status settled.
    return xelo::cli::finishStandardOutput(xelo::cli::run(argc, argv));
}
