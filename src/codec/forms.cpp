// The tables of forms and the choice between them. A row exists only where its form is built:
// the conditions are those of the architecture's header, written there once.
#include "codec/forms.h"

#include "codec/arm/arm_forms.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/x86/x86_forms.h"

// The choice calls the chosen form through a pointer: unchecked by the sanitizer build's check
// of a call's type, whose handler a C host that loads the module does not carry.
#if defined(__clang__)
#define XELO_UNCHECKED_CALLS __attribute__((no_sanitize("function")))
#else
#define XELO_UNCHECKED_CALLS
#endif

namespace xelo::codec {

namespace {

bool always() { return true; }

constexpr DecoderForm kDecoders[] = {
#if XELO_X86_AVX2
    {"avx2", x86::decodeAvx2, x86::avx2Available},
#endif
#if XELO_X86
    {"fast-clz", x86::decodeFastClz, x86::fastClzAvailable},
#endif
#if XELO_ARM64
    {"fast-clz", arm::decodeFastClz, always},
#endif
    {"portable", decodePortable, always},
};

constexpr EncoderForm kEncoders[] = {
#if XELO_X86_AVX2
    {"avx2", x86::encodeAvx2, x86::avx2Available},
#endif
    {"portable", encodePortable, always},
};

template <class Form>
XELO_UNCHECKED_CALLS const Form& firstAvailable(std::span<const Form> forms) {
    for (const Form& form : forms) {
        if (form.available()) return form;
    }
    return forms.back();
}

}  // namespace

std::span<const DecoderForm> decoderForms() { return kDecoders; }
std::span<const EncoderForm> encoderForms() { return kEncoders; }

XELO_UNCHECKED_CALLS uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                                     uint32_t room) {
    static const DecodeFn chosen = firstAvailable(decoderForms()).decode;
    return chosen(payload, byteCount, out, room);
}

XELO_UNCHECKED_CALLS uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out) {
    static const EncodeFn chosen = firstAvailable(encoderForms()).encode;
    return chosen(values, count, out);
}

}  // namespace xelo::codec
