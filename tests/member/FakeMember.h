#pragma once
// The fake beside the real member card device: records every call with its arguments,
// answers with set results and outputs, or fails.

#include <stdexcept>
#include <string>
#include <vector>

#include "BaseMemberUnit.h"

namespace member_test {

class TFakeMember : public TBaseMember {
public:
    // Set by a test. Outputs are code-page text.
    bool WriteResult = true;
    bool ReadResult = true;
    std::string CardNo, Password, ExpireDate, GuestName, Score;  // what ReadCard hands out
    bool Fail = false;  // every call throws "card device exploded"

    // One entry per call, e.g. "WriteCard(M001|a|b|c|-1)" or "ReadCard(1|11)" (code page).
    std::vector<std::string> Calls;

    void Configure() override { Record("Configure"); }
    void OpenPort() override { Record("OpenPort"); }
    void ClosePort() override { Record("ClosePort"); }
    void Reserved() override { Record("Reserved"); }
    void Beep() override { Record("Beep"); }

    bool WriteCard(const std::string& cardNo, const std::string& value2, const std::string& value3,
                   const std::string& value4, int32_t channel) override {
        Record("WriteCard(" + cardNo + "|" + value2 + "|" + value3 + "|" + value4 + "|" +
               std::to_string(channel) + ")");
        return WriteResult;
    }

    bool ReadCard(bool readOption, std::string& cardNo, std::string& password,
                  std::string& expireDate, std::string& guestName, std::string& score,
                  int32_t channel) override {
        // The caller hands empty outputs; record it if not.
        const bool empty = cardNo.empty() && password.empty() && expireDate.empty() &&
                           guestName.empty() && score.empty();
        Record(std::string("ReadCard(") + (readOption ? "1" : "0") + "|" + std::to_string(channel) +
               (empty ? "" : "|outputs not empty") + ")");
        cardNo = CardNo;
        password = Password;
        expireDate = ExpireDate;
        guestName = GuestName;
        score = Score;
        return ReadResult;
    }

private:
    void Record(std::string call) {
        Calls.push_back(std::move(call));
        if (Fail) throw std::runtime_error("card device exploded");
    }
};

}  // namespace member_test
