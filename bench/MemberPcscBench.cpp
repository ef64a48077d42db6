// One write and one read of a member card through pcscd and the vpcd virtual reader with
// the tests' virtual card, by the PC/SC driver's own card code, with the APDUs each takes
// (on a real reader every APDU costs a few milliseconds: the count is what carries over).
//   bench_member_pcsc [--benchmark_filter=...]
// Needs what the tests need: pcscd, vsmartcard-vpcd, python3, and unshare (or no other
// pcscd running).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "MemberCardAccessUnit.h"
#include "PcscReaderUnit.h"
#include "VirtualCardRig.h"

namespace {

const std::string SiteKeyHex = "6f1c2a9e4b7d03e8a5c6f90b12d34e5f708192a3b4c5d6e7f8091a2b3c4d5e6f";
const TCardValues Values{"M0042", "Pw-7731", "2028-12-31", "\xCD\xF5\xCF\xFE\xC3\xF7"};

// One rig for the whole run: pcsc-lite takes PCSCLITE_CSOCK_NAME once per process.
struct TBenchRig {
    TVirtualCardRig rig;
    std::string problem;
    std::unique_ptr<TPcscReaders> readers;
    TSecretBytes key = *ParseSiteKey(SiteKeyHex);
    int cards = 0;
    TBenchRig() {
        problem = rig.Start();
        if (!problem.empty()) return;
        ::setenv("PCSCLITE_CSOCK_NAME", rig.SocketPath().c_str(), 1);
        readers = std::make_unique<TPcscReaders>();
    }
    // A fresh blank card on the reader, seen by pcscd.
    bool NewCard(const std::string& kind, const std::string& uid) {
        const std::string name = "card" + std::to_string(++cards);
        rig.NewCard(name, kind, uid);
        return rig.WaitUntilSeen();
    }
};

TBenchRig& Rig() {
    static TBenchRig rig;
    return rig;
}

struct TKindCase {
    const char* Kind;
    const char* Uid;
};

// op: 0 the first write of a blank card, 1 a write of a written card, 2 a read.
void CardOperation(benchmark::State& state, TKindCase kind, int op) {
    TBenchRig& bench = Rig();
    if (!bench.problem.empty()) {
        state.SkipWithError(bench.problem.c_str());
        return;
    }
    if (!bench.NewCard(kind.Kind, kind.Uid)) {
        state.SkipWithError("pcscd does not see the virtual card");
        return;
    }
    auto once = [&](bool write) {
        std::unique_ptr<TPcscCard> card = bench.readers->WaitForCard("", std::chrono::seconds(10));
        TMemberCardAccess access(*card, bench.key);
        access.Identify();
        if (write)
            access.Write(Values, -1);
        else
            benchmark::DoNotOptimize(access.Read(-1));
        return card->ApduCount();
    };
    int apdus = 0;
    if (op != 0) once(true);
    for (auto _ : state) {
        if (op == 0) {
            state.PauseTiming();
            bench.NewCard(kind.Kind, kind.Uid);
            state.ResumeTiming();
        }
        apdus = once(op != 2);
    }
    state.counters["APDUs"] = apdus;
}

const TKindCase Classic{"classic1k", "04a1b2c3"};
const TKindCase Ntag{"ntag215", "04d2e1aa4b5c81"};

BENCHMARK_CAPTURE(CardOperation, Classic1K_FirstWrite, Classic, 0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CardOperation, Classic1K_Write, Classic, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CardOperation, Classic1K_Read, Classic, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CardOperation, Ntag215_FirstWrite, Ntag, 0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CardOperation, Ntag215_Write, Ntag, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CardOperation, Ntag215_Read, Ntag, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
