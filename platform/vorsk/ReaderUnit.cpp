/*
 * Sends each command to one of two back ends, chosen afresh under the lock by whether the
 * simulator's file exists. A successful read from either one ends in texts_, which CopyText serves
 * without asking a back end. Simulated verify and read depend on portOpen_ from an earlier open,
 * while the module path leaves that state to TModuleReader. Settings, Module and KeepTexts take no
 * lock themselves: their callers already hold lock_, which is not recursive.
 */
#include "ReaderUnit.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "FileBytesUnit.h"
#include "ModuleReaderUnit.h"
#include "PortraitUnit.h"
#include "SmallFileUnit.h"

namespace {

constexpr std::size_t MaxPathBaseBytes = 4096;
constexpr std::size_t MaxPhotoBytes = 16 << 20;

// The simulated reader is used while its file exists (also when it cannot be read: then no
// reader is attached); without it, the reader module.
bool Simulated() {
    struct stat info {};
    // Any other error, such as EACCES on the folder, counts as an existing file, so a command does
    // not fall through to a real port.
    return ::stat(VorskSimPath().c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

// Breaks the build when a member with a real destructor, such as a std::string, is added. Hence
// the char array for the texts and the raw owning pointers.
static_assert(std::is_trivially_destructible_v<TReader>);

int32_t TReader::Command(uint8_t command, const void* arg4) {
    switch (command) {
        case VORSK_COMMAND_OPEN:
            return Open();
        case VORSK_COMMAND_VERIFY:
            return Verify();
        case VORSK_COMMAND_READ:
            return Read(arg4);
        case VORSK_COMMAND_CLOSE:
            Close();
            return VORSK_SUCCESS;
        default:
            return VORSK_UNKNOWN_COMMAND;
    }
}

int32_t TReader::Open() {
    std::lock_guard guard(lock_);
    if (!Simulated()) {
        // Drops the simulator's open state, so that a simulator file appearing later needs its own
        // open before a verify or read.
        portOpen_ = false;
        return Module().Open(LoadReaderSettings(ReaderSettingsPath()));
    }
    // The simulator takes over here, so a port still held from an earlier module open is given up.
    if (module_ != nullptr) module_->Close();
    const TVorskSim& sim = Settings();
    if (!sim.ReaderAttached) {
        portOpen_ = false;
        return VORSK_DEVICE_ERROR;
    }
    portOpen_ = sim.OpenResult == VORSK_SUCCESS;
    return sim.OpenResult;
}

int32_t TReader::Verify() {
    std::lock_guard guard(lock_);
    if (!Simulated()) return Module().Verify();
    const TVorskSim& sim = Settings();
    if (!portOpen_ || !sim.ReaderAttached) return VORSK_DEVICE_ERROR;
    return sim.VerifyResult;
}

int32_t TReader::Read(const void* arg4) {
    const char* pathBase = static_cast<const char*>(arg4);
    std::size_t pathLength = strnlen(pathBase, MaxPathBaseBytes);
    // strnlen returns the limit itself when it finds no NUL in 4096 bytes, so 4095 is the longest
    // path base accepted.
    if (pathLength == MaxPathBaseBytes) return VORSK_BAD_ARGUMENT;
    std::string base(pathBase, pathLength);

    std::lock_guard guard(lock_);
    if (!Simulated()) {
        TCard card;
        int32_t result = Module().Read(base, LoadReaderSettings(ReaderSettingsPath()), card);
        if (result == VORSK_SUCCESS) KeepTexts(card);
        return result;
    }
    const TVorskSim& sim = Settings();
    if (!portOpen_ || !sim.ReaderAttached) return VORSK_DEVICE_ERROR;
    std::this_thread::sleep_for(std::chrono::milliseconds(sim.ReadDelayMs));
    if (sim.ReadResult != VORSK_SUCCESS) return sim.ReadResult;

    TCard card = CardFromSim(sim);
    std::optional<std::string> photoFile;
    if (!sim.PhotoPath.empty()) photoFile = ReadSmallFile(sim.PhotoPath, MaxPhotoBytes);
    // The view may point into photoFile, which is therefore declared outside the if and lives
    // until the writes are done.
    std::string_view photo = photoFile ? std::string_view(*photoFile) : GeneratedPortrait();
    if (!ReplaceWholeFile(base + ".txt", CardTextRecord(card)) ||
        !ReplaceWholeFile(base + ".bmp", photo))
        return VORSK_PHOTO_OPEN_ERROR;

    // Comes after both writes, so a failed write leaves the previous card's texts in place.
    KeepTexts(card);
    return VORSK_SUCCESS;
}

void TReader::KeepTexts(const TCard& card) {
    for (std::size_t i = 0; i < CardTextCount; ++i) {
        std::string text = CardText(card, static_cast<TCardText>(i));
        // The extra byte copies the NUL. CardText must give at most 70 bytes, as 70 and the NUL
        // fill a row of 71.
        std::memcpy(texts_[i], text.c_str(), text.size() + 1);
    }
}

TModuleReader& TReader::Module() {
    if (module_ == nullptr) module_ = new TModuleReader;
    return *module_;
}

std::string TReader::Describe() {
    std::lock_guard guard(lock_);
    if (Simulated()) return "simulated reader (" + VorskSimPath() + ")";
    // The result is dropped because the report describes success and failure alike. Any open
    // module port ends up closed, so a verify needs a new open afterwards.
    Module().Open(LoadReaderSettings(ReaderSettingsPath()));
    module_->Close();
    return module_->LastOpenReport();
}

const TVorskSim& TReader::Settings() {
    if (settings_ == nullptr) settings_ = new TVorskSimFile;
    return settings_->Load(VorskSimPath());
}

void TReader::ReleaseSettings() {
    std::lock_guard guard(lock_);
    delete settings_;
    // Reset to null so that a later command creates the object again and a second release deletes
    // nothing.
    settings_ = nullptr;
    delete module_;
    module_ = nullptr;
}

void TReader::Close() {
    std::lock_guard guard(lock_);
    portOpen_ = false;
    if (module_ != nullptr) module_->Close();
}

void TReader::CopyText(TCardText which, char* buffer) const {
    std::lock_guard guard(lock_);
    const char* text = texts_[static_cast<std::size_t>(which)];
    std::memcpy(buffer, text, std::strlen(text) + 1);
}
