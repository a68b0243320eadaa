/*
 * Converts 8-bit L*a*b* samples to sRGB. The constructor folds the adaptation from the page's
 * white to D65 and the step to linear sRGB into one matrix, and tabulates the sRGB curve. Each
 * conversion then only undoes the Lab formulas, applies that matrix and looks up three bytes,
 * changing no state.
 */
#include "lab_colour.h"

#include <cmath>

namespace vftv::imaging::decode {
namespace {

using Matrix = double[3][3];

// Bradford cone response and its inverse.
constexpr Matrix kBradford = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
constexpr Matrix kBradfordInverse = {{0.9869929, -0.1470543, 0.1599627},
                                     {0.4323053, 0.5183603, 0.0492912},
                                     {-0.0085287, 0.0400428, 0.9684867}};
// XYZ (D65) -> linear sRGB.
constexpr Matrix kXyzToSrgb = {{3.2404542, -1.5371385, -0.4985314},
                               {-0.9692660, 1.8760108, 0.0415560},
                               {0.0556434, -0.2040259, 1.0572252}};
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};

// `out` must not be `v`, which is still read after out[0] is written.
void apply(const Matrix& m, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

void multiply(const Matrix& a, const Matrix& b, Matrix& out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Inverse of the L*a*b* companding function.
double labInverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    // Both branches give 216/24389 at t = 6/29, so the curve has no step there.
    return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
}

}  // namespace

LabToSrgb::LabToSrgb(double whiteX, double whiteY) {
    // XYZ from chromaticity at Y = 1: x = 0.3457, y = 0.3585 gives X = 0.9643 and Z = 0.8251.
    white_[0] = whiteX / whiteY;
    white_[1] = 1.0;
    white_[2] = (1.0 - whiteX - whiteY) / whiteY;
    // Bradford adaptation from the page's white to D65, then to linear sRGB.
    double source[3], target[3];
    apply(kBradford, white_, source);
    apply(kBradford, kD65, target);
    Matrix scale = {{target[0] / source[0], 0, 0},
                    {0, target[1] / source[1], 0},
                    {0, 0, target[2] / source[2]}};
    Matrix step, adapt;
    // The rightmost matrix acts first: to cone responses, scaled white to white, then back to XYZ.
    multiply(scale, kBradford, step);
    multiply(kBradfordInverse, step, adapt);
    multiply(kXyzToSrgb, adapt, toLinear_);
    for (int i = 0; i <= kGammaSteps; ++i) {
        const double v = static_cast<double>(i) / kGammaSteps;
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        gamma_[i] = static_cast<std::uint8_t>(std::lround(s * 255.0));
    }
}

std::uint32_t LabToSrgb::encode(double linear) const {
    // Written this way round so that NaN gives 0 as well; with the next test it keeps the table
    // index in range.
    if (!(linear > 0.0)) return 0;
    if (linear >= 1.0) return 255;
    return gamma_[static_cast<int>(linear * kGammaSteps + 0.5)];
}

void LabToSrgb::convert(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint32_t& r,
                        std::uint32_t& g, std::uint32_t& bl) const {
    // l = 255 gives fy = 1 and Y = 1; l = 0 gives 4/29 and Y = 0. With a = b = 0 the result is the
    // page's white scaled by Y, a neutral grey.
    const double fy = (l * (100.0 / 255.0) + 16.0) / 116.0;
    const double xyz[3] = {white_[0] * labInverse(fy + a / 500.0), labInverse(fy),
                           white_[2] * labInverse(fy - b / 200.0)};
    double rgb[3];
    apply(toLinear_, xyz, rgb);
    r = encode(rgb[0]);
    g = encode(rgb[1]);
    bl = encode(rgb[2]);
}

}  // namespace vftv::imaging::decode
