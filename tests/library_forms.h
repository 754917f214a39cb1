// Every form of the library's encoder and decoder this processor runs, from the library's own
// tables: the unit tests, the portable check and the differential fuzz target hold each to the
// reference's results, and name the form in what they report.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/forms.h"

namespace xelo::test {

using codec::DecodeFn;
using codec::DecoderForm;
using codec::EncodeFn;
using codec::EncoderForm;

template <class Form>
std::vector<Form> availableForms(std::span<const Form> forms) {
    std::vector<Form> out;
    for (const Form& form : forms) {
        if (form.available()) out.push_back(form);
    }
    return out;
}

inline std::vector<EncoderForm> libraryEncoders() { return availableForms(codec::encoderForms()); }
inline std::vector<DecoderForm> libraryDecoders() { return availableForms(codec::decoderForms()); }

}  // namespace xelo::test
