#pragma once
// The identity card the reader tests put on the simulated reader: its [Card] section of
// VorskSim.ini (UTF-8), which the reader library turns into the card's text record.

#include <string>

namespace vorsk::test {

inline const std::string SampleCard =
    "[Card]\n"
    "Name=张三\n"
    "Sex=1\n"
    "Nation=01\n"
    "Birth=19900307\n"
    "Address=北京市东城区景山前街4号\n"
    "IdNumber=11010119900307803X\n"
    "Issuer=北京市公安局东城分局\n"
    "ValidFrom=20200101\n"
    "ValidTo=20400101\n";

}  // namespace vorsk::test
