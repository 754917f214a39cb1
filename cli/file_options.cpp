/*
 * Turns the words of the command line into checked numbers, and times and rates back into text.
 * The work has two stages: FileOptions::parse reads the options with no knowledge of the input,
 * then header and coding join them to the input's layout and make the checks that need its channel
 * count. The typed form of --pairs travels along with the parsed one, so that the second stage can
 * still quote it when it refuses. Start times pass through one pair of calendar functions in both
 * directions, and a range is resolved to plain value counts before its bounds are checked.
 */
#include "file_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "escape.h"
#include "format/file_format.h"
#include "support/file_error.h"
#include "support/ordered_work.h"

namespace xelo::cli {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back, by eras of 400
// years (146097 days), so that no table of month lengths is needed.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year: January and
    // February belong to the year before. 1970-01-01 becomes year 1969, era 4, year 369 of the era
    // and day 306 of that year, which sums to 719468, the offset taken off below to make it day 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first moved down by 399 to round to
    // the era below; yoe then stays within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = unsigned(y - era * 400);
    // March to July take 153 days, and the pattern repeats, so (153 * months + 2) / 5 gives the
    // days before a month counted from March: 31 for April, 61 for May.
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = unsigned(z - era * 146097);
    // Takes the leap days out of the day of the era before dividing by 365; without that the last
    // days of the era's later years would fall into the following year. Day 135080 gives (135080 -
    // 92 + 3) / 365 = 369.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March year before them, so they get their
    // calendar year back here.
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must lie in 1 to 12, since it indexes the table; parseStartTime tests the month before it
    // calls this.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Exactly `width` digits at text[at], as a number; false when they are not all digits.
bool digits(const std::string& text, size_t at, size_t width, int64_t& value) {
    // Checks its own bounds, so a caller may ask past the end of a short text. No overflow check
    // is made on the value: callers ask for nine digits at most.
    if (at + width > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// A number of values, or of seconds when it ends in "s"; "" is an open end.
struct RangeEnd {
    bool open = true;
    bool seconds = false;
    uint64_t values = 0;
    double time = 0;
};

RangeEnd parseEnd(const std::string& t, const std::string& whole) {
    RangeEnd e;
    if (t.empty()) return e;
    e.open = false;
    auto bad = [&]() {
        return UsageError(
            "--range takes A:B in values (\"1000:2000\", \"1000:\", \":2000\") or "
            "in seconds (\"1.5s:3s\"), not \"" +
            escaped(whole) + "\"");
    };
    if (t.back() == 's') {
        e.seconds = true;
        std::string number = t.substr(0, t.size() - 1);
        // Only digits and points get through, which keeps out the signs, "inf" and "nan" that
        // from_chars would read. A second point passes here but stops from_chars early, so
        // "1.2.3s" is refused by the end pointer below.
        if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
            throw bad();
        }
        auto r = std::from_chars(number.data(), number.data() + number.size(), e.time);
        if (r.ec != std::errc() || r.ptr != number.data() + number.size() ||
            !std::isfinite(e.time)) {
            throw bad();
        }
        return e;
    }
    if (t.find_first_not_of("0123456789") != std::string::npos) throw bad();
    auto r = std::from_chars(t.data(), t.data() + t.size(), e.values);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw bad();
    return e;
}

// The first value at or after `seconds`: value i lies at i / rate seconds. A time past the
// file's end gives length + 1, so that it is refused as a value past the end is.
uint64_t valueAt(double seconds, double rate, uint64_t length) {
    // The small margin absorbs rounding in the product: 0.07 s at 100 Hz multiplies to just over
    // 7, and a bare ceil would give value 8. A time between two values still goes up, 1.55 s at 10
    // Hz to value 16.
    double v = std::ceil(seconds * rate - 1e-9);
    // The comparison with the length comes before the cast, because converting a double too large
    // for uint64_t is undefined.
    return v <= 0 ? 0 : v > double(length) ? length + 1 : uint64_t(v);
}

// "20 values (2 s at 10 Hz)": the file's length as a range past it is told.
std::string lengthText(uint64_t length, std::optional<double> rate) {
    std::string text = std::to_string(length) + " values";
    if (!rate) return text;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.6g", double(length) / *rate);
    return text + " (" + seconds + " s at " + rateText(*rate) + " Hz)";
}

}  // namespace

int64_t parseStartTime(const std::string& text, const std::string& option) {
    auto bad = [&](const std::string& why) {
        return UsageError(option +
                          " takes a time in UTC as 2026-12-23T10:00:00Z (with an "
                          "optional fraction of a second), not \"" +
                          escaped(text) + "\"" + (why.empty() ? "" : ": " + why));
    };
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size test stands ahead of the first text[...], so that the fixed positions up to 19 can
    // be read without further checks. Twenty characters is the shortest form, one with no
    // fraction.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        throw bad("");
    }
    size_t at = 19;
    int64_t fraction = 0;
    if (text[at] == '.') {
        size_t begin = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        size_t width = at - begin;
        if (width == 0 || width > 9) throw bad("the fraction takes 1 to 9 digits");
        digits(text, begin, width, fraction);
        // Scales the digits to nanoseconds by their place: ".5" reads as 5 and becomes 500000000.
        for (size_t i = width; i < 9; ++i) fraction *= 10;
    }
    if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) {
        throw bad("it must end in Z (UTC)");
    }
    // The month is tested first, as daysInMonth needs it in range. A second of 60 is refused, so a
    // leap second cannot be given.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, unsigned(month)) ||
        hour > 23 || minute > 59 || second > 59) {
        throw bad("no such date or time");
    }
    int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // Nanoseconds in 64 bits reach from 1677 to 2262.
    constexpr int64_t kLimit = INT64_MAX / kNanosecondsPerSecond - 1;
    // Tested in seconds, before the multiplication could overflow; the one second kept in reserve
    // leaves room for the fraction.
    if (seconds > kLimit || seconds < -kLimit) throw bad("outside 1678 to 2262");
    // The fraction counts forward before 1970 too: 1969-12-31T23:59:59.5Z is -1 s plus 500000000
    // ns, so -500000000.
    return seconds * kNanosecondsPerSecond + fraction;
}

std::string startTimeText(int64_t nanoseconds) {
    int64_t seconds = nanoseconds / kNanosecondsPerSecond;
    int64_t fraction = nanoseconds % kNanosecondsPerSecond;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder; borrowing
    // a second, and below a day, makes both remainders positive. -1 ns becomes day -1, second
    // 86399 and fraction 999999999, shown as 1969-12-31T23:59:59.999999999Z.
    if (fraction < 0) {
        fraction += kNanosecondsPerSecond;
        --seconds;
    }
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", (long long)y, m, d,
                  (long long)(rest / 3600), (long long)(rest / 60 % 60), (long long)(rest % 60));
    std::string out = text;
    // A fraction other than zero has a digit that stops the trimming before the point: 500000000
    // ends as ".5".
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%09lld", (long long)fraction);
        std::string f = text;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::string rateText(double hz) {
    char text[64];
    // With no precision given, to_chars writes the shortest form that reads back exactly, which
    // fits well within 64 characters, so r.ec is not looked at.
    auto r = std::to_chars(text, text + sizeof text, hz);
    return std::string(text, r.ptr);
}

namespace {

// --rate HZ as a number of hertz, finite and > 0.
std::optional<double> rateOption(const Args& a) {
    if (!a.has("--rate")) return std::nullopt;
    std::string t = a.get("--rate", "");
    double hz = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), hz);
    bool plain = !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos;
    if (!plain || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(hz) ||
        hz <= 0) {
        throw UsageError("--rate takes a number of hertz greater than 0, not \"" + escaped(t) +
                         "\"");
    }
    return hz;
}

// --attr key=value, repeatable, as the JSON object the file keeps.
std::string attributesOption(const Args& a) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& pair : a.all("--attr")) {
        // The first "=" splits, so a value may hold more of them, or be empty: "a=b=c" is key "a"
        // with value "b=c".
        size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw UsageError("--attr takes key=value, not \"" + escaped(pair) + "\"");
        }
        std::string key = pair.substr(0, eq);
        // A key given twice is a slip the file would keep silently as its last value.
        for (const auto& [k, v] : pairs) {
            if (k == key) throw UsageError("--attr " + escaped(key) + " is given twice");
        }
        pairs.emplace_back(key, pair.substr(eq + 1));
    }
    if (pairs.empty()) return "";
    std::string attributes = file::attributesFromPairs(pairs);
    try {
        file::refuseReservedKeys(attributes, "--attr");
    } catch (const file::FileError& e) {
        // A reserved key is reported by the file layer as its own error; here it came from the
        // command line, so it is turned into wrong usage.
        throw UsageError(e.what());
    }
    return attributes;
}

// --pairs P as typed: "none" (no pairs), or channels joined by + and separated by commas.
std::optional<std::vector<std::pair<int64_t, int64_t>>> pairsOption(const Args& a) {
    if (!a.has("--pairs")) return std::nullopt;
    const std::string text = a.get("--pairs", "");
    std::vector<std::pair<int64_t, int64_t>> pairs;
    // An empty list, not nullopt: coding tells "no pairs" from "not given" by this difference.
    if (text == "none") return pairs;
    size_t at = 0;
    // The loop also runs when at equals the size, so that an empty text or a trailing comma yields
    // an empty pair and is refused, rather than passed over.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        // Two whole decimal numbers joined by one +, each held whole (a number past 32 bits
        // is no channel: the rule for pairs names it as none of the input's).
        auto whole = [](const char* from, const char* to, int64_t& v) {
            uint64_t u = 0;
            const auto r = std::from_chars(from, to, u);
            // Clamped to one past 32 bits rather than cut to them, so that 4294967297 cannot turn
            // into channel 1.
            v = int64_t(std::min<uint64_t>(u, UINT32_MAX + uint64_t{1}));
            return from != to && r.ec == std::errc() && r.ptr == to;
        };
        int64_t left = 0, right = 0;
        const size_t plus = pair.find('+');
        const char* first = pair.data();
        if (plus == std::string::npos || !whole(first, first + plus, left) ||
            !whole(first + plus + 1, first + pair.size(), right))
            throw pairsError(text, "\"" + pair + "\" is not two channels joined by +");
        pairs.emplace_back(left, right);
        at = end + 1;
    }
    return pairs;
}

}  // namespace

UsageError pairsError(const std::string& text, const std::string& why) {
    return UsageError("--pairs " + text + ": " + why +
                      " (give \"none\" or adjacent channels as 1+2,3+4)");
}

FileOptions FileOptions::parse(const Args& a) {
    FileOptions o;
    o.threads = threadsOption(a);
    o.rate = rateOption(a);
    if (a.has("--start")) o.start = parseStartTime(a.get("--start", ""), "--start");
    o.attributes = attributesOption(a);
    // Left unset when not given, because the default depends on the channel count, which only
    // header knows.
    if (a.has("--frame-length"))
        o.frameLength = uint32_t(a.number("--frame-length", 1, 1, file::kMaxFrameLength));
    o.maxOrder = uint32_t(a.number("--max-order", file::kMaxOrder, 1, file::kMaxOrder));
    o.level = uint32_t(a.number("--level", file::kDefaultLevel, 0, file::kMaxLevel));
    o.pairsText = a.get("--pairs", "");
    o.pairs = pairsOption(a);
    return o;
}

file::FileInfo FileOptions::header(bool isSigned, uint32_t channels, uint8_t sampleBits,
                                   std::optional<double> inputRate) const {
    file::FileInfo info;
    info.isSigned = isSigned;
    info.channels = channels;
    info.sampleBits = sampleBits;
    // A rate on the command line wins over the input's own; with neither, the header has no rate.
    info.rate = rate ? rate : inputRate;
    info.frameLength = frameLength ? *frameLength : file::defaultFrameLength(channels);
    const std::string shape = file::frameShapeFault(channels, info.frameLength);
    if (!shape.empty()) throw UsageError("--frame-length: " + shape);
    info.startNanoseconds = start;
    info.attributes = attributes;
    return info;
}

file::FrameCoding FileOptions::coding(uint32_t channels) const {
    file::FrameCoding coding;
    coding.maxOrder = maxOrder;
    coding.level = level;
    // Not given, coding.pairs keeps what FrameCoding starts with; "none" instead reaches emplace
    // below and sets an empty list.
    if (!pairs) return coding;
    const std::string fault = file::pairsFault(*pairs, channels, 1);
    if (!fault.empty()) throw pairsError(pairsText, fault);
    coding.pairs.emplace();
    // The coder counts channels from 0 and takes the left one alone, as the right one is its
    // neighbour: 3+4 is stored as 2. The check above has to come first, since a left channel of 0
    // would wrap around here.
    for (auto [left, right] : *pairs) coding.pairs->push_back(uint32_t(left - 1));
    return coding;
}

ValueRange parseRange(const std::string& text, uint64_t length, std::optional<double> rate) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        // "x" is no valid end, so this call does not return. Without it a text with no colon would
        // go on with colon + 1 wrapped to 0, and "5" would be read as 5:5.
        parseEnd("x", text);  // throws the usage text
    }
    RangeEnd a = parseEnd(text.substr(0, colon), text);
    RangeEnd b = parseEnd(text.substr(colon + 1), text);
    if ((a.seconds || b.seconds) && !rate) {
        throw UsageError(
            "--range in seconds needs a sample rate, and the file has none; give "
            "the range in values");
    }
    // At 10 Hz, "1.5s:3s" gives first 15 and end 30, so 15 values. In a file of 20 values the end
    // becomes 21 instead and is refused below.
    uint64_t first = a.open ? 0 : a.seconds ? valueAt(a.time, *rate, length) : a.values;
    uint64_t end = b.open ? length : b.seconds ? valueAt(b.time, *rate, length) : b.values;
    if (first > length) {
        throw UsageError("--range " + escaped(text) + " starts past the file's " +
                         lengthText(length, rate));
    }
    if (end > length) {
        throw UsageError("--range " + escaped(text) + " ends past the file's " +
                         lengthText(length, rate));
    }
    // Keeps the unsigned subtraction below from wrapping. Equal ends pass and give a count of 0.
    if (first > end) {
        throw UsageError("--range " + escaped(text) + " starts after it ends");
    }
    return {first, end - first};
}

unsigned threadsOption(const Args& a) {
    // The default 0 lies below the least number that can be asked for, 1, so it can only mean that
    // the option was not given.
    return unsigned(a.number("--threads", 0, 1, file::kMaxThreads));
}

}  // namespace xelo::cli
