#pragma once
// Request documents of the door lock and member card interfaces: the lenient reading of a
// PMS request into a tree of nodes, and the few operations the handlers take it apart with.
//
// A handler calls, in this order: ReadRequestDocument, RootElement, AttributeText(root,
// "type"), then ChildAt(root, n) followed by ValueText, ValueInteger or ValueIntegerOr.
// Children are found by position only; their names are never looked at.
//
// Reading works on code-page (GBK) text and decodes no encoding: an XML declaration is a
// node like any other. It reads untrusted network input in one pass without recursion, so
// any nesting depth is read without using the thread's stack, and a document takes at
// most about 32 bytes per node (one node per two bytes of text at worst) besides its text:
// the node and its entry in its parent's list of children, which makes ChildAt and
// ChildCount take the same short time at any position.
//
// Every text given back is code-page text. A document and its nodes are immutable once read,
// so several threads may read one document; documents share no state.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// A request document that cannot be read, or a value a handler needs that it lacks.
class TRequestDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TXmlNodeKind : std::uint8_t {
    Element,
    Text,                   // a non-blank text run between two pieces of markup
    Comment,                // <!-- ... -->
    CData,                  // <![CDATA[ ... ]]>
    Declaration,            // <?xml ... ?>
    ProcessingInstruction,  // <? ... ?>, <?xml-stylesheet ... ?>
    DocumentType,           // <!DOCTYPE ... >
    MarkupDeclaration,      // <!ELEMENT, <!ATTLIST, <!ENTITY, <!NOTATION and any other <! ... >
};

class TXmlDocument;

// One node of a document; lives as long as its document. Names, values and attributes are
// kept as positions in the document's text and read from it when asked.
class TXmlNode {
public:
    TXmlNodeKind Kind() const { return static_cast<TXmlNodeKind>(kind_); }
    // The element's name (the first entry of its start tag); empty for other kinds.
    std::string Name() const;
    // The value exactly as written, entity references not decoded: an element's leading
    // text run (empty when it is blank or missing); the content of any other node.
    std::string_view RawValue() const;
    // An element's start tag between "<" and ">", without its closing slash: the name and
    // then the attribute entries as written. Empty for other kinds.
    std::string_view TagText() const {
        if (Kind() != TXmlNodeKind::Element) return {};
        return {begin_, length_ - empty_};
    }
    // The number of children.
    std::int32_t ChildCount() const {
        return children_ == nullptr ? 0 : static_cast<std::int32_t>(children_[0]);
    }

private:
    // Nodes exist only inside their document, which finds a node's children next to it:
    // nobody else creates or copies one.
    friend class TRequestDocumentReader;
    friend class TXmlDocument;
    friend const TXmlNode* ChildAt(const TXmlNode* node, std::int32_t position);
    TXmlNode() = default;
    TXmlNode(const TXmlNode&) = default;
    TXmlNode& operator=(const TXmlNode&) = default;

    // Every field is set when the reader adds the node.
    const char* begin_;  // tag text of an element; content of other kinds
    // Null without children; else the number of children, then each child's distance from
    // this node in the document's node array. Points into the document's list of children.
    const std::uint32_t* children_;
    std::uint32_t length_;
    // This node and all below it, in document order. While the reader has an element open,
    // it holds the open element around it instead (see TRequestDocumentReader).
    std::uint32_t subtreeSize_ : 27;
    std::uint32_t kind_ : 3;
    std::uint32_t empty_ : 1;     // an element closed by its own tag: <A/>
    std::uint32_t nameOnly_ : 1;  // an element whose tag text is its name alone
};

// A document read from one request: its code-page text and every node in document order
// (each node followed by its descendants). Owned by the handler that read it.
class TXmlDocument {
public:
    TXmlDocument(const TXmlDocument&) = delete;
    TXmlDocument& operator=(const TXmlDocument&) = delete;

    // The request as code-page text, as the reader saw it.
    const std::string& Text() const { return text_; }
    // Every node, top-level nodes and their descendants, in document order.
    std::span<const TXmlNode> Nodes() const { return {nodes_, nodeCount_}; }

private:
    friend class TRequestDocumentReader;
    TXmlDocument() = default;

    // A request of a PMS fits in the document itself; larger ones take the heap.
    static constexpr std::size_t InlineNodes = 32;
    static constexpr std::size_t InlineChildEntries = 48;

    std::string text_;
    TXmlNode* nodes_ = inlineNodes_;  // inlineNodes_ or heapNodes_
    std::size_t nodeCount_ = 0;
    std::size_t nodeCapacity_ = InlineNodes;
    std::size_t rootIndex_ = 0;
    std::unique_ptr<TXmlNode[]> heapNodes_;
    std::unique_ptr<std::uint32_t[]> heapChildEntries_;
    TXmlNode inlineNodes_[InlineNodes];
    std::uint32_t inlineChildEntries_[InlineChildEntries];  // the nodes' lists of children

    friend const TXmlNode* RootElement(const TXmlDocument& document);
};

// Converts the wide request to code-page text ("?" for a character without a GBK form)
// and reads it. Throws TRequestDocumentError when the text holds no top-level element, has
// a tag without a name, ends inside an element or directly after its "<", or has a close
// tag without ">" or with another name than its element's (letter case aside).
std::unique_ptr<TXmlDocument> ReadRequestDocument(std::u16string_view request);

// The same reading of text that is already code-page text (tests, fuzzing, tools).
std::unique_ptr<TXmlDocument> ReadCodePageDocument(std::string codePageText);

// The same reading without the shortcut for close tags of the usual form (the element's
// name alone, the same bytes): every close tag is matched the general way, trimmed and
// letter case aside. Gives the same document or the same error; tests and fuzzing compare
// the two.
std::unique_ptr<TXmlDocument> ReadCodePageDocumentMatchingEveryCloseTagFully(
    std::string codePageText);

// The first top-level element; never null for a document that was read.
const TXmlNode* RootElement(const TXmlDocument& document);

// The value of the element's (or XML declaration's) first attribute of that name (letter case
// ignored), quotes removed and entity references decoded; empty text when there is none or node is
// null. Never throws.
std::string AttributeText(const TXmlNode* node, std::string_view name);

// The child at a position counted from 0; null when the position is negative, not below
// the number of children, or node is null. Takes the same short time at any position.
const TXmlNode* ChildAt(const TXmlNode* node, std::int32_t position);

// The node's value with entity references decoded, not trimmed. Throws
// TRequestDocumentError when node is null (a position the request does not have).
std::string ValueText(const TXmlNode* node);

// A value that a handler hands on as text but that holds a NUL character (written "&#0;"):
// a device would take the text only up to the NUL while the daily log and the record store
// kept all of it, so the handlers take the value for unreadable. The message is the daily
// log's entry and names the value, e.g. "Request value 4 (RoomNo) holds a NUL character: the
// request is not handled".
class TNulValueError : public TRequestDocumentError {
public:
    using TRequestDocumentError::TRequestDocumentError;
};

// Throws TNulValueError when value (a ValueText of the child at position, which the handler
// calls name) holds a NUL character.
void RejectNulValue(std::string_view value, std::int32_t position, std::string_view name);

// The node's value as written, read as a signed 32-bit integer. Throws
// TRequestDocumentError when node is null or the value is not an integer.
std::int32_t ValueInteger(const TXmlNode* node);

// The node's value as a signed 32-bit integer, or the default when node is null or the
// value is not an integer. Never throws.
std::int32_t ValueIntegerOr(const TXmlNode* node, std::int32_t defaultValue) noexcept;
