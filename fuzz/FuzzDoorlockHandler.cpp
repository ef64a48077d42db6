// One door lock exchange from the bytes a PMS sends to the bytes it gets back, with a fake
// door lock device and a record store on a Client.mdb of the run's own. The input is a
// header of eleven bytes, then the wire bytes:
//
//   byte 0      bit 0 a device in the slot (else an empty slot and no store), bit 1 its
//               issue succeeds, bit 2 its read succeeds, bit 3 its erase succeeds, bit 4 it
//               throws, bit 5 UseNativeDoorlockDb, bit 6 SaveDoorlockRecord, bit 7 the device
//               hands out the card number of bytes 3 to 10 (else leaves it as it came)
//   byte 1, 2   DelayMinutes and DelayMinutes2 (signed)
//   byte 3-10   the card number (little-endian)
//   the rest    what the PMS sends; its end closes the PMS's sending side
//
// The clock moves on by a second at every reading. What comes back is checked against what the PMS
// must see: nothing unless a whole request arrived; then at most one device operation, and a
// response only for an operation that ended (the device's result and card number in the operation's
// own texts, one UTF-8 document ended by one NUL), or, with an empty slot, the failure of one of
// the three. A card the device writes starts when it must: with UseNativeDoorlockDb a new card now
// less DelayMinutes (now: while the exchange ran), a copy at the start of the room's last new card
// (kept here beside the store), or now less DelayMinutes for a room that has none.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "CodePageUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "FakeDoorlock.h"
#include "FuzzExchange.h"
#include "LogFileUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "RoomLocksUnit.h"
#include "SysOptionUnit.h"

namespace {

using doorlock_test::TFakeDoorlock;
using fuzz::Require;

constexpr std::size_t HeaderBytes = 11;

struct TRun {
    fuzz::TMemoryFolder Folder{"vorsk-fuzz-doorlock"};
    std::string LogFileName = Folder.File("20240305.LOG");
    doorlock_test::TSetClock Clock{EncodeDateTime({2024, 3, 5, 9, 0, 0, 0}), 1000};
    TSysOption Options{Folder.File("Option.ini")};
    TRoomLocks Locks;
    std::unique_ptr<TDoorlockRecordManager> Records;
    // What the store holds as each room's last check-in time.
    std::map<std::string, TDateTime> RoomStarts;

    TRun() {
        SetClock(&Clock);
        Require(CreateRecordStore(RecordStoreLocationOfFile(Folder.File("Client.mdb"))).Ok,
                "a record store");
        Records = std::make_unique<TDoorlockRecordManager>(Folder.File("Client.mdb"), nullptr);
    }
    ~TRun() {
        Records.reset();
        SetClock(nullptr);
    }
};

TRun& Run() {
    static TRun run;
    return run;
}

// The bytes of a response as the PMS receives them.
std::string Response(const char* code, const char* utf8Message, int64_t cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + std::string(code) +
           "</ResultCode><ResultMessage>" + utf8Message + "</ResultMessage><CardNo>" +
           std::to_string(cardNo) + "</CardNo></DoorResponse>" + std::string(1, '\0');
}

// The response to an operation that ended with result.
std::string Response(bool result, const char* success, const char* failure, int64_t cardNo) {
    return Response(result ? "200" : "500", result ? success : failure, cardNo);
}

const char* const IssueTexts[] = {"发卡成功", "发卡失败"};
const char* const ReadTexts[] = {"读卡成功", "读卡失败"};
const char* const EraseTexts[] = {"注销卡成功 ", "注销卡失败 "};

// Now less DelayMinutes to the millisecond, at a reading of the clock.
TDateTime LessDelay(const TRun& run, TDateTime now) {
    return EncodeDateTime(DecodeDateTime(IncMinute(now, -run.Options.DelayMinutes)));
}

// before and after: readings of the clock around the exchange.
void CheckStart(TRun& run, const doorlock_test::TIssueCall& call, TDateTime before,
                TDateTime after) {
    Require(call.StartDate == call.StartTime && call.EndDate == call.EndTime,
            "a card's date and time halves agree");
    Require(call.CardNoOnEntry == 0, "the card number comes in as 0");
    if (!run.Options.UseNativeDoorlockDb) return;
    const bool nowLessDelay =
        call.StartDate >= LessDelay(run, before) && call.StartDate <= LessDelay(run, after);
    const std::string key = call.RoomBuildingCode + call.RoomFloorCode + call.RoomNo;
    const auto room = run.RoomStarts.find(key);
    if (call.IsCopy && room != run.RoomStarts.end()) {
        Require(call.StartDate == room->second, "a copy starts when the room's last card did");
    } else {
        Require(nowLessDelay, "a new card, or a copy for a new room, starts now less DelayMinutes");
        if (call.IsCopy) run.RoomStarts.emplace(key, call.StartDate);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderBytes || size > 65536) return 0;
    TRun& run = Run();
    const std::uint8_t flags = data[0];
    const bool hasDevice = flags & 1;
    TFakeDoorlock device;
    device.IssueResult = flags & 2;
    device.ReadResult = flags & 4;
    device.EraseResult = flags & 8;
    device.Fail = flags & 16;
    run.Options.UseNativeDoorlockDb = flags & 32;
    run.Options.SaveDoorlockRecord = flags & 64;
    run.Options.DelayMinutes = static_cast<std::int8_t>(data[1]);
    run.Options.DelayMinutes2 = static_cast<std::int8_t>(data[2]);
    std::int64_t cardNo = 0;
    std::memcpy(&cardNo, data + 3, sizeof cardNo);
    if (flags & 128) device.IssuedCardNo = device.ReadCardNo = cardNo;
    const std::string_view wire(reinterpret_cast<const char*>(data) + HeaderBytes,
                                size - HeaderBytes);

    TLogFile log(run.LogFileName);
    TInterfacePlug plug;
    plug.CreateHandler = [&] {
        return std::make_unique<TDoorlockMessageHandler>(hasDevice ? &device : nullptr,
                                                         hasDevice ? run.Records.get() : nullptr,
                                                         run.Options, &log, run.Locks);
    };
    const TDateTime before = run.Clock.Now();
    const std::string received = fuzz::RunExchange(plug, wire);
    const TDateTime after = run.Clock.Now();
    std::remove(run.LogFileName.c_str());

    const std::vector<std::string> calls = device.CallNames();
    Require(calls.size() <= 1, "at most one device operation");
    if (!fuzz::HoldsWholeRequest(wire)) {
        Require(received.empty() && calls.empty(), "nothing without a whole request");
        return 0;
    }
    if (!hasDevice) {
        const int64_t none = 0;
        Require(received.empty() || received == Response(false, "", IssueTexts[1], none) ||
                    received == Response(false, "", ReadTexts[1], none) ||
                    received == Response(false, "", EraseTexts[1], none),
                "an empty slot fails an operation");
        return 0;
    }
    if (calls.empty()) {
        Require(received.empty(), "no response without a device operation");
        return 0;
    }
    if (device.Fail) {
        Require(received.empty(), "no response when the device throws");
    }
    const std::string& call = calls.front();
    const int64_t handedOut = device.IssuedCardNo.value_or(0);
    if (call == "IssueCard") {
        const std::vector<doorlock_test::TIssueCall> issues = device.IssueCalls();
        Require(issues.size() == 1, "one issue");
        CheckStart(run, issues.front(), before, after);
        const bool issued = device.IssueResult && !device.Fail;
        if (issued && run.Options.UseNativeDoorlockDb && !issues.front().IsCopy) {
            const auto& i = issues.front();
            run.RoomStarts[i.RoomBuildingCode + i.RoomFloorCode + i.RoomNo] = i.StartDate;
        }
        if (!device.Fail)
            Require(received == Response(issued, IssueTexts[0], IssueTexts[1], handedOut),
                    "the issue's response");
    } else if (call == "ReadCard") {
        if (!device.Fail)
            Require(received == Response(device.ReadResult, ReadTexts[0], ReadTexts[1],
                                         device.ReadResult ? handedOut : 0),
                    "the read's response");
    } else if (call == "EraseCard") {
        if (!device.Fail)
            Require(received == Response(device.EraseResult, EraseTexts[0], EraseTexts[1], 0),
                    "the erase's response");
    } else {
        Require(false, "an operation of the three");
    }
    return 0;
}
