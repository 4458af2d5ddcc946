// Xiaolin Wu's colour quantizer (Graphics Gems II): moments of a 33x33x33 histogram of the top 5
// bits of each channel, then boxes cut one at a time where the variance drops most.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "crashreport/delivery/pictures/png_writer.h"

namespace txdv::vel {
namespace {

// Each channel's top 5 bits give 32 values, kept at indices 1..32; index 0 on every axis stays
// zero so cumulative sums can be differenced at a lower bound of 0.
constexpr int Side = 33;
constexpr int Cells = Side * Side * Side;

constexpr int At(int r, int g, int b) { return (r * Side + g) * Side + b; }

// A box holds the cells above R0 and at most R1 on red, and likewise on green and blue, so bounds
// 0 and 32 cover the whole cube; Volume is its cell count, used to skip scoring a box of one cell.
struct TBox {
    int R0 = 0, R1 = 0, G0 = 0, G1 = 0, B0 = 0, B1 = 0;
    int Volume = 0;
};

enum TAxis { Red, Green, Blue };

// Per cell: pixel count (Wt), red, green and blue sums (Mr, Mg, Mb) and the summed squares of all
// three channels (M2); after CumulativeMoments each holds running totals instead.
struct TMoments {
    std::vector<std::int64_t> Wt, Mr, Mg, Mb;
    std::vector<double> M2;
    TMoments() : Wt(Cells), Mr(Cells), Mg(Cells), Mb(Cells), M2(Cells) {}
};

// Sum of a moment over the box, by adding and subtracting its eight corners in the cumulative
// array; only valid after CumulativeMoments.
template <typename T>
T Volume(const TBox& c, const std::vector<T>& m) {
    return m[At(c.R1, c.G1, c.B1)] - m[At(c.R1, c.G1, c.B0)] - m[At(c.R1, c.G0, c.B1)] + m[At(c.R1, c.G0, c.B0)] -
           m[At(c.R0, c.G1, c.B1)] + m[At(c.R0, c.G1, c.B0)] + m[At(c.R0, c.G0, c.B1)] - m[At(c.R0, c.G0, c.B0)];
}

// The part of the box's sum that does not depend on its upper bound along axis.
std::int64_t Bottom(const TBox& c, TAxis axis, const std::vector<std::int64_t>& m) {
    switch (axis) {
    case Red:
        return -m[At(c.R0, c.G1, c.B1)] + m[At(c.R0, c.G1, c.B0)] + m[At(c.R0, c.G0, c.B1)] - m[At(c.R0, c.G0, c.B0)];
    case Green:
        return -m[At(c.R1, c.G0, c.B1)] + m[At(c.R1, c.G0, c.B0)] + m[At(c.R0, c.G0, c.B1)] - m[At(c.R0, c.G0, c.B0)];
    default:
        return -m[At(c.R1, c.G1, c.B0)] + m[At(c.R1, c.G0, c.B0)] + m[At(c.R0, c.G1, c.B0)] - m[At(c.R0, c.G0, c.B0)];
    }
}

// The rest of the sum with the upper bound along axis set to pos.
std::int64_t Top(const TBox& c, TAxis axis, int pos, const std::vector<std::int64_t>& m) {
    switch (axis) {
    case Red:
        return m[At(pos, c.G1, c.B1)] - m[At(pos, c.G1, c.B0)] - m[At(pos, c.G0, c.B1)] + m[At(pos, c.G0, c.B0)];
    case Green:
        return m[At(c.R1, pos, c.B1)] - m[At(c.R1, pos, c.B0)] - m[At(c.R0, pos, c.B1)] + m[At(c.R0, pos, c.B0)];
    default:
        return m[At(c.R1, c.G1, pos)] - m[At(c.R1, c.G0, pos)] - m[At(c.R0, c.G1, pos)] + m[At(c.R0, c.G0, pos)];
    }
}

// The box's total squared error: summed squares less the squared channel sums over the pixel
// count, not divided by the count, so a larger box with the same spread scores higher; the box
// must hold pixels.
double Variance(const TBox& c, const TMoments& m) {
    const auto dr = static_cast<double>(Volume(c, m.Mr));
    const auto dg = static_cast<double>(Volume(c, m.Mg));
    const auto db = static_cast<double>(Volume(c, m.Mb));
    const double xx = Volume(c, m.M2);
    return xx - (dr * dr + dg * dg + db * db) / static_cast<double>(Volume(c, m.Wt));
}

// The cut along axis that leaves the two halves with the greatest sum of squared means, never
// one without pixels; cut is -1 when there is none.
double Maximize(const TBox& c, TAxis axis, int first, int last, int& cut, const TMoments& m, std::int64_t wholeR,
                std::int64_t wholeG, std::int64_t wholeB, std::int64_t wholeW) {
    const std::int64_t baseR = Bottom(c, axis, m.Mr), baseG = Bottom(c, axis, m.Mg);
    const std::int64_t baseB = Bottom(c, axis, m.Mb), baseW = Bottom(c, axis, m.Wt);
    double best = 0.0;
    cut = -1;
    // i is the lower half's new upper bound; first and last keep it strictly inside the box, so
    // both halves get at least one cell.
    for (int i = first; i < last; ++i) {
        auto halfR = static_cast<double>(baseR + Top(c, axis, i, m.Mr));
        auto halfG = static_cast<double>(baseG + Top(c, axis, i, m.Mg));
        auto halfB = static_cast<double>(baseB + Top(c, axis, i, m.Mb));
        const std::int64_t halfW = baseW + Top(c, axis, i, m.Wt);
        if (halfW == 0) continue;
        // The box's summed squares are fixed, so the greatest sum of squared sums over weights
        // gives the least total error left in the two halves.
        double sum = (halfR * halfR + halfG * halfG + halfB * halfB) / static_cast<double>(halfW);
        halfR = static_cast<double>(wholeR) - halfR;
        halfG = static_cast<double>(wholeG) - halfG;
        halfB = static_cast<double>(wholeB) - halfB;
        const std::int64_t restW = wholeW - halfW;
        if (restW == 0) continue;
        sum += (halfR * halfR + halfG * halfG + halfB * halfB) / static_cast<double>(restW);
        if (sum > best) {
            best = sum;
            cut = i;
        }
    }
    return best;
}

int BoxVolume(const TBox& c) { return (c.R1 - c.R0) * (c.G1 - c.G0) * (c.B1 - c.B0); }

// Splits set1 in place along the axis whose best cut scores highest: set1 keeps the part up to the
// cut and set2 takes the rest up to set1's old upper bounds; on false neither is touched.
bool Cut(TBox& set1, TBox& set2, const TMoments& m) {
    const std::int64_t wholeR = Volume(set1, m.Mr), wholeG = Volume(set1, m.Mg);
    const std::int64_t wholeB = Volume(set1, m.Mb), wholeW = Volume(set1, m.Wt);
    int cutR = -1, cutG = -1, cutB = -1;
    const double maxR = Maximize(set1, Red, set1.R0 + 1, set1.R1, cutR, m, wholeR, wholeG, wholeB, wholeW);
    const double maxG = Maximize(set1, Green, set1.G0 + 1, set1.G1, cutG, m, wholeR, wholeG, wholeB, wholeW);
    const double maxB = Maximize(set1, Blue, set1.B0 + 1, set1.B1, cutB, m, wholeR, wholeG, wholeB, wholeW);
    TAxis axis;
    // Ties go to red, then green; a green or blue winner scores above 0, which only a found cut
    // yields, so only red can win without a cut.
    if (maxR >= maxG && maxR >= maxB) {
        axis = Red;
        if (cutR < 0) return false;  // nothing to cut: every split leaves one half empty
    } else if (maxG >= maxR && maxG >= maxB) {
        axis = Green;
    } else {
        axis = Blue;
    }
    set2.R1 = set1.R1;
    set2.G1 = set1.G1;
    set2.B1 = set1.B1;
    switch (axis) {
    case Red:
        set2.R0 = set1.R1 = cutR;
        set2.G0 = set1.G0;
        set2.B0 = set1.B0;
        break;
    case Green:
        set2.G0 = set1.G1 = cutG;
        set2.R0 = set1.R0;
        set2.B0 = set1.B0;
        break;
    case Blue:
        set2.B0 = set1.B1 = cutB;
        set2.R0 = set1.R0;
        set2.G0 = set1.G0;
        break;
    }
    set1.Volume = BoxVolume(set1);
    set2.Volume = BoxVolume(set2);
    return true;
}

// Pixels are 4 bytes, blue, green, red, then one unread; a value v lands at index (v >> 3) + 1, so
// red 200 gives 25 + 1 = 26, the cell between bounds 25 and 26.
void Histogram(const std::uint8_t* pixels, std::size_t count, TMoments& m) {
    // Squares once per value instead of per pixel.
    std::array<std::int64_t, 256> squares{};
    for (int i = 0; i < 256; ++i) squares[static_cast<std::size_t>(i)] = i * i;
    // Squares are summed as 64-bit integers and turned into doubles once at the end.
    std::vector<std::int64_t> sq(Cells);
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        const int b = pixels[0], g = pixels[1], r = pixels[2];
        const int cell = At((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
        ++m.Wt[cell];
        m.Mr[cell] += r;
        m.Mg[cell] += g;
        m.Mb[cell] += b;
        sq[cell] += squares[static_cast<std::size_t>(r)] + squares[static_cast<std::size_t>(g)] +
                    squares[static_cast<std::size_t>(b)];
    }
    for (int i = 0; i < Cells; ++i) m.M2[i] = static_cast<double>(sq[i]);
}

// Turns the histogram into cumulative moments: cell (r, g, b) then holds the sums over every
// cell at or below it on all three axes.
void CumulativeMoments(TMoments& m) {
    for (int r = 1; r < Side; ++r) {
        // Area sums restart for each red plane; adding the plane below's cumulative value at r - 1
        // then extends them down red.
        std::array<std::int64_t, Side> areaW{}, areaR{}, areaG{}, areaB{};
        std::array<double, Side> area2{};
        for (int g = 1; g < Side; ++g) {
            std::int64_t lineW = 0, lineR = 0, lineG = 0, lineB = 0;
            double line2 = 0;
            for (int b = 1; b < Side; ++b) {
                const int cell = At(r, g, b);
                const int below = At(r - 1, g, b);
                lineW += m.Wt[cell];
                lineR += m.Mr[cell];
                lineG += m.Mg[cell];
                lineB += m.Mb[cell];
                line2 += m.M2[cell];
                areaW[b] += lineW;
                areaR[b] += lineR;
                areaG[b] += lineG;
                areaB[b] += lineB;
                area2[b] += line2;
                m.Wt[cell] = m.Wt[below] + areaW[b];
                m.Mr[cell] = m.Mr[below] + areaR[b];
                m.Mg[cell] = m.Mg[below] + areaG[b];
                m.Mb[cell] = m.Mb[below] + areaB[b];
                m.M2[cell] = m.M2[below] + area2[b];
            }
        }
    }
}

} // namespace

// Fills palette[0..colors-1] from count pixels; colors is clamped to 1..256, and entries past the
// boxes found, or all of them for no pixels, stay 0 (black).
void QuantizeColors(const std::uint8_t* pixels, std::size_t count, TPaletteEntry* palette, int colors) {
    colors = std::clamp(colors, 1, 256);
    for (int i = 0; i < colors; ++i) palette[i] = {};
    if (count == 0) return;
    TMoments m;
    Histogram(pixels, count, m);
    CumulativeMoments(m);

    std::vector<TBox> boxes(static_cast<std::size_t>(colors));
    std::vector<double> variance(static_cast<std::size_t>(colors), 0.0);
    // The first box spans the whole cube, bounds 0 to 32 on each axis.
    boxes[0].R1 = boxes[0].G1 = boxes[0].B1 = Side - 1;
    boxes[0].Volume = BoxVolume(boxes[0]);
    int boxCount = 1;
    std::size_t next = 0;
    for (int i = 1; i < colors; ++i) {
        auto& fresh = boxes[static_cast<std::size_t>(i)];
        if (Cut(boxes[next], fresh, m)) {
            variance[next] = boxes[next].Volume > 1 ? Variance(boxes[next], m) : 0.0;
            variance[static_cast<std::size_t>(i)] = fresh.Volume > 1 ? Variance(fresh, m) : 0.0;
        } else {
            variance[next] = 0.0;  // never try this box again
            // Slot i is retried with the next box chosen, and this box, now scored 0, is never
            // picked again; once every score is 0 the loop stops.
            --i;
        }
        next = 0;
        double greatest = variance[0];
        for (int k = 1; k <= i; ++k) {
            if (variance[static_cast<std::size_t>(k)] > greatest) {
                greatest = variance[static_cast<std::size_t>(k)];
                next = static_cast<std::size_t>(k);
            }
        }
        // boxCount counts the boxes filled so far, so stopping here leaves the later palette
        // entries black.
        boxCount = i + 1;
        if (greatest <= 0.0) break;
    }

    // Each colour is its box's mean per channel, truncated: red values 10, 11 and 13 give 34 / 3 =
    // 11.
    for (int k = 0; k < boxCount; ++k) {
        const TBox& box = boxes[static_cast<std::size_t>(k)];
        const std::int64_t weight = Volume(box, m.Wt);
        if (weight <= 0) continue;
        palette[k].R = static_cast<std::uint8_t>(Volume(box, m.Mr) / weight);
        palette[k].G = static_cast<std::uint8_t>(Volume(box, m.Mg) / weight);
        palette[k].B = static_cast<std::uint8_t>(Volume(box, m.Mb) / weight);
    }
}

} // namespace txdv::vel
