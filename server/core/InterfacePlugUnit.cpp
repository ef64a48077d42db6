/*
 * Keeps the plugs in an array whose slot 0 is never written, so an unknown mode reads an empty
 * plug.
 */
#include "InterfacePlugUnit.h"

#include <array>

namespace {
std::array<TInterfacePlug, 4> Plugs;  // index = mode; 0 stays empty
}

void SetInterfacePlug(int32_t mode, TInterfacePlug plug) {
    if (mode >= 1 && mode <= 3) Plugs[mode] = std::move(plug);
}

const TInterfacePlug& InterfacePlug(int32_t mode) {
    return (mode >= 1 && mode <= 3) ? Plugs[mode] : Plugs[0];
}
