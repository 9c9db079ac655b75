#pragma once

#include <memory>

#include "engine/Output.h"
#include "engine/VirtualDevice.h"

namespace quillfen::engine {

// The output side of a device made by createVirtualDevice (null for any other VirtualDevice).
std::shared_ptr<OutputDevice> asOutputDevice(const std::shared_ptr<VirtualDevice>& device);

}  // namespace quillfen::engine
