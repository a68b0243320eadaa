#pragma once

#include <utility>

namespace vftv::imaging {

// Runs work(p) once for each part p in [0, parts): on the calling thread and,
// when it is free, on one helper thread kept for the program's life (started
// on first use, joined at exit). Returns when every part has run. The parts
// run in no set order and two may run at once, so each must write memory of
// its own; what they read must be ready before the call. While one caller
// uses the helper, another's parts all run on its own thread. An exception
// thrown by a part is thrown here once every part has ended.
void runParts(int parts, void (*work)(void* context, int part), void* context);

template <class Work>
void runParts(int parts, Work&& work) {
    runParts(
        parts, [](void* context, int part) { (*static_cast<Work*>(context))(part); },
        const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace vftv::imaging
