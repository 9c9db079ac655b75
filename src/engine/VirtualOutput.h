#pragma once

#include <memory>

#include "engine/Engine.h"
#include "engine/Output.h"

namespace quillfen::engine {

// The output side of a device made by createVirtualDevice (null for any other VirtualDevice).
std::shared_ptr<OutputDevice> asOutputDevice(const std::shared_ptr<VirtualDevice>& device);

}  // namespace quillfen::engine
