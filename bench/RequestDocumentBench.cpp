// The request document reader beside pugixml on the same texts: the door lock and member
// card requests in bench/requests, and 16 KB texts of the deepest nesting and of the most
// nodes. For each text, "Read" is the reading alone (ours from code-page text, pugixml from
// the UTF-8 bytes), and "Handled" the whole road of a handler from the wide text the wire
// gives: conversion, reading, the type attribute and every child's value by position.
// Hostile texts of growing size show that reading stays linear.
//
//   bench_request_document [--benchmark_filter=...]
// bytes_per_second counts the text's bytes; heap_bytes is what a read document holds
// (text and nodes) as malloc sees it. pugixml is a yardstick here and nowhere else.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CodePageUnit.h"
#include "RequestDocumentUnit.h"

namespace {

std::string RequestFile(const std::string& name) {
    std::ifstream file(std::string(VORSK_BENCH_REQUESTS) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read bench/requests/" + name);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string Repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// 16 KB texts that both readers take: the deepest nesting, and a text run and an empty
// element in turn (the most nodes of a well-formed text).
std::string Deep(std::size_t bytes) {
    std::size_t depth = (bytes - 1) / 7;
    return Repeat("<a>", depth) + "x" + Repeat("</a>", depth);
}
std::string Crowded(std::size_t bytes) { return "<R>" + Repeat("x<a/>", (bytes - 7) / 5) + "</R>"; }
// The most nodes per byte our reader can be given (a text run and "<!>" in turn).
std::string CrowdedMarkup(std::size_t bytes) {
    return "<R>" + Repeat("x<!>", (bytes - 7) / 4) + "</R>";
}

const std::string DoorlockRequest = RequestFile("doorlock_issue_card.xml");
const std::string MemberRequest = RequestFile("member_write_card.xml");
const std::string Deep16K = Deep(16384);
const std::string Crowded16K = Crowded(16384);

std::u16string Wide(const std::string& utf8) { return Utf8ToWide(utf8).value(); }

void CountBytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["request_bytes"] = static_cast<double>(text.size());
}

// --- Ours ---

void OursRead(benchmark::State& state, const std::string& utf8) {
    const std::string text = ToCodePage(Wide(utf8));
    for (auto _ : state) benchmark::DoNotOptimize(ReadCodePageDocument(text));
    CountBytes(state, utf8);
}

void OursHandled(benchmark::State& state, const std::string& utf8) {
    const std::u16string request = Wide(utf8);
    for (auto _ : state) {
        auto document = ReadRequestDocument(request);
        const TXmlNode* root = RootElement(*document);
        benchmark::DoNotOptimize(AttributeText(root, "type"));
        for (std::int32_t position = 0; position < root->ChildCount(); ++position)
            benchmark::DoNotOptimize(ValueText(ChildAt(root, position)));
    }
    CountBytes(state, utf8);
}

// --- pugixml, its default parse ---

void PugiRead(benchmark::State& state, const std::string& utf8) {
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default,
                                                      pugi::encoding_utf8));
    }
    CountBytes(state, utf8);
}

void PugiHandled(benchmark::State& state, const std::string& utf8) {
    const std::u16string request = Wide(utf8);
    for (auto _ : state) {
        pugi::xml_document document;
        document.load_buffer(request.data(), request.size() * sizeof(char16_t), pugi::parse_default,
                             pugi::encoding_utf16_le);
        pugi::xml_node root = document.document_element();
        benchmark::DoNotOptimize(std::string(root.attribute("type").value()));
        for (pugi::xml_node child : root.children())
            benchmark::DoNotOptimize(std::string(child.child_value()));
    }
    CountBytes(state, utf8);
}

#define SIDE_BY_SIDE(Name, text)                                                            \
    void BM_##Name##_Read_Ours(benchmark::State& state) { OursRead(state, text); }          \
    void BM_##Name##_Read_Pugixml(benchmark::State& state) { PugiRead(state, text); }       \
    void BM_##Name##_Handled_Ours(benchmark::State& state) { OursHandled(state, text); }    \
    void BM_##Name##_Handled_Pugixml(benchmark::State& state) { PugiHandled(state, text); } \
    BENCHMARK(BM_##Name##_Read_Ours);                                                       \
    BENCHMARK(BM_##Name##_Read_Pugixml);                                                    \
    BENCHMARK(BM_##Name##_Handled_Ours);                                                    \
    BENCHMARK(BM_##Name##_Handled_Pugixml)

SIDE_BY_SIDE(Doorlock, DoorlockRequest);
SIDE_BY_SIDE(Member, MemberRequest);
SIDE_BY_SIDE(Deep16K, Deep16K);
SIDE_BY_SIDE(Crowded16K, Crowded16K);

// The conversion to code-page text alone.
void BM_MemberRequestToCodePage(benchmark::State& state) {
    const std::u16string request = Wide(MemberRequest);
    for (auto _ : state) benchmark::DoNotOptimize(ToCodePage(request));
    CountBytes(state, MemberRequest);
}
BENCHMARK(BM_MemberRequestToCodePage);

void ReadHostile(benchmark::State& state, const std::string& text) {
    std::size_t nodes = 0;
    for (auto _ : state) {
        auto document = ReadCodePageDocument(text);
        nodes = document->Nodes().size();
        benchmark::DoNotOptimize(document);
    }
    struct mallinfo2 before = mallinfo2();
    auto document = ReadCodePageDocument(text);
    struct mallinfo2 after = mallinfo2();
    CountBytes(state, text);
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["heap_bytes"] = static_cast<double>(after.uordblks - before.uordblks);
    state.counters["heap_per_byte"] =
        static_cast<double>(after.uordblks - before.uordblks) / static_cast<double>(text.size());
}

void BM_CrowdedMarkupRequest(benchmark::State& state) {
    ReadHostile(state, CrowdedMarkup(static_cast<std::size_t>(state.range(0))));
}
void BM_DeepRequest(benchmark::State& state) {
    ReadHostile(state, Deep(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CrowdedMarkupRequest)->RangeMultiplier(4)->Range(1024, 16384)->Complexity();
BENCHMARK(BM_DeepRequest)->RangeMultiplier(4)->Range(1024, 16384)->Complexity();

}  // namespace

BENCHMARK_MAIN();
