#pragma once
// The "IssueCard" request the door lock end-to-end tests send: a room on floor 01 of
// building 00, check-in 2024-03-01 14:00:00, check-out 2024-03-03 12:00:00.

#include <string>

inline std::string IssueRequest(const std::string& registerId, const std::string& room,
                                bool copy = false) {
    return "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>" + registerId +
           "</RegisterId><Building>00</Building><Floor>01</Floor><Room>" + room +
           "</Room><Guest>张三</Guest><Date>2024-03-01</Date><Time>14:00:00</Time>"
           "<Date>2024-03-03</Date><Time>12:00:00</Time><IsCopy>" +
           (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}
