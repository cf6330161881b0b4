#include "raster/svg_source.h"

#include <algorithm>
#include <cairo.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <map>
#include <new>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "raster/icon_export.h"
#include "raster/limits.h"
#include "raster/xml_doctype.h"

namespace tarnwick {

namespace {

// ---- outside references ---------------------------------------------------------------------
//
// A lexical pass over the XML, enough to find every place where SVG names a resource: href
// attributes (any prefix), url() in attribute values and style sheets, @import, xml-stylesheet
// processing instructions and external entities. It never fails: text that is not well-formed
// XML is left to librsvg, which refuses it.

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up count as name characters, so a UTF-8 name is not cut in the middle. The cast
// matters because isalnum is undefined for negative char values.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '_' || c == '-' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Returns npos when nothing matches, also when `from` lies past the end, because the loop
// condition then fails at once.
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
    if (needle.size() > s.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
        if (starts_with_ci(s.substr(i), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The ';' that ends a reference starting at `amp`, looked for only as far as a reference can
// reach, so that a text of many '&' is read once, not once for each.
std::size_t reference_end(std::string_view text, std::size_t amp) {
    constexpr std::size_t kLongestReference = 256;
    const std::size_t end = text.substr(amp, kLongestReference).find(';');
    return end == std::string_view::npos ? end : amp + end;
}

// Drops a namespace prefix, so "xlink:href" and "href" compare equal, as do "svg:style" and
// "style".
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value with the predefined entities and character references replaced; nullopt when another
// entity appears, whose text only the document's own declarations give.
std::optional<std::string> decode_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t end = reference_end(raw, i);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view ref = raw.substr(i + 1, end - i - 1);
        if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "amp") {
            out += '&';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8) {
                return std::nullopt;
            }
            unsigned long code = 0;
            for (char c : digits) {
                const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(c))
                                      ? lower(c) - 'a' + 10
                                      : -1;
                if (digit < 0) {
                    return std::nullopt;
                }
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            // Only the ASCII ones matter for telling a reference's scheme; others stand in as '?'.
            out += code < 0x80 ? static_cast<char>(code) : '?';
        } else {
            return std::nullopt;
        }
        i = end;
    }
    return out;
}

// An empty value names no resource and passes. "#id" points into the same document, and a data:
// URL carries its content with it, in whatever letter case the scheme is written.
bool is_inside_reference(std::string_view value) {
    value = trim(value);
    return value.empty() || value.front() == '#' || starts_with_ci(value, "data:");
}

// The name is cut to 200 bytes so that a very long attribute value does not flood the message.
std::string outside(std::string_view what) {
    std::string shown(what.substr(0, 200));
    return "The picture refers to the outside resource \"" + shown +
           "\"; only its own elements and data: URLs may be referenced";
}

// CSS text with its escapes replaced: a backslash and one to six hexadecimal digits (and one
// blank after them) stand for that code point, a backslash before a line break for nothing, and
// one before any other character for the character itself. "u\72l(" is url( to a browser and to
// librsvg, so the checks below look at the text they read.
std::string css_unescape(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] != '\\') {
            out += css[i];
            continue;
        }
        if (i + 1 >= css.size()) {
            break;
        }
        std::size_t digits = 0;
        unsigned long code = 0;
        while (digits < 6 && i + 1 + digits < css.size() &&
               std::isxdigit(static_cast<unsigned char>(css[i + 1 + digits])) != 0) {
            const char c = css[i + 1 + digits];
            code = code * 16 +
                   static_cast<unsigned long>(
                       std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : lower(c) - 'a' + 10);
            ++digits;
        }
        if (digits == 0) {
            ++i;
            if (css[i] != '\n' && css[i] != '\r' && css[i] != '\f') {
                out += css[i];
            }
            continue;
        }
        i += digits;
        if (i + 1 < css.size() && (is_space(css[i + 1]) || css[i + 1] == '\f')) {
            ++i;
        }
        // Only ASCII tells a function, a keyword or a scheme apart; anything else stands in as
        // '?', and a NUL would cut the text.
        out += code > 0 && code < 0x80 ? static_cast<char>(code) : '?';
    }
    return out;
}

// url() and @import in CSS text (a style sheet or a presentation attribute), escapes included.
std::string check_css(std::string_view escaped) {
    const std::string unescaped = css_unescape(escaped);
    const std::string_view css = unescaped;
    for (std::size_t pos = find_ci(css, "url(", 0); pos != std::string_view::npos;
         pos = find_ci(css, "url(", pos + 4)) {
        std::size_t i = pos + 4;
        while (i < css.size() && is_space(css[i])) {
            ++i;
        }
        std::size_t end = 0;
        if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
            end = css.find(css[i], i + 1);
            ++i;
        } else {
            end = css.find(')', i);
        }
        if (end == std::string_view::npos) {
            end = css.size();
        }
        const std::string_view target = css.substr(i, end - i);
        if (!is_inside_reference(target)) {
            return outside(target);
        }
    }
    if (find_ci(css, "@import", 0) != std::string_view::npos) {
        return outside("@import");
    }
    return {};
}

// Both members are views into the scanned text, so an Attribute must not outlive it. The value is
// kept as written, with its entities not yet replaced.
struct Attribute {
    std::string_view name;
    std::string_view raw_value;
};

// Attributes from `text` at `pos` up to the end of the tag; `pos` is left after the '>' (or at
// the end). `self_closed` tells a "/>".
std::vector<Attribute> read_attributes(std::string_view text, std::size_t& pos, bool& self_closed,
                                       std::string_view end_mark = ">") {
    std::vector<Attribute> attributes;
    self_closed = false;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) {
            ++pos;
        }
        // The end mark is tested before a name is read, and the caller chooses it: ">" for
        // elements, "?>" for processing instructions.
        if (text.substr(pos, end_mark.size()) == end_mark) {
            pos += end_mark.size();
            return attributes;
        }
        // Only elements can close themselves, so the test is tied to the ">" mark.
        if (end_mark == ">" && text.substr(pos, 2) == "/>") {
            self_closed = true;
            pos += 2;
            return attributes;
        }
        const std::size_t name_start = pos;
        while (pos < text.size() && is_name_char(text[pos])) {
            ++pos;
        }
        if (pos == name_start) {
            ++pos; // not XML; librsvg will say so
            continue;
        }
        const std::string_view name = text.substr(name_start, pos - name_start);
        while (pos < text.size() && is_space(text[pos])) {
            ++pos;
        }
        // A name without '=' is dropped and scanning goes on from the current character, which may
        // start the next attribute or the end mark.
        if (pos >= text.size() || text[pos] != '=') {
            continue;
        }
        ++pos;
        while (pos < text.size() && is_space(text[pos])) {
            ++pos;
        }
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) {
            continue;
        }
        const char quote = text[pos];
        const std::size_t end = text.find(quote, pos + 1);
        // With no closing quote the rest of the text belongs to the value. The attribute is not
        // recorded, and the scan ends here.
        if (end == std::string_view::npos) {
            pos = text.size();
            break;
        }
        attributes.push_back({name, text.substr(pos + 1, end - pos - 1)});
        pos = end + 1;
    }
    return attributes;
}

// Where the name that starts at `from` ends.
std::size_t end_of_name(std::string_view text, std::size_t from) {
    while (from < text.size() && is_name_char(text[from])) {
        ++from;
    }
    return from;
}

// Just after the first `mark` at or after `from`, or the end of `text`.
std::size_t skip_past(std::string_view text, std::size_t from, std::string_view mark) {
    const std::size_t end = text.find(mark, from);
    return end == std::string_view::npos ? text.size() : end + mark.size();
}

// The one lexical walk over the markup, so that the reference check and the limits split the
// text into the same tags. `visitor` is shown the text between tags (`on_text`, also the empty
// runs), each CDATA section's content (`on_cdata`), each end tag's name (`on_end_tag`) and each
// start tag with its attributes (`on_start_tag`); a DOCTYPE (`on_doctype`, from just after
// "<!DOCTYPE") and a processing instruction (`on_instruction`, from just after its target) are
// the visitor's to read past. Comments and other declarations are skipped. The first problem a
// visitor returns ends the walk.
template <class Visitor> std::string walk_markup(std::string_view text, Visitor& visitor) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        const std::size_t run_end = lt == std::string_view::npos ? text.size() : lt;
        if (std::string problem = visitor.on_text(text.substr(pos, run_end - pos));
            !problem.empty()) {
            return problem;
        }
        if (lt == std::string_view::npos) {
            break;
        }
        pos = lt;
        const std::string_view rest = text.substr(pos);
        std::string problem;
        if (rest.starts_with("<!--")) {
            pos = skip_past(text, pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = text.find("]]>", pos + 9);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end;
            problem = visitor.on_cdata(text.substr(pos + 9, stop - pos - 9));
            pos = end == std::string_view::npos ? text.size() : end + 3;
        } else if (rest.starts_with("<!DOCTYPE")) {
            pos += 9;
            problem = visitor.on_doctype(pos);
        } else if (rest.starts_with("<?")) {
            const std::size_t name_end = end_of_name(text, pos + 2);
            const std::string_view target = text.substr(pos + 2, name_end - pos - 2);
            pos = name_end;
            problem = visitor.on_instruction(target, pos);
        } else if (rest.starts_with("</")) {
            const std::size_t name_end = end_of_name(text, pos + 2);
            problem = visitor.on_end_tag(text.substr(pos + 2, name_end - pos - 2));
            pos = skip_past(text, pos, ">");
        } else if (rest.starts_with("<!")) {
            pos = skip_past(text, pos, ">");
        } else {
            const std::size_t name_end = end_of_name(text, pos + 1);
            const std::string_view element = text.substr(pos + 1, name_end - pos - 1);
            pos = name_end;
            bool self_closed = false;
            const auto attributes = read_attributes(text, pos, self_closed);
            problem = visitor.on_start_tag(element, attributes, self_closed);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

std::string check_attributes(std::string_view element, const std::vector<Attribute>& attributes) {
    for (const Attribute& attribute : attributes) {
        const bool href = local_name(attribute.name) == "href";
        // A hyperlink is followed by nobody here; only what is drawn counts.
        if (href && local_name(element) != "a") {
            const std::optional<std::string> value = decode_value(attribute.raw_value);
            if (!value) {
                return outside(attribute.raw_value);
            }
            if (!is_inside_reference(*value)) {
                return outside(*value);
            }
        }
        // A url() needs its parenthesis as written; its name may be escaped.
        if (attribute.raw_value.find('(') != std::string_view::npos) {
            const std::optional<std::string> value = decode_value(attribute.raw_value);
            if (std::string problem = check_css(value ? *value : std::string(attribute.raw_value));
                !problem.empty()) {
                return problem;
            }
        }
    }
    return {};
}

// Entity declarations of a DOCTYPE's internal subset: one naming a SYSTEM or PUBLIC identifier
// would pull in outside text.
std::string check_doctype(std::string_view text, std::size_t& pos) {
    // `quote` holds the open quote character, or 0 outside quotes, and `depth` counts the open
    // square brackets. A '>' ends the DOCTYPE only outside both, because declarations in the
    // internal subset have a '>' of their own.
    char quote = 0;
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            ++pos;
            break;
        } else if (depth > 0 && text.substr(pos, 8) == "<!ENTITY") {
            // Up to the declaration's end, outside quotes.
            std::size_t end = pos + 8;
            // Quotes are tracked separately inside the declaration so that only a keyword outside
            // them counts. <!ENTITY a "SYSTEM"> passes, while <!ENTITY a SYSTEM "b"> is refused.
            char q = 0;
            for (; end < text.size(); ++end) {
                if (q != 0) {
                    if (text[end] == q) {
                        q = 0;
                    }
                } else if (text[end] == '"' || text[end] == '\'') {
                    q = text[end];
                } else if (text[end] == '>') {
                    break;
                } else if (text.substr(end, 6) == "SYSTEM" || text.substr(end, 6) == "PUBLIC") {
                    return "The picture declares an external entity; only entities with their "
                           "text in the file are allowed";
                }
            }
            // Continues from the declaration's '>', which does not end the DOCTYPE because depth
            // is still above 0.
            pos = end;
        }
    }
    return {};
}

// ---- limits of what librsvg is asked to draw ------------------------------------------------
//
// A second lexical pass, after the one above has refused outside references. It finds what makes
// librsvg 2.54 abort or take unbounded time and memory: convolution kernels beyond 400 values
// (a panic inside the library), turbulence octaves (linear time in their number), entity
// expansion and long texts (laying out one text takes time that grows with the square of its
// length: 10 000 characters take 3 s at 64 px, 30 000 take 70 s).

bool is_predefined_entity(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos" ||
           name.starts_with('#');
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

class SvgLimits {
public:
    explicit SvgLimits(std::string_view text) : text_(text) {}

    // The problem, or an empty text; `replacements` then holds the edits to make.
    std::string run();

    struct Replacement {
        std::size_t offset;
        std::size_t length;
        std::string text;
    };
    std::vector<Replacement> replacements;

    // What walk_markup shows; each returns the problem found so far.
    std::string on_text(std::string_view content);
    std::string on_cdata(std::string_view content);
    std::string on_doctype(std::size_t& pos);
    std::string on_instruction(std::string_view target, std::size_t& pos);
    std::string on_end_tag(std::string_view name);
    std::string on_start_tag(std::string_view element, const std::vector<Attribute>& attributes,
                             bool self_closed);

private:
    std::string parse_doctype(std::size_t& pos);
    // The length `raw` has once its entity references are expanded; `markup` tells whether an
    // entity that holds elements was among them.
    std::size_t expanded_length(std::string_view raw, bool* markup = nullptr);
    std::size_t entity_length(const std::string& name);
    std::string check_element(std::string_view element, const std::vector<Attribute>& attributes);
    std::string check_entity_markup(std::string_view literal);
    std::string count_text(std::size_t bytes);

    std::string_view text_;
    std::string problem_;
    std::map<std::string, std::string_view, std::less<>> literals_;
    std::map<std::string, std::size_t, std::less<>> lengths_;
    std::set<std::string, std::less<>> expanding_;
    std::size_t expansion_ = 0;
    int text_depth_ = 0;
    std::size_t run_bytes_ = 0;
    std::size_t text_bytes_ = 0;
};

std::size_t SvgLimits::entity_length(const std::string& name) {
    if (const auto known = lengths_.find(name); known != lengths_.end()) {
        return known->second;
    }
    const auto literal = literals_.find(name);
    if (literal == literals_.end()) {
        return name.size() + 2; // undeclared: librsvg refuses the document
    }
    if (!expanding_.insert(name).second) {
        if (problem_.empty()) {
            problem_ = "The picture's entity \"" + escape_controls(name) + "\" refers to itself";
        }
        return SIZE_MAX;
    }
    const std::size_t length = expanded_length(literal->second);
    expanding_.erase(name);
    lengths_[name] = length;
    return length;
}

std::size_t SvgLimits::expanded_length(std::string_view raw, bool* markup) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '<' && markup != nullptr) {
            *markup = true;
        }
        const std::size_t end = raw[i] == '&' ? reference_end(raw, i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            length = saturating_add(length, 1);
            continue;
        }
        const std::string name(raw.substr(i + 1, end - i - 1));
        if (is_predefined_entity(name)) {
            length = saturating_add(length, end - i + 1);
        } else {
            if (markup != nullptr) {
                if (const auto literal = literals_.find(name);
                    literal != literals_.end() &&
                    literal->second.find('<') != std::string_view::npos) {
                    *markup = true;
                }
            }
            length = saturating_add(length, entity_length(name));
        }
        i = end;
        if (length > kMaxSvgEntityExpansion) {
            return SIZE_MAX;
        }
    }
    return length;
}

std::string SvgLimits::parse_doctype(std::size_t& pos) {
    // `pos` is just after "<!DOCTYPE"; the first pass has seen its quotes and brackets.
    DoctypeScan scan;
    for (; pos < text_.size(); ++pos) {
        const DoctypeScan::At at = scan.step(text_, pos);
        if (at == DoctypeScan::At::End) {
            ++pos;
            return {};
        }
        if (at != DoctypeScan::At::Subset) {
            continue;
        }
        if (text_[pos] == '%') {
            return "The picture refers to a parameter entity; only general entities with their "
                   "text in the file are allowed";
        }
        if (text_.substr(pos).starts_with("<!ENTITY")) {
            std::size_t i = pos + 8;
            while (i < text_.size() && is_space(text_[i])) {
                ++i;
            }
            if (i < text_.size() && text_[i] == '%') {
                return "The picture declares a parameter entity; only general entities with "
                       "their text in the file are allowed";
            }
            const std::size_t name_start = i;
            while (i < text_.size() && is_name_char(text_[i])) {
                ++i;
            }
            const std::string name(text_.substr(name_start, i - name_start));
            while (i < text_.size() && is_space(text_[i])) {
                ++i;
            }
            if (i < text_.size() && (text_[i] == '"' || text_[i] == '\'')) {
                const std::size_t end = text_.find(text_[i], i + 1);
                if (end == std::string_view::npos) {
                    pos = text_.size();
                    return {};
                }
                const std::string_view literal = text_.substr(i + 1, end - i - 1);
                // The first declaration of a name counts, as in XML.
                literals_.emplace(name, literal);
                if (std::string problem = check_entity_markup(literal); !problem.empty()) {
                    return problem;
                }
                i = end;
            }
            pos = i;
        }
    }
    return {};
}

// Elements spelled out in an entity's text reach librsvg when the entity is used.
std::string SvgLimits::check_entity_markup(std::string_view literal) {
    for (std::size_t lt = literal.find('<'); lt != std::string_view::npos;
         lt = literal.find('<', lt + 1)) {
        std::size_t pos = static_cast<std::size_t>(literal.data() - text_.data()) + lt + 1;
        const std::size_t name_start = pos;
        while (pos < text_.size() && is_name_char(text_[pos])) {
            ++pos;
        }
        const std::string_view element = text_.substr(name_start, pos - name_start);
        bool self_closed = false;
        const std::string_view rest = text_.substr(
            0, static_cast<std::size_t>(literal.data() - text_.data()) + literal.size());
        const auto attributes = read_attributes(rest, pos, self_closed);
        if (std::string problem = check_element(element, attributes); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

// The numbers of an SVG number list (blanks or commas between them), as far as they read.
std::vector<double> number_list(const std::string& value) {
    std::vector<double> numbers;
    const char* p = value.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') {
            ++p;
        }
        if (*p == '\0') {
            return numbers;
        }
        char* end = nullptr;
        const double number = std::strtod(p, &end);
        if (end == p) {
            return numbers;
        }
        numbers.push_back(number);
        p = end;
    }
}

std::string SvgLimits::check_element(std::string_view element,
                                     const std::vector<Attribute>& attributes) {
    const std::string_view name = local_name(element);
    const bool convolve = name == "feConvolveMatrix";
    const bool turbulence = name == "feTurbulence";
    for (const Attribute& attribute : attributes) {
        if (const std::size_t length = expanded_length(attribute.raw_value);
            length != attribute.raw_value.size()) {
            expansion_ = saturating_add(expansion_, length);
        }
        if (!problem_.empty()) {
            return problem_;
        }
        const std::string_view attr = local_name(attribute.name);
        const bool checked = (convolve && (attr == "order" || attr == "kernelMatrix")) ||
                             (turbulence && attr == "numOctaves");
        if (!checked) {
            continue;
        }
        const std::optional<std::string> value = decode_value(attribute.raw_value);
        if (!value) {
            return "The picture gives the " + std::string(attr) + " of an " + std::string(name) +
                   " through an entity, which cannot be checked before drawing";
        }
        const std::vector<double> numbers = number_list(*value);
        if (attr == "order") {
            for (const double order : numbers) {
                if (!(order <= kMaxConvolveOrder)) {
                    return "The picture has an feConvolveMatrix of order \"" +
                           escape_controls(trim(*value).substr(0, 40)) + "\"; kernels above " +
                           std::to_string(kMaxConvolveOrder) + " x " +
                           std::to_string(kMaxConvolveOrder) + " are not drawn";
                }
            }
        } else if (attr == "kernelMatrix") {
            if (numbers.size() > std::size_t{kMaxConvolveOrder} * kMaxConvolveOrder) {
                return "The picture has an feConvolveMatrix of " + std::to_string(numbers.size()) +
                       " kernel values; kernels above " + std::to_string(kMaxConvolveOrder) +
                       " x " + std::to_string(kMaxConvolveOrder) + " are not drawn";
            }
        } else if (numbers.size() == 1 && numbers[0] > kMaxTurbulenceOctaves) {
            // Each octave adds noise of half the amplitude of the one before: beyond the tenth
            // it changes less than an 8-bit step, which is why browsers stop there too.
            replacements.push_back(
                {static_cast<std::size_t>(attribute.raw_value.data() - text_.data()),
                 attribute.raw_value.size(), std::to_string(kMaxTurbulenceOctaves)});
        }
    }
    if (expansion_ > kMaxSvgEntityExpansion) {
        return "The picture's entities expand to more than " +
               std::to_string(kMaxSvgEntityExpansion / 1024) + " KiB of text";
    }
    return {};
}

std::string SvgLimits::count_text(std::size_t bytes) {
    run_bytes_ = saturating_add(run_bytes_, bytes);
    text_bytes_ = saturating_add(text_bytes_, bytes);
    if (run_bytes_ > kMaxSvgTextRunBytes) {
        return "The picture has a text of more than " + std::to_string(kMaxSvgTextRunBytes) +
               " bytes; a longer one takes too long to lay out";
    }
    if (text_bytes_ > kMaxSvgTextBytes) {
        return "The picture holds more than " + std::to_string(kMaxSvgTextBytes / 1024) +
               " KiB of text; more takes too long to lay out";
    }
    return {};
}

std::string SvgLimits::run() {
    std::string problem = walk_markup(text_, *this);
    return problem.empty() ? problem_ : problem;
}

std::string SvgLimits::on_text(std::string_view content) {
    bool markup = false;
    const std::size_t length = expanded_length(content, &markup);
    if (!problem_.empty()) {
        return problem_;
    }
    if (length != content.size()) {
        expansion_ = saturating_add(expansion_, length);
        if (expansion_ > kMaxSvgEntityExpansion) {
            return "The picture's entities expand to more than " +
                   std::to_string(kMaxSvgEntityExpansion / 1024) + " KiB of text";
        }
    }
    // Text an entity brings with its elements may be inside a text element of its own.
    if (text_depth_ > 0 || markup) {
        if (std::string problem = count_text(length); !problem.empty()) {
            return problem;
        }
    }
    return problem_;
}

std::string SvgLimits::on_cdata(std::string_view content) {
    if (text_depth_ > 0) {
        if (std::string problem = count_text(content.size()); !problem.empty()) {
            return problem;
        }
    }
    return problem_;
}

std::string SvgLimits::on_doctype(std::size_t& pos) {
    std::string problem = parse_doctype(pos);
    return problem.empty() ? problem_ : problem;
}

std::string SvgLimits::on_instruction(std::string_view, std::size_t& pos) {
    pos = skip_past(text_, pos, "?>");
    return problem_;
}

std::string SvgLimits::on_end_tag(std::string_view name) {
    if (local_name(name) == "text" && text_depth_ > 0 && --text_depth_ == 0) {
        run_bytes_ = 0;
    }
    return problem_;
}

std::string SvgLimits::on_start_tag(std::string_view element,
                                    const std::vector<Attribute>& attributes, bool self_closed) {
    if (std::string problem = check_element(element, attributes); !problem.empty()) {
        return problem;
    }
    if (local_name(element) == "text" && !self_closed) {
        ++text_depth_;
    }
    return problem_;
}

} // namespace

std::string PrepareSvgText(std::string_view text, std::string& prepared) {
    if (std::string problem = FindExternalReference(text); !problem.empty()) {
        return problem;
    }
    SvgLimits limits(text);
    if (std::string problem = limits.run(); !problem.empty()) {
        return problem;
    }
    prepared.clear();
    if (limits.replacements.empty()) {
        return {};
    }
    std::sort(limits.replacements.begin(), limits.replacements.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::size_t done = 0;
    for (const auto& replacement : limits.replacements) {
        if (replacement.offset < done) {
            continue; // one attribute seen twice (an entity's text); edited once
        }
        prepared.append(text.substr(done, replacement.offset - done));
        prepared.append(replacement.text);
        done = replacement.offset + replacement.length;
    }
    prepared.append(text.substr(done));
    return {};
}

namespace {

// Outside references are found in attributes, in style sheets and in the doctype's entities.
struct ReferenceCheck {
    std::string_view text;
    bool in_style = false;

    std::string on_text(std::string_view css) const { return in_style ? check_css(css) : ""; }
    std::string on_cdata(std::string_view css) const { return in_style ? check_css(css) : ""; }
    std::string on_doctype(std::size_t& pos) const { return check_doctype(text, pos); }
    std::string on_instruction(std::string_view target, std::size_t& pos) const {
        if (target != "xml-stylesheet") {
            pos = skip_past(text, pos, "?>");
            return {};
        }
        bool self_closed = false;
        return check_attributes("xml-stylesheet", read_attributes(text, pos, self_closed, "?>"));
    }
    std::string on_end_tag(std::string_view) {
        in_style = false;
        return {};
    }
    std::string on_start_tag(std::string_view element, const std::vector<Attribute>& attributes,
                             bool self_closed) {
        if (std::string problem = check_attributes(element, attributes); !problem.empty()) {
            return problem;
        }
        in_style = local_name(element) == "style" && !self_closed;
        return {};
    }
};

} // namespace

std::string FindExternalReference(std::string_view text) {
    ReferenceCheck check{text};
    return walk_markup(text, check);
}

// ---- fit and drawing ------------------------------------------------------------------------

TargetFit FitSizeToTarget(double source_width, double source_height, std::int32_t target_width,
                          std::int32_t target_height) {
    // The comparisons are negated so that NaN is refused together with zero and negative sizes;
    // the sizes are divisors below.
    if (!(source_width > 0) || !(source_height > 0) || !std::isfinite(source_width) ||
        !std::isfinite(source_height)) {
        throw Error("Division by zero");
    }
    if (target_width < 0 || target_height < 0) {
        throw Error("Invalid target size " + std::to_string(target_width) + " x " +
                    std::to_string(target_height) + ": width and height must be at least 1");
    }
    // In 64-bit mantissas a product of two whole numbers below 2^31 is exact and the quotient is
    // never rounded across a whole number, so whole sizes truncate exactly as FitToTarget does.
    const long double sw = source_width;
    const long double sh = source_height;
    // The full target width is tried first. A 200 x 100 source in 50 x 50 gets height 100 * 50 /
    // 200 = 25, which fits. A 100 x 200 source would get 100, which is too tall, so the height
    // becomes 50 and the width 100 * 50 / 200 = 25.
    long double fit_width = target_width;
    long double fit_height = std::floor(sh * target_width / sw);
    if (fit_height > target_height) {
        fit_height = target_height;
        fit_width = std::floor(sw * target_height / sh);
    }
    // The clamps keep the sizes inside the target before the integer casts. A very flat source can
    // end at 0: 1000 x 1 in 100 x 100 gives floor(0.1) = 0 for the height.
    fit_width = std::clamp(fit_width, 0.0L, static_cast<long double>(target_width));
    fit_height = std::clamp(fit_height, 0.0L, static_cast<long double>(target_height));
    TargetFit fit;
    fit.width = static_cast<std::int32_t>(fit_width);
    fit.height = static_cast<std::int32_t>(fit_height);
    // Integer division puts an odd margin's extra pixel on the right or at the bottom: a height of
    // 25 in 50 gives y = 12 and leaves 13 rows below.
    fit.x = (target_width - fit.width) / 2;
    fit.y = (target_height - fit.height) / 2;
    return fit;
}

struct VectorSource::Handle {
    RsvgHandle* rsvg = nullptr;
    UniqueFd document; // the text the helpers draw, as librsvg was given it
    ~Handle() {
        if (rsvg != nullptr) {
            g_object_unref(rsvg);
        }
    }
};

namespace {

// Takes over `error` and frees it, so the caller must not use it afterwards. The text is copied
// first, and the fallback serves when there is no error object or it has no message.
std::string take_message(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) {
        g_error_free(error);
    }
    while (!text.empty() && (text.back() == '\n' || is_space(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Halves round away from zero and the result is at least 1, so 2.5 gives 3 and 0.3 gives 1. The
// size must be finite and within 64 bits, which FromBytes checks beforehand.
std::int64_t whole_pixels(double size) {
    return std::max<std::int64_t>(1, std::llround(size));
}

// ---- drawing in a process of its own -------------------------------------------------------
//
// librsvg offers no way to stop a draw once it has begun, and some documents make it abort the
// whole process (a panic in its Rust code) or compute for hours (filters whose cost no size rule
// bounds). Each read check and each draw therefore runs in a helper process of its own: this
// program started again (/proc/self/exe) with kHelperFlag, which svg_helper_main below answers
// before main() runs. The helper reads the document from a sealed memory file, draws into a
// second one that we map, and reports how it went through a pipe. We wait for that report until
// the deadline and kill the helper when it is late; one that dies by a signal is reported as a
// failed draw, and we go on.
//
// A helper is a new program, not a fork: a fork of a process with other threads (the window's,
// the workers') may inherit a lock some other thread held at that moment (a memory allocator's,
// GLib's), and the child would then wait for ever.

constexpr char kHelperFlag[] = "--tarnwick-svg-helper-1";

// The report: its length (4 bytes), then the outcome, then librsvg's message. The end of the
// report is told by its length, never by the end of the pipe, which another helper started at
// the same moment may hold open too.
enum class DrawOutcome : char { Drawn = 0, Failed = 1, OutOfMemory = 2 };

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A memory file: the document handed to the helpers, or the pixels they draw.
UniqueFd memory_file(const char* name, std::size_t size) {
    UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        throw std::bad_alloc();
    }
    return fd;
}

// The pixels a helper draws into: a memory file both processes map, zeroed, so that the canvas
// starts fully transparent.
class SharedPixels {
public:
    explicit SharedPixels(std::size_t bytes)
        : size_(std::max<std::size_t>(bytes, 1)), fd_(memory_file("tarnwick-svg-pixels", size_)) {
        data_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
        if (data_ == MAP_FAILED) {
            throw std::bad_alloc();
        }
    }
    ~SharedPixels() { ::munmap(data_, size_); }
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;

    unsigned char* data() const { return static_cast<unsigned char*>(data_); }
    int fd() const { return fd_.get(); }

private:
    std::size_t size_;
    UniqueFd fd_;
    void* data_ = MAP_FAILED;
};

double draw_deadline_seconds() {
    static const double seconds = [] {
        if (const char* text = std::getenv("TARNWICK_SVG_DRAW_SECONDS")) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text && *end == '\0' && value > 0 && value <= 86400) {
                return value;
            }
        }
        return kSvgDrawSeconds;
    }();
    return seconds;
}

// The program to start as a helper: this one, by the name the system gives for it. That name,
// rather than /proc/self/exe itself, is what a tool that runs the program under its own control
// (valgrind) maps back to the program; /proc/self/exe stays for a name that is gone.
const std::string& helper_program() {
    static const std::string program = [] {
        char name[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name - 1);
        if (length > 0) {
            name[length] = '\0';
            if (::access(name, X_OK) == 0) {
                return std::string(name);
            }
        }
        return std::string("/proc/self/exe");
    }();
    return program;
}

std::string signal_name(int signal) {
    const char* name = ::strsignal(signal);
    return name != nullptr ? name : "signal " + std::to_string(signal);
}

// Runs a helper on the document in `document_fd` (a draw when `pixels` is given, else a read)
// and waits for its report until the deadline. Returns the outcome and librsvg's message; a
// helper that is late or ends without a report raises Error. Nothing when no helper can be
// started (no /proc, say): the caller then does the work itself, as it did before helpers.
std::optional<std::pair<DrawOutcome, std::string>>
run_helper(int document_fd, const SharedPixels* pixels, const std::vector<std::string>& request) {
    const bool draw = pixels != nullptr;
    const std::string cannot =
        std::string("The SVG picture cannot be ") + (draw ? "drawn" : "read");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Error(cannot + ". " + std::strerror(errno));
    }
    const UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    std::vector<std::string> words = {"tarnwick-svg-helper", kHelperFlag,
                                      std::to_string(::getpid())};
    words.insert(words.end(), request.begin(), request.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // The helper's descriptors are put in place by dup2 from copies numbered above them: a dup2
    // onto the same number would keep the close-on-exec flag, and the helper would find the
    // descriptor closed.
    const auto high_copy = [&](int fd) {
        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        if (copy.get() < 0) {
            throw Error(cannot + ". " + std::strerror(errno));
        }
        return copy;
    };
    UniqueFd report_copy = high_copy(write_end.get());
    const UniqueFd document_copy = high_copy(document_fd);
    const UniqueFd pixels_copy = draw ? high_copy(pixels->fd()) : UniqueFd();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report_copy.get(), STDOUT_FILENO);
    // What a panic inside librsvg prints (its backtrace) says nothing to our user; we report the
    // failure in our own words.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, document_copy.get(), 3);
    if (draw) {
        posix_spawn_file_actions_adddup2(&actions, pixels_copy.get(), 4);
    }
    // The spawning thread may block signals, and the program may catch Ctrl-C to finish a file:
    // the helper ends at once on either, as the program would have before.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, helper_program().c_str(), &actions, &attributes,
                                      argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    // Only the helper writes now: when it is gone, the pipe ends.
    write_end = UniqueFd();
    report_copy = UniqueFd();

    const double seconds = draw_deadline_seconds();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    std::string report;
    bool late = false;
    for (;;) {
        if (report.size() >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, report.data(), 4);
            if (report.size() >= 4 + std::size_t{length}) {
                break;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd watch{read_end.get(), POLLIN, 0};
        const int ready =
            ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
        if (ready <= 0) {
            continue; // interrupted, or not yet
        }
        char buffer[4096];
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the helper is gone without a whole report
        }
        report.append(buffer, static_cast<std::size_t>(n));
    }
    if (late) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        std::ostringstream limit;
        limit << seconds;
        throw Error(std::string("The SVG picture takes too long to ") + (draw ? "draw" : "read") +
                    " (more than " + limit.str() + " seconds)");
    }
    std::uint32_t length = 0;
    if (report.size() >= 5) {
        std::memcpy(&length, report.data(), 4);
    }
    if (length == 0 || report.size() < 4 + std::size_t{length}) {
        if (WIFSIGNALED(status)) {
            throw Error(cannot + ": librsvg stopped with \"" + signal_name(WTERMSIG(status)) +
                        "\"");
        }
        throw Error(cannot + ": librsvg stopped without a reason");
    }
    return std::pair{static_cast<DrawOutcome>(report[4]), report.substr(5, length - 1)};
}

// The helper's side. It is started by run_helper only; anything else that starts the program
// with kHelperFlag gets exit status 1 from it, before the program itself runs.
[[noreturn]] void answer_as_helper(int argc, char** argv) {
    // Killed with the program (or the thread that started it), whatever ends that.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 4 || std::strtol(argv[2], nullptr, 10) != ::getppid()) {
        ::_exit(1);
    }
    struct stat document {};
    if (::fstat(3, &document) != 0 || document.st_size <= 0) {
        ::_exit(1);
    }
    const auto document_size = static_cast<std::size_t>(document.st_size);
    void* text = ::mmap(nullptr, document_size, PROT_READ, MAP_PRIVATE, 3, 0);
    if (text == MAP_FAILED) {
        ::_exit(1);
    }
    DrawOutcome outcome = DrawOutcome::Drawn;
    const char* message = "";
    GError* error = nullptr;
    RsvgHandle* rsvg =
        rsvg_handle_new_from_data(static_cast<const guint8*>(text), document_size, &error);
    if (rsvg == nullptr) {
        outcome = DrawOutcome::Failed;
    } else if (std::strcmp(argv[3], "draw") == 0 && argc == 11) {
        rsvg_handle_set_dpi(rsvg, 96.0);
        const auto number = [&](int i) {
            return static_cast<int>(std::strtol(argv[i], nullptr, 10));
        };
        const int width = number(4);
        const int height = number(5);
        const int stride = number(6);
        const RsvgRectangle viewport{static_cast<double>(number(7)), static_cast<double>(number(8)),
                                     static_cast<double>(number(9)),
                                     static_cast<double>(number(10))};
        const std::size_t size =
            static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, 4, 0);
        if (pixels == MAP_FAILED) {
            ::_exit(1);
        }
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
        cairo_t* cr = cairo_create(surface);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            outcome = DrawOutcome::OutOfMemory;
        } else if (!rsvg_handle_render_document(rsvg, cr, &viewport, &error)) {
            outcome = DrawOutcome::Failed;
            message = error != nullptr && error->message != nullptr ? error->message
                                                                    : "librsvg gave no reason";
        } else if (cairo_status(cr) == CAIRO_STATUS_NO_MEMORY) {
            outcome = DrawOutcome::OutOfMemory;
        }
        cairo_surface_flush(surface);
    }
    const std::size_t message_size = std::min<std::size_t>(std::strlen(message), 4000);
    const auto length = static_cast<std::uint32_t>(1 + message_size);
    const bool sent = write_all(STDOUT_FILENO, &length, sizeof length) &&
                      write_all(STDOUT_FILENO, &outcome, 1) &&
                      write_all(STDOUT_FILENO, message, message_size);
    ::_exit(sent ? 0 : 1);
}

// Run by the C library with the program's arguments before any of the program's own code, in
// every program that links the SVG reader: started as a helper, the program is only that.
__attribute__((constructor)) void svg_helper_main(int argc, char** argv, char**) {
    if (argc >= 2 && argv != nullptr && argv[1] != nullptr &&
        std::strcmp(argv[1], kHelperFlag) == 0) {
        answer_as_helper(argc, argv);
    }
}

void draw_with_helper(RsvgHandle* rsvg, int document_fd, const SharedPixels& pixels, int width,
                      int height, int stride, const TargetFit& rect) {
    const auto report =
        run_helper(document_fd, &pixels,
                   {"draw", std::to_string(width), std::to_string(height), std::to_string(stride),
                    std::to_string(rect.x), std::to_string(rect.y), std::to_string(rect.width),
                    std::to_string(rect.height)});
    if (!report) {
        // No helper could be started: drawn here, without the deadline.
        const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height,
                                                stride),
            cairo_surface_destroy);
        const std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()),
                                                              cairo_destroy);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            throw std::bad_alloc();
        }
        const RsvgRectangle viewport{static_cast<double>(rect.x), static_cast<double>(rect.y),
                                     static_cast<double>(rect.width),
                                     static_cast<double>(rect.height)};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(rsvg, cr.get(), &viewport, &error)) {
            throw Error("The SVG picture cannot be drawn. " +
                        take_message(error, "librsvg gave no reason"));
        }
        if (cairo_status(cr.get()) == CAIRO_STATUS_NO_MEMORY) {
            throw std::bad_alloc();
        }
        cairo_surface_flush(surface.get());
        return;
    }
    switch (report->first) {
    case DrawOutcome::Drawn:
        return;
    case DrawOutcome::OutOfMemory:
        throw std::bad_alloc();
    case DrawOutcome::Failed:
        break;
    }
    std::string message = report->second;
    while (!message.empty() && (message.back() == '\n' || is_space(message.back()))) {
        message.pop_back();
    }
    throw Error("The SVG picture cannot be drawn. " +
                (message.empty() ? std::string("librsvg gave no reason") : message));
}

// The document as the helpers read it: a sealed memory file, made once for all its draws.
UniqueFd document_file(std::span<const std::uint8_t> bytes) {
    UniqueFd fd = memory_file("tarnwick-svg-document", 0);
    if (!write_all(fd.get(), bytes.data(), bytes.size())) {
        throw std::bad_alloc();
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace

std::unique_ptr<VectorSource> VectorSource::FromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        throw Error("The file is empty");
    }
    if (bytes.size() > kMaxSvgBytes) {
        throw Error("The file is larger than 64 MiB");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string prepared;
    if (std::string problem = PrepareSvgText(text, prepared); !problem.empty()) {
        throw Error(problem);
    }
    if (!prepared.empty()) {
        bytes = {reinterpret_cast<const std::uint8_t*>(prepared.data()), prepared.size()};
    }

    std::unique_ptr<VectorSource> svg(new VectorSource());
    svg->text_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    svg->handle_ = std::make_unique<Handle>();
    GError* error = nullptr;
    // From bytes, with no base file and without RSVG_HANDLE_FLAG_UNLIMITED: see the header.
    // librsvg reads some attributes as it parses, and one that makes it abort there would take
    // this process with it: a helper reads the document first. A parse ends the same way every
    // time, so the one here then ends as the helper's did; a document the helper could not read
    // is read here all the same, for librsvg's own message.
    svg->handle_->document = document_file(bytes);
    static_cast<void>(run_helper(svg->handle_->document.get(), nullptr, {"read"}));
    svg->handle_->rsvg = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (svg->handle_->rsvg == nullptr) {
        throw Error(take_message(error, "Invalid data"));
    }
    rsvg_handle_set_dpi(svg->handle_->rsvg, 96.0);

    double width = 0;
    double height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(svg->handle_->rsvg, &width, &height)) {
        svg->intrinsic_ = true;
    } else {
        gboolean has_width = FALSE;
        gboolean has_height = FALSE;
        gboolean has_viewbox = FALSE;
        RsvgLength w{};
        RsvgLength h{};
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(svg->handle_->rsvg, &has_width, &w, &has_height, &h,
                                             &has_viewbox, &viewbox);
        if (!has_viewbox) {
            throw Error("The picture gives neither a width and height in pixels nor a viewBox, "
                        "so its size is unknown");
        }
        width = viewbox.width;
        height = viewbox.height;
    }
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
        throw Error("Invalid picture size " + std::to_string(width) + " x " +
                    std::to_string(height));
    }
    if (svg->intrinsic_) {
        // Far above the limit, the rounding below could not even be represented.
        if (width > 1e9 || height > 1e9) {
            throw Error(image_size_problem(kMaxImageSide + 1, kMaxImageSide + 1));
        }
        const std::int64_t w = whole_pixels(width);
        const std::int64_t h = whole_pixels(height);
        if (const std::string problem = image_size_problem(w, h); !problem.empty()) {
            throw Error(problem);
        }
    }
    svg->width_ = width;
    svg->height_ = height;
    return svg;
}

VectorSource::~VectorSource() = default;

// The image has exactly the requested size. The picture is centred in it by Fit, and the margins
// around it stay transparent.
TPngImage VectorSource::Draw(std::int32_t width, std::int32_t height) const {
    return draw_in_rect(width, height, Fit(width, height));
}

TPngImage VectorSource::draw_in_rect(std::int32_t width, std::int32_t height,
                                     const TargetFit& rect) const {
    if (width < 1 || height < 1) {
        throw Error("Invalid target size " + std::to_string(width) + " x " +
                    std::to_string(height) + ": width and height must be at least 1");
    }
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    if (width > kMaxVectorDrawSide || height > kMaxVectorDrawSide) {
        throw Error("Cannot draw an SVG picture of " + std::to_string(width) + " x " +
                    std::to_string(height) + ": at most 32767 pixels a side are supported");
    }
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0) {
        throw std::bad_alloc();
    }
    const SharedPixels pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    if (rect.width > 0 && rect.height > 0) {
        std::lock_guard lock(draw_mutex_);
        draw_with_helper(handle_->rsvg, handle_->document.get(), pixels, width, height, stride,
                         rect);
    }
    const unsigned char* data = pixels.data();
    const auto row_bytes = static_cast<std::size_t>(stride);

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    TPngImage::Content content;
    content.header = {width, height, 8, COLOR_RGBALPHA};
    content.color.resize(w * h * 3);
    content.alpha.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const unsigned char* row = data + y * row_bytes;
        std::uint8_t* color = content.color.data() + y * w * 3;
        std::uint8_t* alpha = content.alpha.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + x * 4, 4); // native-endian A, R, G, B from the top bits
            const std::uint32_t a = pixel >> 24;
            alpha[x] = static_cast<std::uint8_t>(a);
            if (a == 0) {
                color[x * 3] = color[x * 3 + 1] = color[x * 3 + 2] = 0;
                continue;
            }
            const auto straight = [a](std::uint32_t p) {
                return static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, (p * 255 + a / 2) / a));
            };
            color[x * 3] = straight(pixel & 0xFF);             // blue
            color[x * 3 + 1] = straight((pixel >> 8) & 0xFF);  // green
            color[x * 3 + 2] = straight((pixel >> 16) & 0xFF); // red
        }
    }
    return TPngImage(std::make_shared<const TPngImage::Content>(std::move(content)));
}

// The PNG and the optional icon are encoded from the same drawing, so they show identical pixels
// and the SVG is rendered once.
RenderedTarget RenderVectorTarget(const VectorSource& svg, std::int32_t width, std::int32_t height,
                                  bool with_icon) {
    RenderedTarget target;
    target.image = std::make_unique<TPngImage>(svg.Draw(width, height));
    target.png = EncodePng(*target.image);
    if (with_icon) {
        target.icon = EncodeIcon(*target.image);
    }
    return target;
}

TargetSize ExactDrawingSize(const VectorSource& svg, std::span<const TargetSize> targets) {
    // A picture with its own pixel size is drawn at that size, and the targets are not looked at.
    if (svg.has_intrinsic_size()) {
        return {static_cast<std::int32_t>(whole_pixels(svg.width())),
                static_cast<std::int32_t>(whole_pixels(svg.height()))};
    }
    if (targets.empty()) {
        throw Error("An SVG picture without a width and height needs a target size");
    }
    TargetFit best;
    // Starting at -1 lets even a fit with no area be chosen, so `best` always comes from a target.
    // Of equal areas the first one wins.
    std::int64_t best_pixels = -1;
    for (const TargetSize& target : targets) {
        const TargetFit fit = svg.Fit(target.width, target.height);
        // The product is taken in 64 bits because two 32-bit sides can overflow. For a 2:1
        // viewBox, targets of 100 x 100 and 80 x 200 give 100 x 50 = 5000 and 80 x 40 = 3200, so
        // 100 x 50 is drawn.
        const std::int64_t pixels = std::int64_t{fit.width} * fit.height;
        if (pixels > best_pixels) {
            best = fit;
            best_pixels = pixels;
        }
    }
    // A side that was fitted down to 0 is raised to 1, since Draw refuses anything smaller.
    return {std::max(1, best.width), std::max(1, best.height)};
}

// Makes one bitmap to be resampled for the targets; its size does not depend on their order,
// except between fits of equal area.
TPngImage DrawForExact(const VectorSource& svg, std::span<const TargetSize> targets) {
    const TargetSize size = ExactDrawingSize(svg, targets);
    return svg.Draw(size.width, size.height);
}

} // namespace tarnwick
