// The reading of a request text into a document: one pass, no recursion, the nodes in one
// array (RequestDocumentUnit.h).

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "RequestDocumentUnit.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Errors are built out of the reading loop, which then keeps its registers for reading.
[[noreturn, gnu::cold, gnu::noinline]] void Fail(const char* message) {
    throw TRequestDocumentError(message);
}

[[noreturn, gnu::cold, gnu::noinline]] void FailInside(const char* message,
                                                       const TXmlNode& element) {
    throw TRequestDocumentError(message + QuotedName(element));
}

static_assert(sizeof(void*) != 8 || sizeof(TXmlNode) == 24, "a node takes 24 bytes");
static_assert(std::is_trivially_copyable_v<TXmlNode>, "nodes are copied as bytes");

bool IsBelow33(char c) { return static_cast<unsigned char>(c) < 33; }

// The blanks that separate the entries of a tag.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Equal bytes; a loop rather than a call, for the few bytes of a name.
bool SameBytes(const char* left, const char* right, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (left[i] != right[i]) return false;
    return true;
}

// How many times the byte stands in the text. Counts blocks of 255 bytes in one byte each,
// a loop the compiler turns into vector code.
std::size_t CountBytes(std::string_view text, char byte) {
    std::size_t count = 0;
    for (std::size_t begin = 0; begin < text.size(); begin += 255) {
        std::size_t end = std::min(text.size(), begin + 255);
        std::uint8_t blockCount = 0;
        for (std::size_t i = begin; i < end; ++i) blockCount += text[i] == byte;
        count += blockCount;
    }
    return count;
}

}  // namespace

// Reads the text in one pass. Nodes are appended in document order; an element learns the
// size of its subtree when its close tag arrives. Until then its subtree size holds the
// element it is open in (its index + 1; 0 at the top level), so the open elements form a
// chain through the nodes themselves: nesting costs neither thread stack nor more memory.
// Scans rely on the NUL that a std::string keeps after its last byte.
class TRequestDocumentReader {
public:
    // With usualCloseTags, a close tag of the usual form is matched by its bytes alone
    // (ReadCloseTag); without, every close tag is matched the general way. Both give the
    // same document.
    static std::unique_ptr<TXmlDocument> Read(std::string text, bool usualCloseTags = true) {
        if (text.size() > MaxDocumentBytes) throw TRequestDocumentError("The request is too long");
        std::unique_ptr<TXmlDocument> document(new TXmlDocument);
        document->text_ = std::move(text);
        TRequestDocumentReader reader(*document);
        if (usualCloseTags)
            reader.ReadAll<true>();
        else
            reader.ReadAll<false>();
        reader.ListChildren();
        return document;
    }

private:
    static constexpr std::uint32_t TopLevel = 0;
    static constexpr std::size_t NotFound = std::string_view::npos;

    explicit TRequestDocumentReader(TXmlDocument& document)
        : document_(document), text_(document.text_.data()), size_(document.text_.size()) {}

    template <bool UsualCloseTags>
    void ReadAll() {
        std::size_t pos = 0;
        while (pos < size_) {
            std::size_t markup = text_[pos] == '<' ? pos : FindMarkup(pos);
            if (open_ == TopLevel) {
                if (markup == NotFound) break;  // text after the last markup
                pos = ReadMarkup(markup);
                continue;
            }
            if (markup == NotFound) FailInside("The request ends inside element ", Node(open_ - 1));
            if (markup + 1 == size_)
                FailInside("The request ends after \"<\" inside element ", Node(open_ - 1));
            if (markup != pos) ReadTextRun(pos, markup);
            char next = text_[markup + 1];
            if (next == '/') {
                pos = ReadCloseTag<UsualCloseTags>(markup);
            } else if (next == '!' || next == '?') {
                pos = ReadMarkup(markup);
            } else {
                pos = ReadStartTag(markup);
            }
        }
        if (open_ != TopLevel) FailInside("The request ends inside element ", Node(open_ - 1));
        if (!rootFound_) Fail("The request holds no element");
    }

    // Gives every node with children its list of them, in one pass over the nodes: each
    // node is listed once, by its parent.
    void ListChildren() {
        std::uint32_t* out = document_.inlineChildEntries_;
        if (childEntries_ > TXmlDocument::InlineChildEntries) {
            document_.heapChildEntries_ =
                std::make_unique_for_overwrite<std::uint32_t[]>(childEntries_);
            out = document_.heapChildEntries_.get();
        }
        TXmlNode* nodes = document_.nodes_;
        const std::size_t nodeCount = document_.nodeCount_;
        for (std::size_t parent = 0; parent < nodeCount; ++parent) {
            TXmlNode& node = nodes[parent];
            std::size_t end = parent + node.subtreeSize_;
            if (end == parent + 1) continue;
            node.children_ = out;
            std::uint32_t* count = out++;
            for (std::size_t child = parent + 1; child < end; child += nodes[child].subtreeSize_)
                *out++ = static_cast<std::uint32_t>(child - parent);
            *count = static_cast<std::uint32_t>(out - count - 1);
        }
    }

    // Where the byte next stands from pos on, or NotFound.
    std::size_t Find(char byte, std::size_t pos) const {
        const void* found = std::memchr(text_ + pos, byte, size_ - pos);
        return found == nullptr ? NotFound
                                : static_cast<std::size_t>(static_cast<const char*>(found) - text_);
    }

    // Where the next "<" stands from pos on, or NotFound. Runs between tags are short, so
    // the first 16-byte blocks are looked at here rather than in a call.
    std::size_t FindMarkup(std::size_t pos) const {
#ifdef __SSE2__
        const __m128i markup = _mm_set1_epi8('<');
        for (int block = 0; block < 4 && pos + 16 <= size_; ++block, pos += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + pos));
            auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, markup)));
            if (found != 0) return pos + static_cast<std::size_t>(__builtin_ctz(found));
        }
#endif
        return Find('<', pos);
    }

    // The run of text before the markup at markup, inside the open element. The leading
    // run is the element's value and no child; it is read from the text when asked for.
    void ReadTextRun(std::size_t pos, std::size_t markup) {
        if (pos == ContentStart(Node(open_ - 1))) return;
        std::string_view run(text_ + pos, markup - pos);
        if (!IsBlankText(run)) AddNode(TXmlNodeKind::Text, run);
    }

    // The close tag at markup, of the open element. Returns where reading goes on.
    template <bool UsualCloseTags>
    std::size_t ReadCloseTag(std::size_t markup) {
        std::uint32_t parent = open_ - 1;
        TXmlNode& element = Node(parent);
        const char* closeText = text_ + markup + 2;
        std::size_t closeEnd;
        // The usual close tag: the element's name alone, the same bytes, nothing to trim.
        // A name holds no ">", so its close tag's ">" stands right after it.
        std::size_t nameLength = !UsualCloseTags     ? 0
                                 : element.nameOnly_ ? element.length_
                                                     : UsualNameLength(element);
        if (nameLength != 0 && nameLength < size_ - markup - 2 && closeText[nameLength] == '>' &&
            SameBytes(closeText, element.begin_, nameLength) && !IsBelow33(closeText[0]) &&
            !IsBelow33(closeText[nameLength - 1])) {
            closeEnd = markup + 2 + nameLength;
        } else {
            closeEnd = MatchCloseTag(markup, element);
        }
        auto subtreeSize = static_cast<std::uint32_t>(document_.nodeCount_ - parent);
        open_ = element.subtreeSize_;
        element.subtreeSize_ = subtreeSize;
        if (subtreeSize > 1) ++childEntries_;  // the count in front of its list
        return closeEnd + 1;
    }

    // The length of the name of an element with attributes, when its tag text has the
    // usual form: plain bytes, then a blank, and no "=" joined to them; 0 otherwise.
    static std::size_t UsualNameLength(const TXmlNode& element) {
        const char* const begin = element.begin_;
        const char* const end = begin + element.length_;
        const char* nameEnd = begin;
        while (nameEnd < end && IsPlainTagByte(*nameEnd)) ++nameEnd;
        if (nameEnd == begin || nameEnd == end || !IsTagBlank(*nameEnd)) return 0;
        const char* next = nameEnd;
        while (next < end && IsTagBlank(*next)) ++next;
        if (next < end && *next == '=') return 0;
        return static_cast<std::size_t>(nameEnd - begin);
    }

    // Any other close tag of the element at markup: where its ">" stands.
    [[gnu::noinline]] std::size_t MatchCloseTag(std::size_t markup, const TXmlNode& element) {
        std::size_t closeEnd = Find('>', markup + 2);
        if (closeEnd == NotFound) Fail("A close tag has no \">\"");
        std::string_view closeName =
            TrimBlanks(std::string_view(text_ + markup + 2, closeEnd - markup - 2));
        if (!(element.nameOnly_ ? SameTextIgnoringCase(closeName, element.TagText())
                                : SameTextIgnoringCase(closeName, element.Name())))
            throw TRequestDocumentError("Close tag </" + std::string(closeName) +
                                        "> does not match element " + QuotedName(element));
        return closeEnd;
    }

    // The markup that begins at the "<" at pos, as one node. Returns where reading goes on.
    std::size_t ReadMarkup(std::size_t pos) {
        if (pos + 1 >= size_ || (text_[pos + 1] != '!' && text_[pos + 1] != '?'))
            return ReadStartTag(pos);
        std::string_view rest(text_ + pos, size_ - pos);
        for (const TMarkupOpening& markup : MarkupOpenings) {
            if (markup.opening[1] != rest[1] || markup.opening.size() > rest.size() ||
                !SameBytes(rest.data(), markup.opening.data(), markup.opening.size()))
                continue;
            std::string_view content = rest.substr(markup.opening.size());
            std::size_t end = markup.kind == TXmlNodeKind::CData ? FindCDataEnd(content)
                                                                 : content.find(markup.closing);
            // Unclosed markup runs to the end of the text; inside an element that then
            // fails as a text ending inside the element.
            std::size_t next = size_;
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
        const char* const textEnd = text_ + size_;
        const char* end = text_ + pos + 1;
        bool nameOnly = true;  // no blank, quote or "=" in the tag text
        for (;;) {
            while (IsPlainTagByte(*end)) ++end;
            if (end == textEnd) Fail("The request ends inside a start tag");
            char c = *end;
            if (c == '>') break;
            if (c == '\0') {  // a NUL inside the text is a plain byte
                ++end;
                continue;
            }
            nameOnly = false;
            if (c == '"' || c == '\'') {
                end = static_cast<const char*>(std::memchr(end + 1, c, textEnd - end - 1));
                if (end == nullptr) Fail("The request ends inside a start tag");
            }
            ++end;
        }
        std::string_view tag(text_ + pos + 1, static_cast<std::size_t>(end - text_) - pos - 1);
        bool empty = !tag.empty() && tag.back() == '/';
        std::string_view tagText = empty ? tag.substr(0, tag.size() - 1) : tag;
        if (nameOnly ? tagText.empty() : HasNoTagToken(tagText)) Fail("A tag has no name");

        // An element that is not empty stays open, holding the one around it.
        std::uint32_t index =
            AddNode(TXmlNodeKind::Element, tag, empty ? 1 : open_, empty, nameOnly);
        if (open_ == TopLevel && !rootFound_) {
            document_.rootIndex_ = index;
            rootFound_ = true;
        }
        if (!empty) open_ = index + 1;
        return static_cast<std::size_t>(end - text_) + 1;
    }

    // Any byte of a start tag but a blank, a quote, "=", ">" and NUL (which also ends the
    // text). Bytes of a GBK character are plain: none is below 0x40.
    static bool IsPlainTagByte(char c) { return PlainTagBytes[static_cast<unsigned char>(c)]; }

    static constexpr std::array<bool, 256> PlainTagBytes = [] {
        std::array<bool, 256> plain{};
        plain.fill(true);
        for (unsigned char c : {'\0', ' ', '\t', '\r', '\n', '"', '\'', '=', '>'}) plain[c] = false;
        return plain;
    }();

    // Sets every field of the new node at once.
    std::uint32_t AddNode(TXmlNodeKind kind, std::string_view text, std::uint32_t subtreeSize = 1,
                          bool empty = false, bool nameOnly = false) {
        if (document_.nodeCount_ == document_.nodeCapacity_) Grow();
        if (open_ != TopLevel) ++childEntries_;
        TXmlNode node;
        node.begin_ = text.data();
        node.children_ = nullptr;
        node.length_ = static_cast<std::uint32_t>(text.size());
        node.subtreeSize_ = subtreeSize;
        node.kind_ = static_cast<std::uint32_t>(kind);
        node.empty_ = empty;
        node.nameOnly_ = nameOnly;
        document_.nodes_[document_.nodeCount_] = node;
        return static_cast<std::uint32_t>(document_.nodeCount_++);
    }

    // Moves the nodes from the document's own room to one array on the heap that holds as
    // many as the text can: every node but a text run begins with a "<", and so does the
    // markup after each text run; and a text run and the markup after it take at least
    // four bytes, any other node at least two. Doubles the array should it still fill up.
    [[gnu::noinline]] void Grow() {
        std::size_t mostNodes = size_ / 2 + 1;
        std::size_t capacity = document_.nodeCapacity_ * 2;
        if (document_.nodes_ == document_.inlineNodes_)
            capacity = std::max(capacity, 2 * CountBytes({text_, size_}, '<'));
        capacity = std::max(document_.nodeCount_ + 1, std::min(capacity, mostNodes));
        std::unique_ptr<TXmlNode[]> grown(new TXmlNode[capacity]);  // not initialised
        std::memcpy(grown.get(), document_.nodes_, document_.nodeCount_ * sizeof(TXmlNode));
        document_.heapNodes_ = std::move(grown);
        document_.nodes_ = document_.heapNodes_.get();
        document_.nodeCapacity_ = capacity;
    }

    TXmlNode& Node(std::uint32_t index) { return document_.nodes_[index]; }

    std::size_t ContentStart(const TXmlNode& element) const {
        return static_cast<std::size_t>(element.begin_ - text_) + element.length_ + 1;
    }

    TXmlDocument& document_;
    const char* text_;  // the document's text, followed by a NUL
    std::size_t size_;
    std::uint32_t open_ = TopLevel;  // the innermost open element's index + 1
    bool rootFound_ = false;
    std::size_t childEntries_ = 0;  // the length of the document's lists of children
};

std::unique_ptr<TXmlDocument> ReadRequestDocument(std::u16string_view request) {
    return ReadCodePageDocument(ToCodePage(request));
}

std::unique_ptr<TXmlDocument> ReadCodePageDocument(std::string codePageText) {
    return TRequestDocumentReader::Read(std::move(codePageText));
}

std::unique_ptr<TXmlDocument> ReadCodePageDocumentMatchingEveryCloseTagFully(
    std::string codePageText) {
    return TRequestDocumentReader::Read(std::move(codePageText), /*usualCloseTags=*/false);
}
