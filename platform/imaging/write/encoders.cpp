/*
 * Lists the image encoders on offer: a replacement function, when one is set, answers instead of
 * the built-in TIFF entry.
 */
#include "encoders.h"

namespace vftv::imaging {
namespace {
std::function<std::vector<EncoderInfo>()>& provider() {
    static std::function<std::vector<EncoderInfo>()> p;
    return p;
}
}  // namespace

std::vector<EncoderInfo> imageEncoders() {
    if (provider()) return provider()();
    // {557CF405-1A04-11D3-9A73-0000F81EF32E}: the identifier TIFF encoders are known by.
    EncoderInfo tiff;
    // The first three groups are stored little-endian, so 557CF405 becomes 05 F4 7C 55; the last
    // eight bytes keep their order.
    tiff.clsid.bytes = {0x05, 0xf4, 0x7c, 0x55, 0x04, 0x1a, 0xd3, 0x11,
                        0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e};
    tiff.mimeType = "image/tiff";
    return {tiff};
}

void setImageEncodersForTesting(std::function<std::vector<EncoderInfo>()> p) {
    provider() = std::move(p);
}

}  // namespace vftv::imaging
