/*
 * Takes a password from a terminal, typed twice with echo off, or as one line from another stream,
 * and stores it for the installation. RunDefaultPasswordCommand first takes on the folder owner's
 * identity, so that reading and storing run as that user. Both input paths end in Store, which
 * converts and trims the text and turns an exception into a message and status 1.
 */
#include "DefaultPasswordCommandUnit.h"

#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "CodePageUnit.h"
#include "PasswordUnit.h"

namespace {

// Turns the terminal's echo off for its lifetime.
class TNoEcho {
public:
    // tcgetattr fails when standard input is no terminal; active_ is then false and neither the
    // constructor nor the destructor touches any setting.
    TNoEcho() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input that was typed but not yet read, so keys pressed before
        // the prompt do not slip into the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~TNoEcho() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    termios saved_{};
    bool active_;
};

// getline removes only the line feed, so the carriage return of a CRLF line is cut here: "abc\r"
// gives "abc". An empty line still returns true; false means the input ended before a character
// came.
bool ReadLine(std::istream& input, std::string& line) {
    if (!std::getline(input, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Root writing in a program folder of another owner (the service user's, as the package
// makes it) becomes that owner first: Install.ini is then that user's, as the server needs it,
// and root never reads or writes through a file the service user could have put in place.
// False with a message when it cannot.
bool BecomeFolderOwner(const std::string& folder, std::ostream& output) {
    if (::geteuid() != 0) return true;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid == 0) return true;
    // setgroups and setgid need root's privilege, which setuid gives up for good, so the user id
    // must change last.
    if (::setgroups(0, nullptr) != 0 || ::setgid(info.st_gid) != 0 || ::setuid(info.st_uid) != 0) {
        output << "VorskPolice: cannot become the program folder's owner (uid " << info.st_uid
               << "): " << std::error_code(errno, std::generic_category()).message()
               << "; run it as that user, e.g. runuser -u vorskpolice -- " << folder
               << "VorskPolice --set-default-password" << std::endl;
        return false;
    }
    return true;
}

int Store(const std::string& utf8Password, std::ostream& output, const std::string& folder) {
    try {
        StoreInstallationDefaultPassword(folder, TrimPassword(Utf8ToCodePage(utf8Password)));
    } catch (const std::exception& error) {
        output << "VorskPolice: " << error.what() << std::endl;
        return 1;
    }
    output << "The default administrator password is stored in " << folder << "Install.ini."
           << std::endl;
    return 0;
}

}  // namespace

int StoreDefaultPasswordFrom(std::istream& input, std::ostream& output, const std::string& folder) {
    std::string password;
    if (!ReadLine(input, password)) {
        output << "VorskPolice: no password given." << std::endl;
        return 1;
    }
    return Store(password, output, folder);
}

int RunDefaultPasswordCommand(const std::string& folder) {
    if (!BecomeFolderOwner(folder, std::cerr)) return 1;
    if (!isatty(STDIN_FILENO)) return StoreDefaultPasswordFrom(std::cin, std::cerr, folder);

    std::string first, second;
    {
        // The block ends before the entries are compared, so the destructor restores the echo
        // before the later messages, and on the early return as well.
        TNoEcho noEcho;
        std::cerr << "New default administrator password: " << std::flush;
        bool ok = ReadLine(std::cin, first);
        std::cerr << "\nThe same password again: " << std::flush;
        // Once the first read has failed, && skips the second.
        ok = ok && ReadLine(std::cin, second);
        std::cerr << std::endl;
        if (!ok) {
            std::cerr << "VorskPolice: no password given." << std::endl;
            return 1;
        }
    }
    if (first != second) {
        std::cerr << "VorskPolice: the two entries differ; nothing was stored." << std::endl;
        return 1;
    }
    return Store(first, std::cerr, folder);
}
