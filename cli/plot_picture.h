// The picture `xelo plot` draws, through cairo: a panel a channel, each pixel column of its
// plot area the least-to-greatest span of the samples of one bin of the envelope, with value
// ticks on the left, time (or sample) ticks below, and a note of every range that was lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/file_info.h"
#include "overview.h"

namespace xelo::cli {

struct PlotLayout {
    uint32_t width = 1600, height = 0;  // height 0: from the number of panels
};

// Where the picture's plot area lies, for the bins it needs: its columns are the bins.
struct PlotArea {
    uint32_t left = 0, top = 0, columns = 0, rows = 0;  // rows of all panels, gaps included
};
PlotArea plotArea(const PlotLayout& layout, uint32_t panels);
// The height a layout gets for `panels` panels when none is asked for, and the least that holds
// them (a plot area of a smaller height asked for is given this).
uint32_t defaultPlotHeight(uint32_t panels);
uint32_t leastPlotHeight(uint32_t panels);
// The most pixels a side of a picture may have (cairo's own limit).
constexpr uint32_t kMostPictureSide = 32767;

enum class PictureKind { kPng, kSvg };

struct PlotPicture {
    std::string title;  // the file's name and what it holds
    const file::FileInfo* info = nullptr;
    std::vector<uint32_t> channels;  // the channels drawn, one a panel, from 0
    const file::Envelope* envelope = nullptr;
};

// Draws the picture and hands its bytes to `write` as cairo makes them. Throws std::runtime_error
// with cairo's words when it cannot.
void drawPlot(const PlotLayout& layout, const PlotPicture& picture, PictureKind kind,
              const std::function<void(const unsigned char*, size_t)>& write);

}  // namespace xelo::cli
