/*
 * Judges the settings for --check: where each value comes from, whether it is usable, and what the
 * peer list, log retention and Install.ini mean for the server. ReportOptionFile prints the whole
 * table before its findings on single values; the other checks look up the key they need by name.
 * Table rows go straight to the output stream, while findings go through TCheckReport, where a
 * problem raises the count that decides the exit status.
 */
#include "CheckSettingsUnit.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "CodePageUnit.h"
#include "InterfaceModeUnit.h"
#include "PasswordUnit.h"
#include "PeerFilterUnit.h"

namespace {

// Settings text is in the program's code page and the report is UTF-8, so text from the file is
// converted before it is quoted.
std::string Quoted(const std::string& codePage) {
    return std::string("\"").append(CodePageToUtf8(codePage)).append("\"");
}

std::string OriginText(const TSettingReport& key) {
    switch (key.Origin) {
        case TValueOrigin::File:
            return key.FileText.empty() ? "file" : "file (written " + Quoted(key.FileText) + ")";
        case TValueOrigin::NoFile:
            return "default: no Option.ini";
        case TValueOrigin::Unreadable:
            return "default: Option.ini cannot be read";
        case TValueOrigin::NoSection:
            return "default: no section [" + std::string(key.Key.Section) + "]";
        case TValueOrigin::NoKey:
            return "default: no key";
        case TValueOrigin::Unusable:
            return "default: unusable value " + Quoted(key.FileText);
    }
    // Reached for an origin without a case above, which leaves the From column blank; a new
    // TValueOrigin value needs its own case.
    return {};
}

std::string InForceText(const TSettingReport& key) {
    return key.InForce.empty() ? "(empty)" : CodePageToUtf8(key.InForce);
}

// A user without an entry is shown by number. The result of getpwuid may be overwritten by the
// next call, so the name is copied into the returned string at once.
std::string UserName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
    const struct group* entry = ::getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

// "; the file belongs to root:root with mode 0600", or nothing when it cannot be told.
std::string FileOwnerAndMode(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {};
    char mode[8];
    // The mask drops the file type bits: a regular file's 0100600 prints as 0600. What is left has
    // at most four octal digits, which fit the buffer with the closing NUL.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "; the file belongs to " + UserName(status.st_uid) + ":" + GroupName(status.st_gid) +
           " with mode " + mode;
}

// The width counts bytes. The extra space keeps columns apart even when the text fills or exceeds
// its width: "Key" at width 20 gives 21 bytes.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + " ";
}

// The interface modes that read a key, as bits of a mask (none for a key kept only for the
// system's file).
unsigned ModesReading(const TSettingKey& key) {
    // Uses the same bit per mode as PoliceOnly, DoorlockOnly and MemberOnly, so the result can be
    // tested against 1u << mode.
    unsigned modes = 0;
    for (int32_t mode : {PoliceInterfaceMode, DoorlockInterfaceMode, MemberInterfaceMode})
        if (ModeReadsKey(mode, key)) modes |= 1u << mode;
    return modes;
}

// With the door lock and member card bits set, this gives "only the door lock and the member card
// interface reads it".
std::string ReadersText(unsigned modes) {
    if (modes == 0) return "no interface reads it";
    std::string text;
    for (int32_t mode : {PoliceInterfaceMode, DoorlockInterfaceMode, MemberInterfaceMode})
        if (modes & (1u << mode))
            text += std::string(text.empty() ? "" : " and the ") + CheckedModeName(mode);
    return "only the " + text + " interface reads it";
}

}  // namespace

// A check judges the keys its mode reads and those every mode reads; an unusable value of
// another mode's key is only a note.
void ReportOptionFile(const TSettingsReport& settings, int32_t mode, TCheckReport& check,
                      std::ostream& out) {
    out << "Option.ini: " << settings.FileName << "\n";
    // The absence of the file is tested first, so the read error branch is about a file that
    // exists. It names the effective user because that is the one whose rights count when a file
    // is opened.
    if (!settings.FileExists)
        check.Note("there is no Option.ini: every key has its default");
    else if (settings.ReadError != 0)
        check.Problem("Option.ini cannot be read by the user " + UserName(::geteuid()) + " (" +
                      std::strerror(settings.ReadError) + FileOwnerAndMode(settings.FileName) +
                      "): every key has its default");
    else
        check.Ok("Option.ini is read");
    if (settings.ByteOrderMark)
        check.Note(
            "Option.ini begins with a UTF-8 byte order mark, which is skipped; the rest "
            "is read as GBK text");

    // The value column as wide as its longest value, so that "From" stays one column.
    size_t valueWidth = 20;
    for (const TSettingReport& key : settings.Keys)
        valueWidth = std::max(valueWidth, InForceText(key).size());
    out << "\n"
        << Padded("Section", 15) << Padded("Key", 20) << Padded("In force", valueWidth) << "From\n";
    for (const TSettingReport& key : settings.Keys) {
        out << Padded(std::string(key.Key.Section), 15) << Padded(std::string(key.Key.Name), 20)
            << Padded(InForceText(key), valueWidth) << OriginText(key) << "\n";
    }
    out << "\n";
    // A second pass, so that the findings follow the finished table instead of breaking up its
    // rows.
    for (const TSettingReport& key : settings.Keys) {
        if (key.Origin != TValueOrigin::Unusable) continue;
        const std::string text =
            std::string("[")
                .append(key.Key.Section)
                .append("] ")
                .append(key.Key.Name)
                .append(" = ") +
            Quoted(key.FileText) + " is not a whole number" +
            (key.FileText.find_first_of(";#") != std::string::npos
                 ? " (a comment after a value is read as part of it: put the comment on a line "
                   "of its own)"
                 : "") +
            "; the default " + key.InForce + " is in force";
        // A key that no interface reads has mask 0, fails the test for every mode and so ends as a
        // note.
        const unsigned modes = ModesReading(key.Key);
        if (modes & (1u << mode))
            check.Problem(text);
        else
            check.Note(text + " (" + ReadersText(modes) + ")");
    }
}

namespace {

void ReportPeers(const TSettingsReport& settings, TCheckReport& check) {
    const TSettingReport* peers = KeyReport(settings, "AllowedPeers");
    const TPeerFilter filter(peers ? peers->InForce : std::string());
    if (filter.AllowsEveryPeer()) {
        check.Ok("AllowedPeers: every peer may connect");
        return;
    }
    std::string entries;
    for (const std::string& entry : filter.Entries())
        entries += (entries.empty() ? "" : ", ") + entry;
    // Each bad entry is a problem of its own, so a single mistyped one makes the status 1 even
    // when the other entries work.
    for (const std::string& bad : filter.BadEntries())
        check.Problem("AllowedPeers: " + Quoted(bad) +
                      " is neither an IPv4 address nor a prefix such as 10.0.0.0/8; ignored");
    // Comes on top of the problems above: two bad entries and no usable one make three problems.
    if (entries.empty())
        check.Problem("AllowedPeers holds no usable entry: no peer may connect");
    else
        check.Ok("AllowedPeers: only " + entries + " may connect");
}

}  // namespace

// An Install.ini the server's user cannot read leaves the installation's default unknown: no
// password opens closing, Options or the password change then.
void CheckInstallIni(const TCheckInput& input, TCheckReport& check) {
    const std::optional<std::string> error = InstallIniReadError(input.Folder);
    if (!error) return;
    // The origin matters, not just the key's presence: KeyReport may return a Password key that
    // has only its default, and then nothing replaces the unreadable Install.ini.
    const TSettingReport* password = KeyReport(input.Settings, "Password");
    const std::string text = input.Folder + "Install.ini cannot be read (" + *error + ")";
    if (password && password->Origin == TValueOrigin::File)
        check.Note(text + "; the password in Option.ini applies");
    else
        check.Problem(text +
                      ": no administrator password is accepted (closing, Options, the "
                      "password change); it must be readable by the server's user");
}

void CheckPeers(const TCheckInput& input, TCheckReport& check) {
    ReportPeers(input.Settings, check);
}

void CheckLogKeepDays(const TCheckInput& input, TCheckReport& check) {
    // Zero and negative values both mean that nothing is deleted, and a missing key counts as 0.
    // Neither outcome is a problem; the row just states the policy.
    const int32_t keepDays = IntegerInForce(input.Settings, "LogKeepDays");
    if (keepDays > 0)
        check.Ok("LogKeepDays: daily logs older than " + std::to_string(keepDays) +
                 " days are deleted at start and once a day");
    else
        check.Ok("LogKeepDays: every daily log is kept");
}
