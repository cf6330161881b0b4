/*
 * Turns the text of a project file into a list of outputs, each carrying the command line that
 * would make it. Loading reads the bytes and hands them to the parser, which first vets the
 * top-level keys and then, for each output, applies the output's own keys followed by the defaults
 * it did not set. A static table of rules decides which keys a kind accepts and how a value is
 * checked, and the reader puts the checked value on the output or among its options. Paths pass a
 * check of their spelling, then lexical clean-up, then a check of links on disk, and that order
 * must stay. Mistakes found while parsing leave as one exception type that carries a position, and
 * the first one ends the parse.
 */
#include "jobs/project_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The type picks both the check of the value and the shape of the arguments. The two sizes types
// differ in their items, integers for ico and strings for splash, but both end up as one
// comma-separated value.
enum class KeyType {
    Text,
    Number, // a TOML integer or float, given to the option as its decimal text
    Flag,   // true gives the option; false leaves it out
    Input,  // a path to a file the run reads
    Output, // the path the output writes
    Texts,  // an array of strings, the option given once per item
    IcoSizes,
    SplashSizes,
};

// Where a key goes on the command line: a positional argument (its place among them), or an
// option; the table below holds the only mapping from keys to the commands' options, so an
// option a command gains reaches the file with one row.
struct KeyRule {
    std::string_view key;
    KeyType type;
    std::string_view option; // "" for a positional
    // A key may have several rows as long as their kinds do not overlap, because the lookup stops
    // at the first row that matches both. An initializer_list does not own its items, so use the
    // rules in place rather than keeping copies.
    std::initializer_list<std::string_view> kinds;
};

// A new kind must be added here, to the rows below that accept it, and to the two messages in
// ParseProjectFile that spell the list out by hand.
constexpr std::string_view kKinds[] = {"preset", "ico", "icns", "splash", "table", "dir"};

// "sizes" shows why rows are looked up by key and kind together: for an ico it finds the row for
// integers, for a splash the row for strings. "kind" has no row because the parser reads it before
// any rule can be chosen.
const KeyRule kRules[] = {
    // key            type                  option             kinds
    {"source", KeyType::Input, "", {"preset", "ico", "icns", "splash", "table", "dir"}},
    {"path", KeyType::Output, "", {"preset", "ico", "icns", "splash", "table", "dir"}},
    {"preset", KeyType::Text, "", {"preset"}},
    {"filter", KeyType::Text, "--filter", {"preset", "ico", "icns", "splash", "table", "dir"}},
    {"background", KeyType::Text, "--background", {"preset", "splash"}},
    {"preset_file", KeyType::Input, "--preset-file", {"preset"}},
    {"name", KeyType::Text, "--name", {"preset"}},
    {"legacy", KeyType::Flag, "--legacy", {"preset"}},
    {"strict", KeyType::Flag, "--strict", {"preset"}},
    {"sizes", KeyType::IcoSizes, "--sizes", {"ico"}},
    {"sizes", KeyType::SplashSizes, "--sizes", {"splash"}},
    {"dark_background", KeyType::Text, "--dark-background", {"splash"}},
    {"logo_scale", KeyType::Number, "--logo-scale", {"splash"}},
    {"resize_table", KeyType::Input, "--resize-table", {"table"}},
    {"file_types", KeyType::Input, "--file-types", {"table"}},
    {"exclude", KeyType::Texts, "--exclude", {"dir"}},
};

bool takes(const KeyRule& rule, std::string_view kind) {
    return std::find(rule.kinds.begin(), rule.kinds.end(), kind) != rule.kinds.end();
}

// Null covers both a key that exists nowhere and one that belongs to other kinds, such as "sizes"
// for an icns. The caller decides whether that is an error (an output's own key) or is passed over
// (a default).
const KeyRule* rule_for(std::string_view key, std::string_view kind) {
    for (const KeyRule& rule : kRules) {
        if (rule.key == key && takes(rule, kind)) {
            return &rule;
        }
    }
    return nullptr;
}

// Ignores the kind, for the top-level keys, which are vetted before any output's kind is known.
bool known_key(std::string_view key) {
    return std::any_of(std::begin(kRules), std::end(kRules),
                       [&](const KeyRule& rule) { return rule.key == key; });
}

std::string place(const std::string& file, const toml::source_region& region) {
    return file + ":" + std::to_string(region.begin.line) + ":" +
           std::to_string(region.begin.column);
}

// Every message here quotes the file's name, its keys or its values, all of them the user's text,
// and none has a line break of its own, so the whole message is escaped at once.
[[noreturn]] void fail(const std::string& where, const std::string& text) {
    // Callers rely on this not returning: they dereference a pointer or an optional straight after
    // the check that calls it.
    throw ProjectFileError(escape_controls(where + ": " + text));
}

const char* type_name(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::table:
        return "a table";
    default:
        return "a date or time";
    }
}

std::string number_text(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Paths are joined lexically: the file's folder as it was named, then the relative path with "."
// parts dropped and ".." taken back.
std::string normalised(std::string_view relative) {
    // "a/./b//../c" splits into a, ".", b, an empty part, ".." and c; the ".." takes b back and
    // the result is "a/c". The text must have passed project_path_error first, since pop_back on
    // an empty vector is undefined.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes the end of the text, so a trailing slash yields one last empty part,
    // which is dropped. After the last part `slash` is the size, and start moves one past it to
    // end the loop.
    while (start <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string part(relative.substr(start, slash - start));
        if (part == "..") {
            parts.pop_back(); // project_path_error has refused a climb above the top
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : "/") + part;
    }
    return joined;
}

std::string join_to(const std::string& dir, const std::string& relative) {
    // A path such as "." or "a/.." normalises to nothing and means the folder itself.
    if (relative.empty()) {
        return dir;
    }
    return dir == "." ? relative : join_path(dir, relative);
}

// The real folder of `dir`, for the check that no link leads out of it.
std::string real_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free below. An
    // empty string stands for failure, which cannot be confused with a resolved path.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

void check_no_link_out(const std::string& dir, const std::string& relative,
                       const std::string& where, std::string_view key) {
    if (!ProjectPathStaysInside(dir, relative)) {
        fail(where, std::string(key) + ": \"" + relative + "\" leads out of the folder " + dir +
                        " through a link");
    }
}

// Holds references, so it must not outlive the two strings it was made from. It keeps nothing
// between calls: results go to the output, the options and the preset name passed in.
struct Reader {
    const std::string& file;
    const std::string& dir;

    // `node`, the value of the rule's key, checked for its type and put on the output's
    // command line: the source and path as its arguments, the rest as the key's option.
    void add(ProjectOutput& output, const KeyRule& rule, const toml::node& node,
             const std::string& where, std::vector<std::string>& options,
             std::optional<std::string>& preset_name) const {
        const std::string key(rule.key);
        const auto wrong = [&](const char* wanted) {
            fail(where, key + " must be " + wanted + ", not " + type_name(node) +
                            (output.index > 0 ? "" : " (a default of the outputs)"));
        };
        // Values gathered here become option and value pairs at the end. Source, path, preset and
        // flags return before that, because they are positionals or take no value.
        std::vector<std::string> values;
        switch (rule.type) {
        case KeyType::Text:
        case KeyType::Input:
        case KeyType::Output: {
            if (!node.is_string()) {
                wrong("a string");
            }
            std::string text(*node.value<std::string_view>());
            if (rule.type != KeyType::Text) {
                // The spelling is checked before normalised, which depends on it, and the links
                // are checked on the normalised path, the same one that is joined and used.
                // Checking the raw text instead could follow a link that a later ".." takes back
                // out.
                if (const std::string error = project_path_error(text); !error.empty()) {
                    fail(where, key + ": \"" + text + "\" " + error);
                }
                const std::string relative = normalised(text);
                check_no_link_out(dir, relative, where, key);
                if (rule.type == KeyType::Output) {
                    output.path_text = text;
                    output.path = join_to(dir, relative);
                    return;
                }
                // The other input files go on from here to become an option's value, already
                // joined to the folder.
                text = join_to(dir, relative);
                if (key == "source") {
                    output.source = text;
                    return;
                }
            } else if (text.empty()) {
                fail(where, key + " must not be empty");
            }
            // The preset name is handed back separately because it stands before the source on the
            // command line, while keys may come in any order.
            if (key == "preset") {
                preset_name = text;
                return;
            }
            values.push_back(text);
            break;
        }
        case KeyType::Number:
            if (node.is_integer()) {
                values.push_back(std::to_string(*node.value<std::int64_t>()));
            } else if (node.is_floating_point()) {
                values.push_back(number_text(*node.value<double>()));
            } else {
                wrong("a number");
            }
            break;
        case KeyType::Flag:
            if (!node.is_boolean()) {
                wrong("true or false");
            }
            // An output's own false still switches off a top-level true: the default is passed
            // over because the output has the key, whatever its value.
            if (!*node.value<bool>()) {
                return;
            }
            options.emplace_back(rule.option);
            return;
        case KeyType::Texts:
        case KeyType::IcoSizes:
        case KeyType::SplashSizes: {
            const toml::array* array = node.as_array();
            const bool integers = rule.type == KeyType::IcoSizes;
            const char* wanted = integers ? "an array of integers" : "an array of strings";
            // An empty array is refused because it would give "--sizes" an empty value, or make
            // "exclude" vanish without a word.
            if (array == nullptr || array->empty()) {
                wrong(array == nullptr ? wanted : "a non-empty array");
            }
            std::string joined;
            for (const toml::node& item : *array) {
                // The message points at the offending item rather than the key, which helps in an
                // array spread over several lines.
                if (integers ? !item.is_integer() : !item.is_string()) {
                    fail(place(file, item.source()),
                         key + " must be " + wanted + "; this item is " + type_name(item));
                }
                const std::string text = integers ? std::to_string(*item.value<std::int64_t>())
                                                  : std::string(*item.value<std::string_view>());
                if (rule.type == KeyType::Texts) {
                    values.push_back(text);
                } else {
                    joined += (joined.empty() ? "" : ",") + text;
                }
            }
            if (rule.type != KeyType::Texts) {
                values.push_back(joined);
            }
            break;
        }
        }
        // Texts repeat the option, so exclude = ["a", "b"] gives --exclude a --exclude b. Sizes
        // were joined before, so [16, 32] gives --sizes 16,32.
        for (const std::string& value : values) {
            options.emplace_back(rule.option);
            options.push_back(value);
        }
    }
};

} // namespace

bool ProjectPathStaysInside(const std::string& dir, const std::string& relative) {
    const std::string root = real_path(dir);
    // The folder must exist, since without its real path there is nothing to compare with.
    if (root.empty()) {
        return false;
    }
    // Walks down one part at a time to the deepest entry that exists, because realpath fails on a
    // file not yet built. For "out/icons/a.png" with only "out" on disk, it is "out" that gets
    // resolved; if that is a link to another tree, the answer is no.
    std::string existing = dir;
    std::size_t start = 0;
    while (start < relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string next = join_path(existing, relative.substr(start, slash - start));
        struct stat st {};
        // lstat sees a link itself, so a dangling link counts as existing. realpath then fails on
        // it and the path is refused, where stat would have taken it for a file still to be made.
        if (::lstat(next.c_str(), &st) != 0) {
            break;
        }
        existing = next;
        start = slash + 1;
    }
    const std::string real = real_path(existing);
    // The slash matters: without it "/work/app2" would pass as lying inside "/work/app".
    return !real.empty() && (real == root || real.starts_with(root + "/"));
}

// Returns the end of a sentence that the caller puts after the quoted path, or an empty string
// when the path is acceptable.
std::string project_path_error(std::string_view relative) {
    if (relative.empty()) {
        return "is empty";
    }
    if (relative.front() == '/') {
        return "is absolute; paths are relative to the project file's folder";
    }
    // System calls end a path at its first NUL, so the path opened would differ from the one
    // checked.
    if (relative.find('\0') != std::string_view::npos) {
        return "holds a NUL character";
    }
    // The depth is tested at each part, not just at the end: "a/../b" runs 1, 0, 1 and passes,
    // while "a/../../b" runs 1, 0, -1 and is refused although its parts would add up to 0.
    int depth = 0;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, slash - start);
        if (part == "..") {
            if (--depth < 0) {
                return "climbs above the project file's folder";
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return {};
}

ProjectFile ParseProjectFile(std::string_view text, const std::string& file,
                             const std::string& dir) {
    // Owns the nodes that the pointers and references below look into, so it has to live until the
    // outputs are built. What goes into the result is copied out as strings.
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        fail(place(file, e.source()), std::string(e.description()));
    }

    ProjectFile project{file, dir, {}};
    // The defaults first, checked as keys of no kind in particular; each output takes those its
    // kind has, so a top-level "name" sets the presets' name and leaves the ico outputs alone.
    const toml::array* outputs = nullptr;
    // Just the names are vetted in this pass. A default's value is checked when an output takes
    // it, against the row for that output's kind.
    for (const auto& [key, node] : root) {
        const std::string where = place(file, key.source());
        if (key.str() == "output") {
            outputs = node.as_array();
            // Besides giving a clear message, this guarantees that the as_table call in the loop
            // over the outputs is not null.
            if (outputs == nullptr || !outputs->is_array_of_tables()) {
                fail(where, "output must be an array of tables, written [[output]]");
            }
            continue;
        }
        // "path" has a row in the table, but as a default it would send several outputs to one
        // file, so it is refused here with a hint where it belongs.
        if (key.str() == "kind" || key.str() == "path" || !known_key(key.str())) {
            fail(where, "unknown key \"" + std::string(key.str()) + "\" at the top" +
                            (known_key(key.str()) ? " (it belongs in an [[output]])" : ""));
        }
    }
    if (outputs == nullptr || outputs->empty()) {
        fail(file + ":1:1", "no [[output]]: the file names nothing to make");
    }

    const Reader reader{file, dir};
    for (const toml::node& entry : *outputs) {
        const toml::table& table = *entry.as_table();
        ProjectOutput output;
        output.index = project.outputs.size() + 1;
        output.where = place(file, table.source());
        // The kind is fetched ahead of the other keys, wherever it stands in the table, because it
        // decides which of them are allowed.
        const toml::node* kind = table.get("kind");
        if (kind == nullptr) {
            fail(output.where, "output " + std::to_string(output.index) +
                                   " has no kind (one of "
                                   "preset, ico, icns, splash, table, dir)");
        }
        if (!kind->is_string()) {
            fail(place(file, kind->source()),
                 std::string("kind must be a string, not ") + type_name(*kind));
        }
        output.kind = *kind->value<std::string>();
        if (std::find(std::begin(kKinds), std::end(kKinds), output.kind) == std::end(kKinds)) {
            fail(place(file, kind->source()),
                 "kind: unknown kind \"" + output.kind +
                     "\" (one of preset, ico, icns, splash, table, dir)");
        }

        // Collected apart from the command line, since the positionals must come first but may be
        // met after the options.
        std::vector<std::string> options;
        std::optional<std::string> preset_name;
        // The output's own keys override the defaults: the defaults it does not set are added
        // after its own, in the file's order.
        const auto take = [&](const toml::table& from, bool defaults) {
            for (const auto& [key, node] : from) {
                const std::string name(key.str());
                const std::string where = place(file, key.source());
                if (name == "kind" || (defaults && name == "output")) {
                    continue;
                }
                // The presence of a key decides, so values are not merged: an output's own exclude
                // list replaces the top-level one whole.
                if (defaults && table.contains(name)) {
                    continue;
                }
                // The same default may be read through different rows: a top-level sizes of [16,
                // 32] suits an ico, but a splash without sizes of its own rejects the 16, as its
                // row wants strings.
                const KeyRule* rule = rule_for(name, output.kind);
                if (rule == nullptr) {
                    if (defaults) {
                        continue;
                    }
                    fail(where,
                         "unknown key \"" + name + "\" for an output of kind " + output.kind);
                }
                reader.add(output, *rule, node, where, options, preset_name);
                // Defaults are recorded with their place at the top of the file, so a later
                // message points to the line that needs editing. A flag set to false is recorded
                // too, though it adds no option.
                output.keys.push_back({name, where, std::string(rule->option)});
            }
        };
        take(table, false);
        take(root, true);

        const std::string label =
            "output " + std::to_string(output.index) + " (" + output.kind + ")";
        // Tested after both passes, since the source may come from the defaults.
        if (output.path.empty()) {
            fail(output.where, label + " has no path");
        }
        if (output.source.empty()) {
            fail(output.where, label + " has no source, and there is none at the top");
        }
        struct stat st {};
        const bool missing = ::stat(output.source.c_str(), &st) != 0;
        if (missing || S_ISDIR(st.st_mode)) {
            // The search cannot come up empty: a source was set, and each key that was taken is
            // recorded. It may lead to the top of the file when the source is a default.
            const auto key = std::find_if(output.keys.begin(), output.keys.end(),
                                          [](const ProjectKey& k) { return k.key == "source"; });
            fail(key->where,
                 "source: " + output.source + (missing ? " cannot be found" : " is not a file"));
        }
        // The order is kind, preset name (presets alone), source, path, then options. An ico from
        // logo.png to app.ico with sizes [16, 32], in the working folder, gives: ico logo.png
        // app.ico --sizes 16,32.
        output.command_line.push_back(output.kind);
        if (output.kind == "preset") {
            const bool from_file =
                std::find(options.begin(), options.end(), "--preset-file") != options.end();
            if (!preset_name && !from_file) {
                fail(output.where, label + " needs preset (a built-in name) or preset_file");
            }
            // With a preset file the name only labels the run.
            output.command_line.push_back(preset_name.value_or("file"));
        }
        output.command_line.push_back(output.source);
        output.command_line.push_back(output.path);
        if (output.kind == "dir") {
            // A link under the folder would let the refresh write outside the project.
            output.command_line.emplace_back("--no-follow-links");
        }
        output.command_line.insert(output.command_line.end(), options.begin(), options.end());
        project.outputs.push_back(std::move(output));
    }
    return project;
}

ProjectFile LoadProjectFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_whole_file(path, kMaxProjectFileBytes);
    } catch (const Error& e) {
        // Rethrown as the parser's type so that callers can catch one class for unreadable and
        // malformed files alike.
        throw ProjectFileError(e.what());
    }
    // A bare file name has an empty parent, which becomes "."; join_to then leaves the paths
    // without a "./" in front.
    const fs::path parent = fs::path(path).parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    // The view borrows the bytes for the length of the call, which is enough because the result
    // holds its own strings.
    return ParseProjectFile(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, dir);
}

std::string FindProjectFile(const std::string& start) {
    std::error_code error;
    fs::path folder = fs::absolute(start, error);
    if (error) {
        return {};
    }
    // Named relative to `start`, as the user would name it, so that messages stay short.
    std::string up = start == "." ? "" : start + "/";
    // Two paths climb together: `folder` is absolute and tells when the root is reached, `up` is
    // the spelling that is tried and returned. From "." the names tried are "tarnwick.toml",
    // "../tarnwick.toml", "../../tarnwick.toml" and so on.
    for (;;) {
        const std::string candidate = up + kProjectFileName;
        struct stat st {};
        // A folder of that name is passed over and the search goes on upwards; a link to a regular
        // file counts, as stat follows it.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return candidate;
        }
        // Tested after the look, so the root folder is searched as well. The parent of "/" is "/"
        // itself, so without this the loop would not end.
        if (!folder.has_relative_path()) {
            return {};
        }
        folder = folder.parent_path();
        up += "../";
    }
}

} // namespace tarnwick
