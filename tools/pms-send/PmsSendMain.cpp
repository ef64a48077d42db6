// pms-send: a PMS on the command line. Sends one request with the NUL framing and prints
// the response.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PmsClientUnit.h"

namespace {

// Command-line client that makes one exchange per run. main sorts the arguments into options and
// positionals, loads the whole request into memory, resolves the server address and only then
// calls PmsExchange. Failures leave through Fail, which writes to stderr, so stdout carries just
// the response or the help text. The exit status is the result scripts read.
const char* const Usage =
    "Usage: pms-send HOST PORT [REQUEST | -f FILE | -] [--timeout SECONDS]\n"
    "\n"
    "Sends one request to an interface server the way a PMS does: the request's bytes\n"
    "followed by one NUL byte. The request is REQUEST as given (UTF-8 text), the bytes of\n"
    "FILE, or standard input (\"-\", or when no request is given).\n"
    "\n"
    "Prints the response (the UTF-8 bytes before its NUL) followed by a newline and exits\n"
    "with 0. Exits with 1 when the server closes the connection without a response, and\n"
    "with 2 when the command line is wrong or the server cannot be reached.\n"
    "\n"
    "  --timeout SECONDS   give up after this long (default 60; 0 waits as long as it takes)\n"
    "  --help              this text\n"
    "\n"
    "Example:\n"
    "  pms-send 127.0.0.1 8885 '<PoliceRequest/>'\n";

// Copies the stream's buffer unformatted, so whitespace and line ends survive. Empty input gives
// an empty string.
std::string ReadAll(std::istream& in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int Fail(const std::string& message, int status) {
    std::cerr << "pms-send: " << message << '\n';
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string file;
    // Kept apart from the file name so that -f with an empty name still counts as a choice of
    // file.
    bool fromFile = false;
    long timeoutSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << Usage;
            return 0;
        } else if (argument == "-f" || argument == "--timeout") {
            if (i + 1 >= argc) return Fail(argument + " needs a value (see --help)", 2);
            std::string value = argv[++i];
            if (argument == "-f") {
                file = value;
                fromFile = true;
            } else {
                char* end = nullptr;
                timeoutSeconds = std::strtol(value.c_str(), &end, 10);
                // An empty value also leaves end at the terminator, so it needs its own test;
                // "30s" stops at the s and is refused.
                if (value.empty() || *end != '\0' || timeoutSeconds < 0) {
                    return Fail("--timeout takes a number of seconds", 2);
                }
            }
        } else {
            positional.push_back(argument);
        }
    }
    // Two positionals are HOST and PORT, a third is the request; with -f a third would name two
    // sources.
    if (positional.size() < 2 || positional.size() > 3 || (fromFile && positional.size() == 3)) {
        std::cerr << Usage;
        return 2;
    }

    std::string request;
    if (fromFile) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return Fail("cannot read " + file, 2);
        request = ReadAll(in);
    } else if (positional.size() == 3 && positional[2] != "-") {
        request = positional[2];
    } else {
        request = ReadAll(std::cin);
    }

    TPmsAddress server;
    try {
        server = ResolvePmsAddress(positional[0], positional[1]);
    } catch (const std::exception& error) {
        return Fail(error.what(), 2);
    }
    TPmsReply reply = PmsExchange(server, request, std::chrono::seconds(timeoutSeconds));
    if (!reply.answered) {
        // Once connected, a missing answer gives 1; never having connected gives 2.
        return Fail(reply.error, reply.connected ? 1 : 2);
    }
    std::cout.write(reply.response.data(), static_cast<std::streamsize>(reply.response.size()));
    std::cout << '\n';
    // Flushing before the state is tested lets a failed write to stdout turn into exit status 1.
    std::cout.flush();
    return std::cout ? 0 : 1;
}
