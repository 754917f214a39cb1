// xelo verify FILE and xelo recover FILE OUT: the archivist's two commands. Verify writes
// nothing and answers by its exit status; recover writes what is intact into a new file and
// says what was lost. Both report through the file layer's own words, one line a fault.
#include <cstdio>

#include "block_check.h"
#include "commands.h"
#include "file_options.h"
#include "file_reader.h"
#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "read_block.h"
#include "recover_file.h"
#include "verify_file.h"
#include "xelo_input.h"

namespace xelo::cli {

namespace {

// Built on the first call and kept for the life of the process, because Command stores only the
// raw pointer from c_str(); a local that was not static would leave that pointer dangling.
const std::string& verifyHelp() {
    static const std::string text =
        std::string(
            "usage: xelo verify [OPTIONS] FILE\n"
            "Checks a Xelo file without writing anything: every header, frame and index checksum,\n"
            "every block decoded and held whole, every frame's check of its values, the frames'\n"
            "order and positions, and the index against the frames with its check of all values.\n"
            "Prints each fault on a line of its own, naming the file and the frame with its "
            "values.\n"
            "A bare block is decoded and checked whole; it carries no checksum, so damage that\n"
            "leaves it whole cannot be seen. '-' reads standard input. Exits 0 when all is sound\n"
            "(a bare block: when no fault is found), 3 when anything is damaged.\n"
            "\n"
            "  -q, --quiet     print nothing: the exit status alone answers\n"
            "  -v, --verbose   also what is worth saying but no fault\n") +
        kThreadsHelp;
    return text;
}

// Of the statuses named in this text, recover() itself returns just 0 and 3; status 1 comes from a
// thrown ToolError.
const std::string& recoverHelp() {
    static const std::string text =
        std::string(
            "usage: xelo recover [OPTIONS] FILE OUT\n"
            "Writes every intact frame of the Xelo file FILE (found by scanning, each checked and\n"
            "decoded whole) into a new Xelo file OUT, in order, the values of lost frames left "
            "out,\n"
            "and reports each range of values lost. A damaged header loses only what it alone "
            "held\n"
            "(rate, start, attributes). Exits 0 when nothing was lost, 3 when damage was found "
            "(OUT\n"
            "then holds what was intact), 1 when nothing could be recovered.\n"
            "\n"
            "  -f, --force     replace OUT if it exists\n"
            "  -q, --quiet     no report;  -v, --verbose  more detail\n") +
        kThreadsHelp;
    return text;
}

// The file layer names the file in its faults; a line that does not is given the name.
std::string named(const std::string& name, const std::string& line) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // With name "a.xelo", "a.xelo: bad" stays as it is and "bad" becomes "a.xelo: bad".
    return line.rfind(name + ":", 0) == 0 ? line : name + ": " + line;
}

// Takes the inputs that isXeloFile turns down. The tag is checked before anything is decoded, and
// the exit status is the same with or without quiet, which silences only the text.
int verifyBlock(Module& module, const InputFile& input, bool quiet) {
    checkBlockTag(input);
    // Filled by decompress, which requires it; the verdict below does not use it.
    uint32_t claimed = 0;
    Values values = module.decompress(input.data(), input.size(), input.name(), claimed);
    // The check is given both the block's bytes and the values decoded from them, so it has to
    // follow decompress.
    XeloBlockCheck check = module.checkDecoded(input.data(), input.size(), values);
    if (check.fault == kXeloBlockSound) {
        if (!quiet)
            std::printf(
                "%s: no fault found in a bare block of %zu values; a bare block carries no "
                "checksum, so damage that leaves it whole cannot be seen\n",
                input.name().c_str(), values.count);
        return kExitSuccess;
    }
    char fault[256];
    xeloDescribeBlockFault(&check, fault, sizeof fault);
    if (!quiet) std::printf("%s: %s\n", input.name().c_str(), fault);
    return kExitDamaged;
}

// Three paths lead out of here: a bare block goes to verifyBlock, a file with a bad header has its
// frames counted and is damaged whatever the count, and the rest get the full verifyFile pass.
int verify(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 1) throw UsageError("verify takes one FILE");
    bool quiet = a.has("--quiet");
    InputFile input(a.positional[0]);
    if (!isXeloFile(input)) return verifyBlock(module, input, quiet);
    const file::ByteSource& source = input.source();
    // Without a header the frames can still be counted: they are what recover would keep.
    std::string headerFault = fileHeaderFault(input);
    // An empty string means the header is sound. Otherwise the scan starts at byte 0, since no
    // header can say where the frames begin.
    if (!headerFault.empty()) {
        file::ScanResult scan = file::scanFrames(source, 0, source.size());
        // Runs after the scan's reads and before any printing, so if it throws, no verdict has
        // been given.
        input.checkWhole();
        if (!quiet) {
            std::printf("%s: %s\n", input.name().c_str(), headerFault.c_str());
            std::printf("%s: damaged: its header; %s sound, found by scanning\n",
                        input.name().c_str(), countOf(scan.frames.size(), "frame").c_str());
        }
        return kExitDamaged;
    }
    file::VerifyReport report = file::verifyFile(
        module.functions(), source, threadsOption(a),
        [&](const char* step, uint64_t done, uint64_t total) { status.step(step, done, total); });
    // Closes the progress display once the last step has been reported and before result lines are
    // printed.
    status.end();
    input.checkWhole();
    if (!quiet) {
        for (const std::string& f : report.faults)
            std::printf("%s\n", named(input.name(), f).c_str());
        if (status.verbose()) {
            for (const std::string& n : report.notes) {
                // "note: " is added before named() looks at the line, so the name goes in front of
                // it: "a.xelo: note: ...".
                std::printf("%s\n", named(input.name(), "note: " + n).c_str());
            }
        }
        if (report.sound()) {
            std::printf(
                "%s: sound: %s, %s per channel, every checksum and the values check "
                "hold\n",
                input.name().c_str(), countOf(report.frames, "frame").c_str(),
                countOf(report.values, "value").c_str());
        } else {
            std::printf("%s: damaged: %s; %s sound\n", input.name().c_str(),
                        countOf(report.faults.size(), "fault").c_str(),
                        countOf(report.frames, "frame").c_str());
        }
    }
    return report.sound() ? kExitSuccess : kExitDamaged;
}

// Declaration order matters: out is given a pointer to input and sink refers to out, and locals
// are destroyed in reverse, so each outlives its user.
int recover(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 2) throw UsageError("recover takes FILE and OUT");
    InputFile input(a.positional[0]);
    OutputFile out(a.positional[1], a.has("--force"), true, &input);
    const file::ByteSource& source = input.source();
    OutputSink sink(out);
    file::RecoverReport report = file::recoverFile(
        module.functions(), source, sink, out.name(), threadsOption(a),
        [&](const char* step, uint64_t done, uint64_t total) { status.step(step, done, total); });
    status.end();
    input.checkWhole();
    // Reached only if recovery and checkWhole did not throw, and reached even when values were
    // lost. The report follows it, so "recovered" is never said of an output whose commit threw.
    out.commit();
    for (const std::string& n : report.notes) status.say("xelo: " + named(input.name(), n));
    for (const file::LostValues& lost : report.lost) {
        // endValue is one past the last lost value: firstValue 100 and endValue 200 read "values
        // 100 to 199". Without endKnown, endValue is not consulted.
        std::string range = lost.endKnown
                                ? "values " + std::to_string(lost.firstValue) + " to " +
                                      std::to_string(lost.endValue - 1)
                                : "values from " + std::to_string(lost.firstValue) + " to the end";
        status.say("xelo: " + input.name() + ": lost " + range + ": " + lost.fault);
    }
    // The count at the end is of ranges, not values: two lost ranges give "2 gaps", however long
    // they are.
    status.say(
        input.name() + ": " + countOf(report.frames, "frame") + ", " +
        countOf(report.values, "value") + " per channel recovered -> " + out.name() +
        (report.lost.empty() ? "; nothing lost" : "; " + countOf(report.lost.size(), "gap")));
    // Notes count as damage here even when no values are gone: one note and no gap prints "nothing
    // lost" yet returns kExitDamaged.
    return report.lost.empty() && report.notes.empty() ? kExitSuccess : kExitDamaged;
}

}  // namespace

const Command& verifyCommand() {
    static const Command c{"verify", verifyHelp().c_str(), {kThreadsRule}, verify};
    return c;
}

// Lists --force because recover() asks for it by that name, with f as its short form.
const Command& recoverCommand() {
    static const Command c{
        "recover", recoverHelp().c_str(), {{"--force", false, 'f'}, kThreadsRule}, recover};
    return c;
}

}  // namespace xelo::cli
