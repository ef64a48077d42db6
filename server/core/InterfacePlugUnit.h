#pragma once
// The plug of each interface mode (see MessageHandlerUnit.h for the seam itself). The start
// sequence sets the plug of the chosen mode before the main window or a listener is
// created; the listener and the windows only read it afterwards.

#include <cstdint>

#include "MessageHandlerUnit.h"

// Sets the plug of a mode (1, 2 or 3). Start sequence only, before the listener starts.
void SetInterfacePlug(int32_t mode, TInterfacePlug plug);

// The plug of a mode; an empty plug for a mode that has none.
const TInterfacePlug& InterfacePlug(int32_t mode);
