/*
 * Turns a small INI file into the port, speed and decoder path used for the reader module.
 * LoadReaderSettings passes the file's text on to ParseReaderSettings with the file's own folder;
 * a failed read goes on as empty text, so it needs no error path.
 */
#include "ReaderSettingsUnit.h"

#include "FileBytesUnit.h"
#include "IniTextUnit.h"
#include "ReaderProtocolUnit.h"
#include "SerialPortUnit.h"
#include "VorskSimUnit.h"

namespace {

constexpr std::size_t MaxReaderSettingsBytes = 64 * 1024;

std::string_view FolderOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // The slash is kept, so that a name can be appended directly: "/opt/v/a.ini" gives "/opt/v/".
    // The view points into path, which must outlive it.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace

std::string ReaderSettingsPath() {
    return std::string(FolderOf(VorskSimPath())) + "VorskReader.ini";
}

TReaderSettings LoadReaderSettings(const std::string& path) {
    auto text = ReadSmallFile(path, MaxReaderSettingsBytes);
    return ParseReaderSettings(text ? std::string_view(*text) : std::string_view(), FolderOf(path));
}

TReaderSettings ParseReaderSettings(std::string_view text, std::string_view folder) {
    TIniValues values = ParseIni(text);
    TReaderSettings settings{{}, ModuleDefaultBaud, {}};
    settings.Port = Find(values, "reader", "port").value_or(std::string_view());
    if (auto baud = Find(values, "reader", "baud")) {
        auto rate = ParseNumber<int>(*baud);
        if (rate && TSerialPort::SupportedBaud(*rate)) settings.Baud = *rate;
    }
    std::string decoder(Find(values, "reader", "photodecoder").value_or(std::string_view()));
    if (!decoder.empty())
        settings.PhotoDecoder = decoder.starts_with('/') ? decoder : std::string(folder) + decoder;
    return settings;
}
