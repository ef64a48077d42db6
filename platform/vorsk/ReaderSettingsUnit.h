#pragma once
// The reader module's settings: VorskReader.ini (UTF-8, read as IniTextUnit.h says), in the
// folder of the simulated reader's file VorskSim.ini (the program folder, or the folder of
// VORSK_SIM_INI), read afresh at every open command:
//
//   [Reader]
//   Port=/dev/ttyUSB0    ; the reader's serial port; only this port is used. Empty or
//                        ; missing: the port that answered last, then every serial port
//   Baud=115200          ; the line speed; missing or one the port cannot take: 115200
//   PhotoDecoder=        ; a photo decoder library (VorskPhotoDecoder.h), absolute or
//                        ; relative to the folder; empty or missing: none
//
// A missing or unreadable file (or one larger than 64 KiB) gives these defaults.

#include <string>
#include <string_view>

struct TReaderSettings {
    std::string Port;  // empty: look for the reader
    int Baud;
    std::string PhotoDecoder;  // empty: none; otherwise a path
};

// The file to read: VorskReader.ini beside VorskSimPath().
std::string ReaderSettingsPath();

TReaderSettings LoadReaderSettings(const std::string& path);

// The settings of the file's text; folder (ending in "/", or empty) resolves a relative
// PhotoDecoder path.
TReaderSettings ParseReaderSettings(std::string_view text, std::string_view folder);
