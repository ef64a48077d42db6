#pragma once
// The fake beside the real police device: hands out a copy of its guest (or none), or fails,
// and counts reads.

#include <memory>
#include <optional>
#include <stdexcept>

#include "BasePoliceUnit.h"
#include "GuestUnit.h"

namespace police_test {

class TFakePolice : public TBasePolice {
public:
    std::unique_ptr<TGuest> ReadGuest() override {
        ++Reads;
        if (Fail) throw std::runtime_error("reader exploded");
        return Guest ? std::make_unique<TGuest>(*Guest) : nullptr;
    }
    std::optional<TGuest> Guest;
    bool Fail = false;
    int Reads = 0;
};

}  // namespace police_test
