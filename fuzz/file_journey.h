#pragma once

#include <cstdint>
#include <string>

namespace vftv::fuzz {

// What became of a file taken along the way the viewer takes it.
struct JourneyOutcome {
    bool loaded = false;         // the load succeeded (else the view says it could not load)
    std::uint32_t pages = 0;     // pages the file claims
    std::uint32_t pagesShown = 0;
    bool writtenBack = false;    // the turned write-back completed
    bool reloaded = false;       // and its result loaded again
};

// The most pages one journey shows and turns; a file claiming more is still
// loaded and written back whole, but only these are shown.
inline constexpr std::uint32_t kJourneyPageLimit = 64;

// Takes the file at `path` along the whole way of a file in the program, on
// an off-screen window: load, fit, every page shown (up to kJourneyPageLimit)
// with quarter turns, zoom steps, scrolls and draws, then the turned
// write-back through `scratch` (an existing folder the journey may fill and
// empties again) and a load and draw of what it wrote. `choices` picks the
// turns and steps, so that different inputs take different ways.
JourneyOutcome runFileJourney(const std::string& path, const std::string& scratch,
                              std::uint64_t choices);

}  // namespace vftv::fuzz
