#pragma once
// Looks into the door lock end-to-end tests' results: an element of a response, the start the
// simulated encoder journalled, a command's output, and what the sqlite3 shell reads from a
// record store file (the server's own code is not used for it).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorsk::test {

// The text between <Name> and </Name>; empty when absent.
inline std::string Element(const std::string& document, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t begin = document.find(open);
    if (begin == std::string::npos) return "";
    const size_t end = document.find(close, begin);
    if (end == std::string::npos) return "";
    return document.substr(begin + open.size(), end - begin - open.size());
}

// The start the simulated encoder in folder was given for the issue of registerId (its
// journal's StartDate, to the millisecond); "(none)" when it was not asked.
inline std::string JournalStart(const std::filesystem::path& folder,
                                const std::string& registerId) {
    std::ifstream file(folder / "DoorlockSim.journal", std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string journal = bytes.str();
    const size_t call = journal.find("IssueCard RegisterId=\"" + registerId + "\"");
    if (call == std::string::npos) return "(none)";
    // "yyyy-MM-dd HH:mm:ss.zzz"
    const size_t start = journal.find("StartDate=", call);
    return start == std::string::npos ? "(none)" : journal.substr(start + 10, 23);
}

// What a shell command prints on standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// What the sqlite3 shell prints for one statement on file ("|" between columns, a line end
// after each row), its errors included.
inline std::string Sqlite3(const std::filesystem::path& file, const std::string& sql) {
    return CommandOutput("sqlite3 -batch '" + file.string() + "' \"" + sql + "\" 2>&1");
}

}  // namespace vorsk::test
