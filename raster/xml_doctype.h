#pragma once

// Reading through an XML DOCTYPE to its closing '>', which the sniffing of a source and the SVG
// limits both need: a quoted literal, and a bracket or a comment of the internal subset, may hold
// a '>' that does not close it.

#include <cstddef>
#include <string_view>

namespace tarnwick {

class DoctypeScan {
public:
    enum class At {
        Quoted,   // inside a quoted literal
        Markup,   // a quote, a bracket, a comment (skipped) or a byte outside the internal subset
        Subset,   // any other byte of the internal subset: where a declaration may start
        End,      // the closing '>'
        Unclosed, // a comment of the internal subset that the text ends inside
    };

    // What the byte at `i` of `text` is, with `i` read one after another from just after
    // "<!DOCTYPE". A comment moves `i` to its last byte, or to the end of `text` when unclosed.
    At step(std::string_view text, std::size_t& i) {
        const char c = text[i];
        if (quote_ != 0) {
            quote_ = c == quote_ ? 0 : quote_;
            return At::Quoted;
        }
        if (depth_ > 0 && text.substr(i).starts_with("<!--")) {
            const std::size_t close = text.find("-->", i + 4);
            if (close == std::string_view::npos) {
                i = text.size();
                return At::Unclosed;
            }
            i = close + 2;
            return At::Markup;
        }
        if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '[') {
            ++depth_;
        } else if (c == ']') {
            --depth_;
        } else if (c == '>' && depth_ <= 0) {
            return At::End;
        } else if (depth_ > 0) {
            return At::Subset;
        }
        return At::Markup;
    }

private:
    char quote_ = 0;
    int depth_ = 0;
};

} // namespace tarnwick
