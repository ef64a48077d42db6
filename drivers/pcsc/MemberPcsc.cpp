// libMemberPcsc.so: the member card driver for PC/SC contactless readers (MIFARE Classic
// 1K/4K, NTAG213/215/216) behind the member card driver header. The card's data is sealed
// with the hotel's site key (MemberCardSealUnit.h); its layout is in MemberCardAccessUnit.h.
//
// What the values mean: CardNo the card number, Value2 the password, Value3 the expiry
// date, Value4 the member's name, all stored as the GBK text they come as. The points are
// the PMS's: the card carries none and a read gives Score empty. ReadOption 1 hands out the
// password, 0 (the test window) leaves it empty. Each channel seals with a key of its own.

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverSupportUnit.h"
#include "MemberCardAccessUnit.h"
#include "MemberDriver.h"
#include "MemberPcscConfigureUnit.h"
#include "MemberPcscLogUnit.h"
#include "MemberPcscSettingsUnit.h"
#include "PcscReaderUnit.h"

namespace {

// One open driver. The host gets the address of `table` inside this object, and the table carries
// the object's own address as context, so the object must stay where it is until Release deletes
// it.
struct TPcscDriver {
    VorskMemberDriver table{};
    std::string folder;
    TPcscSettings settings;
    std::unique_ptr<TPcscLog> log;
    TPcscReaders readers;
};

// The context is the pointer VorskMemberDriverOpen stored in the table; it is not checked, so it
// must come from there and not be used after Release.
TPcscDriver& Driver(void* context) { return *static_cast<TPcscDriver*>(context); }

// Copies the text with its terminating zero, so the size must be strictly smaller than the buffer:
// ten characters need a buffer of eleven. A text that does not fit leaves the buffer untouched
// rather than being cut.
bool PutText(const std::string& text, const VorskMemberText& output) {
    if (text.size() >= output.size) return false;
    std::memcpy(output.text, text.data(), text.size() + 1);
    return true;
}

std::string ChannelText(int32_t channel) { return "channel " + std::to_string(channel); }

// One card operation: waits for a card, identifies it and runs `work` on it. A card that
// cannot be used is logged with its cause and answered VORSK_MEMBER_FAILED.
template <class Work>
int32_t CardOperation(TPcscDriver& driver, const std::string& what, char* error,
                      std::size_t errorSize, Work work) {
    const auto started = std::chrono::steady_clock::now();
    int apdus = 0;
    // One deadline covers all rounds of the loop, so a card that comes and goes does not start the
    // wait anew.
    const auto deadline = started + std::chrono::seconds(driver.settings.WaitSeconds);
    try {
        // The access object keeps a reference to the card, so the card is declared first and
        // outlives it; the resets further down keep the same order.
        std::unique_ptr<TPcscCard> card;
        std::unique_ptr<TMemberCardAccess> found;
        // A card that leaves while it is identified (nothing written yet), or that pcscd
        // still shows a moment after it left, is waited for again.
        for (;;) {
            // Hands over only what is left of the wait: with 10 s set and 3 s gone, 7 s. Past the
            // deadline the difference is negative and is raised to 0.
            card = driver.readers.WaitForCard(
                driver.settings.ReaderName,
                std::max(std::chrono::milliseconds(0),
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())));
            // The key can be dereferenced because VorskMemberDriverOpen does not hand out a driver
            // without one.
            found = std::make_unique<TMemberCardAccess>(*card, *driver.settings.SiteKey);
            try {
                found->Identify();
                break;
            } catch (const TCardGone&) {
                found.reset();
                card.reset();
                // Once the time is up, the exception goes on to the handlers at the end, which
                // turn it into a return code. Before that, the short pause keeps the loop from
                // spinning while pcscd still shows a card that has left.
                if (std::chrono::steady_clock::now() >= deadline) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        TMemberCardAccess& access = *found;
        // From here on nothing is retried, as `work` may already have written to the card. The
        // inner handler exists because only here are the card and its UID still in reach for the
        // log line.
        try {
            const std::string done = work(access);
            apdus = card->ApduCount();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            driver.log->WriteLine(what + ": " + done + ", " + CardKindName(access.Kind()) +
                                  " UID " + Hex(access.Uid()) + " on \"" + card->Reader() + "\", " +
                                  std::to_string(apdus) + " APDUs, " + std::to_string(ms) + " ms");
            return VORSK_MEMBER_OK;
        } catch (const TCardFailure& failure) {
            driver.log->WriteLine(what + " failed: " + failure.what() +
                                  (access.Uid().empty() ? "" : " (UID " + Hex(access.Uid()) + ")") +
                                  " after " + std::to_string(card->ApduCount()) + " APDUs");
            return VORSK_MEMBER_FAILED;
        }
    } catch (const TCardFailure& failure) {
        driver.log->WriteLine(what + " failed: " + failure.what());
        return VORSK_MEMBER_FAILED;
    } catch (const std::exception& failure) {
        driver.log->WriteLine(what + " error: " + failure.what());
        driver_support::PutMessage(std::string("libMemberPcsc.so: ") + failure.what(), error,
                                   errorSize);
        return VORSK_MEMBER_ERROR;
    }
}

// Runs the window with the driver's own readers and settings. An exception becomes a return code
// and the host's error text, and is not logged here.
int32_t Configure(void* context, char* error, size_t errorSize) {
    TPcscDriver& driver = Driver(context);
    try {
        ShowPcscConfigureWindow(driver.readers, driver.settings);
        return VORSK_MEMBER_OK;
    } catch (const std::exception& failure) {
        driver_support::PutMessage(failure.what(), error, errorSize);
        return VORSK_MEMBER_ERROR;
    }
}

// Asks for the readers only to have them in the log. A card failure is logged but still answered
// with OK, since each card operation looks for its reader itself and reports its own failure.
int32_t OpenPort(void* context, char*, size_t) {
    TPcscDriver& driver = Driver(context);
    try {
        std::string names;
        for (const std::string& name : driver.readers.ReaderNames()) names += " \"" + name + "\"";
        driver.log->WriteLine("OpenPort: pcscd answers; readers:" +
                              (names.empty() ? std::string(" none") : names));
    } catch (const TCardFailure& failure) {
        driver.log->WriteLine(std::string("OpenPort failed: ") + failure.what());
    }
    return VORSK_MEMBER_OK;
}

// Closes the reader side only; the driver object, its settings and its log stay until Release.
int32_t ClosePort(void* context, char*, size_t) {
    TPcscDriver& driver = Driver(context);
    driver.readers.Close();
    driver.log->WriteLine("ClosePort: the PC/SC context is released");
    return VORSK_MEMBER_OK;
}

// PC/SC has no standard command for a reader's buzzer, and a maker's escape command could
// do anything on another reader: Beep does nothing.
int32_t Beep(void* context, char*, size_t) {
    Driver(context).log->WriteLine("Beep: PC/SC has no standard beep; nothing done");
    return VORSK_MEMBER_OK;
}

// Fills a table entry that has nothing to do here, so that the host finds a function to call there
// and gets OK.
int32_t Reserved(void*, char*, size_t) { return VORSK_MEMBER_OK; }

int32_t WriteCard(void* context, const char* cardNo, const char* value2, const char* value3,
                  const char* value4, int32_t channel, char* error, size_t errorSize) {
    // The fields are filled by position, so value2 becomes the password, value3 the expiry date
    // and value4 the guest name; reordering TCardValues would swap them without a compile error.
    // The four pointers must be zero-terminated strings, not null.
    TCardValues values{cardNo, value2, value3, value4};
    return CardOperation(Driver(context), "WriteCard " + ChannelText(channel), error, errorSize,
                         [&](TMemberCardAccess& access) {
                             access.Write(values, channel);
                             return std::string("written");
                         });
}

int32_t ReadCard(void* context, int32_t readOption, const VorskMemberCard* card, int32_t channel,
                 char* error, size_t errorSize) {
    // The lambda may capture by reference because CardOperation runs it before it returns. It is
    // called at most once, and only after the card has been identified.
    return CardOperation(
        Driver(context), "ReadCard " + ChannelText(channel), error, errorSize,
        [&](TMemberCardAccess& access) {
            const TCardValues values = access.Read(channel);
            // The texts are copied in turn and the first that does not fit stops the rest, so
            // after an error the earlier buffers may already be filled. The exception is no card
            // failure, so the host gets VORSK_MEMBER_ERROR with this message. For a readOption
            // other than 1 the password buffer is set to an empty text.
            if (!PutText(values.CardNo, card->cardNo) ||
                !PutText(readOption == 1 ? values.Password : std::string(), card->password) ||
                !PutText(values.ExpireDate, card->expireDate) ||
                !PutText(values.GuestName, card->guestName))
                throw std::runtime_error("a card text is longer than its buffer");
            return std::string("read");
        });
}

// Ends the life of the table as well, since it is part of the object: the pointer
// VorskMemberDriverOpen returned must not be used after this.
void Release(void* context) { delete static_cast<TPcscDriver*>(context); }

}  // namespace

// Builds the driver and hands it to the host, or returns null when the host is not served or the
// site key is not usable. The log is opened before the settings are loaded, so that a bad key can
// be recorded there. The unique_ptr frees the half-built driver on these early ways out.
extern "C" __attribute__((visibility("default"))) const VorskMemberDriver* VorskMemberDriverOpen(
    uint32_t hostAbiVersion, const char* programFolder, char* error, size_t errorSize) {
    if (!driver_support::HostIsServed(hostAbiVersion, VORSK_MEMBER_ABI_VERSION, programFolder,
                                      "libMemberPcsc.so", error, errorSize))
        return nullptr;
    auto driver = std::make_unique<TPcscDriver>();
    driver->folder = programFolder;
    // The file names are appended directly, so the folder has to end with a separator: "/opt/app/"
    // gives "/opt/app/MemberPcsc.log".
    driver->log = std::make_unique<TPcscLog>(driver->folder + "MemberPcsc.log");
    driver->settings = LoadPcscSettings(driver->folder + PcscSettingsFileName);
    if (!driver->settings.SiteKey) {
        driver->log->WriteLine("not started: " + driver->settings.SiteKeyProblem);
        driver_support::PutMessage(
            "libMemberPcsc.so does not start: " + driver->settings.SiteKeyProblem, error,
            errorSize);
        return nullptr;
    }
    driver->log->WriteLine("started: site key present; reader " +
                           (driver->settings.ReaderName.empty()
                                ? std::string("any")
                                : "\"" + driver->settings.ReaderName + "\"") +
                           ", wait " + std::to_string(driver->settings.WaitSeconds) + " s");
    // Ownership passes to the host here; from now on only Release frees the object.
    TPcscDriver* raw = driver.release();
    // The entries are matched to VorskMemberDriver by position. Several functions share one
    // signature, so swapping, say, OpenPort and ClosePort would still compile and make the host
    // call the wrong one.
    raw->table = {VORSK_MEMBER_ABI_VERSION,
                  raw,
                  &Release,
                  &Configure,
                  &OpenPort,
                  &ClosePort,
                  &Reserved,
                  &Beep,
                  &WriteCard,
                  &ReadCard};
    return &raw->table;
}

// What --check reports: the site key's state, pcscd, the readers and a card on them. Opens
// no card for writing and changes nothing.
extern "C" __attribute__((visibility("default"))) void VorskMemberDriverDescribe(
    const char* programFolder, char* report, size_t reportSize) {
    std::string text;
    auto line = [&](const char* kind, const std::string& what) {
        text += std::string(kind) + " " + what + "\n";
    };
    // A null folder is taken as empty, so the settings file is then looked for in the current
    // directory.
    const std::string folder = programFolder ? programFolder : "";
    const TPcscSettings settings = LoadPcscSettings(folder + PcscSettingsFileName);
    if (settings.SiteKey)
        line("ok", std::string("the site key in ") + PcscSettingsFileName +
                       " is set (readable by its owner only)");
    else
        line("problem", settings.SiteKeyProblem + "; libMemberPcsc.so does not start without it");
    line("ok",
         "a read or write waits up to " + std::to_string(settings.WaitSeconds) + " s for a card");
    try {
        // A reader object of its own, so the report needs no open driver and can be made even when
        // the site key is missing.
        TPcscReaders readers;
        const std::vector<std::string> names = readers.ReaderNames();
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
        if (names.empty()) {
            line("problem", "pcscd answers, but no reader is attached");
        } else {
            line("ok", "pcscd answers; readers: " + list);
            try {
                // With no waiting time, only a card that is already on the reader is reported.
                std::unique_ptr<TPcscCard> card =
                    readers.WaitForCard(settings.ReaderName, std::chrono::milliseconds(0));
                // Only Identify is called, which reads the UID and the kind, so no real site key
                // is needed. `noKey` is declared before `access` because the access object keeps a
                // reference to it.
                const TSecretBytes noKey;
                TMemberCardAccess access(*card, noKey);
                access.Identify();
                line("ok", "a card on \"" + card->Reader() + "\": " + CardKindName(access.Kind()) +
                               ", UID " + Hex(access.Uid()));
            } catch (const TCardFailure& failure) {
                // Tells a configured reader that is missing from a mere lack of a card by the
                // wording of the exception. If the words "not attached" change where it is thrown,
                // a missing reader is reported as a note instead of a problem.
                if (std::string(failure.what()).find("not attached") != std::string::npos)
                    line("problem", std::string("[Reader] Name=: ") + failure.what());
                else
                    line("note",
                         std::string("no usable card on the reader now: ") + failure.what());
            }
        }
    } catch (const TCardFailure& failure) {
        line("problem", std::string(failure.what()) + " (is pcscd installed and running?)");
    }
    if (report == nullptr || reportSize == 0) return;
    if (text.size() >= reportSize) {
        const std::size_t cut = text.rfind('\n', reportSize - 2);
        text.resize(cut == std::string::npos ? 0 : cut + 1);
    }
    std::memcpy(report, text.c_str(), text.size() + 1);
}
