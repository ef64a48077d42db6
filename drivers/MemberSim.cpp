// libMemberSim.so: the simulated member card device behind the member card driver header.
// Its behaviour is set in MemberSim.ini next to the program (MemberSimUnit.h).

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CodePageUnit.h"
#include "DriverSupportUnit.h"
#include "MemberDriver.h"
#include "MemberSimUnit.h"

namespace {

// One heap object per opened driver; the table inside it points back to it as context. inFlight is
// atomic because calls may overlap on several threads.
struct TSimDriver {
    VorskMemberDriver table{};
    std::string folder;
    std::atomic<int> inFlight{0};
};

TSimDriver& Sim(void* context) { return *static_cast<TSimDriver*>(context); }

// The message as GBK, cut at a character boundary to fit the buffer.
void WriteMessage(const std::string& utf8, char* message, std::size_t size) {
    driver_support::PutMessage(utf8.empty() ? "模拟会员卡设备出错" : utf8, message, size);
}

// A card text into its buffer: false when it does not fit.
bool PutText(const std::string& utf8, const VorskMemberText& output) {
    const std::string text = Utf8ToCodePage(utf8);
    // Unlike a message, a card text is not cut: 20 bytes need a buffer of 21, and a smaller one
    // stays untouched. The copy of size() + 1 bytes below includes the NUL.
    if (text.size() >= output.size) return false;
    std::memcpy(output.text, text.data(), text.size() + 1);
    return true;
}

const char* ResultName(int32_t status) {
    return status == VORSK_MEMBER_OK       ? "success"
           : status == VORSK_MEMBER_FAILED ? "failure"
                                           : "error";
}

// One call: reads the settings of the operation, waits its delay, runs effect (which may
// turn success into failure, or the outcome into an error by returning a message) and
// journals the call.
template <class Effect>
int32_t Call(void* context, const char* operation, const std::string& details, char* message,
             std::size_t messageSize, Effect effect) {
    TSimDriver& sim = Sim(context);
    const int inFlight = ++sim.inFlight;
    const std::string ini = ReadSimFile(sim.folder + "MemberSim.ini").value_or("");
    const TSimOperation settings = SimOperation(ini, operation);
    if (settings.DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.DelayMs));

    int32_t status = settings.Result == TSimResult::Success   ? VORSK_MEMBER_OK
                     : settings.Result == TSimResult::Failure ? VORSK_MEMBER_FAILED
                                                              : VORSK_MEMBER_ERROR;
    std::string error = settings.Error;
    if (status != VORSK_MEMBER_ERROR) {
        std::string problem = effect(ini, status);  // may set status
        if (!problem.empty()) {
            status = VORSK_MEMBER_ERROR;
            error = problem;
        }
    }
    if (status == VORSK_MEMBER_ERROR) WriteMessage(error, message, messageSize);

    driver_support::AppendLine(sim.folder + "MemberSim.journal",
                               driver_support::NowText() + " " + operation + details +
                                   " inFlight=" + std::to_string(inFlight) +
                                   " result=" + ResultName(status));
    --sim.inFlight;
    return status;
}

// The effect does nothing, so the ini alone decides the result.
int32_t Simple(void* context, const char* operation, char* message, std::size_t size) {
    return Call(context, operation, "", message, size,
                [](const std::string&, int32_t&) { return std::string(); });
}

int32_t Configure(void* context, char* message, size_t size) {
    return Simple(context, "Configure", message, size);
}
int32_t OpenPort(void* context, char* message, size_t size) {
    return Simple(context, "OpenPort", message, size);
}
int32_t ClosePort(void* context, char* message, size_t size) {
    return Simple(context, "ClosePort", message, size);
}
int32_t Beep(void* context, char* message, size_t size) {
    return Simple(context, "Beep", message, size);
}

int32_t WriteCard(void* context, const char* cardNo, const char* value2, const char* value3,
                  const char* value4, int32_t channel, char* message, size_t size) {
    const std::string details = " channel=" + std::to_string(channel) +
                                " value2=" + std::to_string(std::strlen(value2)) +
                                " value3=" + std::to_string(std::strlen(value3)) +
                                " value4=" + std::to_string(std::strlen(value4));
    const std::string folder = Sim(context).folder;
    return Call(
        context, "WriteCard", details, message, size, [&](const std::string&, int32_t& status) {
            if (status != VORSK_MEMBER_OK) return std::string();
            // The simulated card holds what a read can hand out and give back as it
            // was written: a longer number, or one its file would change (a ";", a
            // line end, blanks around it), does not go onto it.
            const std::string number = CodePageToUtf8(cardNo);
            const std::string state = "[Card]\nCardNo=" + number + "\n";
            if (std::strlen(cardNo) >= VORSK_MEMBER_TEXT_SIZE || SimCard(state).CardNo != number) {
                status = VORSK_MEMBER_FAILED;
                return std::string();
            }
            return driver_support::ReplaceFile(folder + "MemberSim.card", state)
                       ? std::string()
                       : "MemberSim.card cannot be written in " + folder;
        });
}

// channel and readOption are only journaled and do not change what is read. card and its buffers
// must be valid, as the fields are filled on failure too.
int32_t ReadCard(void* context, int32_t readOption, const VorskMemberCard* card, int32_t channel,
                 char* message, size_t size) {
    const std::string details =
        " channel=" + std::to_string(channel) + " readOption=" + std::to_string(readOption);
    const std::string folder = Sim(context).folder;
    return Call(context, "ReadCard", details, message, size, [&](const std::string& ini, int32_t&) {
        // All fields come from the ini first. Once a card has been written, its file replaces the
        // number alone, so password, expiry date, guest name and score still follow the ini.
        TSimCard onDevice = SimCard(ini);
        if (auto written = ReadSimFile(folder + "MemberSim.card"))
            onDevice.CardNo = SimCard(*written).CardNo;
        // A failed read hands out the fields too: the host must not use them.
        const bool fits =
            PutText(onDevice.CardNo, card->cardNo) && PutText(onDevice.Password, card->password) &&
            PutText(onDevice.ExpireDate, card->expireDate) &&
            PutText(onDevice.GuestName, card->guestName) && PutText(onDevice.Score, card->score);
        // The chain stops at the first text that does not fit: the buffers before it are already
        // filled, those after it unchanged. The returned text turns even a configured failure into
        // an error.
        return fits ? std::string() : std::string("A card text is longer than its buffer");
    });
}

// Fills its place in the table: it reads no settings, writes no journal line and gives OK.
int32_t Reserved(void*, char*, size_t) { return VORSK_MEMBER_OK; }

// Frees the table too. No call may still be running, since Call uses the object up to its last
// steps.
void Release(void* context) { delete static_cast<TSimDriver*>(context); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const VorskMemberDriver* VorskMemberDriverOpen(
    uint32_t hostAbiVersion, const char* programFolder, char* error, size_t errorSize) {
    if (!driver_support::HostIsServed(hostAbiVersion, VORSK_MEMBER_ABI_VERSION, programFolder,
                                      "libMemberSim.so", error, errorSize))
        return nullptr;
    auto* sim = new TSimDriver;
    sim->folder = programFolder;
    sim->table = {VORSK_MEMBER_ABI_VERSION,
                  sim,
                  &Release,
                  &Configure,
                  &OpenPort,
                  &ClosePort,
                  &Reserved,
                  &Beep,
                  &WriteCard,
                  &ReadCard};
    return &sim->table;
}
