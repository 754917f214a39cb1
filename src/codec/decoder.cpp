// The decoder's portable form, for any processor: the body of decoder_body.h with a code's
// leading zeros looked up in a byte table (a count of them is not in every baseline
// instruction set) and the portable runs. The other forms and the choice: forms.h.
#include "codec/decoder.h"

#include "codec/decoder_body.h"

namespace xelo::codec {

uint32_t decodePortable(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return body::decodeWith<body::PortableForm>(payload, byteCount, out, room);
}

}  // namespace xelo::codec
