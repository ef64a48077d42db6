// libDoorlockSim.so: a simulated door lock card encoder behind the door lock driver
// interface. It keeps the card lying on the encoder in DoorlockSim.state, does what
// DoorlockSim.ini asks of each operation, and journals every call; see DoorlockSimFilesUnit.h.

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <string>
#include <thread>

#include "DoorlockDriver.h"
#include "DoorlockSimFilesUnit.h"

using namespace doorlock_sim;
using driver_support::AppendLine;
using driver_support::NowText;

namespace {

// One opened encoder. The driver table lives inside the object and its context points back to the
// object, so both share one lifetime, from VorskDoorlockDriverOpen to Release. Nothing here is
// locked: two operations at once on the same encoder could lose a state change between LoadState
// and SaveState.
struct TSimulator {
    std::string IniFile;
    std::string StateFile;
    std::string JournalFile;
    VorskDoorlockDriver Table{};
    // [Encoder] MemoryOnly=1: the state is kept here, no file is written.
    bool MemoryOnly = false;
    TSimState MemoryState;
};

// context must be the pointer that VorskDoorlockDriverOpen put in the table; the cast cannot check
// it.
TSimulator& Sim(void* context) { return *static_cast<TSimulator*>(context); }

// Returns a copy, so a change counts only once it is passed to SaveState.
TSimState LoadState(const TSimulator& sim) {
    return sim.MemoryOnly ? sim.MemoryState : ReadState(sim.StateFile);
}

// False only when the state file could not be written; keeping the state in memory cannot fail
// that way.
bool SaveState(TSimulator& sim, const TSimState& state) {
    if (!sim.MemoryOnly) return WriteState(sim.StateFile, state);
    sim.MemoryState = state;
    return true;
}

// A text argument for the journal: quoted UTF-8, quotes, backslashes and control
// characters escaped.
std::string Quoted(const char* gbk) {
    std::string text = "\"";
    // Converting to UTF-8 comes before escaping because the second byte of a GBK character can
    // equal a backslash. In UTF-8 the bytes of a multibyte character are all 0x80 or above, so the
    // loop cannot mistake one for a quote or backslash. A null argument is journaled as "".
    for (const char c : GbkToUtf8(gbk ? gbk : "")) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Holds four characters and the terminator: a line feed becomes \x0a.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            text += escape;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

const char* OutcomeWord(int32_t status) {
    return status == VORSK_DOORLOCK_OK ? "ok" : status == VORSK_DOORLOCK_FAILED ? "fail" : "error";
}

// Reads the operation's settings, waits its delay, and gives the status it asks for; with
// Ok the caller does the work. Writes the error text for Error.
int32_t Begin(TSimulator& sim, const char* operation, TSimSettings& settings, char* error,
              size_t errorSize) {
    // The settings are read again at each call, so an edit of the ini file takes effect at the
    // next operation without reopening the driver.
    settings = ReadSettings(sim.IniFile, operation);
    // Blocks the calling thread, also when the outcome will be a failure or an error. Zero and
    // negative delays are skipped.
    if (settings.Operation.DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.Operation.DelayMs));
    switch (settings.Operation.Outcome) {
        case TOutcome::Ok:
            return VORSK_DOORLOCK_OK;
        case TOutcome::Fail:
            return VORSK_DOORLOCK_FAILED;
        case TOutcome::Error:
            CopyGbk(Utf8ToGbk(settings.Operation.ErrorText), error, errorSize);
            return VORSK_DOORLOCK_ERROR;
    }
    // Reached only if Outcome holds none of the enumerators; no error text is written then.
    return VORSK_DOORLOCK_ERROR;
}

void Journal(TSimulator& sim, const std::string& call, int32_t status, const std::string& tail) {
    if (sim.MemoryOnly) return;
    AppendLine(sim.JournalFile, NowText() + " " + call + " -> " + OutcomeWord(status) + tail);
}

// The whole of an operation that touches no card: the configured outcome is its result. The
// operation name serves both as the ini section and as the journal text, so a journal line ends
// like "Beep -> ok".
int32_t SimpleOperation(void* context, const char* operation, char* error, size_t errorSize) {
    TSimulator& sim = Sim(context);
    TSimSettings settings;
    const int32_t status = Begin(sim, operation, settings, error, errorSize);
    Journal(sim, operation, status, "");
    return status;
}

// Returns the status along with writing the text, so that callers can assign the result straight
// to their status.
int32_t StateError(char* error, size_t errorSize) {
    CopyGbk("DoorlockSim.state cannot be written", error, errorSize);
    return VORSK_DOORLOCK_ERROR;
}

int32_t Configure(void* context, char* error, size_t errorSize) {
    TSimulator& sim = Sim(context);
    TSimSettings settings;
    int32_t status = Begin(sim, "Configure", settings, error, errorSize);
    if (status == VORSK_DOORLOCK_OK) {
        // The cast gives null both when there is no application object and when it is not a
        // QApplication. A QMessageBox needs a QApplication, so this must be checked before the box
        // is built.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            CopyGbk("The simulated encoder's settings need a window system", error, errorSize);
            status = VORSK_DOORLOCK_ERROR;
        } else {
            const TSimState state = LoadState(sim);
            // A second read, for the IssueCard section: settings holds the outcome of Configure
            // itself, while the box shows what the next issue would do.
            const TSimSettings card = ReadSettings(sim.IniFile, "IssueCard");
            // The next card number follows the rule of IssueCard: the ini number if it has not
            // been taken yet, otherwise the one from the state. Showing it does not take it.
            const QString text =
                QStringLiteral(
                    "模拟门锁发卡器\n\n设置 (每次调用时读取): %1\n状态: %2\n日志: %3\n\n"
                    "发卡: %4\n下一张卡号: %5\n发卡器上的卡: %6")
                    .arg(QString::fromStdString(sim.IniFile), QString::fromStdString(sim.StateFile),
                         QString::fromStdString(sim.JournalFile),
                         QString::fromLatin1(card.Operation.Outcome == TOutcome::Ok     ? "ok"
                                             : card.Operation.Outcome == TOutcome::Fail ? "fail"
                                                                                        : "error"),
                         QString::number(card.NextCardNo && card.NextCardNo != state.TakenNextCardNo
                                             ? *card.NextCardNo
                                             : state.NextCardNo),
                         state.CardOnEncoder ? QString::number(*state.CardOnEncoder)
                                             : QStringLiteral("无"));
            QMessageBox box(QMessageBox::Information, QStringLiteral("模拟门锁发卡器"), text,
                            QMessageBox::Ok);
            box.setObjectName(QStringLiteral("DoorlockSimConfigureBox"));
            // Returns when the person closes the box, so the journal line below is stamped with
            // the closing time.
            box.exec();
        }
    }
    Journal(sim, "Configure", status, "");
    return status;
}

int32_t OpenPort(void* context, char* error, size_t errorSize) {
    return SimpleOperation(context, "OpenPort", error, errorSize);
}

int32_t Beep(void* context, char* error, size_t errorSize) {
    return SimpleOperation(context, "Beep", error, errorSize);
}

int32_t ClosePort(void* context, char* error, size_t errorSize) {
    return SimpleOperation(context, "ClosePort", error, errorSize);
}

// Puts a new card on the encoder, replacing the one lying there. The room, guest, times and copy
// flag go only to the journal; they affect neither the number nor the stored state.
int32_t IssueCard(void* context, const char* registerId, const char* roomBuildingCode,
                  const char* roomFloorCode, const char* roomNo, const char* guestName,
                  double startDate, double startTime, double endDate, double endTime,
                  int32_t isCopy, int64_t* cardNo, char* error, size_t errorSize) {
    TSimulator& sim = Sim(context);
    TSimSettings settings;
    int32_t status = Begin(sim, "IssueCard", settings, error, errorSize);
    if (status == VORSK_DOORLOCK_OK) {
        TSimState state = LoadState(sim);
        // An ini number is taken once, then counting goes on from it. With NextCardNo=500 in the
        // ini, the first issue gives 500 and stores 501 as next and 500 as taken; the second finds
        // 500 already taken and gives 501. Changing the ini to 700 makes the next issue give 700.
        if (settings.NextCardNo && settings.NextCardNo != state.TakenNextCardNo) {
            state.NextCardNo = *settings.NextCardNo;
            state.TakenNextCardNo = settings.NextCardNo;
        }
        const int64_t number = state.NextCardNo;
        state.CardOnEncoder = number;
        // The sum is done unsigned because signed overflow is undefined; after the largest int64_t
        // the numbering wraps to the smallest.
        state.NextCardNo = static_cast<int64_t>(static_cast<uint64_t>(number) + 1);
        // The number is handed out only after the state is saved. If the save fails, *cardNo keeps
        // the caller's value.
        if (SaveState(sim, state))
            *cardNo = number;
        else
            status = StateError(error, errorSize);
    }
    const std::string call =
        std::string("IssueCard RegisterId=") + Quoted(registerId) +
        " RoomBuildingCode=" + Quoted(roomBuildingCode) +
        " RoomFloorCode=" + Quoted(roomFloorCode) + " RoomNo=" + Quoted(roomNo) +
        " GuestName=" + Quoted(guestName) + " StartDate=" + FormatDayCount(startDate) +
        " StartTime=" + FormatDayCount(startTime) + " EndDate=" + FormatDayCount(endDate) +
        " EndTime=" + FormatDayCount(endTime) + " IsCopy=" + std::to_string(isCopy);
    // Runs for every outcome, so *cardNo is read even when no card was issued: the caller must
    // pass a pointer to an initialised value, and after a failure the line shows that value.
    Journal(sim, call, status, " CardNo=" + std::to_string(*cardNo));
    return status;
}

// An empty encoder is a failure, not an error: no error text is written and *cardNo stays as the
// caller set it. The state is only read, so repeated reads give the same number.
int32_t ReadCard(void* context, int64_t* cardNo, char* error, size_t errorSize) {
    TSimulator& sim = Sim(context);
    TSimSettings settings;
    int32_t status = Begin(sim, "ReadCard", settings, error, errorSize);
    if (status == VORSK_DOORLOCK_OK) {
        const TSimState state = LoadState(sim);
        if (state.CardOnEncoder)
            *cardNo = *state.CardOnEncoder;
        else
            status = VORSK_DOORLOCK_FAILED;
    }
    Journal(sim, "ReadCard", status, " CardNo=" + std::to_string(*cardNo));
    return status;
}

int32_t EraseCard(void* context, char* error, size_t errorSize) {
    TSimulator& sim = Sim(context);
    TSimSettings settings;
    int32_t status = Begin(sim, "EraseCard", settings, error, errorSize);
    if (status == VORSK_DOORLOCK_OK) {
        TSimState state = LoadState(sim);
        if (!state.CardOnEncoder) {
            status = VORSK_DOORLOCK_FAILED;
        } else {
            // Only the card goes; NextCardNo and TakenNextCardNo stay, so an erased number is not
            // handed out again by the next issue.
            state.CardOnEncoder.reset();
            if (!SaveState(sim, state)) status = StateError(error, errorSize);
        }
    }
    Journal(sim, "EraseCard", status, "");
    return status;
}

// Frees the driver table too, since it is a member of the simulator: the pointer returned by
// VorskDoorlockDriverOpen must not be used afterwards.
void Release(void* context) { delete static_cast<TSimulator*>(context); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const VorskDoorlockDriver*
VorskDoorlockDriverOpen(uint32_t hostAbiVersion, const char* programFolder, char* error,
                        size_t errorSize) {
    // Checked before anything is allocated, so a refused host gets null and has nothing to
    // release.
    if (hostAbiVersion != VORSK_DOORLOCK_ABI_VERSION) {
        CopyGbk("The simulated encoder speaks door lock driver interface version " +
                    std::to_string(VORSK_DOORLOCK_ABI_VERSION) + " only",
                error, errorSize);
        return nullptr;
    }
    auto* sim = new TSimulator;
    // File names are appended without a separator, so programFolder must end with one. A null
    // folder gives names relative to the working directory.
    const std::string folder = programFolder ? programFolder : "";
    sim->IniFile = folder + "DoorlockSim.ini";
    sim->StateFile = folder + "DoorlockSim.state";
    sim->JournalFile = folder + "DoorlockSim.journal";
    // Read once here, unlike the operation settings: changing MemoryOnly in the ini has no effect
    // until the driver is opened again.
    sim->MemoryOnly = ReadSettings(sim->IniFile, "Open").MemoryOnly;
    // The entries are matched by position. Configure, OpenPort, Beep, ClosePort and EraseCard have
    // the same signature, so swapping two of them would still compile.
    sim->Table = VorskDoorlockDriver{VORSK_DOORLOCK_ABI_VERSION,
                                     sim,
                                     &Release,
                                     &Configure,
                                     &OpenPort,
                                     &Beep,
                                     &ClosePort,
                                     &IssueCard,
                                     &ReadCard,
                                     &EraseCard};
    if (!sim->MemoryOnly)
        AppendLine(sim->JournalFile, NowText() + " Open ProgramFolder=\"" + folder + "\"");
    return &sim->Table;
}
