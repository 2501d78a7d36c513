// For tests and offline rendering: an output device that nothing plays, advanced only by
// renderManual, whose listener hears as far as the test says.
#pragma once

#include <cstdint>

namespace velmora::engine {

// Every later first use of the output opens a manual device at `rate` (0: the SDL device's
// rate); useDeviceOutput goes back to SDL2.
void useManualOutput(std::uint32_t rate);
void useDeviceOutput();
// Renders `frames` stereo float frames of the manual output into out, clipped to [-1, 1];
// silence while no manual device is open.
void renderManual(float* out, std::uint32_t frames);
// The open manual device's listener hears `frames` frames behind its mix, as a device would.
// Every manual device opens with none.
void setManualLag(std::uint32_t frames);

}  // namespace velmora::engine
