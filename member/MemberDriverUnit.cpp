/*
 * Adapts a driver plug-in's table of C functions to the TBaseMember interface. The constructor
 * resolves the entry function, opens the driver and accepts its table only when the version
 * matches and the required operations are there; the destructor releases it. Each operation passes
 * a fresh message buffer, calls the driver under the one mutex and hands the status to Outcome,
 * which turns it into true, false or an exception. Driver text is given an end or checked for one
 * before it is used as a string.
 */
#include "MemberDriverUnit.h"

#include <array>
#include <cstring>
#include <vector>

#include "MemberDriver.h"

namespace {

const char* const Kind = "The member card driver";

using TMessage = std::array<char, VORSK_MEMBER_ERROR_SIZE>;
// Must match the members of VorskMemberCard as well as the card and outputs lists in ReadCard.
constexpr std::size_t CardTexts = 5;

// Reserved is not asked for, as the interface lets it be NULL; CallSimple skips a null operation.
bool HasEveryOperation(const VorskMemberDriver& driver) {
    return driver.Configure && driver.OpenPort && driver.ClosePort && driver.Beep &&
           driver.WriteCard && driver.ReadCard;
}

}  // namespace

TMemberDriver::TMemberDriver(const std::string& driverFile, const std::string& programFolder)
    : library_(Kind, driverFile) {
    auto open = library_.ResolveFunction<VorskMemberDriverOpenFunction>(VORSK_MEMBER_DRIVER_OPEN);
    TMessage error{};
    const VorskMemberDriver* driver =
        open(VORSK_MEMBER_ABI_VERSION, programFolder.c_str(), error.data(), error.size());
    // Ends the text even if the driver filled the whole buffer, so that reading it below stops
    // inside the array.
    error.back() = '\0';
    const std::string name = std::string(Kind) + " " + driverFile;
    if (!driver)
        throw TMemberDriverError(name + " refused to open for ABI version " +
                                 std::to_string(VORSK_MEMBER_ABI_VERSION) + ": " + error.data());
    // The version is compared first: the table's layout is known only for an equal version, so the
    // operations are looked at only then.
    if (driver->abiVersion != VORSK_MEMBER_ABI_VERSION || !HasEveryOperation(*driver)) {
        // Built before Release, because the table may not be read afterwards. A table of version 1
        // gives " is of ABI version 1; this program needs version 2".
        const std::string reason =
            driver->abiVersion != VORSK_MEMBER_ABI_VERSION
                ? " is of ABI version " + std::to_string(driver->abiVersion) +
                      "; this program needs version " + std::to_string(VORSK_MEMBER_ABI_VERSION)
                : " leaves out an operation";
        // The destructor does not run when a constructor throws, so the table is released here;
        // library_ is already complete and is destroyed during unwinding.
        if (driver->Release) driver->Release(driver->context);
        throw TMemberDriverError(name + reason);
    }
    driver_ = driver;
}

TMemberDriver::~TMemberDriver() {
    if (driver_->Release) driver_->Release(driver_->context);
}

bool TMemberDriver::Outcome(int32_t status, const char* message) const {
    switch (status) {
        case VORSK_MEMBER_OK:
            return true;
        case VORSK_MEMBER_FAILED:
            return false;
        case VORSK_MEMBER_ERROR:
            if (*message == '\0')
                throw TMemberDriverError(std::string(Kind) +
                                         " reported an error without a message");
            throw TMemberDriverError(message);
        default:
            throw TMemberDriverError(std::string(Kind) + " returned the unknown status " +
                                     std::to_string(status));
    }
}

void TMemberDriver::CallSimple(int32_t (*operation)(void*, char*, std::size_t)) {
    if (!operation) return;
    TMessage message{};
    std::lock_guard lock(mutex_);
    const int32_t status = operation(driver_->context, message.data(), message.size());
    message.back() = '\0';
    // The result is dropped, so a failed status passes silently here; an error or unknown status
    // throws.
    Outcome(status, message.data());
}

void TMemberDriver::Configure() { CallSimple(driver_->Configure); }
void TMemberDriver::OpenPort() { CallSimple(driver_->OpenPort); }
void TMemberDriver::ClosePort() { CallSimple(driver_->ClosePort); }
void TMemberDriver::Reserved() { CallSimple(driver_->Reserved); }
void TMemberDriver::Beep() { CallSimple(driver_->Beep); }

bool TMemberDriver::WriteCard(const std::string& CardNo, const std::string& Value2,
                              const std::string& Value3, const std::string& Value4,
                              int32_t Channel) {
    TMessage message{};
    std::lock_guard lock(mutex_);
    const int32_t status =
        driver_->WriteCard(driver_->context, CardNo.c_str(), Value2.c_str(), Value3.c_str(),
                           Value4.c_str(), Channel, message.data(), message.size());
    message.back() = '\0';
    return Outcome(status, message.data());
}

bool TMemberDriver::ReadCard(bool ReadOption, std::string& CardNo, std::string& Password,
                             std::string& ExpireDate, std::string& GuestName, std::string& Score,
                             int32_t Channel) {
    TMessage message{};
    // On the heap: five buffers of VORSK_MEMBER_TEXT_SIZE are too much for a thread's stack.
    std::vector<char> buffers(CardTexts * VORSK_MEMBER_TEXT_SIZE, '\0');
    char* texts[CardTexts];
    // Slices one block: text 2, the expiry date, starts at byte 32768 of 81920. The zero fill
    // makes an output the driver leaves alone an empty text.
    for (std::size_t i = 0; i < CardTexts; ++i)
        texts[i] = buffers.data() + i * VORSK_MEMBER_TEXT_SIZE;
    const VorskMemberCard card = {{texts[0], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[1], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[2], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[3], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[4], VORSK_MEMBER_TEXT_SIZE}};
    int32_t status;
    {
        // Only the driver call needs the lock; the buffers are local, so checking and copying them
        // does not hold up other threads.
        std::lock_guard lock(mutex_);
        status = driver_->ReadCard(driver_->context, ReadOption ? 1 : 0, &card, Channel,
                                   message.data(), message.size());
    }
    message.back() = '\0';
    const bool read = Outcome(status, message.data());
    // All five are checked before the first is copied, so this exception leaves the caller's
    // strings untouched.
    for (const char* text : texts)
        if (!std::memchr(text, '\0', VORSK_MEMBER_TEXT_SIZE))
            throw TMemberDriverError(std::string(Kind) + " gave a text without its end");
    std::string* outputs[] = {&CardNo, &Password, &ExpireDate, &GuestName, &Score};
    // Also reached after a failed read, since the test window shows the card number and password
    // whatever the result.
    for (std::size_t i = 0; i < CardTexts; ++i) *outputs[i] = texts[i];
    return read;
}
