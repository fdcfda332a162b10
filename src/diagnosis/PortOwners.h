#pragma once

// The holders of UDP ports are found in the system layer, beside those of serial ports.

#include "PortHolders.h"

namespace nerit::diagnosis {

using nerit::EscapeControls;
using nerit::PortOwner;
using nerit::UdpPortOwners;

} // namespace nerit::diagnosis
