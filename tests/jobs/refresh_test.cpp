// The pieces of a directory refresh that need no tree: the exclude patterns, the manifest's
// reader and writer, and the digest.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/backup.h"
#include "jobs/path_glob.h"
#include "jobs/sha256.h"
#include "tests/support/error_of.h"

namespace tarnwick::testing {
namespace {

struct GlobCase {
    const char* pattern;
    const char* path;
    bool matches;
};

TEST(PathGlob, MatchesTheWholeRelativePath) {
    const GlobCase cases[] = {
        {"*.png", "a.png", true},
        {"*.png", "dir/a.png", false}, // * stays within one name
        {"**/*.png", "a.png", true},   // ** may be no folder at all
        {"**/*.png", "x/y/z/a.png", true},
        {"a/**", "a/b/c.png", true},
        {"a/**", "ab/c.png", false},
        {"a/**/c.png", "a/c.png", true},
        {"a/**/c.png", "a/x/y/c.png", true},
        {"a/**/c.png", "a/x/y/d.png", false},
        {"?.png", "b.png", true},
        {"?.png", "bb.png", false},
        {"?", "/", false},
        {"icon[0-9].png", "icon7.png", true},
        {"icon[0-9].png", "iconx.png", false},
        {"icon[!0-9].png", "iconx.png", true},
        {"icon[^0-9].png", "icon3.png", false},
        {"[]x].png", "].png", true}, // ] first belongs to the set
        {"[a-].png", "-.png", true}, // - last is itself
        {"*", ".hidden.png", true},  // dot files are not special
        {"*a*b*c*", "xaxbxcx", true},
        {"*a*b*c*", "xaxcxbx", false},
        {"/top.png", "top.png", true}, // a leading / anchors, as all do
        {"Vendor", "vendor", false},   // letter case counts
        {"a/*/c.png", "a/b/c.png", true},
        {"a/*/c.png", "a/b/x/c.png", false},
        {"**", "any/thing/at/all.png", true},
        {"**/**/x.png", "x.png", true},
    };
    for (const GlobCase& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
    }
}

TEST(PathGlob, ManyStarsStayQuick) {
    // Back-tracking over every "*" would take ages here.
    const std::string path(4000, 'a');
    // The path holds no b, so the match must fail, and a matcher that tried each way of sharing
    // out the letters among the stars would hardly finish. No time is measured; slowness would
    // show as a test that hangs.
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", path));
    std::string deep;
    for (int i = 0; i < 300; ++i) {
        deep += "d/";
    }
    // The same trap for the double star: 300 folders to share out and a last name that does not
    // fit.
    EXPECT_FALSE(glob_match("**/**/**/**/**/**/x.png", deep + "y.png"));
}

TEST(PathGlob, RefusesPatternsThatMeanNothing) {
    // The result is true when there is something to complain about and false for a usable pattern;
    // it can be dereferenced to get the message.
    EXPECT_TRUE(glob_error(""));
    EXPECT_TRUE(glob_error("icon[0-9.png"));
    EXPECT_TRUE(glob_error("a[/]b"));
    EXPECT_FALSE(glob_error("a/**/b[xy]*.png"));
    // A malformed pattern matches nothing, not even a path spelled exactly like it.
    EXPECT_FALSE(glob_match("icon[0-9.png", "icon[0-9.png"));
    // One bad pattern spoils the whole list: the constructor throws, and the message quotes the
    // pattern at fault and not its good neighbour.
    EXPECT_EQ(error_of([] {
                  ExcludeRules rules({"ok", "bad["});
              }),
              "the exclude pattern \"bad[\" has a [ without its ]");
}

TEST(ExcludeRules, AFolderThatMatchesLeavesOutEverythingInIt) {
    const ExcludeRules rules({"vendor", "**/build", "*.tmp.png"});
    EXPECT_TRUE(rules.excludes("vendor/a.png"));
    EXPECT_TRUE(rules.excludes("vendor/deep/b.png"));
    EXPECT_TRUE(rules.excludes("app/build/c.png"));
    EXPECT_TRUE(rules.excludes("x.tmp.png"));
    // Names are compared whole, so "vendor" does not cover vendors.
    EXPECT_FALSE(rules.excludes("vendors/a.png"));
    // A pattern without "**" starts at the top, and here the name differs as well: vendor.png is
    // not vendor.
    EXPECT_FALSE(rules.excludes("app/src/vendor.png"));
    EXPECT_FALSE(rules.excludes("a/x.tmp.png")); // the pattern holds no folder
    // With no rules, nothing is excluded.
    EXPECT_FALSE(ExcludeRules().excludes("anything.png"));
}

TEST(ExcludeRules, FolderPatternsAsPeopleWriteThemAndCharactersNotBytes) {
    struct Case {
        const char* pattern;
        const char* path;
        bool excluded;
    };
    // A trailing "/" and a leading "./" do not change what a folder pattern means. Characters are
    // counted as UTF-8: C3 A9 is one character, so one "?" takes both bytes. The literal with the
    // set is split in two because a hex escape runs on through hex digits, and the "e" that
    // follows would otherwise be read as part of \xA9.
    const Case cases[] = {
        {"vendor/", "vendor/lib/a.png", true},
        {"./vendor", "vendor/a.png", true},
        {"./vendor/", "vendor/a.png", true},
        {".//vendor", "vendor/a.png", true},
        {"vendor/lib/", "vendor/lib/deep/a.png", true},
        {"vendor/lib/", "vendor/other/a.png", false},
        {"**/", "any/a.png", true},
        {"**/build/", "app/build/x.png", true},
        {"vendor/", "vendors/a.png", false},
        {"caf?.png", "caf\xC3\xA9.png", true},   // one character of two bytes
        {"caf??.png", "caf\xC3\xA9.png", false}, // not two
        {"caf[\xC3\xA9"
         "e].png",
         "caf\xC3\xA9.png", true}, // a set member of two bytes
        {"caf[!\xC3\xA9].png", "caf\xC3\xA9.png", false},
        {"[\xCE\xB1-\xCF\x89].png", "\xCE\xBB.png", true}, // a range of Greek letters
        {"*?.png", "\xE2\x82\xAC.png", true},
        {"caf?.png", "caf\xE9.png", true}, // not UTF-8: a byte is a character
        {"caf??.png", "caf\xE9.png", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExcludeRules({c.pattern}).excludes(c.path), c.excluded)
            << c.pattern << " on " << c.path;
    }
}

TEST(ExcludeRules, RefusesPatternsThatCanNeverMatch) {
    // A leading "./" is fine before a name, as shown above, but "." inside a path is refused, and
    // so is "./" alone, which leaves no name behind.
    for (const char* pattern :
         {"a//b.png", "a/./b.png", "../x.png", "vendor/../x", "/", "./", "//"}) {
        EXPECT_TRUE(glob_error(pattern)) << pattern;
        // The helper returns "(no error)" when nothing was thrown, so this checks that the
        // constructor refuses whatever glob_error complains about.
        EXPECT_NE(error_of([&] { ExcludeRules rules({pattern}); }), "(no error)") << pattern;
    }
    EXPECT_EQ(*glob_error("a//b.png"),
              "the exclude pattern \"a//b.png\" has an empty, \".\" or \"..\" folder, which "
              "never matches");
    EXPECT_EQ(*glob_error("./"), "the exclude pattern \"./\" names no file or folder");
}

TEST(Sha256, KnownDigests) {
    const std::string abc = "abc";
    // Empty input is valid and has a digest of its own.
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The hash works on unsigned bytes, hence the cast; the length is passed along, so no
    // terminating null is hashed.
    EXPECT_EQ(sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BackupManifest, WritesAndReadsBackEveryField) {
    Manifest m;
    m.root = "icons/";
    // The mode is an octal literal; written as 444 it would be a different number.
    m.files.push_back(
        {"a.png", 439, std::string(64, 'a'), std::string(64, 'b'), 0444, 1798160406, 925390925});
    // Edge values that must survive: an empty file, a hidden name, a mode with the three special
    // bits above 0755, and a negative time.
    m.files.push_back(
        {"dir/.hidden.PNG", 0, std::string(64, 'c'), std::string(64, 'd'), 07755, -5, 0});
    const Manifest back = parse_manifest(manifest_to_json(m));
    EXPECT_EQ(back.root, m.root);
    // Stops here on a wrong count, since the loop reads two entries.
    ASSERT_EQ(back.files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.files[i].path, m.files[i].path);
        EXPECT_EQ(back.files[i].size, m.files[i].size);
        EXPECT_EQ(back.files[i].old_sha256, m.files[i].old_sha256);
        EXPECT_EQ(back.files[i].new_sha256, m.files[i].new_sha256);
        EXPECT_EQ(back.files[i].mode, m.files[i].mode);
        EXPECT_EQ(back.files[i].mtime_seconds, m.files[i].mtime_seconds);
        EXPECT_EQ(back.files[i].mtime_nanoseconds, m.files[i].mtime_nanoseconds);
    }
    // JSON numbers cannot start with a zero, so the mode is kept as a string of octal digits.
    EXPECT_NE(manifest_to_json(m).find("\"mode\": \"0444\""), std::string::npos);
}

TEST(BackupManifest, RefusesWhatThisProgramDidNotWrite) {
    const std::string digest(64, 'a');
    // Wraps the given text as the only item of "files" in an otherwise valid manifest, so a
    // complaint concerns that item.
    const auto with_file = [&](const std::string& file) {
        return R"({"format":"tarnwick-backup","version":1,"root":"r","files":[)" + file + "]}";
    };
    // Fills in a valid size and digests; the caller supplies the path and the remaining fields. A
    // case with a bad size or digest has to spell out its entry by hand.
    const auto entry = [&](const std::string& path, const std::string& rest) {
        return R"({"path":")" + path + R"(","size":1,"old_sha256":")" + digest +
               R"(","new_sha256":")" + digest + R"(",)" + rest + "}";
    };
    const std::string good_rest = R"("mode":"0644","mtime":1,"mtime_ns":2)";
    struct Case {
        std::string text;
        const char* why;
    };
    // Each case breaks one thing, so the reason is unambiguous. For the limits: 9 is no octal
    // digit, 10000 is one more than the largest accepted form of four digits, 7777, and 1000000000
    // nanoseconds would be a full second.
    const Case cases[] = {
        {"", "it is not JSON"},
        {"[]", "it is not a JSON object"},
        {R"({"format":"other","version":1,"root":"r","files":[]})",
         "it is not a Tarnwick backup manifest"},
        {R"({"format":"tarnwick-backup","version":2,"root":"r","files":[]})",
         "its version is not 1"},
        {R"({"format":"tarnwick-backup","version":1,"files":[]})", "\"root\" is missing"},
        {R"({"format":"tarnwick-backup","version":1,"root":"r","files":{}})",
         "\"files\" is not a list"},
        {with_file("3"), "an entry of \"files\" is not an object"},
        {with_file(entry("../up.png", good_rest)),
         "the path \"../up.png\" is not a path inside the folder"},
        {with_file(entry("/etc/x.png", good_rest)),
         "the path \"/etc/x.png\" is not a path inside the folder"},
        {with_file(entry("a//b.png", good_rest)),
         "the path \"a//b.png\" is not a path inside the folder"},
        {with_file(entry("a.png", R"("mode":"9","mtime":1,"mtime_ns":2)")),
         "\"mode\" is not an octal permission value"},
        {with_file(entry("a.png", R"("mode":"10000","mtime":1,"mtime_ns":2)")),
         "\"mode\" is not an octal permission value"},
        {with_file(entry("a.png", R"("mode":"0644","mtime":1.5,"mtime_ns":2)")),
         "\"mtime\" is not a whole number"},
        {with_file(entry("a.png", R"("mode":"0644","mtime":1,"mtime_ns":1000000000)")),
         "\"mtime_ns\" is out of range"},
        {with_file(R"({"path":"a.png","size":-1,"old_sha256":")" + digest + R"(","new_sha256":")" +
                   digest + R"(",)" + good_rest + "}"),
         "\"size\" is out of range"},
        {with_file(R"({"path":"a.png","size":1,"old_sha256":"AB","new_sha256":")" + digest +
                   R"(",)" + good_rest + "}"),
         "\"old_sha256\" is not a SHA-256 digest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] { parse_manifest(c.text); }),
                  std::string("The backup manifest is damaged: ") + c.why)
            << c.text;
    }
    // The counterpart to the refusals: the same helpers with good values give a manifest that
    // reads, so the errors above come from the altered field.
    EXPECT_EQ(error_of([&] { parse_manifest(with_file(entry("a/b.png", good_rest))); }),
              "(no error)");
}

TEST(BackupManifest, TheJournalReadsWholeCutShortOrNotAtAll) {
    const std::string digest(64, 'a');
    const std::string head = R"({"format":"tarnwick-backup-journal","version":1,"root":"r"})"
                             "\n";
    // Takes the path fields as raw JSON, so that a case can add "path_bytes" next to "path".
    const auto entry = [&](const std::string& path_fields) {
        return "{" + path_fields + R"(,"size":1,"old_sha256":")" + digest + R"(","new_sha256":")" +
               digest + R"(","mode":"0644","mtime":1,"mtime_ns":2})" + "\n";
    };
    const std::string a = entry(R"("path":"a.png")");
    // The byte E9 alone is not UTF-8 and cannot stand in JSON text, so "path" shows a replacement
    // character and "path_bytes" has the real name in hexadecimal: 63 61 66 e9 2e 70 6e 67 is caf,
    // E9, .png.
    const std::string latin1 = entry(R"("path":"caf\ufffd.png","path_bytes":"636166e92e706e67")");
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: it reads
        std::size_t files = 0;
        bool complete = false;
        bool torn = false;
    };
    // A fragment at the very end without a line break counts as a torn last entry: it is dropped
    // and the entries before it are kept. The same fragment with a line after it is damage and
    // refuses the whole journal. Without the closing line the journal still reads but is not
    // complete. The bytes 2e2e2f78 spell ../x, which shows that the decoded name is checked and
    // not just the harmless "path".
    const Case cases[] = {
        {"ended",
         head + a + a +
             R"({"end":true,"files":2})"
             "\n",
         "", 2, true, false},
        {"not ended", head + a, "", 1, false, false},
        {"its last line cut short", head + a + a.substr(0, 30), "", 1, false, true},
        {"a name kept as bytes", head + latin1, "", 1, false, false},
        {"the first line only", head, "", 0, false, false},
        {"a broken line before a whole one", head + a.substr(0, 30) + "\n" + a,
         "line 2 is not a JSON object"},
        {"a line after the end",
         head +
             R"({"end":true,"files":0})"
             "\n" +
             a,
         "line 3 comes after the line that ends the journal"},
        {"an end that miscounts",
         head + a +
             R"({"end":true,"files":3})"
             "\n",
         "line 3 counts 3 files, not 1"},
        {"another version",
         R"({"format":"tarnwick-backup-journal","version":2,"root":"r"})"
         "\n",
         "its version is not 1"},
        {"bytes that are not hexadecimal", head + entry(R"("path":"x","path_bytes":"6g")"),
         "\"path_bytes\" is not hexadecimal"},
        {"bytes that leave the folder", head + entry(R"("path":"x","path_bytes":"2e2e2f78")"),
         "the path \"../x\" is not a path inside the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error.empty()) {
            EXPECT_EQ(error_of([&] { parse_manifest(c.text); }),
                      "The backup manifest is damaged: " + c.error);
            // A refused text yields no manifest, so the checks below do not apply.
            continue;
        }
        const Manifest m = parse_manifest(c.text);
        EXPECT_EQ(m.files.size(), c.files);
        EXPECT_EQ(m.complete, c.complete);
        EXPECT_EQ(m.torn_last_entry, c.torn);
        if (c.files > 0) {
            // Writes the manifest out as a journal and reads it again, which also covers the name
            // that is not UTF-8. Guarded by the count because front needs at least one entry.
            EXPECT_EQ(parse_manifest(manifest_to_journal(m)).files.front().path,
                      m.files.front().path);
        }
    }
    // The loop only shows that the name survives a round trip; this pins the bytes themselves.
    EXPECT_EQ(parse_manifest(head + latin1).files.front().path, "caf\xE9.png");
}

TEST(BackupManifest, SafeRelativePaths) {
    // Dots are refused only as a whole name: "..png" and "...png" are ordinary file names.
    for (const char* safe : {"a.png", "a/b/c.png", ".hidden.png", "..png", "a/...png"}) {
        EXPECT_TRUE(is_safe_relative_path(safe)) << safe;
    }
    // An empty part is refused wherever it stands, which rules out a leading, trailing or doubled
    // "/".
    for (const char* unsafe : {"", "/a.png", "a/../../b.png", "..", "./a.png", "a/", "a//b"}) {
        EXPECT_FALSE(is_safe_relative_path(unsafe)) << unsafe;
    }
    // The length is given because a string built from the literal alone would stop at the null
    // byte and become "a", which is accepted.
    EXPECT_FALSE(is_safe_relative_path(std::string("a\0b", 3)));
}

} // namespace
} // namespace tarnwick::testing
