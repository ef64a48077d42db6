// One card read from a reader module as the server makes it (open, find and select, read
// text and photo, write the card's files, close), against the simulated module on a
// pseudo-terminal. A pseudo-terminal has no line speed: the time is the library's and the
// operating system's share; a real module adds the serial transfer (about 115 ms for the
// read reply at 115200 baud) and its own work with the card.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ModuleReaderUnit.h"
#include "SimulatedModule.h"
#include "Vorsk.h"

namespace {

void BM_ModuleCardRead(benchmark::State& state) {
    vorsk::test::TSimulatedModule module;
    module.SetCard({u"王芳", u"2", u"01", u"19850612", u"江苏省南京市玄武区梧桐路18号",
                    u"320102198506120024", u"南京市公安局玄武分局", u"20180315", u"长期"});
    std::string folder = (std::filesystem::temp_directory_path() / "vorsk-bench-XXXXXX").string();
    if (!module.Ok() || ::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no pseudo-terminal or temporary folder");
        return;
    }
    TModuleReader reader(std::vector<std::string>{});
    TReaderSettings settings{module.PortPath(), 115200, {}};
    for (auto _ : state) {
        TCard card;
        bool ok = reader.Open(settings) == VORSK_SUCCESS && reader.Verify() == VORSK_SUCCESS &&
                  reader.Read(folder + "/tt", settings, card) == VORSK_SUCCESS;
        reader.Close();
        if (!ok) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(card);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ModuleCardRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
