// Arrays and the exact payloads stored blocks hold for them. Shared by the unit tests and the
// portable check that runs on other processors.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

namespace xelo::test {

struct Golden {
    const char* name;
    std::vector<int32_t> values;
    const char* payload;
};

inline const Golden kGoldens[] = {
    {"single", {5}, "01 00 00 00 05 00 01"},
    {"repeat", {5, 5}, "01 00 00 00 05 80 00 04"},
    {"class0_down_10", {100, 90}, "01 00 00 00 64 D4 00 04"},
    {"class0_minus_1", {0, -1}, "01 00 00 00 00 8C 00 04"},
    {"class1", {0, 20}, "01 00 00 00 00 48 00 01"},
    {"class5", {0, 1000}, "01 00 00 00 00 07 F0 00 01"},
    {"class2_3_4_bases", {0, 48, 160, 400}, "01 00 00 00 00 20 04 00 20 00 00 10"},
    {"class5_6_bases", {0, 496, -512}, "01 00 00 00 00 04 00 02 00 40 00 40"},
    {"class0_pair", {100, 103, 90}, "01 00 00 00 64 9B B0 00 10"},
    {"escape_negative", {5, -4096}, "01 00 00 00 05 01 FF FF F0 00 00 01"},
    {"class6_top", {0, 2031}, "01 00 00 00 00 03 FF 80 00 40"},
    {"escape_2032", {0, 2032}, "01 00 00 00 00 01 00 00 07 F0 00 01"},
    {"three_equal", {7, 7, 7}, "01 00 00 00 07 82 00 00 10"},
    {"to_int_min", {0, INT32_MIN}, "01 00 00 00 00 01 80 00 00 00 00 01"},
    {"from_int_min", {INT32_MIN, 0}, "01 80 00 00 00 01 00 00 00 00 00 01"},
};

}  // namespace xelo::test
