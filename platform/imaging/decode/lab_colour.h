#pragma once

#include <array>
#include <cstdint>

namespace vftv::imaging::decode {

// CIE L*a*b* as TIFF codes it in 8 bits (L 0..255 for 0..100, a and b signed)
// -> sRGB. The colour is relative to the page's white point and adapted to
// sRGB's D65 white (Bradford), so the page's white shows white.
class LabToSrgb {
  public:
    // `whiteX`, `whiteY`: chromaticity of the page's white point (y > 0).
    LabToSrgb(double whiteX, double whiteY);

    void convert(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint32_t& r, std::uint32_t& g,
                 std::uint32_t& bl) const;

  private:
    static constexpr int kGammaSteps = 65535;

    std::uint32_t encode(double linear) const;

    double white_[3];                                  // XYZ of the page's white, Y = 1
    double toLinear_[3][3];                            // XYZ under the page's white -> linear sRGB
    std::array<std::uint8_t, kGammaSteps + 1> gamma_;  // linear 0..1 in steps -> sRGB 8-bit
};

}  // namespace vftv::imaging::decode
