// Feeds arbitrary bytes to the request document reader, twice: as code-page text, and
// decoded from UTF-8 the way the wire hands a request over. A read document is taken
// apart with every operation the handlers use, and its shape is checked. The code-page
// reading is compared with the reading that matches every close tag the general way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "CodePageUnit.h"
#include "RequestDocumentUnit.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void CheckNode(const TXmlDocument& document, const TXmlNode& node) {
    std::string_view text = document.Text();
    std::string_view raw = node.RawValue();
    if (!raw.empty())
        Require(raw.data() >= text.data() && raw.data() + raw.size() <= text.data() + text.size(),
                "a value lies inside the text");
    (void)node.Name();
    std::string decoded = ValueText(&node);
    Require(decoded.size() <= raw.size(), "decoding never lengthens a value");
    (void)AttributeText(&node, "type");
    std::int32_t orZero = ValueIntegerOr(&node, 0);
    std::int32_t orOne = ValueIntegerOr(&node, 1);
    bool isInteger = true;
    try {
        Require(ValueInteger(&node) == orZero, "ValueInteger agrees with ValueIntegerOr");
    } catch (const TRequestDocumentError&) {
        isInteger = false;
    }
    Require(isInteger || (orZero == 0 && orOne == 1), "a non-integer gives the default");
    std::int32_t count = node.ChildCount();
    Require(ChildAt(&node, count) == nullptr, "no child past the last");
    Require(count == 0 || ChildAt(&node, count - 1) != nullptr, "the last child exists");
    Require(ChildAt(&node, -1) == nullptr, "no child at a negative position");
}

void Exercise(std::unique_ptr<TXmlDocument> (*read)(std::string_view), std::string_view input) {
    std::unique_ptr<TXmlDocument> document;
    try {
        document = read(input);
    } catch (const TRequestDocumentError&) {
        return;
    }
    const TXmlDocument& doc = *document;
    Require(doc.Nodes().size() <= doc.Text().size() / 2 + 1, "at most one node per two bytes");
    const TXmlNode* root = RootElement(doc);
    Require(root != nullptr && root->Kind() == TXmlNodeKind::Element, "the root is an element");
    (void)AttributeText(root, "type");
    for (std::int32_t position = 0; position < 16; ++position) {
        const TXmlNode* child = ChildAt(root, position);
        (void)ValueIntegerOr(child, -1);
        try {
            (void)ValueText(child);
        } catch (const TRequestDocumentError&) {
            Require(child == nullptr, "ValueText fails only without a node");
        }
    }
    for (const TXmlNode& node : doc.Nodes()) CheckNode(doc, node);
}

// Where a part lies in its document's text: its offset and size; nothing when empty.
std::pair<std::ptrdiff_t, std::size_t> Place(std::string_view part, const char* text) {
    if (part.empty()) return {-1, 0};
    return {part.data() - text, part.size()};
}

// The reading with the shortcut for usual close tags against the general one: the same
// nodes at the same places, or both refuse.
void Compare(std::string_view input) {
    std::unique_ptr<TXmlDocument> usual, general;
    try {
        usual = ReadCodePageDocument(std::string(input));
    } catch (const TRequestDocumentError&) {
    }
    try {
        general = ReadCodePageDocumentMatchingEveryCloseTagFully(std::string(input));
    } catch (const TRequestDocumentError&) {
    }
    Require((usual == nullptr) == (general == nullptr), "both readings refuse or both read");
    if (!usual) return;
    Require(usual->Nodes().size() == general->Nodes().size(), "both readings give the same nodes");
    Require(RootElement(*usual) - usual->Nodes().data() ==
                RootElement(*general) - general->Nodes().data(),
            "both readings give the same root");
    const char* const usualText = usual->Text().data();
    const char* const generalText = general->Text().data();
    for (std::size_t i = 0; i < usual->Nodes().size(); ++i) {
        const TXmlNode& a = usual->Nodes()[i];
        const TXmlNode& b = general->Nodes()[i];
        Require(a.Kind() == b.Kind() && a.ChildCount() == b.ChildCount() &&
                    Place(a.TagText(), usualText) == Place(b.TagText(), generalText) &&
                    Place(a.RawValue(), usualText) == Place(b.RawValue(), generalText),
                "both readings give the same node");
        for (std::int32_t c = 0; c < a.ChildCount(); ++c)
            Require(ChildAt(&a, c) - &a == ChildAt(&b, c) - &b,
                    "both readings give the same child");
    }
}

std::unique_ptr<TXmlDocument> ReadAsCodePage(std::string_view input) {
    return ReadCodePageDocument(std::string(input));
}

std::unique_ptr<TXmlDocument> ReadAsWire(std::string_view input) {
    return ReadRequestDocument(Utf8ToWide(input).value_or(std::u16string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Exercise(ReadAsCodePage, input);
    Exercise(ReadAsWire, input);
    Compare(input);
    return 0;
}
