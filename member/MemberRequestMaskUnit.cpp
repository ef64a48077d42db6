#include "MemberRequestMaskUnit.h"

#include <optional>
#include <utility>
#include <vector>

#include "RequestDocumentUnit.h"
#include "RequestTextUnit.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Byte ranges [first, second) of a text to be replaced by the mask, in ascending order.
using TRanges = std::vector<std::pair<std::size_t, std::size_t>>;

std::string ApplyMask(std::string_view text, const TRanges& ranges) {
    std::string masked;
    std::size_t pos = 0;
    for (const auto& [begin, end] : ranges) {
        masked.append(text.substr(pos, begin - pos));
        masked.append(MaskedText);
        pos = end;
    }
    masked.append(text.substr(pos));
    return masked;
}

// ---- A document that was read: node positions in its text ----

std::size_t Offset(const TXmlDocument& document, const char* at) {
    return static_cast<std::size_t>(at - document.Text().data());
}

// The closing of a markup node that is not an element (its opening precedes RawValue).
std::size_t ClosingLength(TXmlNodeKind kind) {
    switch (kind) {
        case TXmlNodeKind::Comment:
        case TXmlNodeKind::CData:
            return 3;  // "-->", "]]>"
        case TXmlNodeKind::Declaration:
        case TXmlNodeKind::ProcessingInstruction:
            return 2;  // "?>"
        case TXmlNodeKind::DocumentType:
        case TXmlNodeKind::MarkupDeclaration:
            return 1;  // ">"
        default:
            return 0;  // a text run
    }
}

// Just after an element's start tag: the tag text ends outside quotes, so the next ">"
// ends the tag.
std::size_t AfterStartTag(const TXmlDocument& document, const TXmlNode& element) {
    const std::string_view tag = element.TagText();
    return document.Text().find('>', Offset(document, tag.data() + tag.size())) + 1;
}

bool IsSelfClosed(const TXmlDocument& document, const TXmlNode& element) {
    return document.Text()[AfterStartTag(document, element) - 2] == '/';
}

// Where the close tag of a read element with content begins. Only blank text can stand
// between a node's last child and its close tag (other text would be a child), so from the
// end of the innermost last descendant it skips one close tag per element on the way up.
std::size_t CloseTagStart(const TXmlDocument& document, const TXmlNode& element) {
    const std::string_view text = document.Text();
    const TXmlNode* node = &element;
    int closeTags = 0;  // of the elements below `element` that end before it
    while (node->ChildCount() > 0) {
        node = ChildAt(node, node->ChildCount() - 1);
        if (node->Kind() == TXmlNodeKind::Element && !IsSelfClosed(document, *node)) ++closeTags;
    }
    std::size_t pos;
    if (node->Kind() == TXmlNodeKind::Element) {
        pos = AfterStartTag(document, *node);
    } else {
        const std::string_view content = node->RawValue();
        pos = Offset(document, content.data() + content.size()) + ClosingLength(node->Kind());
    }
    for (; closeTags > 0; --closeTags) pos = text.find('>', text.find('<', pos)) + 1;
    return text.find('<', pos);
}

// ---- A request that cannot be read: a lenient walk over the root's children ----

// The end of a start tag that begins at pos ("<"), just after its ">"; npos when the text
// ends inside it.
std::size_t StartTagEnd(std::string_view text, std::size_t pos) {
    char quote = 0;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return npos;
}

// The markup other than an element that begins at pos: where its content begins and ends
// and where the markup ends; nothing when it does not end.
struct TMarkup {
    std::size_t contentBegin, contentEnd, end;
};

std::optional<TMarkup> OtherMarkupAt(std::string_view text, std::size_t pos) {
    struct TForm {
        std::string_view opening, closing;
    };
    static constexpr TForm Forms[] = {
        {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}, {"<!", ">"}};
    for (const TForm& form : Forms) {
        if (text.substr(pos).starts_with(form.opening)) {
            const std::size_t begin = pos + form.opening.size();
            const std::size_t end = form.closing == "]]>" ? FindCDataEnd(text.substr(begin))
                                                          : text.substr(begin).find(form.closing);
            if (end == npos) return std::nullopt;
            return TMarkup{begin, begin + end, begin + end + form.closing.size()};
        }
    }
    return std::nullopt;
}

bool IsOtherMarkup(std::string_view text, std::size_t pos) {
    return text.substr(pos).starts_with("<!") || text.substr(pos).starts_with("<?");
}

std::string NameOfTag(std::string_view tagText) {
    TTagEntries entries(tagText);
    return entries.Next() ? std::string(entries.Entry()) : std::string();
}

// The content of the element whose start tag (named name) ends at pos: where its close
// tag begins and where it ends; nothing when the nesting cannot be followed.
std::optional<std::pair<std::size_t, std::size_t>> ElementClose(std::string_view text,
                                                                std::size_t pos, std::string name) {
    std::vector<std::string> open{std::move(name)};
    while (true) {
        const std::size_t markup = text.find('<', pos);
        if (markup == npos || markup + 1 == text.size()) return std::nullopt;
        if (text[markup + 1] == '/') {
            const std::size_t end = text.find('>', markup);
            if (end == npos ||
                !SameTextIgnoringCase(TrimBlanks(text.substr(markup + 2, end - markup - 2)),
                                      open.back()))
                return std::nullopt;
            open.pop_back();
            if (open.empty()) return std::make_pair(markup, end + 1);
            pos = end + 1;
        } else if (IsOtherMarkup(text, markup)) {
            const auto other = OtherMarkupAt(text, markup);
            if (!other) return std::nullopt;
            pos = other->end;
        } else {
            const std::size_t end = StartTagEnd(text, markup);
            if (end == npos) return std::nullopt;
            const std::string_view tag = text.substr(markup + 1, end - markup - 2);
            if (!tag.ends_with('/')) open.push_back(NameOfTag(tag));
            pos = end;
        }
    }
}

// The masked ranges of the root's children from position 2 on; nothing when the children
// cannot be told apart. Sets rootEnd to the end of the root's close tag, or npos when the
// text ends inside the root.
std::optional<TRanges> MaskChildren(std::string_view text, std::size_t pos,
                                    const std::string& rootName, std::size_t& rootEnd) {
    TRanges ranges;
    int position = 0;
    bool leading = true;  // the first text run is the root's value, no child
    rootEnd = npos;
    while (pos < text.size()) {
        const std::size_t markup = text.find('<', pos);
        const std::size_t runEnd = markup == npos ? text.size() : markup;
        if (!leading && !IsBlankText(text.substr(pos, runEnd - pos))) {
            if (position >= 2) ranges.emplace_back(pos, runEnd);
            ++position;
        }
        leading = false;
        if (markup == npos) break;
        if (markup + 1 == text.size()) return std::nullopt;
        if (text[markup + 1] == '/') {
            const std::size_t end = text.find('>', markup);
            if (end == npos || !SameTextIgnoringCase(
                                   TrimBlanks(text.substr(markup + 2, end - markup - 2)), rootName))
                return std::nullopt;
            rootEnd = end + 1;
            break;
        }
        if (IsOtherMarkup(text, markup)) {
            const auto other = OtherMarkupAt(text, markup);
            if (!other) return std::nullopt;
            if (position >= 2) ranges.emplace_back(other->contentBegin, other->contentEnd);
            pos = other->end;
        } else {
            const std::size_t tagEnd = StartTagEnd(text, markup);
            if (tagEnd == npos) return std::nullopt;
            const std::string_view tag = text.substr(markup + 1, tagEnd - markup - 2);
            pos = tagEnd;
            if (!tag.ends_with('/')) {
                const auto close = ElementClose(text, tagEnd, NameOfTag(tag));
                if (!close) return std::nullopt;
                if (position >= 2) ranges.emplace_back(tagEnd, close->first);
                pos = close->second;
            }
        }
        ++position;
    }
    return ranges;
}

// Where the root element's start tag begins, skipping what the reader skips at the top
// level; npos when there is none.
std::size_t RootStart(std::string_view text) {
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != npos) {
        if (!IsOtherMarkup(text, pos)) return pos;
        const auto other = OtherMarkupAt(text, pos);
        if (!other) return npos;
        pos = other->end;
    }
    return npos;
}

}  // namespace

std::string MaskReadableRequest(const TXmlDocument& document) {
    const TXmlNode* root = RootElement(document);
    TRanges ranges;
    for (int position = 2; position <= 4; ++position) {
        const TXmlNode* child = ChildAt(root, position);
        if (!child) break;
        if (child->Kind() == TXmlNodeKind::Element) {
            if (IsSelfClosed(document, *child)) continue;
            ranges.emplace_back(AfterStartTag(document, *child), CloseTagStart(document, *child));
        } else {
            const std::string_view content = child->RawValue();
            const std::size_t begin = Offset(document, content.data());
            ranges.emplace_back(begin, begin + content.size());
        }
    }
    // What follows the root (text, a second element) is no value of the request, but may
    // be one the PMS meant: it goes whole unless it is blank.
    const std::string_view text = document.Text();
    const std::size_t rootEnd = IsSelfClosed(document, *root)
                                    ? AfterStartTag(document, *root)
                                    : text.find('>', CloseTagStart(document, *root)) + 1;
    if (!IsBlankText(text.substr(rootEnd))) ranges.emplace_back(rootEnd, text.size());
    return ApplyMask(text, ranges);
}

std::string MaskUnreadableRequest(std::string_view text) {
    const std::size_t rootStart = RootStart(text);
    const std::size_t rootTagEnd = rootStart == npos ? npos : StartTagEnd(text, rootStart);
    if (rootTagEnd == npos) return std::string(MaskedText);
    const std::string_view tag = text.substr(rootStart + 1, rootTagEnd - rootStart - 2);
    if (tag.ends_with('/')) {
        const std::string_view rest = text.substr(rootTagEnd);
        return std::string(text.substr(0, rootTagEnd)) +
               (IsBlankText(rest) ? std::string(rest) : std::string(MaskedText));
    }
    std::size_t rootEnd = npos;
    const auto ranges = MaskChildren(text, rootTagEnd, NameOfTag(tag), rootEnd);
    if (!ranges) return std::string(text.substr(0, rootTagEnd)) + std::string(MaskedText);
    std::string masked =
        ApplyMask(text.substr(0, rootEnd == npos ? text.size() : rootEnd), *ranges);
    if (rootEnd != npos) {
        const std::string_view rest = text.substr(rootEnd);
        masked += IsBlankText(rest) ? std::string(rest) : std::string(MaskedText);
    }
    return masked;
}
