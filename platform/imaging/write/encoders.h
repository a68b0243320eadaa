#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vftv::imaging {

struct Clsid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Clsid&) const = default;
};

// One encoder the imaging service offers.
struct EncoderInfo {
    Clsid clsid;
    std::string mimeType;
};

// The encoders on offer: one TIFF encoder, "image/tiff".
std::vector<EncoderInfo> imageEncoders();

// Replaces the list that imageEncoders() returns (tests); an empty function
// restores the built-in list.
void setImageEncodersForTesting(std::function<std::vector<EncoderInfo>()> provider);

}  // namespace vftv::imaging
