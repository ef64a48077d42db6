// The operations with which the handlers take a read document apart
// (RequestDocumentUnit.h); the reading itself is in RequestDocumentReaderUnit.cpp.

#include "RequestDocumentUnit.h"

#include <string>

#include "RequestTextUnit.h"

namespace {

// The first entry of an element's start tag: its name.
std::string TagName(const TXmlNode& element) {
    TTagEntries entries(element.TagText());
    return entries.Next() ? std::string(entries.Entry()) : std::string();
}

}  // namespace

std::string TXmlNode::Name() const {
    if (Kind() != TXmlNodeKind::Element) return {};
    // The reader sets nameOnly_ when the tag holds no blank, quote or equals sign, so the whole
    // tag text is the name.
    return nameOnly_ ? std::string(TagText()) : TagName(*this);
}

std::string_view TXmlNode::RawValue() const {
    if (Kind() != TXmlNodeKind::Element) return {begin_, length_};
    // Without this return the scan below would take the text after a self-closed element for its
    // value.
    if (empty_) return {};
    // A read element that is not empty has a close tag, so a "<" follows its start tag.
    const char* valueBegin = begin_ + length_ + 1;
    const char* valueEnd = valueBegin;
    while (*valueEnd != '<') ++valueEnd;
    std::string_view run(valueBegin, static_cast<std::size_t>(valueEnd - valueBegin));
    // Only a wholly blank run turns empty; a run with text in it keeps the blanks at both ends.
    return IsBlankText(run) ? std::string_view() : run;
}

const TXmlNode* RootElement(const TXmlDocument& document) {
    // The index stays right when the reader moves the nodes to the heap; with just an XML
    // declaration in front, it is 1.
    return document.nodes_ + document.rootIndex_;
}

std::string AttributeText(const TXmlNode* node, std::string_view name) {
    if (node == nullptr) return {};
    std::string_view entriesText;
    if (node->Kind() == TXmlNodeKind::Element) {
        entriesText = node->TagText();
    } else if (node->Kind() == TXmlNodeKind::Declaration) {
        // The content starts behind the opening characters, so unlike a start tag it has no name
        // to skip.
        entriesText = node->RawValue();
    } else {
        return {};
    }
    TTagEntries entries(entriesText);
    if (node->Kind() == TXmlNodeKind::Element) entries.Next();  // the element's name
    while (entries.Next()) {
        if (!SameTextIgnoringCase(AttributeNameOf(entries.Entry()), name)) continue;
        std::string value = AttributeValueOf(entries.Entry());
        if (value.find('&') == std::string::npos) return value;
        return DecodeXmlEntities(value);
    }
    return {};
}

const TXmlNode* ChildAt(const TXmlNode* node, std::int32_t position) {
    // A childless node has a null list and a count of 0, so the list is not read for it.
    if (node == nullptr || position < 0 || position >= node->ChildCount()) return nullptr;
    // Entry 0 is the count and the others are distances from this node: with the list 2, 1, 4,
    // position 1 reads entry 2 and gives the node 4 places further on.
    return node + node->children_[1 + position];
}

std::string ValueText(const TXmlNode* node) {
    if (node == nullptr) throw TRequestDocumentError("The request has no value at this position");
    std::string_view raw = node->RawValue();
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    return DecodeXmlEntities(raw);
}

void RejectNulValue(std::string_view value, std::int32_t position, std::string_view name) {
    // The check needs decoded text: in the raw value the character can still stand as an entity.
    if (value.find('\0') == std::string_view::npos) return;
    throw TNulValueError("Request value " + std::to_string(position) + " (" + std::string(name) +
                         ") holds a NUL character: the request is not handled");
}

std::int32_t ValueInteger(const TXmlNode* node) {
    if (node == nullptr) throw TRequestDocumentError("The request has no value at this position");
    // Entities are not decoded first, so a digit written as one reaches the conversion as its raw
    // characters.
    if (auto value = ReadXmlInteger(node->RawValue())) return *value;
    throw TRequestDocumentError("Value \"" + std::string(node->RawValue()) +
                                "\" is not an integer");
}

std::int32_t ValueIntegerOr(const TXmlNode* node, std::int32_t defaultValue) noexcept {
    if (node == nullptr) return defaultValue;
    return ReadXmlInteger(node->RawValue()).value_or(defaultValue);
}
