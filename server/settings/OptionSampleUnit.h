#pragma once
// Option.sample.ini: every key of Option.ini, section by section in the settings table's
// order, as a comment line of meaning followed by the key with its default behind ";". Made
// from the settings table (TSysOption's keys and TOption's), so it names every key the
// program reads; the build writes it next to the programs and the package installs it.

#include <string>

// The file's bytes (ASCII, CR LF line ends, as Option.ini itself).
std::string OptionSampleText();
