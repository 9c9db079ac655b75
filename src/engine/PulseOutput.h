#pragma once

#include <memory>

#include "engine/Output.h"

namespace quillfen::engine {

// The device on the sound server named by PULSE_SERVER or the default one (PulseAudio, or PipeWire's
// PulseAudio service): a threaded libpulse main loop, one playback stream per segment.
std::shared_ptr<OutputDevice> createPulseDevice();

}  // namespace quillfen::engine
