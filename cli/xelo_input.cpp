/*
 * Recognises a Xelo file and reads all its values into memory, turning what the file layer finds
 * into messages for the user. Reading stops at a damaged header, at other damage or at a missing
 * index before room for the values is made; the check over all values comes last.
 */
#include "xelo_input.h"

#include <cstring>
#include <optional>

#include "commands.h"
#include "format/file_format.h"
#include "formats.h"

namespace xelo::cli {

bool isXeloFile(const InputFile& input) {
    size_t got = 0;
    const uint8_t* head = input.head(sizeof file::kMagic, got);
    // The file layer is asked only when the magic does not match.
    return hasFileMagic(head, got) || file::isDamagedFile(input.source());
}

std::string fileHeaderFault(const InputFile& input) {
    file::HeaderDiagnosis d = file::diagnoseHeader(input.source());
    return d.damaged ? d.fault + kRecoverHint : d.fault;
}

std::string valuesCheckFault(const file::FileReader& reader) {
    std::string fault = reader.valuesCheckFault();
    return fault.empty() ? fault : reader.source().name() + ": " + fault;
}

std::string headerDamageText(const file::HeaderDamage& e) {
    return e.what() + std::string(kRecoverHint);
}

Values readWholeFile(Module& module, const InputFile& input, file::FileInfo& info, unsigned threads,
                     bool lenient) {
    const file::ByteSource& source = input.source();
    // Optional, so that the reader is built inside the try yet outlives it.
    std::optional<file::FileReader> opened;
    try {
        opened.emplace(module.functions(), source);
    } catch (const file::HeaderDamage& e) {
        throw ToolError(headerDamageText(e));
    }
    file::FileReader& reader = *opened;
    info = reader.info();
    if (!reader.damage().empty()) {  // the first damage found, with the way past it
        const file::Damage& d = reader.damage().front();
        throw ToolError(
            input.name() + ": " + d.fault +
            (reader.isForeignTail(d) ? "" : "; 'xelo recover' keeps its intact frames"));
    }
    // A file read without its index may have lost its end unseen: it is read only when the
    // user says that what is there is what is wanted.
    if (!reader.indexNote().empty() && !lenient)
        throw ToolError(input.name() + ": " + reader.indexNote() + kLenientHint);
    Values v;
    v.isUnsigned = !info.isSigned;
    // The length is per channel: 1000 samples of 2 channels need room for 2000 values.
    v.owned.resize(size_t(reader.length() * info.channels));
    reader.read(0, reader.length(), v.owned.data(), false, threads);
    std::string fault = valuesCheckFault(reader);
    if (!fault.empty()) throw ToolError(fault);
    // Must follow the resize, which sets the buffer and count that adopt() takes over.
    v.adopt();
    return v;
}

}  // namespace xelo::cli
