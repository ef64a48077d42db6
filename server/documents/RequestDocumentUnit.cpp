#include "RequestDocumentUnit.h"

#include <algorithm>
#include <vector>

#include "CodePageUnit.h"
#include "RequestTextUnit.h"

namespace {

// Far beyond any request (the wire takes 16384 bytes); keeps every position and node
// count within the node's fields.
constexpr std::size_t MaxDocumentBytes = std::size_t{1} << 26;

struct TMarkupOpening {
    std::string_view opening;
    std::string_view closing;
    TXmlNodeKind kind;
};

// Longest opening first, so that "<![CDATA[" wins over "<!" and "<?xml-stylesheet" over
// "<?xml". An opening that matches nothing here is "<" alone: an element.
constexpr TMarkupOpening MarkupOpenings[] = {
    {"<?xml-stylesheet", "?>", TXmlNodeKind::ProcessingInstruction},
    {"<!NOTATION", ">", TXmlNodeKind::MarkupDeclaration},
    {"<![CDATA[", "]]>", TXmlNodeKind::CData},
    {"<!DOCTYPE", ">", TXmlNodeKind::DocumentType},
    {"<!ELEMENT", ">", TXmlNodeKind::MarkupDeclaration},
    {"<!ATTLIST", ">", TXmlNodeKind::MarkupDeclaration},
    {"<!ENTITY", ">", TXmlNodeKind::MarkupDeclaration},
    {"<?xml", "?>", TXmlNodeKind::Declaration},
    {"<!--", "-->", TXmlNodeKind::Comment},
    {"<!", ">", TXmlNodeKind::MarkupDeclaration},
    {"<?", "?>", TXmlNodeKind::ProcessingInstruction},
};

std::string QuotedName(const TXmlNode& element) { return "<" + element.Name() + ">"; }

static_assert(sizeof(void*) != 8 || sizeof(TXmlNode) == 16, "a node takes 16 bytes");

}  // namespace

// Reads the text in one pass. Open elements wait on an explicit stack, so nesting depth
// costs four bytes of heap per level and no thread stack. Nodes are appended in document
// order; an element learns the size of its subtree when its close tag arrives.
class TRequestDocumentReader {
public:
    static std::unique_ptr<TXmlDocument> Read(std::string text) {
        if (text.size() > MaxDocumentBytes) throw TRequestDocumentError("The request is too long");
        std::unique_ptr<TXmlDocument> document(new TXmlDocument);
        document->text_ = std::move(text);
        TRequestDocumentReader reader(*document);
        reader.ReadAll();
        return document;
    }

private:
    explicit TRequestDocumentReader(TXmlDocument& document)
        : document_(document), text_(document.text_) {}

    void ReadAll() {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            std::size_t markup = text_.find('<', pos);
            if (open_.empty()) {
                if (markup == std::string_view::npos) break;  // text after the last markup
                pos = ReadMarkup(markup);
            } else {
                pos = ReadContent(pos, markup);
            }
        }
        if (!open_.empty())
            throw TRequestDocumentError("The request ends inside element " +
                                        QuotedName(Node(open_.back())));
        if (!rootFound_) throw TRequestDocumentError("The request holds no element");
    }

    // Inside an open element: the text run from pos to the next "<", then a close tag or a
    // child. Returns where reading goes on.
    std::size_t ReadContent(std::size_t pos, std::size_t markup) {
        std::uint32_t parent = open_.back();
        if (markup == std::string_view::npos)
            throw TRequestDocumentError("The request ends inside element " +
                                        QuotedName(Node(parent)));
        if (markup + 1 == text_.size())
            throw TRequestDocumentError("The request ends after \"<\" inside element " +
                                        QuotedName(Node(parent)));
        // The leading run is the element's value and no child; it is read from the text
        // when asked for.
        std::string_view run = text_.substr(pos, markup - pos);
        if (pos != ContentStart(Node(parent)) && !IsBlankText(run))
            AddNode(TXmlNodeKind::Text, run);
        if (text_[markup + 1] != '/') return ReadMarkup(markup);

        std::size_t closeEnd = text_.find('>', markup + 2);
        if (closeEnd == std::string_view::npos)
            throw TRequestDocumentError("A close tag has no \">\"");
        std::string_view closeName = TrimBlanks(text_.substr(markup + 2, closeEnd - markup - 2));
        TXmlNode& element = Node(parent);
        if (!SameTextIgnoringCase(closeName, element.Name()))
            throw TRequestDocumentError("Close tag </" + std::string(closeName) +
                                        "> does not match element " + QuotedName(element));
        element.subtreeSize_ = static_cast<std::uint32_t>(document_.nodeCount_ - parent);
        open_.pop_back();
        return closeEnd + 1;
    }

    // The markup that begins at the "<" at pos, as one node. Returns where reading goes on.
    std::size_t ReadMarkup(std::size_t pos) {
        std::string_view rest = text_.substr(pos);
        for (const TMarkupOpening& markup : MarkupOpenings) {
            if (!rest.starts_with(markup.opening)) continue;
            std::string_view content = rest.substr(markup.opening.size());
            std::size_t end = markup.kind == TXmlNodeKind::CData ? FindCDataEnd(content)
                                                                 : content.find(markup.closing);
            // Unclosed markup runs to the end of the text; inside an element that then
            // fails as a text ending inside the element.
            std::size_t next = text_.size();
            if (end != std::string_view::npos) {
                content = content.substr(0, end);
                next = pos + markup.opening.size() + end + markup.closing.size();
            }
            AddNode(markup.kind, content);
            return next;
        }
        return ReadStartTag(pos);
    }

    std::size_t ReadStartTag(std::size_t pos) {
        std::size_t end = pos + 1;
        char quote = 0;
        for (; end < text_.size(); ++end) {
            char c = text_[end];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end == text_.size()) throw TRequestDocumentError("The request ends inside a start tag");
        std::string_view tag = text_.substr(pos + 1, end - pos - 1);
        bool empty = !tag.empty() && tag.back() == '/';
        if (HasNoTagToken(empty ? tag.substr(0, tag.size() - 1) : tag))
            throw TRequestDocumentError("A tag has no name");

        std::uint32_t index = AddNode(TXmlNodeKind::Element, tag);
        Node(index).empty_ = empty;
        if (open_.empty() && !rootFound_) {
            document_.rootIndex_ = index;
            rootFound_ = true;
        }
        if (!empty) open_.push_back(index);
        return end + 1;
    }

    std::uint32_t AddNode(TXmlNodeKind kind, std::string_view text) {
        if (document_.nodeCount_ == document_.nodeCapacity_) Grow();
        TXmlNode& node = document_.nodes_[document_.nodeCount_];
        node.begin_ = text.data();
        node.length_ = static_cast<std::uint32_t>(text.size());
        node.kind_ = static_cast<std::uint32_t>(kind);
        return static_cast<std::uint32_t>(document_.nodeCount_++);
    }

    // Doubles the node array, but never past the most nodes the text can hold: a text run
    // and the markup after it take at least four bytes, any other node at least two.
    void Grow() {
        std::size_t mostNodes = text_.size() / 2 + 1;
        std::size_t capacity = document_.nodeCapacity_ == 0 ? 32 : document_.nodeCapacity_ * 2;
        capacity = std::max(document_.nodeCount_ + 1, std::min(capacity, mostNodes));
        std::unique_ptr<TXmlNode[]> grown(new TXmlNode[capacity]);
        for (std::size_t i = 0; i < document_.nodeCount_; ++i) grown[i] = document_.nodes_[i];
        document_.nodes_ = std::move(grown);
        document_.nodeCapacity_ = capacity;
    }

    TXmlNode& Node(std::uint32_t index) { return document_.nodes_[index]; }

    std::size_t ContentStart(const TXmlNode& element) const {
        return static_cast<std::size_t>(element.begin_ - text_.data()) + element.length_ + 1;
    }

    TXmlDocument& document_;
    std::string_view text_;
    std::vector<std::uint32_t> open_;
    bool rootFound_ = false;
};

std::string TXmlNode::Name() const {
    if (Kind() != TXmlNodeKind::Element) return {};
    TTagEntries entries(TagText());
    return entries.Next() ? std::string(entries.Entry()) : std::string();
}

std::string_view TXmlNode::TagText() const {
    if (Kind() != TXmlNodeKind::Element) return {};
    return {begin_, length_ - empty_};
}

std::string_view TXmlNode::RawValue() const {
    if (Kind() != TXmlNodeKind::Element) return {begin_, length_};
    if (empty_) return {};
    // A read element that is not empty has a close tag, so a "<" follows its start tag.
    const char* valueBegin = begin_ + length_ + 1;
    const char* valueEnd = valueBegin;
    while (*valueEnd != '<') ++valueEnd;
    std::string_view run(valueBegin, static_cast<std::size_t>(valueEnd - valueBegin));
    return IsBlankText(run) ? std::string_view() : run;
}

std::int32_t TXmlNode::ChildCount() const {
    std::int32_t count = 0;
    for (const TXmlNode* child = this + 1; child < this + subtreeSize_;
         child += child->subtreeSize_)
        ++count;
    return count;
}

std::unique_ptr<TXmlDocument> ReadRequestDocument(std::u16string_view request) {
    return ReadCodePageDocument(ToCodePage(request));
}

std::unique_ptr<TXmlDocument> ReadCodePageDocument(std::string codePageText) {
    return TRequestDocumentReader::Read(std::move(codePageText));
}

const TXmlNode* RootElement(const TXmlDocument& document) {
    return &document.nodes_[document.rootIndex_];
}

std::string AttributeText(const TXmlNode* node, std::string_view name) {
    if (node == nullptr) return {};
    std::string_view entriesText;
    if (node->Kind() == TXmlNodeKind::Element) {
        entriesText = node->TagText();
    } else if (node->Kind() == TXmlNodeKind::Declaration) {
        entriesText = node->RawValue();
    } else {
        return {};
    }
    TTagEntries entries(entriesText);
    if (node->Kind() == TXmlNodeKind::Element) entries.Next();  // the element's name
    while (entries.Next()) {
        if (SameTextIgnoringCase(AttributeNameOf(entries.Entry()), name))
            return DecodeXmlEntities(AttributeValueOf(entries.Entry()));
    }
    return {};
}

const TXmlNode* ChildAt(const TXmlNode* node, std::int32_t position) {
    if (node == nullptr || position < 0) return nullptr;
    const TXmlNode* end = node + node->subtreeSize_;
    const TXmlNode* child = node + 1;
    for (std::int32_t i = 0; i < position && child < end; ++i) child += child->subtreeSize_;
    return child < end ? child : nullptr;
}

std::string ValueText(const TXmlNode* node) {
    if (node == nullptr) throw TRequestDocumentError("The request has no value at this position");
    return DecodeXmlEntities(node->RawValue());
}

std::int32_t ValueInteger(const TXmlNode* node) {
    if (node == nullptr) throw TRequestDocumentError("The request has no value at this position");
    if (auto value = ReadXmlInteger(node->RawValue())) return *value;
    throw TRequestDocumentError("Value \"" + std::string(node->RawValue()) +
                                "\" is not an integer");
}

std::int32_t ValueIntegerOr(const TXmlNode* node, std::int32_t defaultValue) noexcept {
    if (node == nullptr) return defaultValue;
    return ReadXmlInteger(node->RawValue()).value_or(defaultValue);
}
