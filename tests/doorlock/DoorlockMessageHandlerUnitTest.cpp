#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestSupport.h"
#include "FakeDoorlock.h"
#include "HandlerExchange.h"
#include "LogFileUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "RoomLocksUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "WireUnit.h"

namespace {

using namespace doorlock_test;

// The handler's clock: 2024-03-05 09:00:00.000 (a function: EncodeDateTime is not ready
// during static initialisation).
TDateTime Now() { return EncodeDateTime({2024, 3, 5, 9, 0, 0, 0}); }

// An "IssueCard" request with its eleven children (position 0 is not read).
std::string IssueRequest(
    const std::string& copyFlag, const std::string& room = "18",
    const std::string& checkIn = "<Date>2024-03-01</Date><Time>14:00:00</Time>",
    const std::string& type = "IssueCard") {
    // The handler takes values by position, not by element name: register id 1, building 2, floor
    // 3, room 4, guest 5, check-in date and time 6 and 7, check-out 8 and 9, copy flag 10. checkIn
    // must therefore hold exactly two elements, or everything after it shifts.
    return "<DoorRequest type=\"" + type +
           "\"><RequestID>9</RequestID><RegisterId>R1</RegisterId>"
           "<Building>00</Building><Floor>01</Floor><Room>" +
           room + "</Room><Guest>张三</Guest>" + checkIn +
           "<Date>2024-03-03</Date><Time>12:00:00</Time><IsCopy>" + copyFlag +
           "</IsCopy></DoorRequest>";
}

std::string Response(const std::string& code, const std::string& message,
                     const std::string& cardNo) {
    // RequestID is empty although the request carries 9, because the handler does not copy it. The
    // NUL at the end is part of the answer and is compared with it.
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo></DoorResponse>" + '\0';
}

class DoorlockMessageHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        const TMaintenanceResult created = CreateRecordStore(RecordStoreLocationOfFile(dbFile_));
        ASSERT_TRUE(created.Ok) << created.Error;
        records_ = std::make_unique<TDoorlockRecordManager>(dbFile_, &log_);
    }

    // Runs one request (UTF-8) through a handler over a socket pair; gives every byte the
    // PMS received.
    std::string Exchange(TBaseDoorlock* device, const std::string& request) {
        // Each request gets a handler of its own, while store, options, log and room locks are
        // shared. The shared locks_ is what lets handlers in different threads wait for each other
        // over one room. The request must be valid UTF-8, as the conversion result is used without
        // a check.
        TDoorlockMessageHandler handler(device, records_.get(), options_, &log_, locks_);
        return HandlerExchange(handler, *Utf8ToWide(request), thrown_);
    }

    std::vector<std::string> RoomRows() {
        // Rows come in the order they were inserted, so a test can compare the whole list, and an
        // extra row shows as a difference.
        return Rows(dbFile_, "select RoomNo, LastCheckInTime from T_Room order by rowid");
    }
    std::vector<std::string> RecordRows() {
        return Rows(dbFile_,
                    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord "
                    "order by rowid");
    }
    std::vector<std::string> Log() { return LogEntries(ReadBytes(log_.FileName())); }
    // Removing the file drops what the preparation of a test has logged; the next entry starts a
    // new one.
    void ClearLog() { std::filesystem::remove(log_.FileName()); }

    // The order of these members counts: folder_ gives the paths of the store, the log and the
    // options, so it is built first and removed last. records_ holds a pointer to log_ and is
    // destroyed before it, and clockScope_ ends before the clock it refers to.
    TTempFolder folder_{"doorlock-handler"};
    std::string dbFile_ = folder_.File("Client.mdb");
    TLogFile log_{folder_.File("test.LOG")};
    TSysOption options_{folder_.File("Option.ini")};
    TRoomLocks locks_;
    std::unique_ptr<TDoorlockRecordManager> records_;
    TSetClock clock_{Now()};
    TClockScope clockScope_{clock_};
    std::string thrown_;
};

// What the device saw of an issue: the texts, start, end and copy flag; "!" marks a call
// whose date and time halves differ or whose card number did not come in as 0.
std::string Describe(const TIssueCall& call) {
    // The guest name is converted because the device gets it in the code page, while the expected
    // texts in this file are UTF-8.
    return call.RegisterId + "|" + call.RoomBuildingCode + "|" + call.RoomFloorCode + "|" +
           call.RoomNo + "|" + CodePageToUtf8(call.GuestName) + "|" + MsText(call.StartDate) + "|" +
           MsText(call.EndDate) + "|" + (call.IsCopy ? "copy" : "new") +
           (call.StartDate != call.StartTime || call.EndDate != call.EndTime ||
                    call.CardNoOnEntry != 0
                ? "!"
                : "");
}

// Defaults let a case name just what differs from a working device with both store features on.
// Designated initialisers must follow the order of declaration, so a new field belongs where the
// cases can name it in sequence.
struct THandlerCase {
    const char* Name;
    // Settings
    bool UseNativeDoorlockDb = true;
    bool SaveDoorlockRecord = true;
    // Taken off the start of the stay: a check-in at 14:00 becomes 13:50, and with -15 it becomes
    // 14:15. The same minutes are taken off the clock when the start is the present time, which
    // gives 08:50 for 09:00.
    int DelayMinutes = 10;
    // Added to the check-out, which moves 12:00 to 12:30.
    int DelayMinutes2 = 30;
    // Before the request
    std::vector<std::pair<std::string, TDateTime>> Rooms = {};
    // Puts in values that AddRoom cannot express, such as a check-in time that is the word
    // "yesterday".
    std::vector<std::string> Sql = {};  // run on the store's file
    // The device: none, or what it does
    bool NoDevice = false;
    bool Result = true;
    // Unset means the device leaves the number as it got it, and the answer then shows 0.
    std::optional<int64_t> CardNo = {};
    // A device error differs from a false result: the request ends with no response and no issue
    // record, while a room row added before the call stays.
    bool Throws = false;
    // The request (UTF-8) and what should follow
    std::string Request = {};
    std::string Response = {};            // empty: no response
    std::vector<std::string> Calls = {};  // IssueCard as Describe gives it, or the operation's name
    std::vector<std::string> RoomRows = {};
    std::vector<std::string> RecordRows = {};
    std::vector<std::string> Log = {};
};

// googletest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const THandlerCase& c, std::ostream* out) { *out << c.Name; }

const std::string Received = "收到消息: \r\n";

std::vector<THandlerCase> Cases() {
    const std::string copyRoom = "000118|2024-03-04 10:00:00.123";
    return {
        {.Name = "EmptySlotIssue",
         .NoDevice = true,
         .Request = IssueRequest("0"),
         .Response = Response("500", "发卡失败", "0"),
         .RecordRows = {"R1|0|000118|1|2024-03-05 08:50:00.000|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|0|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("0"), "执行操作->", "房间(18)发卡失败", "完成一次操作"}},
        {.Name = "EmptySlotRead",
         .NoDevice = true,
         .Request = "<DoorRequest type=\"ReadCard\"/>",
         .Response = Response("500", "读卡失败", "0"),
         .Log = {Received + "<DoorRequest type=\"ReadCard\"/>", "执行操作->", "读卡失败",
                 "完成一次操作"}},
        {.Name = "EmptySlotErase",
         .NoDevice = true,
         .Request = "<DoorRequest type=\"EraseCard\"/>",
         .Response = Response("500", "注销卡失败 ", "0"),
         .Log = {Received + "<DoorRequest type=\"EraseCard\"/>", "执行操作->", "注销卡失败",
                 "完成一次操作"}},
        {.Name = "ReadsCard123",
         .CardNo = 123,
         .Request = "<DoorRequest type=\"ReadCard\"/>",
         .Response = Response("200", "读卡成功", "123"),
         .Calls = {"ReadCard"},
         .Log = {Received + "<DoorRequest type=\"ReadCard\"/>", "执行操作->",
                 "读卡成功，卡号为：123", "完成一次操作"}},
        {.Name = "FailedReadAnswersZeroWhateverTheDeviceLeft",
         .Result = false,
         .CardNo = -5,
         .Request = "<DoorRequest type=\"ReadCard\"/>",
         .Response = Response("500", "读卡失败", "0"),
         .Calls = {"ReadCard"},
         .Log = {Received + "<DoorRequest type=\"ReadCard\"/>", "执行操作->", "读卡失败",
                 "完成一次操作"}},
        {.Name = "ErasesCard",
         .Request = "<DoorRequest type=\"EraseCard\"/>",
         .Response = Response("200", "注销卡成功 ", "0"),
         .Calls = {"EraseCard"},
         .Log = {Received + "<DoorRequest type=\"EraseCard\"/>", "执行操作->", "注销卡成功",
                 "完成一次操作"}},
        {.Name = "IssuedWithoutCardNumberAnswersZero",
         .SaveDoorlockRecord = false,
         .Request = IssueRequest("0"),
         .Response = Response("200", "发卡成功", "0"),
         .Calls = {"R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:30:00.000|new"},
         .RoomRows = {"000118|2024-03-05 08:50:00.000"},
         .Log = {Received + IssueRequest("0"), "执行操作->", "新建房间000118", "房间(18)发卡成功",
                 "完成一次操作"}},
        {.Name = "FailedIssueKeepsTheDevicesNumberAndTheRoomsTime",
         .Rooms = {{"000118", EncodeDateTime({2024, 3, 4, 10, 0, 0, 123})}},
         .Result = false,
         .CardNo = 77,
         .Request = IssueRequest("0"),
         .Response = Response("500", "发卡失败", "77"),
         .Calls = {"R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:30:00.000|new"},
         .RoomRows = {copyRoom},
         .RecordRows = {"R1|77|000118|1|2024-03-05 08:50:00.000|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|0|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("0"), "执行操作->", "房间(18)发卡失败", "完成一次操作"}},
        {.Name = "NewCardUpdatesTheRecordedRoom",
         .Rooms = {{"000118", EncodeDateTime({2024, 3, 4, 10, 0, 0, 123})}},
         .CardNo = 4294967296,
         .Request = IssueRequest("false"),
         .Response = Response("200", "发卡成功", "4294967296"),
         .Calls = {"R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:30:00.000|new"},
         .RoomRows = {"000118|2024-03-05 08:50:00.000"},
         .RecordRows = {"R1|4294967296|000118|1|2024-03-05 08:50:00.000|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|0|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("false"), "执行操作->", "房间(18)发卡成功",
                 "完成一次操作"}},
        {.Name = "CopyStartsAtTheRecordedTime",
         .Rooms = {{"000118", EncodeDateTime({2024, 3, 4, 10, 0, 0, 123})}},
         .CardNo = -42,
         .Request = IssueRequest("TRUE"),
         .Response = Response("200", "发卡成功", "-42"),
         .Calls = {"R1|00|01|18|张三|2024-03-04 10:00:00.123|2024-03-03 12:30:00.000|copy"},
         .RoomRows = {copyRoom},
         .RecordRows = {"R1|-42|000118|1|2024-03-04 10:00:00.123|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|1|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("TRUE"), "执行操作->", "房间(18)发卡成功",
                 "完成一次操作"}},
        {.Name = "CopyOfAnUnknownRoomAddsItAlsoWhenTheDeviceFails",
         .DelayMinutes = -15,
         .Result = false,
         .Request = IssueRequest("1"),
         .Response = Response("500", "发卡失败", "0"),
         .Calls = {"R1|00|01|18|张三|2024-03-05 09:15:00.000|2024-03-03 12:30:00.000|copy"},
         .RoomRows = {"000118|2024-03-05 09:15:00.000"},
         .RecordRows = {"R1|0|000118|1|2024-03-05 09:15:00.000|2024-03-01 14:15:00.000|"
                        "2024-03-03 12:30:00.000|1|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("1"), "执行操作->", "新建房间000118", "房间(18)发卡失败",
                 "完成一次操作"}},
        // A copy with another start than the room's would shut out the guest's card: when the
        // store cannot give the start, the card is not written, and the PMS is told so.
        {.Name = "CopyRefusedWhenTheStoreCannotGiveTheRoomsStart",
         .Sql = {"insert into T_Room values ('000118', 'yesterday')"},
         .CardNo = 7,
         .Request = IssueRequest("1"),
         .Response = Response("500", "发卡失败", "0"),
         .RoomRows = {"000118|yesterday"},
         .RecordRows = {"R1|0|000118|1|NULL|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|1|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("1"), "执行操作->",
                 "T_Room.LastCheckInTime of 000118 is not a date-time: yesterday",
                 "The copy card for room 000118 is refused: the record store cannot give the "
                 "room's start (T_Room.LastCheckInTime of 000118 is not a date-time: yesterday)",
                 "房间(18)发卡失败", "完成一次操作"}},
        {.Name = "WithoutTheRoomTableTheRequestsTimesCount",
         .UseNativeDoorlockDb = false,
         .CardNo = 5,
         .Request = IssueRequest("1"),
         .Response = Response("200", "发卡成功", "5"),
         .Calls = {"R1|00|01|18|张三|2024-03-01 13:50:00.000|2024-03-03 12:30:00.000|copy"},
         .RecordRows = {"R1|5|000118|1|2024-03-01 13:50:00.000|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|1|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("1"), "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "TypeWithBlanksAroundIsHandled",
         .UseNativeDoorlockDb = false,
         .SaveDoorlockRecord = false,
         .DelayMinutes = 0,
         .DelayMinutes2 = 0,
         .Request = IssueRequest("0", "18", "<Date>2024-03-01</Date><Time>14:00:00</Time>",
                                 " IssueCard\t"),
         .Response = Response("200", "发卡成功", "0"),
         .Calls = {"R1|00|01|18|张三|2024-03-01 14:00:00.000|2024-03-03 12:00:00.000|new"},
         .Log = {Received + IssueRequest("0", "18", "<Date>2024-03-01</Date><Time>14:00:00</Time>",
                                         " IssueCard\t"),
                 "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "TypeInLowerCaseGetsNoResponse",
         .Request =
             IssueRequest("0", "18", "<Date>2024-03-01</Date><Time>14:00:00</Time>", "issuecard"),
         .Log = {Received + IssueRequest("0", "18", "<Date>2024-03-01</Date><Time>14:00:00</Time>",
                                         "issuecard"),
                 "执行操作->", "完成一次操作"}},
        {.Name = "TenChildrenEndWithoutResponseOrRecord",
         .Request =
             "<DoorRequest type=\"IssueCard\"><a/><b>R1</b><c>00</c><d>01</d><e>18</e><f/>"
             "<g>2024-03-01</g><h>14:00:00</h><i>2024-03-03</i><j>12:00:00</j></DoorRequest>",
         .Log = {Received +
                     "<DoorRequest type=\"IssueCard\"><a/><b>R1</b><c>00</c><d>01</d><e>18</e>"
                     "<f/><g>2024-03-01</g><h>14:00:00</h><i>2024-03-03</i><j>12:00:00</j>"
                     "</DoorRequest>",
                 "执行操作->"}},
        {.Name = "UnreadableCheckInEndsWithoutResponseOrStoreStep",
         .Request = IssueRequest("1", "18", "<Date>2024-03-01</Date><Time>25:00:00</Time>"),
         .Log = {Received + IssueRequest("1", "18", "<Date>2024-03-01</Date><Time>25:00:00</Time>"),
                 "执行操作->"}},
        // A year of one or two digits lies within 50 years of the clock's year (2024).
        {.Name = "TwoDigitYearIsTheYearAroundNow",
         .UseNativeDoorlockDb = false,
         .CardNo = 5,
         .Request = IssueRequest("0", "18", "<Date>24-03-01</Date><Time>14:00:00</Time>"),
         .Response = Response("200", "发卡成功", "5"),
         .Calls = {"R1|00|01|18|张三|2024-03-01 13:50:00.000|2024-03-03 12:30:00.000|new"},
         .RecordRows = {"R1|5|000118|1|2024-03-01 13:50:00.000|2024-03-01 13:50:00.000|"
                        "2024-03-03 12:30:00.000|0|张三|2024-03-05 09:00:00.000"},
         .Log = {Received + IssueRequest("0", "18", "<Date>24-03-01</Date><Time>14:00:00</Time>"),
                 "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "OneDigitYear",
         .UseNativeDoorlockDb = false,
         .SaveDoorlockRecord = false,
         .Request = IssueRequest("0", "18", "<Date>1-1-1</Date><Time>0:00</Time>"),
         .Response = Response("200", "发卡成功", "0"),
         .Calls = {"R1|00|01|18|张三|2000-12-31 23:50:00.000|2024-03-03 12:30:00.000|new"},
         .Log = {Received + IssueRequest("0", "18", "<Date>1-1-1</Date><Time>0:00</Time>"),
                 "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "TwoDigitYearsFromFiftyYearsBack",
         .UseNativeDoorlockDb = false,
         .SaveDoorlockRecord = false,
         .DelayMinutes = 0,
         .Request = IssueRequest("0", "18", "<Date>74-3-1</Date><Time>14:00:00</Time>"),
         .Response = Response("200", "发卡成功", "0"),
         .Calls = {"R1|00|01|18|张三|1974-03-01 14:00:00.000|2024-03-03 12:30:00.000|new"},
         .Log = {Received + IssueRequest("0", "18", "<Date>74-3-1</Date><Time>14:00:00</Time>"),
                 "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "TwoDigitYearsToFortyNineYearsAhead",
         .UseNativeDoorlockDb = false,
         .SaveDoorlockRecord = false,
         .DelayMinutes = 0,
         .Request = IssueRequest("0", "18", "<Date>73-3-1</Date><Time>14:00:00</Time>"),
         .Response = Response("200", "发卡成功", "0"),
         .Calls = {"R1|00|01|18|张三|2073-03-01 14:00:00.000|2024-03-03 12:30:00.000|new"},
         .Log = {Received + IssueRequest("0", "18", "<Date>73-3-1</Date><Time>14:00:00</Time>"),
                 "执行操作->", "房间(18)发卡成功", "完成一次操作"}},
        {.Name = "NulInTheRoomIsAnUnreadableValue",
         .Request = IssueRequest("0", "1&#0; 8"),
         .Log = {Received + IssueRequest("0", "1&#0; 8"), "执行操作->",
                 "Request value 4 (RoomNo) holds a NUL character: the request is not handled"}},
        {.Name = "NulInTheGuestNameIsAnUnreadableValue",
         .Request = "<DoorRequest type=\"IssueCard\"><a/><b>R1</b><c>00</c><d>01</d><e>18</e>"
                    "<f>&#x0;</f><g>2024-03-01</g><h>14:00:00</h><i>2024-03-03</i><j>12:00:00</j>"
                    "<k>0</k></DoorRequest>",
         .Log = {Received +
                     "<DoorRequest type=\"IssueCard\"><a/><b>R1</b><c>00</c><d>01</d><e>18</e>"
                     "<f>&#x0;</f><g>2024-03-01</g><h>14:00:00</h><i>2024-03-03</i>"
                     "<j>12:00:00</j><k>0</k></DoorRequest>",
                 "执行操作->",
                 "Request value 5 (GuestName) holds a NUL character: the request is not "
                 "handled"}},
        {.Name = "NulInTheCopyFlagIsAnUnreadableValue",
         .Request = IssueRequest("1&#0;"),
         .Log = {Received + IssueRequest("1&#0;"), "执行操作->",
                 "Request value 10 (copy flag) holds a NUL character: the request is not "
                 "handled"}},
        {.Name = "DeviceErrorEndsAfterTheStoreStepsBeforeIt",
         .Throws = true,
         .Request = IssueRequest("1"),
         .Calls = {"R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:30:00.000|copy"},
         .RoomRows = {"000118|2024-03-05 08:50:00.000"},
         .Log = {Received + IssueRequest("1"), "执行操作->", "新建房间000118"}},
        {.Name = "NotADocumentGetsNoResponse",
         .Request = "no markup at all",
         .Log = {Received + "no markup at all"}},
    };
}

class DoorlockHandlerCases : public DoorlockMessageHandlerTest,
                             public testing::WithParamInterface<THandlerCase> {};

TEST_P(DoorlockHandlerCases, AnswersCallsStoresAndLogs) {
    // The reference stays valid for the whole test, as googletest keeps the parameter.
    const THandlerCase& c = GetParam();
    options_.UseNativeDoorlockDb = c.UseNativeDoorlockDb;
    options_.SaveDoorlockRecord = c.SaveDoorlockRecord;
    options_.DelayMinutes = c.DelayMinutes;
    options_.DelayMinutes2 = c.DelayMinutes2;
    // Rooms go in through the manager and the raw statements follow, both before the request,
    // since the handler looks the room up while it runs.
    for (const auto& [room, time] : c.Rooms) records_->AddRoom(room, time);
    ExecuteSql(dbFile_, c.Sql);
    // Adding rooms can leave entries of its own in the log, and these must not mix with those of
    // the request compared below.
    ClearLog();

    TFakeDoorlock device;
    device.IssueResult = device.ReadResult = device.EraseResult = c.Result;
    device.IssuedCardNo = device.ReadCardNo = c.CardNo;
    device.Fail = c.Throws;
    // A null device plays the empty slot: the request is still answered, with code 500, and an
    // issue is still recorded with card number 0.
    const std::string received = Exchange(c.NoDevice ? nullptr : &device, c.Request);

    // An empty expected text means that not a single byte was sent, not even the closing NUL.
    EXPECT_EQ(received, c.Response);
    std::vector<std::string> calls;
    // Issues are listed first with their arguments and other operations after them by name. The
    // order between the two kinds is lost, which does no harm while a case sends one request.
    for (const TIssueCall& call : device.IssueCalls()) calls.push_back(Describe(call));
    // CallNames lists issues as well; they are skipped here because they are already in the list
    // in full.
    for (const std::string& name : device.CallNames())
        if (name != "IssueCard") calls.push_back(name);
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(RoomRows(), c.RoomRows);
    EXPECT_EQ(RecordRows(), c.RecordRows);
    // Compares the complete list, so the order of entries and the absence of further ones count
    // too. A request that breaks off shows this by the missing closing entry.
    EXPECT_EQ(Log(), c.Log);
}

// googletest calls Cases when it registers the tests, after static initialisation, so the table
// may use EncodeDateTime.
INSTANTIATE_TEST_SUITE_P(Requests, DoorlockHandlerCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<THandlerCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and consist of ASCII letters and digits.
                             return std::string(info.param.Name);
                         });

// Client.mdb removed while the server runs: a new card is answered as written, its start and
// record wait in the spool, and a copy of the room starts at that start; once a store is put
// in place, both reach it.
TEST_F(DoorlockMessageHandlerTest, ACopyStartsAtTheStartThatWaitsInTheSpool) {
    options_.UseNativeDoorlockDb = options_.SaveDoorlockRecord = true;
    options_.DelayMinutes = 10;
    std::filesystem::remove(dbFile_);
    TFakeDoorlock device;
    device.IssuedCardNo = 41;
    EXPECT_EQ(Exchange(&device, IssueRequest("0")), Response("200", "发卡成功", "41"));
    device.IssuedCardNo = 42;
    EXPECT_EQ(Exchange(&device, IssueRequest("1")), Response("200", "发卡成功", "42"));
    ASSERT_EQ(device.IssueCalls().size(), 2u);
    EXPECT_EQ(Describe(device.IssueCalls()[0]),
              "R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:00:00.000|new");
    EXPECT_EQ(Describe(device.IssueCalls()[1]),
              "R1|00|01|18|张三|2024-03-05 08:50:00.000|2024-03-03 12:00:00.000|copy");
    const TSpoolContents spooled = TRecordSpool(folder_.File("IssueCardRecords.spool")).Read();
    ASSERT_EQ(spooled.Entries.size(), 3u);
    EXPECT_TRUE(spooled.Entries[0].IsRoomStart);
    EXPECT_EQ(spooled.Records().size(), 2u);

    const TMaintenanceResult created = CreateRecordStore(RecordStoreLocationOfFile(dbFile_));
    ASSERT_TRUE(created.Ok) << created.Error;
    records_->LookUpLastCheckInTime("000118");  // a store operation: the spool goes first
    EXPECT_EQ(RoomRows(), std::vector<std::string>{"000118|2024-03-05 08:50:00.000"});
    EXPECT_EQ(RecordRows().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("IssueCardRecords.spool")));
}

TEST_F(DoorlockMessageHandlerTest, CopyFlagWords) {
    options_.UseNativeDoorlockDb = false;
    const struct {
        const char* Flag;
        bool IsCopy;
    } cases[] = {{"1", true},      {"true", true}, {"TRUE", true}, {"True", true}, {"-2", true},
                 {" 1 ", true},    {"0.5", true},  {"0", false},   {"no", false},  {"", false},
                 {"False", false}, {"00", false},  {"yes", false}, {"1x", false},  {"0.0", false},
                 {"10", true},     {"1.0", true},  {"20.00", true}};
    TFakeDoorlock device;
    for (const auto& c : cases) Exchange(&device, IssueRequest(c.Flag));
    ASSERT_EQ(device.IssueCalls().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(device.IssueCalls()[i].IsCopy, cases[i].IsCopy) << "\"" << cases[i].Flag << "\"";
}

TEST_F(DoorlockMessageHandlerTest, ResponseValuesAreEscaped) {
    // Filled by hand, because the answers of the handler have an empty RequestID and fixed
    // messages and so hold nothing to escape. The blank at the end of the message must survive.
    // INT64_MIN is the longest number a card can have and has no positive counterpart, so code
    // that negates it before printing would go wrong.
    TResponse response;
    response.RequestID = "a&b<c>";
    response.ResultCode = "200";
    response.ResultMessage = Cp("发卡成功 ");
    response.CardNo = INT64_MIN;
    // The text ends with the closing tag: the NUL that the PMS receives is not part of this
    // function's result.
    EXPECT_EQ(CodePageToUtf8(DoorResponseToXml(response)),
              "<DoorResponse><RequestID>a&amp;b&lt;c&gt;</RequestID><ResultCode>200</ResultCode>"
              "<ResultMessage>发卡成功 </ResultMessage><CardNo>-9223372036854775808</CardNo>"
              "</DoorResponse>");
}

// 32 copies of a card for a room the store does not know yet, at once: one room row, and
// every copy starts when the first did. The clock moves on at every reading, so a copy that
// did not wait for the room's time would start later.
TEST_F(DoorlockMessageHandlerTest, SimultaneousCopiesOfOneNewRoomShareOneStart) {
    options_.UseNativeDoorlockDb = true;
    options_.SaveDoorlockRecord = true;
    TSetClock moving(Now(), 1);
    // Takes over from the fixture's clock until the test ends. It is set before the first thread
    // starts and outlives them all, as they are joined below.
    TClockScope movingScope(moving);
    TFakeDoorlock device;
    device.IssuedCardNo = 8;
    // Gives up the processor in the middle of an issue, which makes it likelier that the threads
    // overlap.
    device.DuringIssue = [] { std::this_thread::yield(); };

    // Sized beforehand, so each thread writes to an element of its own and needs no lock; growing
    // the vector from the threads would move the elements.
    std::vector<std::string> responses(32);
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value, because the loop goes on changing its own while the
            // threads run. The device is shared, so its list of calls receives entries from every
            // thread.
            responses[static_cast<std::size_t>(i)] = Exchange(&device, IssueRequest("1"));
        });
    for (std::thread& thread : threads) thread.join();

    for (const std::string& response : responses)
        EXPECT_EQ(response, Response("200", "发卡成功", "8"));
    const std::vector<TIssueCall> calls = device.IssueCalls();
    // Must hold before the first call is used as the measure for the others.
    ASSERT_EQ(calls.size(), 32u);
    // Whichever copy came first set the start; the others have to find its row instead of reading
    // the clock, which has moved on by then.
    for (const TIssueCall& call : calls) EXPECT_EQ(call.StartDate, calls[0].StartDate);
    const std::vector<std::string> rooms = RoomRows();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0], "000118|" + MsText(calls[0].StartDate));
    // The room is shared but the records are not: every copy leaves its own.
    EXPECT_EQ(RecordRows().size(), 32u);
    int added = 0;
    // Each comparison adds 1 or 0. A sum above 1 would mean that two copies both found the room
    // missing, which is what holding the room's lock over the lookup and the insertion prevents.
    for (const std::string& entry : Log()) added += entry == "新建房间000118";
    EXPECT_EQ(added, 1);
}

TEST_F(DoorlockMessageHandlerTest, SimultaneousRequestsForDifferentRoomsAllSucceed) {
    options_.UseNativeDoorlockDb = true;
    options_.SaveDoorlockRecord = true;
    TFakeDoorlock device;
    device.IssuedCardNo = 3;
    std::vector<std::string> responses(32);
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] {
            // Rooms run from 100 to 131, so no two requests share one. Odd numbers ask for a copy
            // and even ones for a new card, which mixes the two paths: a copy adds its room before
            // the device call and a new card after it.
            responses[static_cast<std::size_t>(i)] =
                Exchange(&device, IssueRequest(i % 2 ? "1" : "0", std::to_string(100 + i)));
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& response : responses)
        EXPECT_EQ(response, Response("200", "发卡成功", "3"));
    // With 32 rooms unknown at the start, each request must add its own row. A lower count here or
    // in the records would mean that a write was lost while others used the store.
    EXPECT_EQ(RoomRows().size(), 32u);
    EXPECT_EQ(RecordRows().size(), 32u);
}

}  // namespace
