// tarnwick-batch against sources and arguments made to break it: SVG documents that crash,
// hang or exhaust librsvg, that hide outside references behind CSS escapes or a long prolog,
// and names with control characters in them. Each row is one such input: the exit status, what
// the message says, and that nothing outside the row's output changed.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::string svg(const std::string& body, const std::string& prolog = {}) {
    return prolog + R"~(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)~" + body +
           "</svg>\n";
}

std::string convolve(int order_x, int order_y) {
    const std::string kernel =
        repeated("1 ", static_cast<std::size_t>(order_x) * static_cast<std::size_t>(order_y));
    return svg(R"~(<filter id="f"><feConvolveMatrix order=")~" + std::to_string(order_x) + " " +
               std::to_string(order_y) + R"~(" kernelMatrix=")~" + kernel +
               R"~(" /></filter><rect width="64" height="64" fill="red" filter="url(#f)"/>)~");
}

// An entity of 1000 characters used 1800 times in one text: a 6 KB file that librsvg would lay
// out as 1.8 million characters.
std::string entity_text() {
    return svg("<text y=\"20\">" + repeated("&e;", 1800) + "</text>",
               "<!DOCTYPE svg [ <!ENTITY e \"" + repeated("ABCDEFGHIJ", 100) + "\"> ]>\n");
}

// Takes seconds to draw at 1024 pixels, whatever the limits on its attributes.
std::string slow_document() {
    return svg(R"~(<filter id="t" x="0" y="0" width="1" height="1">)~"
               R"~(<feTurbulence baseFrequency="0.01" numOctaves="10"/>)~"
               R"~(<feGaussianBlur stdDeviation="40"/></filter>)~" +
               repeated(R"~(<rect width="64" height="64" filter="url(#t)" opacity="0.5"/>)~", 12));
}

// Every file under `root` with its bytes (a folder as "<dir>"), to tell what a run changed.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        files[name] = entry.is_directory() ? "<dir>" : read_text(entry.path().string());
    }
    return files;
}

struct Case {
    const char* what;
    std::string source; // the text of src.svg (an SVG, or a project file), or empty for the PNG
    // "SRC" and "OUT" stand for the source and the output, "TMP/name" for a name in the folder
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string message; // in standard error; empty: nothing there but status lines
    bool writes_output;  // whether OUT exists afterwards
};

TEST(HostileInput, EachCaseEndsWithItsStatusAndChangesNothingElse) {
    const std::string conv_order = "feConvolveMatrix of order \"24 24\"; kernels above 16 x 16";
    const std::string outside = "refers to the outside resource";
    // A prolog of 6 KB before the root element: the kind is told after it.
    const std::string licence = "<?xml version=\"1.0\"?>\n<!-- " +
                                repeated("Licensed under the terms below. ", 200) + "-->\n";
    const std::string doctype =
        "<!DOCTYPE svg [\n" +
        repeated("<!ENTITY copyright \"(c) the authors, all > rights\">\n", 120) + "]>\n";
    const std::string rect = R"~(<rect width="64" height="64" fill="#3070c0"/>)~";
    const Case cases[] = {
        {"a kernel larger than librsvg draws",
         convolve(24, 24),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         conv_order,
         false},
        {"a kernel of more values than librsvg draws",
         svg(R"~(<filter id="f"><feConvolveMatrix order="3" kernelMatrix=")~" +
             repeated("1 ", 600) +
             R"~("/></filter><rect width="64" height="64" filter="url(#f)"/>)~"),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         "600 kernel values",
         false},
        {"a kernel hidden in an entity is caught by the child that draws",
         svg(R"~(<filter id="f">&k;</filter><rect width="64" height="64" filter="url(#f)"/>)~",
             "<!DOCTYPE svg [ <!ENTITY k \"&#60;feConvolveMatrix order='21' kernelMatrix='" +
                 repeated("1 ", 441) + "'/>\"> ]>\n"),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         "librsvg stopped with \"Aborted\"",
         false},
        {"a million turbulence octaves are drawn as ten",
         svg(R"~(<filter id="t"><feTurbulence baseFrequency="0.05" numOctaves="1000000"/></filter>)~"
             R"~(<rect width="64" height="64" filter="url(#t)"/>)~"),
         {"--filter", "smooth", "render", "SRC", "16", "16", "OUT"},
         {},
         0,
         "",
         true},
        {"a draw past its deadline",
         slow_document(),
         {"--filter", "smooth", "render", "SRC", "1024", "1024", "OUT"},
         {"TARNWICK_SVG_DRAW_SECONDS=0.2"},
         1,
         "The SVG picture takes too long to draw (more than 0.2 seconds)",
         false},
        {"entities expanded in a text",
         entity_text(),
         {"render", "SRC", "64", "64", "OUT"},
         {},
         1,
         "entities expand to more than 64 KiB of text",
         false},
        {"one long text",
         svg("<text y=\"20\">" + repeated("ABCDEFGHIJ", 1000) + "</text>"),
         {"render", "SRC", "64", "64", "OUT"},
         {},
         1,
         "a text of more than 4096 bytes",
         false},
        {"a parameter entity",
         svg(rect, "<!DOCTYPE svg [ <!ENTITY % p \"<!ENTITY x 'y'>\"> %p; ]>\n"),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         "parameter entity",
         false},
        {"a licence comment before the root",
         svg(rect, licence),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         0,
         "",
         true},
        {"a long DOCTYPE before the root",
         svg(rect, doctype),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         0,
         "",
         true},
        {"an escaped url() in a style sheet",
         svg(R"~(<style>rect{fill:u\72l(x.svg#g)}</style>)~" + rect),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         outside + " \"x.svg#g\"",
         false},
        {"an escaped @import",
         svg(R"~(<style>@\69mport "x.css";</style>)~" + rect),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         outside + " \"@import\"",
         false},
        {"an escaped url() in a style attribute",
         svg(R"~(<rect width="8" height="8" style="fill:\75 rl(http://example.com/a.svg#b)"/>)~"),
         {"render", "SRC", "16", "16", "OUT"},
         {},
         1,
         outside + " \"http://example.com/a.svg#b\"",
         false},
        {"an empty ico size",
         "",
         {"ico", "SRC", "OUT", "--sizes", "16,,32"},
         {},
         2,
         "Invalid list of icon sizes \"16,,32\"",
         false},
        {"an empty splash size",
         "",
         {"splash", "SRC", "OUT", "--sizes", "16x16,,32x32"},
         {},
         2,
         "--sizes takes WIDTHxHEIGHT sizes",
         false},
        {"a name with a line break",
         "",
         {"preset", "web", "SRC", "OUT", "--name", "a\nb"},
         {},
         2,
         "--name takes a file name without control characters, not \"a\\nb\"",
         false},
        {"a name with a folder",
         "",
         {"preset", "web", "SRC", "OUT", "--name", "a/b"},
         {},
         2,
         "--name takes a file name without \"/\", not \"a/b\"",
         false},
        {"a source name with control characters",
         "",
         {"render", "no\x01such\x1b[2J.png", "16", "16", "OUT"},
         {},
         1,
         "no\\x01such\\x1B[2J.png\". No such file or directory.",
         false},
        {"an output folder with a line break",
         "",
         {"render", "SRC", "16", "16", "TMP/missing\nfolder/out.png"},
         {},
         1,
         "missing\\nfolder/out.png\". No such file or directory.",
         false},
        {"an exclude pattern with a line break",
         "",
         {"scan", "TMP/.", "--exclude", "a\nb["},
         {},
         2,
         "the exclude pattern \"a\\nb[\" has a [ without its ]",
         false},
        // The project file is the row's source file, named by --config.
        {"a project file's kind with a control character",
         "[[output]]\nkind = \"ico\\u0001x\"\npath = \"a.ico\"\nsource = \"s.png\"\n",
         {"check", "--config", "SRC"},
         {},
         2,
         "kind: unknown kind \"ico\\x01x\"",
         false},
        {"a project file's path with a line break",
         "[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nsource = \"s\\n.png\"\n",
         {"check", "--config", "SRC"},
         {},
         2,
         "s\\n.png cannot be found",
         false},
        {"an init source with a line break",
         "",
         {"init", "TMP/lo\ngo.svg"},
         {},
         2,
         "lo\\ngo.svg lies outside this folder",
         false},
        {"a lint background with a control character",
         "",
         {"lint", "SRC", "--background", "#12\x01"},
         {},
         2,
         "Invalid colour \"#12\\x01\"",
         false},
        {"an app name with a line break",
         "",
         {"preset", "web", "SRC", "OUT", "--app-name", "a\nb"},
         {},
         2,
         "--app-name \"a\\nb\" must be UTF-8 text without control characters",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string source = tmp.file(c.source.empty() ? "src.png" : "src.svg");
        if (c.source.empty()) {
            TPngImage png;
            png.CreateBlank(COLOR_RGBALPHA, 8, 24, 24);
            png.SaveToFile(source);
        } else {
            write_text(source, c.source);
        }
        write_text(tmp.file("keep.txt"), "the user's file");
        // librsvg 2.54 never frees the text of an internal entity declaration (inside libxml2);
        // not ours, and in the sanitizer build it would end every run that reads a DOCTYPE.
        TempDir sanitizer;
        write_text(sanitizer.file("lsan.supp"), "leak:xmlParseEntityValue\n");
        std::vector<std::string> env = c.env;
        env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                      sanitizer.file("lsan.supp"));
        const std::string out = tmp.file("out");
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(arg == "SRC"              ? source
                           : arg == "OUT"            ? out
                           : arg.starts_with("TMP/") ? tmp.file(arg.substr(4))
                                                     : arg);
        }
        const auto before = tree(tmp.path());
        const Result r = run_tool(args, tool(), env);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.message.empty()) {
            for (const std::string& line : lines(r.err)) {
                EXPECT_TRUE(is_status_line(line)) << line;
            }
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        auto after = tree(tmp.path());
        EXPECT_EQ(fs::exists(out), c.writes_output);
        // Nothing but the output: the source and the user's file as they were, no temporaries.
        std::erase_if(after, [](const auto& file) { return file.first.starts_with("out"); });
        EXPECT_EQ(after, before);
    }
}

// The helpers that draw for `tool_pid` (their third argument names it, their fourth says they
// draw rather than read), from /proc.
std::vector<pid_t> helpers_of(pid_t tool_pid) {
    std::vector<pid_t> found;
    const std::string mark = std::string("--tarnwick-svg-helper-1") + '\0' +
                             std::to_string(tool_pid) + '\0' + "draw" + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Any other process may end while its cmdline is read, which fails the read (ESRCH);
        // such a process is no helper of ours.
        std::string text;
        try {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(cmdline), {});
        } catch (const std::exception&) {
            continue;
        }
        if (text.find(mark) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// A program killed outright (no handler runs) takes the helper drawing for it along, so no
// draw goes on computing for nobody.
TEST(HostileInput, AHelperEndsWithTheProgramItDrawsFor) {
    TempDir tmp;
    // At 2048 pixels of its own, so that the first draw (the picture the command loads) is
    // already the slow one.
    std::string document = slow_document();
    document.replace(document.find(R"~(width="64" height="64")~"), 22,
                     R"~(width="2048" height="2048" viewBox="0 0 64 64")~");
    write_text(tmp.file("slow.svg"), document);
    std::vector<std::string> words = {tool(),   "--quiet", "--filter",
                                      "smooth", "render",  tmp.file("slow.svg"),
                                      "2048",   "2048",    tmp.file("out.png")};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), environ), 0);
    const auto wait_for = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    const bool drawing =
        wait_for([&] { return !helpers_of(pid).empty(); }, std::chrono::seconds(20));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(drawing) << "no helper was seen drawing";
    // The draw itself takes many seconds more; the helper is killed with the program at once. The
    // wait is only a bound for a loaded machine, where tearing a large drawing down takes a while.
    EXPECT_TRUE(wait_for([&] { return helpers_of(pid).empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(tmp.file("out.png")));
}

} // namespace
} // namespace tarnwick::testing
