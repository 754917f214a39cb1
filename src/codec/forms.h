// The codec's forms: one table per direction, best first, each row a form built for this target
// with its name and whether this processor runs it; the last row is the portable form, which
// runs everywhere. decode and encode take the first available row, picked once; the unit tests,
// the portable check and the differential fuzz target hold every available row to the reference.
//
// To add a form (an aarch64 NEON decoder, say): write it in its architecture's folder (arm/), in
// a file of its own that instantiates the body of decoder_body.h with the form's traits under
// the form's target attribute, declared in that folder's header (arm/arm_forms.h) under the
// condition it is built on; list the file in xelo_core's sources; and give it a row in each
// table of forms.cpp it belongs to, above the forms it beats, under the same condition. The
// tests and the fuzz target loop over the tables and take the new row with no other change.
#pragma once

#include <cstdint>
#include <span>

namespace xelo::codec {

// A decoder form, as decode: the values of the payload of byteCount bytes into out, at most
// room of them, and their count.
using DecodeFn = uint32_t (*)(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                              uint32_t room);
// An encoder form, as encode: the payload of values[0 .. count-1] at out, and its length in
// bytes. Every form writes the same bytes.
using EncodeFn = uint64_t (*)(const uint32_t* values, uint32_t count, uint8_t* out);

struct DecoderForm {
    const char* name;
    DecodeFn decode;
    bool (*available)();  // whether this processor has every instruction the form uses
};

struct EncoderForm {
    const char* name;
    EncodeFn encode;
    bool (*available)();
};

// Every form built for this target, best first, ending with the portable one.
std::span<const DecoderForm> decoderForms();
std::span<const EncoderForm> encoderForms();

}  // namespace xelo::codec
