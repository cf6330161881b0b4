#include "raster/svg_text.h"

namespace tarnwick {

namespace {

// The end of the DOCTYPE that starts at `pos`: past its closing '>', skipping the internal subset
// in brackets and quoted literals, where '>' does not end it. The text's end when it has none.
std::size_t doctype_end(std::string_view text, std::size_t pos) {
    char quote = '\0';
    int depth = 0;
    for (std::size_t i = pos + 2; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Past `close` from `pos` on, or the text's end.
std::size_t past(std::string_view text, std::size_t pos, std::string_view close) {
    const std::size_t at = text.find(close, pos);
    return at == std::string_view::npos ? text.size() : at + close.size();
}

} // namespace

std::string SvgWithoutCommentsOrInstructions(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, lt - pos);
        const std::string_view rest = text.substr(lt);
        std::size_t end = 0;
        bool keep = true;
        if (rest.starts_with("<!--")) {
            end = past(text, lt + 4, "-->");
            keep = false;
        } else if (rest.starts_with("<?")) {
            end = past(text, lt + 2, "?>");
            keep = false;
        } else if (rest.starts_with("<![CDATA[")) {
            end = past(text, lt + 9, "]]>");
        } else if (rest.starts_with("<!DOCTYPE")) {
            end = doctype_end(text, lt);
        } else {
            // A tag: its attribute values may hold '>' only in quotes.
            char quote = '\0';
            end = text.size();
            for (std::size_t i = lt + 1; i < text.size(); ++i) {
                const char c = text[i];
                if (quote != '\0') {
                    quote = c == quote ? '\0' : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    end = i + 1;
                    break;
                }
            }
        }
        if (keep) {
            out += text.substr(lt, end - lt);
        }
        pos = end;
    }
    // What the first comment or declaration left before the root: a file that starts at its root.
    const std::size_t first = out.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : out.substr(first);
}

} // namespace tarnwick
