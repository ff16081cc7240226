// The picture of a pass: the terrain from above (x to the right, z up, 0 to the extent), shaded
// by height and the sun, tinted by its texture weights; the lake, the field, the road and the
// obstacles outlined; every instance a dot coloured by kind and level of detail; rejected
// candidates faint; billboards marked; the camera's frustum drawn; a legend in a strip on the
// right. Written with stb_image_write (header-only, so the Windows build has the picture too).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "scatter_io/files.h"
#include "scene.h"

namespace scatter::pass {

namespace {

// A colour with channels on a 0 to 255 scale, kept as floats so that many blends add no rounding;
// values may pass 255 while shading, and save() clamps them at the end.
struct Rgb {
    float r, g, b;
};

// Linear from a at t = 0 to b at t = 1; t is not clamped here, so callers pass a share already
// held to 0..1.
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A 5 x 8 bitmap font for the legend's labels (lower case, digits, a little punctuation):
// one byte a row, the leftmost pixel in bit 4, the baseline under row 6.
const char kGlyphChars[] = "(),-./0123456789:>abcdefghijklmnopqrstuvwxyz";
// The rows stand in the same order as kGlyphChars, since text() uses a character's offset there as
// the index here: 'a' is at offset 18 and so takes row 18. A new glyph goes into both at the same
// place.
const uint8_t kGlyphs[][8] = {
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00},  // )
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c, 0x00},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00},  // /
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e, 0x00},  // 0
    {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e, 0x00},  // 1
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f, 0x00},  // 2
    {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e, 0x00},  // 3
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02, 0x00},  // 4
    {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e, 0x00},  // 5
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e, 0x00},  // 6
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00},  // 7
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e, 0x00},  // 8
    {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c, 0x00},  // 9
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00, 0x00},  // :
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00},  // >
    {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f, 0x00},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e, 0x00},  // b
    {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e, 0x00},  // c
    {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f, 0x00},  // d
    {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e, 0x00},  // e
    {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08, 0x00},  // f
    {0x00, 0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // h
    {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e, 0x00},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x12, 0x0c},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00},  // k
    {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e, 0x00},  // l
    {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11, 0x00},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // n
    {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e, 0x00},  // o
    {0x00, 0x00, 0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00},  // r
    {0x00, 0x00, 0x0f, 0x10, 0x0e, 0x01, 0x1e, 0x00},  // s
    {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06, 0x00},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d, 0x00},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04, 0x00},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a, 0x00},  // w
    {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x00},  // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // y
    {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f, 0x00},  // z
};

// A float image in two parts: a square map at the left and the legend's strip beside it. blend()
// is clipped to the map, put() to the whole picture, so world drawing cannot spill into the legend
// while the legend can still be drawn through put().
class Canvas {
public:
    // The map is side x side pixels; `width` - side more columns on its right hold the legend.
    Canvas(int32_t width, int32_t side, float extent)
        : width_(width),
          side_(side),
          scale_(float(side) / extent),
          pixels_(size_t(width) * size_t(side)) {}

    // Unchecked: the caller keeps x below width_ and y below side_, as blend(), put() and the
    // terrain loop do.
    Rgb& at(int32_t x, int32_t y) { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    // World (x, z) to pixel column and row; north (larger z) up.
    float px(float x) const { return x * scale_; }
    // Row 0 is the north edge, so z = extent gives 0 and z = 0 gives side_, one past the last row;
    // the clipping in blend() takes care of that edge.
    float py(float z) const { return float(side_) - z * scale_; }

    // Blends a pixel of the map (nothing outside it).
    void blend(int32_t x, int32_t y, Rgb c, float alpha) {
        // The test is against side_ in both directions, though a row goes on for width_ pixels:
        // without it a dot near the east edge would paint over the strip.
        if (x < 0 || y < 0 || x >= side_ || y >= side_) return;
        Rgb& p = at(x, y);
        p = mix(p, c, alpha);
    }
    // Blends a pixel anywhere in the picture, the legend's strip included.
    void put(int32_t x, int32_t y, Rgb c, float alpha = 1.0f) {
        if (x < 0 || y < 0 || x >= width_ || y >= side_) return;
        Rgb& p = at(x, y);
        p = mix(p, c, alpha);
    }
    // The right and bottom ends are exclusive, so neighbouring rectangles that share a coordinate
    // do not blend a pixel twice. Clipping is left to put().
    void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb c, float alpha = 1.0f) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) put(x, y, c, alpha);
    }
    // The pixels of a disc around (cx, cy), each with the share of it the disc covers.
    template <class Plot>
    static void disc_pixels(float cx, float cy, float radius, Plot&& plot) {
        // Rounded up so that the square of offsets holds the whole disc: a radius of 1.6 visits
        // offsets -2 to 2.
        const int32_t r = int32_t(std::ceil(radius));
        for (int32_t dy = -r; dy <= r; ++dy)
            for (int32_t dx = -r; dx <= r; ++dx) {
                // Distances are between whole pixels, because the centre is cut down to a pixel
                // below; a disc of one radius therefore has the same shape wherever it lands.
                const float d = std::sqrt(float(dx * dx + dy * dy));
                // The edge fades over one pixel. With radius 1.6 an offset of 1 is fully covered,
                // a diagonal one (1.41) gets about 0.69 and an offset of 2 gets 0.1. A radius
                // under 0.5 still leaves a partly covered centre pixel, so small dots do not
                // vanish.
                const float cover = std::clamp(radius + 0.5f - d, 0.0f, 1.0f);
                if (cover > 0) plot(int32_t(cx) + dx, int32_t(cy) + dy, cover);
            }
    }
    // A disc in picture pixels.
    void spot(float cx, float cy, float radius, Rgb c, float alpha = 1.0f) {
        // Goes through put(), unlike disc(), since the legend's swatches lie outside the map.
        disc_pixels(cx, cy, radius,
                    [&](int32_t x, int32_t y, float cover) { put(x, y, c, alpha * cover); });
    }
    // Text with its top left corner at (x, y), each font pixel k x k; characters the font lacks
    // are left blank.
    void text(int32_t x, int32_t y, const std::string& s, int32_t k, Rgb c) {
        for (const char ch : s) {
            const char* at = ch == ' ' ? nullptr : std::strchr(kGlyphChars, ch);
            // strchr also finds the string's closing zero when asked for a zero character, and
            // kGlyphs has no row for that; the second test keeps such a character blank.
            if (at != nullptr && *at != 0) {
                const uint8_t* rows = kGlyphs[at - kGlyphChars];
                for (int32_t r = 0; r < 8; ++r)
                    for (int32_t b = 0; b < 5; ++b)
                        if ((rows[r] >> (4 - b)) & 1)
                            fill(x + b * k, y + r * k, x + (b + 1) * k, y + (r + 1) * k, c);
            }
            // Five columns of glyph and one of space, advanced for blanks and unknown characters
            // too, so a label's width is 6 * k times its length.
            x += 6 * k;
        }
    }
    int32_t side() const { return side_; }
    int32_t width() const { return width_; }
    // A disc at a world position, blended.
    void disc(float wx, float wz, float radius, Rgb c, float alpha) {
        disc_pixels(px(wx), py(wz), radius,
                    [&](int32_t x, int32_t y, float cover) { blend(x, y, c, alpha * cover); });
    }
    // A line in world units, `width` pixels wide.
    void line(Float2 a, Float2 b, float width, Rgb c, float alpha) {
        const float x0 = px(a.x), y0 = py(a.y), x1 = px(b.x), y1 = py(b.y);
        // Held to at least 1 because its square is a divisor below: a segment whose ends coincide
        // then gives t = 0 and draws a dot instead of dividing by zero.
        const float length = std::max(1.0f, std::hypot(x1 - x0, y1 - y0));
        const int32_t steps = int32_t(length * 2.0f);
        const float half = width * 0.5f;
        // The box of pixels the line can touch, half its width and a pixel more on each side. The
        // loops cut it to the map, so a line that runs far outside costs no more than the map's
        // own pixels.
        const int32_t minX = int32_t(std::floor(std::min(x0, x1) - half - 1)),
                      maxX = int32_t(std::ceil(std::max(x0, x1) + half + 1)),
                      minY = int32_t(std::floor(std::min(y0, y1) - half - 1)),
                      maxY = int32_t(std::ceil(std::max(y0, y1) + half + 1));
        (void)steps;
        for (int32_t y = std::max(0, minY); y <= std::min(side_ - 1, maxY); ++y)
            for (int32_t x = std::max(0, minX); x <= std::min(side_ - 1, maxX); ++x) {
                const float vx = x1 - x0, vy = y1 - y0;
                // The pixel centre projected on the segment, 0 at a and 1 at b.
                float t =
                    ((float(x) + 0.5f - x0) * vx + (float(y) + 0.5f - y0) * vy) / (length * length);
                // Clamping makes the nearest point an end when the projection falls beyond it,
                // which gives the line round ends and closes the joints of a polyline.
                t = std::clamp(t, 0.0f, 1.0f);
                const float d =
                    std::hypot(float(x) + 0.5f - (x0 + t * vx), float(y) + 0.5f - (y0 + t * vy));
                const float cover = std::clamp(half + 0.5f - d, 0.0f, 1.0f);
                if (cover > 0) blend(x, y, c, alpha * cover);
            }
    }
    // The modulo joins the last point back to the first, so outlines are given without repeating
    // the start; an empty list draws nothing.
    void polygon(const std::vector<Float2>& p, float width, Rgb c, float alpha) {
        for (size_t k = 0; k < p.size(); ++k) line(p[k], p[(k + 1) % p.size()], width, c, alpha);
    }
    void save(const std::string& path) const {
        std::vector<uint8_t> rgb(pixels_.size() * 3);
        for (size_t i = 0; i < pixels_.size(); ++i) {
            // Clamped first, then rounded by adding a half before the cut to a byte: 127.6 becomes
            // 128, and 255 becomes 255.5, which still fits as 255.
            rgb[i * 3 + 0] = uint8_t(std::clamp(pixels_[i].r, 0.0f, 255.0f) + 0.5f);
            rgb[i * 3 + 1] = uint8_t(std::clamp(pixels_[i].g, 0.0f, 255.0f) + 0.5f);
            rgb[i * 3 + 2] = uint8_t(std::clamp(pixels_[i].b, 0.0f, 255.0f) + 0.5f);
        }
        std::vector<uint8_t> png;
        // The encoder hands its output to this callback with the vector as its context pointer;
        // appending keeps the result whole however many pieces it comes in.
        const auto append = [](void* to, void* data, int size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<std::vector<uint8_t>*>(to)->insert(
                static_cast<std::vector<uint8_t>*>(to)->end(), bytes, bytes + size);
        };
        // Three channels and rows packed without padding, hence the stride of width_ * 3. A return
        // of 0 means failure, and it is raised before any file is touched.
        if (stbi_write_png_to_func(append, &png, width_, side_, 3, rgb.data(), width_ * 3) == 0)
            throw std::runtime_error(path + ": cannot encode the picture");
        // A failed write leaves nothing half-written.
        io::write_file_atomic(std::filesystem::path(path), png);
    }

private:
    // side_ is both the map's side and the picture's height; width_ is the length of a pixel row
    // in memory.
    int32_t width_, side_;
    float scale_;
    std::vector<Rgb> pixels_;
};

// Per kind, the colour of levels 0..3 (the nearest first).
const Rgb kKind[4][4] = {
    {{10, 60, 25}, {25, 85, 40}, {45, 110, 60}, {70, 135, 85}},            // trees: deep greens
    {{150, 105, 20}, {170, 125, 35}, {190, 145, 55}, {205, 165, 80}},      // bushes: ochre
    {{245, 245, 245}, {225, 225, 230}, {205, 205, 215}, {190, 190, 200}},  // rocks: white
    {{185, 220, 70}, {170, 205, 75}, {155, 190, 80}, {140, 175, 85}},      // grass: yellow-green
};
// Radii in pixels for a map 1024 wide, indexed by kind like kKind and kKindLabel: trees, bushes,
// rocks, grass. The three tables must stay in the same order.
const float kRadius[4] = {1.6f, 1.1f, 1.3f, 0.45f};
const char* const kKindLabel[4] = {"trees", "bushes", "rocks", "grass"};
const Rgb kRoad{196, 180, 150}, kRoadEdge{60, 50, 40}, kLakeEdge{20, 40, 90},
    kWater{48, 92, 140}, kField{230, 200, 90}, kObstacle{120, 70, 60}, kObstacleEdge{60, 25, 20},
    kBillboard{240, 60, 210}, kFrustum{255, 236, 90}, kSun{255, 200, 40}, kChunk{255, 255, 255},
    kRejected{235, 235, 225};
// The nearest level's colour taken 60% of the way to grey: for trees {10, 60, 25} becomes {46, 66,
// 52}, so the kind can still be told. The map and the legend both call this and so agree.
Rgb culled(int kind) { return mix(kKind[kind][0], {70, 70, 70}, 0.6f); }

// The legend's strip: font pixels k x k, one row 11 font pixels high.
int32_t legend_width(int32_t k) { return 158 * k; }

// Lays the strip out from top to bottom with y as the running row, all sizes in multiples of k.
// The longest label, "out: outside the frustum", has 24 characters, so it ends at 6k + 144k =
// 150k, within the strip's 158k. The rows need about 212k of height; what passes the bottom is
// clipped. A longer label needs a larger legend_width().
void legend(Canvas& canvas, const Scene& s, int32_t k) {
    const int32_t x0 = canvas.side(), row = 11 * k, swatch = x0 + 6 * k, label = x0 + 22 * k;
    canvas.fill(x0, 0, canvas.width(), canvas.side(), {30, 32, 34});
    const Rgb ink{225, 225, 220}, dim{150, 150, 145};
    int32_t y = 6 * k;
    const auto mid = [&] { return float(y) + 3.5f * float(k); };  // a row's middle, in pixels
    canvas.text(x0 + 6 * k, y, "level of detail", k, ink);
    y += row;
    // Columns: levels 0 to 3 (near to far), then outside the frustum.
    const auto column = [&](int c) { return x0 + 58 * k + c * 16 * k; };
    // Shifted left by about half a glyph to centre the digit over its column of dots; "out" below
    // is three glyphs wide and moves by 8k for the same reason.
    for (int c = 0; c < 4; ++c) canvas.text(column(c) - 2 * k, y, std::to_string(c), k, dim);
    canvas.text(column(4) - 8 * k, y, "out", k, dim);
    y += row;
    for (int kind = 0; kind < 4; ++kind) {
        canvas.text(x0 + 6 * k, y, kKindLabel[kind], k, ink);
        for (int c = 0; c < 4; ++c)
            canvas.spot(float(column(c)), mid(), 3.0f * float(k), kKind[kind][c]);
        canvas.spot(float(column(4)), mid(), 3.0f * float(k), culled(kind), 0.8f);
        y += row;
    }
    canvas.text(x0 + 6 * k, y, "out: outside the frustum", k, dim);
    y += row + row / 2;
    // The other marks, each with a swatch.
    const auto entry = [&](const char* text) {
        canvas.text(label, y, text, k, ink);
        y += row;
    };
    // Three small dots with the middle one lower, to look like scattered candidates rather than a
    // line.
    for (int d = 0; d < 3; ++d)
        canvas.spot(float(swatch + 2 * k + d * 4 * k), mid() + float((d % 2) * 2 * k), 0.6f * float(k),
                    kRejected, 0.6f);
    entry("rejected, faint");
    for (int d = 0; d < 3; ++d)
        canvas.fill(swatch + 2 * k + d * 4 * k, int32_t(mid()), swatch + 3 * k + d * 4 * k,
                    int32_t(mid()) + k, kBillboard);
    entry("billboards");
    canvas.fill(swatch, int32_t(mid()) - k / 2, swatch + 12 * k, int32_t(mid()) - k / 2 + k,
                kFrustum);
    canvas.spot(float(swatch), mid(), 2.0f * float(k), kFrustum);
    entry("camera, frustum");
    canvas.fill(swatch, y, swatch + 12 * k, y + 7 * k, kChunk, 0.35f);
    // The inside is painted over with the strip's own background colour to leave a frame; it has
    // to match the fill at the top of this function. The field's swatch does the same.
    canvas.fill(swatch + k, y + k, swatch + 11 * k, y + 6 * k, {30, 32, 34});
    entry("chunks it sees");
    canvas.fill(swatch, int32_t(mid()) - 2 * k, swatch + 12 * k, int32_t(mid()) + 2 * k, kRoadEdge);
    canvas.fill(swatch, int32_t(mid()) - k, swatch + 12 * k, int32_t(mid()) + k, kRoad);
    entry("road");
    canvas.fill(swatch, y, swatch + 12 * k, y + 7 * k, kLakeEdge);
    canvas.fill(swatch + k, y + k, swatch + 11 * k, y + 6 * k, kWater);
    entry("lake");
    canvas.fill(swatch, y, swatch + 12 * k, y + 7 * k, kField);
    canvas.fill(swatch + k, y + k, swatch + 11 * k, y + 6 * k, {30, 32, 34});
    entry("field");
    canvas.fill(swatch, y, swatch + 12 * k, y + 7 * k, kObstacleEdge);
    canvas.fill(swatch + k, y + k, swatch + 11 * k, y + 6 * k, kObstacle);
    entry("obstacles");
    canvas.spot(float(swatch + 2 * k), mid(), 2.0f * float(k), kSun);
    canvas.fill(swatch + 2 * k, int32_t(mid()) - k / 2, swatch + 11 * k,
                int32_t(mid()) - k / 2 + k, kSun);
    entry("sun direction");
    y += row / 2;
    char extent[32];
    std::snprintf(extent, sizeof extent, "%g", double(s.extent));
    canvas.text(x0 + 6 * k, y, std::string("x: 0 to ") + extent + ", right", k, dim);
    y += row;
    canvas.text(x0 + 6 * k, y, std::string("z: 0 to ") + extent + ", up", k, dim);
}

}  // namespace

// Draws back to front: the terrain pixel by pixel, then the outlines, the dots, the billboards,
// the camera and the sun, and at last the legend. Later marks blend over earlier ones, so the
// order decides what stays visible. Throws if the pass kept no heights or if the picture cannot be
// encoded.
void write_picture(const Result& r, const Scene& s, const std::string& path, int32_t side) {
    if (r.heights.empty()) throw std::runtime_error("the pass kept nothing to draw");
    // A map of 1024 gives 2, so a strip of 316 pixels; maps under 800 use 1.
    const int32_t k = std::max(1, side / 400);  // the legend's font pixel
    Canvas canvas(side + legend_width(k), side, s.extent);
    // Dots keep their size on the ground: their radii are for a picture 1024 pixels wide.
    const float dotScale = std::max(0.5f, float(side) / 1024.0f);
    const int32_t n = s.samples, grid = r.gridSide;
    const float cellPerPixel = float(grid) / float(side);
    // The samples include both borders, so n of them make n - 1 gaps: 5 samples over 100 units are
    // 25 apart. There must be at least 2.
    const float sampleSpacing = s.extent / float(n - 1);
    const auto height = [&](int32_t x, int32_t z) {
        // Neighbours are asked for one step beyond the edge by the slopes below; clamping repeats
        // the border sample instead of reading outside the array.
        x = std::clamp(x, 0, n - 1), z = std::clamp(z, 0, n - 1);
        return r.heights[size_t(z) * size_t(n) + size_t(x)] * s.heightScale;
    };
    float sl = std::sqrt(s.sunDirection.x * s.sunDirection.x + s.sunDirection.y * s.sunDirection.y +
                         s.sunDirection.z * s.sunDirection.z);
    // sunDirection is the way the light travels; the shading needs the unit vector towards the
    // sun, hence the minus signs and the division by its length.
    const Float3 toSun{-s.sunDirection.x / sl, -s.sunDirection.y / sl, -s.sunDirection.z / sl};
    const Rgb layer[4] = {{92, 128, 62}, {128, 122, 112}, {206, 190, 140}, {142, 104, 64}};
    const Rgb water = kWater, snow{240, 242, 245};
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            // World position of the pixel's centre. z counts down from the extent because row 0 is
            // north: with 1000 pixels over 500 units, row 0 lies at z = 499.75.
            const float wx = (float(x) + 0.5f) * s.extent / float(side);
            const float wz = s.extent - (float(y) + 0.5f) * s.extent / float(side);
            const int32_t sx = int32_t(wx / sampleSpacing), sz = int32_t(wz / sampleSpacing);
            const float h = height(sx, sz);
            // Central differences: the height one sample on minus one sample back, over the two
            // spacings between them.
            const float dx = (height(sx + 1, sz) - height(sx - 1, sz)) / (2 * sampleSpacing);
            const float dz = (height(sx, sz + 1) - height(sx, sz - 1)) / (2 * sampleSpacing);
            // The relief exaggerated three times, so that the hills read from above.
            const float ex = dx * 3.0f, ez = dz * 3.0f;
            const float nl = std::sqrt(ex * ex + 1 + ez * ez);
            // The surface normal is (-ex, 1, -ez) / nl, and the light its dot product with the
            // sun's direction; slopes turned away give a negative product and are held at 0.
            const float light = std::max(0.0f, (-ex * toSun.x + toSun.y - ez * toSun.z) / nl);
            const int32_t cx = std::min(grid - 1, int32_t(float(x) * cellPerPixel));
            // Taken from wz and not from the row, because grid rows count from the south while
            // picture rows count from the north. The min guards against a quotient that rounds up
            // to the grid's side.
            const int32_t cz = std::min(grid - 1, int32_t(wz / s.extent * float(grid)));
            const size_t cell = size_t(cz) * size_t(grid) + size_t(cx);
            Rgb c{0, 0, 0};
            // Four weights are stored side by side for each cell, one per entry of layer; where
            // they add up to 1 the sum is a weighted average of the colours. This k hides the
            // legend's font pixel inside the loop.
            for (int k = 0; k < 4; ++k) {
                const float w = r.weights[cell * 4 + size_t(k)];
                c.r += layer[k].r * w, c.g += layer[k].g * w, c.b += layer[k].b * w;
            }
            const float t = h / s.heightScale;
            // Snow begins at 0.62 of the height scale and reaches its most, 0.85, at 0.79.
            c = mix(c, snow, std::clamp((t - 0.62f) * 5.0f, 0.0f, 0.85f));
            // The constant keeps unlit slopes readable, and the last term lifts high ground. The
            // sum can reach 1.5 at full light and full height, so channels may exceed 255 until
            // save() clamps them.
            const float shade = 0.25f + 0.95f * light + 0.3f * t;
            c = {c.r * shade, c.g * shade, c.b * shade};
            const float m = r.lakeMask[cell];
            // Water goes on after the shading, so the relief hardly shows through it. Opacity is
            // 1.4 times the mask, at most 0.92: a mask of 0.5 gives 0.7. From 1 to 2 the mask no
            // longer adds opacity but moves the water to its darker colour.
            if (m > 0.0f)
                c = mix(c, mix(water, {30, 60, 100}, std::clamp(m - 1.0f, 0.0f, 1.0f)),
                        std::clamp(m * 1.4f, 0.0f, 0.92f));
            canvas.at(x, y) = c;
        }
    const float pixel = s.extent / float(side);  // world units a pixel
    // The road, the stamps, the obstacles.
    for (size_t k = 0; k + 1 < s.road.size(); ++k)
        canvas.line(s.road[k], s.road[k + 1], s.roadWidth / pixel + 2.0f, kRoadEdge, 0.9f);
    // The surface is a second pass over the whole road, so that no segment's dark edge lies across
    // the surface of its neighbour at a joint. The edge is 2 pixels wider in all, one on each
    // side.
    for (size_t k = 0; k + 1 < s.road.size(); ++k)
        canvas.line(s.road[k], s.road[k + 1], s.roadWidth / pixel, kRoad, 1.0f);
    canvas.polygon(s.lake, 1.5f, kLakeEdge, 0.9f);
    canvas.polygon(s.field, 1.5f, kField, 0.95f);
    for (const Obstacle& o : s.obstacles) {
        // Corners go round from the low x, low z one; the fill below relies on that order, taking
        // x from corners 0 and 1 and z from 0 and 2. A Float2's y is the world's z here.
        const std::vector<Float2> box = {{o.center.x - o.halfSize.x, o.center.y - o.halfSize.y},
                                         {o.center.x + o.halfSize.x, o.center.y - o.halfSize.y},
                                         {o.center.x + o.halfSize.x, o.center.y + o.halfSize.y},
                                         {o.center.x - o.halfSize.x, o.center.y + o.halfSize.y}};
        for (float z = box[0].y; z <= box[2].y; z += pixel * 0.7f)
            canvas.line({box[0].x, z}, {box[1].x, z}, 1.0f, kObstacle, 1.0f);
        canvas.polygon(box, 1.5f, kObstacleEdge, 1.0f);
    }
    // Rejected candidates faint, then culled instances, then the drawn ones by level.
    for (const Dot& d : r.dots)
        if (d.lod == -2) canvas.disc(d.x, d.z, 0.4f, kRejected, d.kind == 3 ? 0.04f : 0.12f);
    for (const Dot& d : r.dots)
        if (d.lod == -1)
            canvas.disc(d.x, d.z, kRadius[d.kind] * dotScale, culled(d.kind),
                        d.kind == 3 ? 0.25f : 0.6f);
    // Grass goes down first, then bushes, trees and rocks, so that grass dots do not cover the
    // others. Levels from 0 up index kKind and must stay below 4; trees are drawn 0.4 larger than
    // their radius.
    for (int kind : {3, 1, 0, 2})
        for (const Dot& d : r.dots)
            if (d.kind == kind && d.lod >= 0)
                canvas.disc(d.x, d.z, (kRadius[kind] + (kind == 0 ? 0.4f : 0.0f)) * dotScale,
                            kKind[kind][d.lod], kind == 3 ? 0.7f : 1.0f);
    for (const Float2& b : r.billboardAnchors)
        canvas.blend(int32_t(canvas.px(b.x)), int32_t(canvas.py(b.y)), kBillboard, 0.6f);
    // The chunks the camera sees, and the frustum.
    const float chunk = s.extent / 16.0f;
    for (const Float2& c : r.visibleChunks) {
        // Each outline is drawn a pixel inside its chunk so that neighbours show two separate
        // lines. With an extent of 512 on 1024 pixels a chunk is 32 units, a pixel 0.5, and h is
        // 15.5.
        const float h = chunk * 0.5f - pixel;
        canvas.polygon(
            {{c.x - h, c.y - h}, {c.x + h, c.y - h}, {c.x + h, c.y + h}, {c.x - h, c.y + h}}, 1.0f,
            kChunk, 0.22f);
    }
    const Float2 eye{s.camera.x, s.camera.z};
    // The view direction on the ground, with height left out, made unit length so that
    // viewDistance alone sets the arc's radius.
    float fx = s.cameraTarget.x - eye.x, fz = s.cameraTarget.z - eye.y;
    const float fl = std::sqrt(fx * fx + fz * fz);
    fx /= fl, fz /= fl;
    // Half the angle, from degrees to radians: a field of view of 60 gives about 0.524.
    const float half = s.fieldOfView * 0.5f * 3.14159265f / 180.0f;
    std::vector<Float2> arc;
    // 33 points from -half to +half, each the view direction turned by that angle and scaled to
    // the view distance; the first and last are also the ends of the frustum's sides.
    for (int k = 0; k <= 32; ++k) {
        const float a = -half + 2.0f * half * float(k) / 32.0f;
        const float c = std::cos(a), sn = std::sin(a);
        arc.push_back({eye.x + s.viewDistance * (fx * c - fz * sn),
                       eye.y + s.viewDistance * (fx * sn + fz * c)});
    }
    const Rgb frustum = kFrustum;
    canvas.line(eye, arc.front(), 2.0f, frustum, 0.95f);
    canvas.line(eye, arc.back(), 2.0f, frustum, 0.95f);
    for (size_t k = 0; k + 1 < arc.size(); ++k)
        canvas.line(arc[k], arc[k + 1], 2.0f, frustum, 0.95f);
    // The dark disc is 1.5 pixels larger in radius and stays visible as a rim, so the eye stands
    // out on light ground.
    canvas.disc(eye.x, eye.y, 5.0f, {20, 20, 20}, 1.0f);
    canvas.disc(eye.x, eye.y, 3.5f, frustum, 1.0f);
    // The sun's direction as an arrow in the corner.
    const float sx = s.sunDirection.x, sz = s.sunDirection.z,
                sn = std::max(1e-6f, std::hypot(sx, sz));
    // The arrow starts at 94% of the extent both ways and is 4% long, so it stays on the map
    // whichever way it points. It shows where the light goes, not where the sun stands. For a sun
    // straight overhead the tip falls on the base and only the disc shows.
    const Float2 base{s.extent * 0.94f, s.extent * 0.94f};
    const Float2 tip{base.x + sx / sn * s.extent * 0.04f, base.y + sz / sn * s.extent * 0.04f};
    canvas.disc(base.x, base.y, 7.0f, kSun, 1.0f);
    canvas.line(base, tip, 2.5f, kSun, 1.0f);
    legend(canvas, s, k);
    canvas.save(path);
}

// Writes the timing report as text: a line for each job run, then totals and rates. Times in
// Result are in seconds, except the rows' ms. Every rate and share checks its divisor first and
// prints 0 when there is no time to divide by.
void print_table(const Result& r, const Scene& s, std::FILE* out) {
    std::fprintf(out, "  %-28s %-10s %12s %12s %10s\n", "job", "for", "in", "out", "ms");
    for (const Row& row : r.rows)
        std::fprintf(out, "  %-28s %-10s %12lld %12lld %10.3f\n", row.job.c_str(), row.what.c_str(),
                     (long long)row.in, (long long)row.out, row.ms);
    double jobs = 0;
    for (const Row& row : r.rows) jobs += row.ms;
    std::fprintf(
        out,
        "\n  %zu job runs, %.1f ms in the jobs, %.1f ms the whole pass (scene building included)\n",
        r.rows.size(), jobs, r.seconds * 1e3);
    std::fprintf(out, "  %lld candidates through the rule chains in %.1f ms: %.1f M candidates/s\n",
                 (long long)r.candidates, r.chainSeconds * 1e3,
                 r.chainSeconds > 0 ? double(r.candidates) / r.chainSeconds * 1e-6 : 0.0);
    const std::string first = r.kindInstances.empty() ? "" : r.kindInstances[0].first;
    std::fprintf(
        out, "  the first kind's chain (%s): %lld candidates in %.1f ms: %.1f M candidates/s\n",
        first.c_str(),
        (long long)r.treeCandidates, r.treeChainSeconds * 1e3,
        r.treeChainSeconds > 0 ? double(r.treeCandidates) / r.treeChainSeconds * 1e-6 : 0.0);
    // What is left of the first kind's chain time once the service jobs are taken out; the rate
    // below still divides the full number of candidates by it.
    const double own = r.treeChainSeconds - r.treeServiceSeconds;
    std::fprintf(
        out,
        "  the same without the jobs that call host services per element: %.1f M candidates/s\n",
        own > 0 ? double(r.treeCandidates) / own * 1e-6 : 0.0);
    std::fprintf(out,
                 "  jobs that call host services (TRS, Euler, LookRotation, Perlin) per element: "
                 "%.1f ms, %.0f%% of the jobs' time\n",
                 r.serviceSeconds * 1e3,
                 r.jobSeconds > 0 ? 100.0 * r.serviceSeconds / r.jobSeconds : 0.0);
    std::string kinds;
    for (const auto& [name, count] : r.kindInstances)
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    std::fprintf(out, "  instances: %s; %lld billboards\n", kinds.c_str(), (long long)r.billboards);
    (void)s;
}

}  // namespace scatter::pass
