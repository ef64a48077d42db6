// Reading typical door lock and member card requests the way their handlers do, and
// hostile requests of growing size to show that reading stays linear.
//
//   bench_request_document [--benchmark_filter=...]
// bytes_per_second counts the request's UTF-8 bytes; heap_bytes is what a read document
// holds (text and nodes) as malloc sees it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "CodePageUnit.h"
#include "RequestDocumentUnit.h"

namespace {

const std::string DoorlockRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DoorRequest type=\"IssueCard\">\r\n"
    "  <RequestID>20240315-0001</RequestID>\r\n"
    "  <RegisterId>R20240315001</RegisterId>\r\n"
    "  <Building>01</Building>\r\n"
    "  <Floor>12</Floor>\r\n"
    "  <RoomNo>1203</RoomNo>\r\n"
    "  <GuestName>张三丰</GuestName>\r\n"
    "  <CheckInDate>2024-03-15</CheckInDate>\r\n"
    "  <CheckInTime>14:00:00</CheckInTime>\r\n"
    "  <CheckOutDate>2024-03-17</CheckOutDate>\r\n"
    "  <CheckOutTime>12:00:00</CheckOutTime>\r\n"
    "  <IsCopy>False</IsCopy>\r\n"
    "</DoorRequest>";

// About 1 KB: a member card with its holder's details, remarks in Chinese.
const std::string MemberRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<MemberRequest type=\"WriteMemberCard\" hotel=\"北京景山宾馆\" operator='前台 01'>\r\n"
    "  <!-- written by the front office system -->\r\n"
    "  <RequestID>20240315-0002</RequestID>\r\n"
    "  <CardNo>M0012345678</CardNo>\r\n"
    "  <ExpireDate>2026-12-31</ExpireDate>\r\n"
    "  <GuestName>欧阳明月</GuestName>\r\n"
    "  <Score>12850</Score>\r\n"
    "  <Channel>11</Channel>\r\n"
    "  <Level>金卡会员</Level>\r\n"
    "  <Mobile>13800138000</Mobile>\r\n"
    "  <IdNumber>11010119900307803X</IdNumber>\r\n"
    "  <Address>北京市东城区景山前街4号院2号楼3单元501室</Address>\r\n"
    "  <Company>北京景山国际旅行社有限公司 &amp; 分公司</Company>\r\n"
    "  <Email>ouyang.mingyue@example.com</Email>\r\n"
    "  <Birthday>1990-03-07</Birthday>\r\n"
    "  <Balance>$0001F4A0</Balance>\r\n"
    "  <Remark>常住客人，喜欢高楼层安静房间，不吸烟，需要加床；早餐送房，晚退房至十四点。"
    "生日当天赠送水果篮和贺卡，积分可抵房费。</Remark>\r\n"
    "  <Preferences>高楼层;无烟;大床;加湿器;额外枕头</Preferences>\r\n"
    "  <CreatedBy>前台 张丽</CreatedBy>\r\n"
    "  <CreatedAt>2024-03-15 14:02:33</CreatedAt>\r\n"
    "  <Signature>A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90</Signature>\r\n"
    "</MemberRequest>";

std::u16string Wide(const std::string& utf8) { return Utf8ToWide(utf8).value(); }

// What a handler does: read, take the type, take every position's value.
void ReadLikeAHandler(benchmark::State& state, const std::string& utf8) {
    const std::u16string request = Wide(utf8);
    for (auto _ : state) {
        auto document = ReadRequestDocument(request);
        const TXmlNode* root = RootElement(*document);
        benchmark::DoNotOptimize(AttributeText(root, "type"));
        for (std::int32_t position = 0; position < root->ChildCount(); ++position)
            benchmark::DoNotOptimize(ValueText(ChildAt(root, position)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
    state.counters["request_bytes"] = static_cast<double>(utf8.size());
}

void BM_DoorlockRequest(benchmark::State& state) { ReadLikeAHandler(state, DoorlockRequest); }
void BM_MemberRequest(benchmark::State& state) { ReadLikeAHandler(state, MemberRequest); }

// The conversion to code-page text alone, and the reading alone.
void BM_MemberRequestToCodePage(benchmark::State& state) {
    const std::u16string request = Wide(MemberRequest);
    for (auto _ : state) benchmark::DoNotOptimize(ToCodePage(request));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MemberRequest.size()));
}

void BM_MemberRequestReadOnly(benchmark::State& state) {
    const std::string text = ToCodePage(Wide(MemberRequest));
    for (auto _ : state) benchmark::DoNotOptimize(ReadCodePageDocument(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MemberRequest.size()));
}

std::string Repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The most nodes per byte a request can hold (a text run and "<!>" in turn), and the
// deepest nesting, at sizes up to the wire's 16384 bytes.
std::string Crowded(std::size_t bytes) { return "<R>" + Repeat("x<!>", (bytes - 7) / 4) + "</R>"; }
std::string Deep(std::size_t bytes) {
    std::size_t depth = (bytes - 1) / 7;
    return Repeat("<a>", depth) + "x" + Repeat("</a>", depth);
}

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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["heap_bytes"] = static_cast<double>(after.uordblks - before.uordblks);
    state.counters["heap_per_byte"] =
        static_cast<double>(after.uordblks - before.uordblks) / static_cast<double>(text.size());
}

void BM_CrowdedRequest(benchmark::State& state) {
    ReadHostile(state, Crowded(static_cast<std::size_t>(state.range(0))));
}
void BM_DeepRequest(benchmark::State& state) {
    ReadHostile(state, Deep(static_cast<std::size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_DoorlockRequest);
BENCHMARK(BM_MemberRequest);
BENCHMARK(BM_MemberRequestToCodePage);
BENCHMARK(BM_MemberRequestReadOnly);
BENCHMARK(BM_CrowdedRequest)->RangeMultiplier(4)->Range(1024, 16384)->Complexity();
BENCHMARK(BM_DeepRequest)->RangeMultiplier(4)->Range(1024, 16384)->Complexity();
BENCHMARK_MAIN();
