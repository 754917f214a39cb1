// What the processor offers the codec's fast forms, asked of the processor itself once. Each form
// is entered only when every instruction it uses is reported, so none runs where it would fault
// or, like LZCNT read as BSR on older parts, give other results.
#pragma once

namespace xelo::codec {

// A one-instruction count of leading zeros: LZCNT on x86-64, CLZ on every 64-bit ARM.
bool hasFastLeadingZeros();

// AVX2, BMI1, BMI2 and LZCNT on x86-64, with the operating system saving the 256-bit registers;
// false on Windows, where the forms that use them are not built.
bool hasAvx2Bmi2();

}  // namespace xelo::codec
