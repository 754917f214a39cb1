// What the Cython side of the file binding cannot say in Cython 0.29: the translation of the file
// layer's C++ exceptions into Python ones, std::optional fields, and a factory returning a plain
// pointer. Nothing here knows the file's bytes; that is all in file/.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_header.h"
#include "file_reader.h"
#include "file_writer.h"
#include "format/file_info.h"
#include "overview.h"
#include "support/file_error.h"

namespace xelo::python {

// xelo.FileError, set once when the extension is imported.
inline PyObject* fileErrorType = nullptr;

inline void setFileErrorType(PyObject* type) {
    Py_XINCREF(type);
    fileErrorType = type;
}

// Called by Cython inside its catch (...) block, so the exception is the one being handled. It
// takes the GIL itself: the calls it guards run with the GIL released.
inline void raiseFileError() {
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject* type = fileErrorType != nullptr ? fileErrorType : PyExc_ValueError;
    try {
        throw;
    } catch (const xelo::file::HeaderDamage& error) {
        PyErr_SetString(type, (error.what() + std::string("; xelo.recover(path, out) keeps its "
                                                          "frames"))
                                  .c_str());
    } catch (const xelo::file::UnfinishedFile& error) {
        PyErr_SetString(
            type, (error.what() +
                   std::string(error.stopped
                                   ? "; save(..., append=True, unfinished=\"undo\") undoes what it "
                                     "left before appending (then append all of it again), "
                                     "unfinished=\"keep\" keeps its whole frames and appends "
                                     "after them"
                                   : "; save(..., append=True, unfinished=\"keep\") appends after "
                                     "its last whole frame (or xelo.recover it into a new file "
                                     "first)"))
                      .c_str());
    } catch (const xelo::file::FileError& error) {
        PyErr_SetString(type, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "xelo: an unknown C++ exception");
    }
    PyGILState_Release(state);
}

inline void setRate(xelo::file::FileInfo& info, double rate) { info.rate = rate; }
inline void setStart(xelo::file::FileInfo& info, int64_t nanoseconds) {
    info.startNanoseconds = nanoseconds;
}
inline bool hasRate(const xelo::file::FileInfo& info) { return info.rate.has_value(); }
inline double rateOf(const xelo::file::FileInfo& info) { return info.rate.value_or(0.0); }
inline bool hasStart(const xelo::file::FileInfo& info) { return info.startNanoseconds.has_value(); }
inline int64_t startOf(const xelo::file::FileInfo& info) {
    return info.startNanoseconds.value_or(0);
}

// 0 found, 1 missing, 2 damaged.
inline int indexStateOf(const xelo::file::FileReader& reader) {
    switch (reader.indexState()) {
        case xelo::file::IndexState::kFound: return 0;
        case xelo::file::IndexState::kMissing: return 1;
        case xelo::file::IndexState::kDamaged: return 2;
    }
    return 2;
}

// What frames may do to their channels: orders up to maxOrder; with pairsGiven, exactly these
// pairs (their first channels), else the writer's default; the writer's level.
inline xelo::file::FrameCoding frameCoding(uint32_t maxOrder, bool pairsGiven,
                                           const std::vector<uint32_t>& pairs, uint32_t level) {
    xelo::file::FrameCoding coding;
    coding.maxOrder = maxOrder;
    if (pairsGiven) coding.pairs = pairs;
    coding.level = level;
    return coding;
}

inline xelo::file::FileWriter* newWriter(const XeloModule& module, xelo::file::ByteSink& sink,
                                         const xelo::file::FileInfo& info, const std::string& name,
                                         unsigned threads, uint32_t maxOrder, bool pairsGiven,
                                         const std::vector<uint32_t>& pairs, uint32_t level) {
    return new xelo::file::FileWriter(module, sink, info, name, threads,
                                      frameCoding(maxOrder, pairsGiven, pairs, level));
}

// unfinished: 0 refuse, 1 keep, 2 undo (xelo::file::Unfinished).
inline xelo::file::FileWriter* appendWriter(const XeloModule& module, const std::string& path,
                                            bool isSigned, uint32_t channels, unsigned threads,
                                            uint32_t maxOrder, bool pairsGiven,
                                            const std::vector<uint32_t>& pairs, int unfinished,
                                            uint32_t level) {
    const auto how = unfinished == 1   ? xelo::file::Unfinished::kKeep
                     : unfinished == 2 ? xelo::file::Unfinished::kUndo
                                       : xelo::file::Unfinished::kRefuse;
    return xelo::file::FileWriter::appendTo(module, path, isSigned, channels, threads,
                                            frameCoding(maxOrder, pairsGiven, pairs, level), how)
        .release();
}

// What follows the last frame, when it is not this file's: "" otherwise.
inline std::string foreignTailOf(const xelo::file::FileReader& reader) {
    return reader.tail().kind == xelo::file::TailKind::kForeign ? reader.tail().fault : "";
}

inline bool stoppedAppendOf(const xelo::file::FileReader& reader) {
    return reader.stoppedAppend().has_value();
}

// The writer's notes (what an append did first) and the undo line of abandon(), as text.
inline std::vector<std::string> notesOf(const xelo::file::FileWriter& writer) {
    return writer.notes();
}

// An overview's results as plain vectors: values as int64 (the file's kind taken), lost samples
// as three columns (a bin holds values unless samples were lost, which the package raises).
struct OverviewOut {
    std::vector<uint64_t> edges, runs;     // runs: first, end, first, end, ...
    std::vector<int64_t> least, greatest;  // bins x channels
    std::vector<uint64_t> lostFirst, lostEnd;
    std::vector<std::string> lostFault;
    void lost(const std::vector<xelo::file::LostSamples>& lost) {
        for (const auto& l : lost) {
            lostFirst.push_back(l.first);
            lostEnd.push_back(l.end);
            lostFault.push_back(l.fault);
        }
    }
};

inline void envelopeOf(xelo::file::FileReader& reader, uint64_t first, uint64_t end, uint64_t bins,
                       unsigned threads, OverviewOut& out) {
    const xelo::file::Envelope e = xelo::file::readEnvelope(reader, first, end, bins, threads);
    const xelo::file::FileInfo& info = reader.info();
    out.edges = e.edges;
    out.least.reserve(e.extremes.size());
    out.greatest.reserve(e.extremes.size());
    for (const xelo::file::Extremes& x : e.extremes) {
        out.least.push_back(xelo::file::sampleValue(info, x.least));
        out.greatest.push_back(xelo::file::sampleValue(info, x.greatest));
    }
    out.lost(e.lost);
}

// channel < 0: every channel.
inline void findIn(xelo::file::FileReader& reader, uint64_t first, uint64_t end, bool hasAbove,
                   int64_t above, bool hasBelow, int64_t below, int64_t channel, unsigned threads,
                   OverviewOut& out) {
    xelo::file::Bounds bounds;
    if (hasAbove) bounds.above = above;
    if (hasBelow) bounds.below = below;
    if (channel >= 0) bounds.channel = uint32_t(channel);
    const xelo::file::FoundReport report = xelo::file::findPassing(
        reader, first, end, bounds,
        [&](uint64_t a, uint64_t z) {
            out.runs.push_back(a);
            out.runs.push_back(z);
        },
        threads);
    out.lost(report.lost);
}

}  // namespace xelo::python
