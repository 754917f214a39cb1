// xelo plot FILE and xelo find FILE: overviews of a Xelo file, read from its index's least and
// greatest values of each frame, decoding only the frames they must look into.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "file_options.h"
#include "file_reader.h"
#include "input_file.h"
#include "output_file.h"
#include "overview.h"
#include "plot_picture.h"
#include "xelo_input.h"

namespace xelo::cli {

namespace {

// Joined at run time because kThreadsHelp is appended, so this is a std::string and not a literal.
// plotCommand keeps its c_str(), so the text must stay unchanged while the command is in use. The
// defaults named here are repeated by hand in plot(): change both together.
const std::string kPlotHelp =
    "usage: xelo plot [OPTIONS] FILE\n"
    "Draws every channel of the Xelo file FILE (one panel a channel) as its envelope, the\n"
    "least and greatest value of the samples under each pixel column, against time in UTC\n"
    "(the file's rate and start; seconds from its first sample without a start, sample\n"
    "numbers without a rate). Columns as wide as a frame or wider end at frame boundaries, so\n"
    "that the index answers them; only the frames a column's edge cuts are decoded, and\n"
    "every one decoded is checked. A damaged frame is drawn as a gap and named in a note on\n"
    "the picture (exit 3).\n"
    "\n"
    "  -o, --output OUT  the picture, OUT.png or OUT.svg (default FILE's name ending .png)\n"
    "  --range A:B     samples A (included) to B (excluded), either end open (A: or :B), in\n"
    "                  seconds with a unit (1.5s:3s) when the file has a rate\n"
    "  --channel N     draw channel N alone (from 1)\n"
    "  --width W       the picture's width in pixels (default 1600)\n"
    "  --height H      its height (default 220 a panel up to eight, shorter ones beyond)\n"
    "  -f, --force     replace OUT if it exists\n" +
    std::string(kThreadsHelp);

const std::string kFindHelp =
    "usage: xelo find [OPTIONS] FILE\n"
    "Prints each run of samples of the Xelo file FILE where a value passes a bound, a line a\n"
    "run: its first and last sample, its length, and its times in UTC (with the file's rate\n"
    "and start). Frames whose least and greatest values in the index cannot pass are skipped;\n"
    "only the others are decoded, each checked. A damaged frame that had to be searched is\n"
    "named on standard error (exit 3).\n"
    "\n"
    "  --above X       values greater than X\n"
    "  --below Y       values less than Y (with --above: either)\n"
    "  --channel N     search channel N alone (from 1; default every channel)\n"
    "  --range A:B     samples A (included) to B (excluded), as decompress takes it\n" +
    std::string(kThreadsHelp);

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// of a UTF-8 file name can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The size test comes first because s.size() - end.size() would wrap for a string shorter than the
// ending.
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// --channel N (from 1) as a channel from 0, if given.
std::optional<uint32_t> channelOption(const Args& a, uint32_t channels, const std::string& name) {
    if (!a.has("--channel")) return std::nullopt;
    const uint64_t n = a.number("--channel", 1, 1, UINT32_MAX);
    // A channel the file lacks is a ToolError and not a UsageError, since the answer depends on
    // the file. With 2 channels, --channel 2 gives 1 and --channel 3 throws.
    if (n > channels)
        throw ToolError(name + ": has no channel " + std::to_string(n) + " (it holds " +
                        countOf(channels, "channel") + ")");
    return uint32_t(n - 1);
}

// A bound: a whole number, which may be negative.
int64_t boundOption(const Args& a, const std::string& option) {
    const std::string t = a.get(option, "");
    size_t used = 0;
    long long v = 0;
    try {
        // stoll stops at the first character that is no digit and sets used to how far it got; it
        // throws when there is no number or it does not fit a long long.
        v = std::stoll(t, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must have been read: "12x" gives used 2 against a size of 3 and is refused.
    // After a throw used is 0, which equals the size of an empty text, so emptiness is tested
    // apart.
    if (t.empty() || used != t.size())
        throw UsageError(option + " takes a whole number, not \"" + t + "\"");
    return v;
}

// The file opened for an overview: a Xelo file with a sound header.
struct Opened {
    // Checks run from cheap to costly: the magic, then the header, then the reader over the frames
    // and index. A fault in either of the first two throws before a reader exists. An index note
    // is no failure here; it is kept as a warning, since no Status is at hand to say it.
    explicit Opened(Module& module, const std::string& path) : input(path) {
        if (!isXeloFile(input)) throw ToolError(input.name() + ": not a Xelo file");
        std::string fault = fileHeaderFault(input);
        if (!fault.empty()) throw ToolError(input.name() + ": " + fault);
        reader.emplace(module.functions(), input.source());
        if (!reader->indexNote().empty())
            warning = "xelo: warning: " + input.name() + ": " + reader->indexNote();
    }
    InputFile input;
    // Built from input.source(), so it must stay declared after input: members are destroyed in
    // reverse order, and input then outlives it. It is optional because it can be made only after
    // the constructor's checks.
    std::optional<file::FileReader> reader;
    std::string warning;
};

// The time of a sample counted from 0: sample 1500 at a rate of 1000 is 1.5 s, so 1500000000 ns
// are added to the start, or "1.5 s" is returned when the file has no start. Without a rate there
// is no time to give and the text is empty.
std::string sampleTime(const file::FileInfo& info, uint64_t sample) {
    if (!info.rate) return "";
    if (info.startNanoseconds)
        return startTimeText(*info.startNanoseconds +
                             int64_t(std::llround(double(sample) / *info.rate * 1e9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.9g s", double(sample) / *info.rate);
    return text;
}

// Goes from options to file, range, channels and layout, then reads the envelope, draws it and
// commits the picture. Whatever can be refused is refused before the output is opened. Lost
// samples do not stop the drawing; they become gaps, notes and the exit status.
int plot(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 1) throw UsageError("plot takes one FILE");
    // The ".png" belongs to the default name alone, as + binds tighter than ?:. "run.XELO" loses
    // its five last characters and gives "run.png", while "run.dat" gives "run.dat.png".
    const std::string outPath = a.has("--output")
                                    ? a.get("--output", "")
                                    : (endsWith(lower(a.positional[0]), ".xelo")
                                           ? a.positional[0].substr(0, a.positional[0].size() - 5)
                                           : a.positional[0]) +
                                          ".png";
    PictureKind kind = PictureKind::kPng;
    if (endsWith(lower(outPath), ".svg")) {
        kind = PictureKind::kSvg;
    } else if (!endsWith(lower(outPath), ".png")) {
        throw UsageError("the picture is OUT.png or OUT.svg, not \"" + outPath + "\"");
    }
    PlotLayout layout;
    layout.width = uint32_t(a.number("--width", 1600, 200, kMostPictureSide));
    // Height 0 stands for "not given": a given height is at least 120, so the two cannot be
    // confused. The default is filled in below, once the number of panels is known.
    layout.height = uint32_t(a.number("--height", 0, 120, kMostPictureSide));

    Opened file(module, a.positional[0]);
    file::FileReader& reader = *file.reader;
    const file::FileInfo& info = reader.info();
    if (!file.warning.empty()) status.say(file.warning);
    // An empty file is refused before --range is parsed, so the message speaks of the file and not
    // of the range.
    if (reader.length() == 0) throw ToolError(file.input.name() + ": holds no values to draw");
    ValueRange range{0, reader.length()};
    if (a.has("--range")) range = parseRange(a.get("--range", ""), reader.length(), info.rate);
    if (range.count == 0) throw ToolError(file.input.name() + ": the range holds no values");
    std::vector<uint32_t> channels;
    if (std::optional<uint32_t> c = channelOption(a, info.channels, file.input.name())) {
        channels.push_back(*c);
    } else {
        for (uint32_t ch = 0; ch < info.channels; ++ch) channels.push_back(ch);
    }
    const auto panels = uint32_t(channels.size());
    if (layout.height == 0) layout.height = defaultPlotHeight(panels);
    // Tested before the height itself: with too many panels no --height could help, so the message
    // points to --channel instead of asking for a height beyond the limit.
    if (leastPlotHeight(panels) > kMostPictureSide)
        throw ToolError(file.input.name() + ": " + countOf(panels, "channel") +
                        " are more panels than a picture holds; draw fewer with --channel N");
    if (layout.height < leastPlotHeight(panels))
        throw UsageError("--height " + std::to_string(layout.height) + " cannot hold " +
                         countOf(panels, "panel") + " (at least " +
                         std::to_string(leastPlotHeight(panels)) + ")");
    const PlotArea area = plotArea(layout, uint32_t(channels.size()));
    // The end passed is exclusive, and one bin is asked for per pixel column of the plot area.
    const file::Envelope envelope = file::readEnvelope(
        reader, range.first, range.first + range.count, area.columns, threadsOption(a));
    PlotPicture picture;
    // The picture holds pointers to info and envelope, not copies, so the opened file and the
    // envelope must live until drawPlot returns.
    picture.info = &info;
    picture.channels = channels;
    picture.envelope = &envelope;
    // The title names the last sample included: first 0 and count 100 read "samples 0 to 99". The
    // refusal of an empty range above keeps the - 1 from wrapping.
    picture.title = file.input.name() + ": samples " + std::to_string(range.first) + " to " +
                    std::to_string(range.first + range.count - 1) + " of " +
                    std::to_string(reader.length()) +
                    (info.rate ? ", " + rateText(*info.rate) + " Hz" : "") + ", " +
                    countOf(info.channels, "channel");

    OutputFile out(outPath, a.has("--force"), kind == PictureKind::kPng, &file.input);
    // A runtime_error from the drawing, or from the write callback it calls, is passed on with the
    // output's name in front.
    try {
        drawPlot(layout, picture, kind,
                 [&](const unsigned char* bytes, size_t n) { out.write(bytes, n); });
    } catch (const std::runtime_error& e) {
        throw ToolError(out.name() + ": " + e.what());
    }
    // Must come before commit: if this throws, the picture is not committed.
    file.input.checkWhole();
    out.commit();
    for (const file::LostSamples& lost : envelope.lost)
        status.say("xelo: " + file.input.name() + ": drawn as a gap: " + lost.fault);
    status.say(file.input.name() + ": " + countOf(range.count, "sample") + " of " +
               countOf(channels.size(), "channel") + " drawn in " +
               countOf(envelope.bins(), "column") + " (" +
               countOf(envelope.framesFromIndex, "frame") + " from the index, " +
               std::to_string(envelope.framesDecoded) + " decoded) -> " + out.name());
    return envelope.lost.empty() ? kExitSuccess : kExitDamaged;
}

// Bounds are parsed before the file is opened, so a usage error comes first. findPassing then
// calls back once a run, and the line is printed there and then; notes and totals go through
// status, apart from the runs on standard output.
int find(Module& module, const Args& a, Status& status) {
    if (a.positional.size() != 1) throw UsageError("find takes one FILE");
    if (!a.has("--above") && !a.has("--below")) throw UsageError("find takes --above or --below");
    file::Bounds bounds;
    if (a.has("--above")) bounds.above = boundOption(a, "--above");
    if (a.has("--below")) bounds.below = boundOption(a, "--below");

    Opened file(module, a.positional[0]);
    file::FileReader& reader = *file.reader;
    const file::FileInfo& info = reader.info();
    if (!file.warning.empty()) status.say(file.warning);
    bounds.channel = channelOption(a, info.channels, file.input.name());
    ValueRange range{0, reader.length()};
    if (a.has("--range")) range = parseRange(a.get("--range", ""), reader.length(), info.rate);
    uint64_t runs = 0;
    file::FoundReport report;
    // Unlike in plot, an empty range is no error: the report stays as made, no run is found and
    // the exit status is success.
    if (range.count > 0) {
        report = file::findPassing(
            reader, range.first, range.first + range.count, bounds,
            [&](uint64_t first, uint64_t end) {
                ++runs;
                // end is one past the run's last sample: first 10 and end 15 print "samples 10 to
                // 14 (5)".
                std::string line = "samples " + std::to_string(first) + " to " +
                                   std::to_string(end - 1) + " (" + std::to_string(end - first) +
                                   ")";
                if (info.rate)
                    line += ", " + sampleTime(info, first) + " to " + sampleTime(info, end - 1);
                std::printf("%s\n", line.c_str());
            },
            threadsOption(a));
    }
    // The runs are printed by now, so a failure here comes after them and shows in the exit
    // status, not by withholding output.
    file.input.checkWhole();
    for (const file::LostSamples& lost : report.lost)
        status.say("xelo: " + file.input.name() + ": not searched: " + lost.fault);
    status.say(file.input.name() + ": " + countOf(runs, "run") + " found; " +
               countOf(report.framesDecoded, "frame") + " decoded, " +
               std::to_string(report.framesSkipped) + " skipped by the index");
    return report.lost.empty() ? kExitSuccess : kExitDamaged;
}

}  // namespace

// Each entry is an option's name, whether it takes a value, and its short letter if it has one.
// The names must match the strings plot() asks for. The table is made on the first call, which
// must come after kPlotHelp is initialised because it stores a pointer into it.
const Command& plotCommand() {
    static const Command c{"plot",
                           kPlotHelp.c_str(),
                           {{"--output", true, 'o'},
                            {"--range", true},
                            {"--channel", true},
                            {"--width", true},
                            {"--height", true},
                            {"--force", false, 'f'},
                            kThreadsRule},
                           plot};
    return c;
}

// As with plotCommand, the names must match what find() and its helpers look up, and kFindHelp
// must be initialised before the first call.
const Command& findCommand() {
    static const Command c{"find",
                           kFindHelp.c_str(),
                           {{"--above", true},
                            {"--below", true},
                            {"--channel", true},
                            {"--range", true},
                            kThreadsRule},
                           find};
    return c;
}

}  // namespace xelo::cli
