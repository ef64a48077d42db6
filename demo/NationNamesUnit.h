#pragma once
// The 56 nation names of GB/T 3304, in its order and numbering (code 1 "汉族" to code 56
// "基诺族"), as the reader's card text record codes the holder's nation.

#include <QString>
#include <optional>

inline constexpr int NationCount = 56;

// The name of nation code 1..NationCount; none for any other code.
std::optional<QString> NationName(int code);
