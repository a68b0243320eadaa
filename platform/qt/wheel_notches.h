#pragma once

#include <cstdlib>

namespace vftv::qt {

// Turns wheel travel into notches. A classic mouse wheel sends 120 units per
// notch; a high-resolution wheel or a touchpad sends the same travel as many
// small events. Counting the travel until it makes a notch keeps a swipe
// from zooming by dozens of steps, while a mouse behaves exactly as before:
// one step per event, however many notches the event carries.
class WheelNotches {
  public:
    static constexpr int kNotch = 120;

    // Adds one event's travel (> 0 away from the user). The distance to
    // deliver when a notch is complete (its sign gives the direction), else 0.
    int add(int delta) {
        if (delta == 0) return 0;
        // A turn the other way starts counting afresh.
        if ((delta > 0) != (travel_ > 0)) travel_ = 0;
        travel_ += delta;
        if (std::abs(travel_) < kNotch) return 0;
        const int step = travel_;
        travel_ = 0;
        return step;
    }

  private:
    int travel_ = 0;
};

}  // namespace vftv::qt
