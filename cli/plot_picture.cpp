// Every mark is placed on whole pixels and the envelope is drawn without antialiasing, so that a
// column's ink is exactly the rows its bin's least and greatest values map to: what the picture
// shows can be read back from it.
#include "plot_picture.h"

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_options.h"

namespace xelo::cli {

namespace {

constexpr uint32_t kLeft = 96, kRight = 24, kTop = 40, kBottom = 62, kPanelGap = 22;
constexpr uint32_t kNoteRows = 28;        // below the axis: the notes of lost ranges
constexpr uint32_t kLeastPanelRows = 24;  // the shortest panel drawn
constexpr double kFontSize = 12;
constexpr uint32_t kMostNotes = 2;

struct Colour {
    double r, g, b;
};
constexpr Colour kPaper{1, 1, 1}, kPanel{0.98, 0.98, 0.98}, kFrameLine{0.72, 0.72, 0.72},
    kGrid{0.89, 0.89, 0.89}, kInk{31 / 255.0, 95 / 255.0, 168 / 255.0}, kText{0.2, 0.2, 0.2},
    kLost{0.96, 0.80, 0.80}, kNote{0.69, 0, 0};

void colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

std::string format(const char* f, double v) {
    char text[64];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// The step of about `span / wanted` that is 1, 2 or 5 times a power of ten.
double niceStep(double span, double wanted) {
    const double raw = span / wanted;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

// A value tick's text: whole numbers as they are while short, others in few digits.
std::string valueText(double v, double step) {
    if (std::fabs(v) < step * 1e-6) v = 0;
    if (step >= 1 && std::fabs(v) < 1e7) return format("%.0f", v);
    return format("%.4g", v);
}

// Steps of time ticks, in seconds: 1-2-5 below a second, then the clock's own.
double timeStep(double span, double wanted) {
    const double raw = span / wanted;
    if (raw < 1) return std::max(niceStep(span, wanted), 1e-9);
    for (double s :
         {1.0,   2.0,    5.0,    10.0,   15.0,    30.0,    60.0,    120.0,   300.0,    600.0,
          900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0, 172800.0, 604800.0})
        if (s >= raw) return s;
    return 86400 * niceStep(span / 86400, wanted);
}

void text(cairo_t* cr, double x, double y, const std::string& t, double alignX = 0,
          double alignY = 0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, t.c_str(), &e);
    cairo_move_to(cr, std::round(x - alignX * e.x_advance), std::round(y + alignY * e.height));
    cairo_show_text(cr, t.c_str());
}

struct Panel {
    uint32_t top = 0, rows = 0;
    double low = 0, high = 1;  // the values at its bottom and top row
    // The row a value maps to.
    int32_t row(int64_t v) const {
        const double f = (high - double(v)) / (high - low);
        return int32_t(top) + int32_t(std::lround(f * double(rows - 1)));
    }
};

// The x of sample s, for ticks.
struct Axis {
    uint64_t first = 0, end = 1;
    uint32_t left = 0, columns = 1;
    double x(double s) const {
        return double(left) + (s - double(first)) * double(columns) / double(end - first);
    }
};

void drawTimeAxis(cairo_t* cr, const file::FileInfo& info, const Axis& axis, uint32_t top,
                  uint32_t bottom) {
    struct Tick {
        double x;
        std::string label;
    };
    std::vector<Tick> ticks;
    std::string title;
    const double n = double(axis.end - axis.first);
    const double wanted = std::max(2.0, double(axis.columns) / 130);
    // Ticks are counted in whole numbers (samples, or nanoseconds), never by adding a step to a
    // double that may be too large to change, and are at most kMostTicks.
    constexpr int kMostTicks = 64;
    const double rate = info.rate.value_or(0);
    const double origin = info.startNanoseconds ? double(*info.startNanoseconds) : 0;
    const double t0 = origin + double(axis.first) / rate * 1e9;
    const double t1 = origin + double(axis.end) / rate * 1e9;
    const bool timed = rate > 0 && std::fabs(t0) < 9e18 && std::fabs(t1) < 9e18;
    if (!timed) {
        const auto step = uint64_t(std::max(1.0, niceStep(n, wanted)));
        uint64_t s = axis.first / step * step + (axis.first % step != 0 ? step : 0);
        for (int k = 0; k < kMostTicks && s <= axis.end; ++k) {
            ticks.push_back({axis.x(double(s)), std::to_string(s)});
            if (axis.end - s < step) break;
            s += step;
        }
        title = "sample";
    } else {
        const double stepSeconds = timeStep(n / rate, wanted);
        const auto step = int64_t(std::max(1.0, std::round(stepSeconds * 1e9)));
        const int decimals =
            stepSeconds >= 1 ? 0 : std::min(9, int(std::ceil(-std::log10(stepSeconds) - 1e-9)));
        const auto first = int64_t(std::llround(t0)), last = int64_t(std::llround(t1));
        // The first whole number of steps at or after the first sample (division truncates
        // toward zero, which for a negative time is already upward).
        int64_t tick = first / step * step + (first > 0 && first % step != 0 ? step : 0);
        for (int k = 0; k < kMostTicks && tick <= last; ++k, tick += step) {
            const double s = double(axis.first) + double(tick - first) * 1e-9 * rate;
            const int64_t whole = tick / 1000000000 - (tick % 1000000000 < 0 ? 1 : 0);
            const int64_t fraction = tick - whole * 1000000000;
            std::string label;
            if (info.startNanoseconds) {
                const std::string iso = startTimeText(whole * 1000000000);
                // "2026-12-23T10:00:12Z": the date for steps of days, else the clock.
                label = stepSeconds >= 86400 ? iso.substr(0, 10) : iso.substr(11, 8);
            } else {
                label = std::to_string(whole);
            }
            if (decimals > 0) {
                char digits[16];
                std::snprintf(digits, sizeof digits, ".%09lld", (long long)fraction);
                label += std::string(digits, size_t(decimals) + 1);
            }
            if (!info.startNanoseconds) label += " s";
            ticks.push_back({axis.x(s), label});
        }
        title = info.startNanoseconds
                    ? "UTC, from " + startTimeText(first)
                    : "seconds from the first sample, at " + rateText(rate) + " Hz";
    }
    for (const Tick& t : ticks) {
        const double x = std::floor(t.x) + 0.5;
        colour(cr, kGrid);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        colour(cr, kText);
        text(cr, x, bottom + 16, t.label, 0.5);
    }
    text(cr, double(axis.left), bottom + 34, title);
}

// The labels' face: DejaVu Sans read straight from its file where the system has it, so that
// pictures look the same wherever they are drawn and no font configuration is read (that took a
// third of a plot's time); else the system's sans-serif, as fontconfig finds it.
constexpr const char* kFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                      "/usr/share/fonts/dejavu/DejaVuSans.ttf"};

void selectFont(cairo_t* cr) {
    static FT_Library library = nullptr;
    static FT_Face face = nullptr;
    static cairo_font_face_t* cairoFace = nullptr;
    if (cairoFace == nullptr && (library != nullptr || FT_Init_FreeType(&library) == 0)) {
        for (const char* path : kFontFiles) {
            if (FT_New_Face(library, path, 0, &face) != 0) continue;
            cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
            break;
        }
    }
    if (cairoFace != nullptr) {
        cairo_set_font_face(cr, cairoFace);
    } else {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
}

cairo_status_t writeStream(void* closure, const unsigned char* data, unsigned int length) {
    auto* write = static_cast<const std::function<void(const unsigned char*, size_t)>*>(closure);
    try {
        (*write)(data, length);
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

void drawInto(cairo_t* cr, const PlotLayout& layout, const PlotPicture& picture, bool paper) {
    const file::Envelope& e = *picture.envelope;
    const file::FileInfo& info = *picture.info;
    const auto panels = uint32_t(picture.channels.size());
    const PlotArea area = plotArea(layout, panels);
    selectFont(cr);
    cairo_set_font_size(cr, kFontSize);
    cairo_set_line_width(cr, 1);
    if (paper) {
        colour(cr, kPaper);
        cairo_paint(cr);
    }
    colour(cr, kText);
    text(cr, area.left, 16, picture.title);

    const uint32_t panelRows = (area.rows - kPanelGap * (panels - 1)) / panels;
    const size_t bins = e.bins();
    auto columnOf = [&](size_t b) { return area.left + uint32_t(b * area.columns / bins); };
    Axis axis{e.edges.front(), e.edges.back(), area.left, area.columns};
    const uint32_t bottom = area.top + panels * panelRows + (panels - 1) * kPanelGap;
    // Backgrounds, then the time grid across them, then each panel's marks over both.
    colour(cr, kPanel);
    for (uint32_t p = 0; p < panels; ++p)
        cairo_rectangle(cr, area.left, area.top + p * (panelRows + kPanelGap), area.columns,
                        panelRows);
    cairo_fill(cr);
    drawTimeAxis(cr, info, axis, area.top, bottom);
    for (uint32_t p = 0; p < panels; ++p) {
        const uint32_t c = picture.channels[p];
        Panel panel;
        panel.top = area.top + p * (panelRows + kPanelGap);
        panel.rows = panelRows;
        int64_t least = INT64_MAX, greatest = INT64_MIN;
        for (size_t b = 0; b < bins; ++b) {
            if (!e.filled[b]) continue;
            least = std::min(least, file::sampleValue(info, e.extremes[b * e.channels + c].least));
            greatest = std::max(greatest,
                                file::sampleValue(info, e.extremes[b * e.channels + c].greatest));
        }
        const bool any = least <= greatest;
        if (!any) least = greatest = 0;
        const double span = double(greatest - least);
        panel.low = span == 0 ? double(least) - 1 : double(least) - span * 0.04;
        panel.high = span == 0 ? double(greatest) + 1 : double(greatest) + span * 0.04;

        // Value ticks and their lines.
        const double step = niceStep(panel.high - panel.low, std::max(2.0, panel.rows / 45.0));
        for (double v = std::ceil(panel.low / step) * step; v <= panel.high; v += step) {
            const double y = std::floor(double(panel.row(int64_t(std::llround(v))))) + 0.5;
            if (std::fabs(v - double(std::llround(v))) > 1e-9) continue;
            colour(cr, kGrid);
            cairo_move_to(cr, area.left, y);
            cairo_line_to(cr, area.left + area.columns, y);
            cairo_stroke(cr);
            colour(cr, kText);
            text(cr, area.left - 6, y, valueText(v, step), 1, 0.5);
        }
        // Lost bins: a band the panel's height, so that a gap is seen as one.
        colour(cr, kLost);
        for (size_t b = 0; b < bins; ++b) {
            if (e.filled[b]) continue;
            cairo_rectangle(cr, columnOf(b), panel.top, columnOf(b + 1) - columnOf(b), panel.rows);
        }
        cairo_fill(cr);
        // The envelope: each bin's columns from its greatest value's row to its least's.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        colour(cr, kInk);
        for (size_t b = 0; b < bins; ++b) {
            if (!e.filled[b]) continue;
            const file::Extremes& x = e.extremes[b * e.channels + c];
            const int32_t top = panel.row(file::sampleValue(info, x.greatest));
            const int32_t low = panel.row(file::sampleValue(info, x.least));
            cairo_rectangle(cr, columnOf(b), top, columnOf(b + 1) - columnOf(b), low - top + 1);
        }
        cairo_fill(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        colour(cr, kFrameLine);
        cairo_rectangle(cr, area.left - 0.5, panel.top - 0.5, area.columns + 1, panel.rows + 1);
        cairo_stroke(cr);
        // The label above the panel, where it hides nothing drawn.
        std::string label = "channel " + std::to_string(c + 1);
        if (any) label += ": " + std::to_string(least) + " to " + std::to_string(greatest);
        colour(cr, kText);
        text(cr, area.left, panel.top - 5, label);
    }
    colour(cr, kNote);
    double y = bottom + 52;
    for (size_t i = 0; i < e.lost.size() && i < kMostNotes; ++i, y += 15)
        text(cr, area.left, y, "lost, shown as a gap: " + e.lost[i].fault);
    if (e.lost.size() > kMostNotes)
        text(cr, area.left, y,
             "and " + std::to_string(e.lost.size() - kMostNotes) + " more lost ranges");
}

// The drawn pixels as a PNG, through libpng: cairo's own writer tries every row filter at zlib's
// default level, which took most of a plot's time; a picture of flat panels and thin marks
// packs as well with each row less the one above it, at a fast level.
void writePng(cairo_surface_t* surface,
              const std::function<void(const unsigned char*, size_t)>& write) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // What went wrong, on the heap: libpng returns by longjmp, after which a local changed since
    // setjmp would be indeterminate.
    auto fault = std::make_unique<std::string>();
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, fault.get(),
        [](png_structp p, png_const_charp message) {
            auto* why = static_cast<std::string*>(png_get_error_ptr(p));
            if (why->empty()) *why = message;
            png_longjmp(p, 1);
        },
        [](png_structp, png_const_charp) {});  // warnings: none matter for a picture we made
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot write the picture: out of memory");
    }
    std::vector<unsigned char> row(size_t(width) * 3);
    // A picture of flat colours and antialiased text holds a few hundred colours at most: where
    // they are 256 or fewer it is written as indices into a palette, a third of the bytes.
    std::vector<png_color> palette;
    std::vector<unsigned char> indices(size_t(width) * size_t(height));
    {
        constexpr uint32_t kEmpty = UINT32_MAX;  // no colour of 24 bits
        std::vector<uint32_t> keys(4096, kEmpty);
        std::vector<uint8_t> slots(4096);
        uint32_t last = kEmpty;
        uint8_t lastIndex = 0;
        bool fits = true;
        for (int y = 0; fits && y < height; ++y) {
            const auto* pixels =
                reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
            unsigned char* to = indices.data() + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x) {
                const uint32_t c = pixels[x] & 0xFFFFFFu;
                if (c != last) {
                    size_t h = (c * 2654435761u) >> 20;
                    while (keys[h] != kEmpty && keys[h] != c) h = (h + 1) & 4095;
                    if (keys[h] == kEmpty) {
                        if (palette.size() == 256) {
                            fits = false;
                            break;
                        }
                        keys[h] = c;
                        slots[h] = uint8_t(palette.size());
                        palette.push_back(png_color{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
                    }
                    last = c;
                    lastIndex = slots[h];
                }
                to[x] = lastIndex;
            }
        }
        if (!fits) palette.clear();
    }
    // libpng reports faults by longjmp: nothing with a destructor is made after this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write the picture" +
                                 (fault->empty() ? std::string() : ": " + *fault));
    }
    struct Out {
        const std::function<void(const unsigned char*, size_t)>* write;
        std::string* fault;
    } out{&write, fault.get()};
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, png_size_t n) {
            auto* o = static_cast<Out*>(png_get_io_ptr(p));
            bool failed = false;
            try {
                (*o->write)(bytes, n);
            } catch (const std::exception& e) {
                *o->fault = e.what();
                failed = true;
            } catch (...) {
                *o->fault = "write failed";
                failed = true;
            }
            if (failed) png_error(p, "write failed");  // the exception handled first
        },
        nullptr);
    const bool indexed = !palette.empty();
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; indexed && y < height; ++y)
        png_write_row(png, indices.data() + size_t(y) * size_t(width));
    for (int y = 0; !indexed && y < height; ++y) {
        // RGB24 is a 32-bit word a pixel, red in bits 16-23, whatever the byte order.
        const auto* pixels = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3] = uint8_t(pixels[x] >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(pixels[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(pixels[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
}

}  // namespace

// Panels of 220 rows up to eight, then shorter ones, at least kLeastPanelRows each.
uint32_t defaultPlotHeight(uint32_t panels) {
    const uint32_t rows = panels <= 8 ? 220 : std::max(kLeastPanelRows, 1760 / panels);
    return kTop + kBottom + kNoteRows + panels * (rows + kPanelGap) - kPanelGap;
}

uint32_t leastPlotHeight(uint32_t panels) {
    return kTop + kBottom + kNoteRows + panels * (kLeastPanelRows + kPanelGap) - kPanelGap;
}

PlotArea plotArea(const PlotLayout& layout, uint32_t panels) {
    PlotArea a;
    const uint32_t height = std::max(layout.height ? layout.height : defaultPlotHeight(panels),
                                     leastPlotHeight(panels));
    a.left = kLeft;
    a.top = kTop;
    a.columns = layout.width > kLeft + kRight ? layout.width - kLeft - kRight : 1;
    a.rows = height - kTop - kBottom - kNoteRows;
    return a;
}

void drawPlot(const PlotLayout& layout, const PlotPicture& picture, PictureKind kind,
              const std::function<void(const unsigned char*, size_t)>& write) {
    const auto panels = uint32_t(picture.channels.size());
    const uint32_t height = layout.height ? layout.height : defaultPlotHeight(panels);
    void* closure = const_cast<std::function<void(const unsigned char*, size_t)>*>(&write);
    // A PNG's pixels start white (all ones in RGB24), so that no pass paints the paper.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, int(layout.width));
    std::vector<unsigned char> pixels(
        kind == PictureKind::kPng && stride > 0 ? size_t(stride) * height : 0, 0xFF);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        kind == PictureKind::kPng
            ? cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24,
                                                  int(layout.width), int(height), stride)
            : cairo_svg_surface_create_for_stream(writeStream, closure, layout.width, height),
        cairo_surface_destroy);
    check(cairo_surface_status(surface.get()), "cannot make the picture");
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                              cairo_destroy);
        drawInto(cr.get(), layout, picture, kind == PictureKind::kSvg);
        check(cairo_status(cr.get()), "cannot draw the picture");
    }
    if (kind == PictureKind::kPng) {
        writePng(surface.get(), write);
    } else {
        cairo_surface_finish(surface.get());
        check(cairo_surface_status(surface.get()), "cannot write the picture");
    }
}

}  // namespace xelo::cli
