// Preset files as data: what the reader refuses (naming the file and the field), what a plan makes
// of the options, and a run that fails half way.

#include "jobs/preset.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "raster/icon_container.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A preset file whose one output is `output` (a JSON object's members) and whose files are
// `files`.
std::string preset_with(const std::string& output, const std::string& files = "") {
    // The members are pasted into the braces of the single output, so an error inside it is
    // reported as outputs[0]. With no files argument the "files" field is left out altogether, not
    // written as an empty list, which keeps a case about the output free of anything the file
    // rules might say.
    return R"({"description": "test", "outputs": [{)" + output + "}]" +
           (files.empty() ? "" : ", \"files\": [" + files + "]") + "}";
}

// Directory iteration has no defined order, so the names are sorted before a test compares them
// with a fixed list. The listing is one level deep: a subfolder appears by name and needs a call
// of its own. A folder that does not exist makes the iterator throw, so callers that may meet one
// ask fs::exists first.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The members of a complete, valid 8 x 8 picture without the braces around them. A case appends
// text such as `, "padding": 0`, and what it appends is then the one thing wrong with the output.
const std::string kPng = R"("kind": "png", "path": "a.png", "width": 8, "height": 8)";

TEST(PresetFile, RefusesWhatIsNotAPresetNamingTheFileAndTheField) {
    // Some cases hold two faults and so fix the order of the checks: the unknown field "colour" is
    // told before the empty outputs list, and a wrong name_rule before the empty output object.
    // The width 18446744073709551615 is 2^64 - 1, which would turn into -1 if it were narrowed to
    // a signed 64-bit number before the range check; the message has to show it whole. The 40
    // nested brackets go past the limit of 32 levels.
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "f.json is not valid JSON: parse error at line 1, column 1: syntax error while "
             "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"[]", "f.json: the file must hold a JSON object"},
        {R"({"outputs": []})", "f.json: misses the field \"description\""},
        {R"({"description": 3, "outputs": []})", "f.json: description must be a text"},
        {R"({"description": "x", "outputs": []})",
         "f.json: outputs must be a list of at least one output"},
        {R"({"description": "x", "outputs": [], "colour": 1})",
         "f.json: has an unknown field \"colour\""},
        {R"({"description": "x", "name_rule": "ios", "outputs": [{}]})",
         "f.json: name_rule is \"ios\"; the one rule is android-resource"},
        {preset_with(R"("path": "a.png")"), "f.json: outputs[0] misses the field \"kind\""},
        {preset_with(R"("kind": "gif", "path": "a.gif")"),
         "f.json: outputs[0].kind is \"gif\"; it must be png, ico, icns or splash"},
        {preset_with(R"("kind": "splash", "path": "s.png")"),
         "f.json: outputs[0] misses the field \"width\""},
        {preset_with(R"("kind": "splash", "path": "s.png", "width": 8, "height": 8,
                        "logo_scale": 0)"),
         "f.json: outputs[0].logo_scale is 0; it must be above 0.0 and at most 1.0"},
        {preset_with(R"("kind": "splash", "path": "s.png", "width": 8, "height": 8,
                        "background": "white")"),
         "f.json: outputs[0].background is \"white\"; a colour is #RRGGBB"},
        {preset_with(R"("kind": "splash", "path": "s.png", "width": 8, "height": 8,
                        "padding": 0.5)"),
         "f.json: outputs[0] has an unknown field \"padding\""},
        {preset_with(R"("kind": "png", "path": "a.png", "width": 8)"),
         "f.json: outputs[0] misses the field \"height\""},
        {preset_with(R"("kind": "png", "path": "a.png", "width": 0, "height": 8)"),
         "f.json: outputs[0].width is 0; it must be from 1 to 4096"},
        {preset_with(R"("kind": "png", "path": "a.png", "width": 8, "height": 4097)"),
         "f.json: outputs[0].height is 4097; it must be from 1 to 4096"},
        {preset_with(R"("kind": "png", "path": "a.png", "width": 18446744073709551615,
                        "height": 8)"),
         "f.json: outputs[0].width is 18446744073709551615; it must be from 1 to 4096"},
        {preset_with(R"("kind": "png", "path": "a.png", "width": 8.5, "height": 8)"),
         "f.json: outputs[0].width must be a whole number"},
        {preset_with(R"("kind": "png", "path": "a.png", "width": "8", "height": 8)"),
         "f.json: outputs[0].width must be a whole number"},
        {preset_with(kPng + R"(, "padding": 0)"),
         "f.json: outputs[0].padding is 0; it must be above 0.0 and at most 1.0"},
        {preset_with(kPng + R"(, "padding": 1.01)"),
         "f.json: outputs[0].padding is 1.01; it must be above 0.0 and at most 1.0"},
        {preset_with(kPng + R"(, "mask": "star")"),
         "f.json: outputs[0].mask is \"star\"; it must be circle or rounded"},
        {preset_with(kPng + R"(, "mask": "rounded")"),
         "f.json: outputs[0] misses the field \"radius\""},
        {preset_with(kPng + R"(, "mask": "rounded", "radius": 0.6)"),
         "f.json: outputs[0].radius is 0.6; it must be above 0.0 and at most 0.5"},
        {preset_with(kPng + R"(, "radius": 0.2)"),
         "f.json: outputs[0].radius belongs to a rounded mask"},
        {preset_with(kPng + R"(, "flatten": "yes")"),
         "f.json: outputs[0].flatten must be true or false"},
        {preset_with(kPng + R"(, "pading": 0.5)"),
         "f.json: outputs[0] has an unknown field \"pading\""},
        {preset_with(R"("kind": "ico", "path": "a.ico", "sizes": [16, 300])"),
         "f.json: outputs[0].sizes[1] is 300; it must be from 1 to 256"},
        {preset_with(R"("kind": "ico", "path": "a.ico", "sizes": [])"),
         "f.json: outputs[0].sizes must be a list of sizes"},
        {preset_with(R"("kind": "icns", "path": "a.icns", "width": 8)"),
         "f.json: outputs[0] has an unknown field \"width\""},
        {preset_with(kPng + R"(, "entries": {"list": [1]})"),
         "f.json: outputs[0].entries.list must hold JSON objects"},
        {preset_with(kPng, R"({"path": "a.txt"})"),
         "f.json: files[0] must have either the field \"json\" or the field \"lines\""},
        {preset_with(kPng, R"({"path": "a.txt", "lines": ["a", 2]})"),
         "f.json: files[0].lines must be a list of texts"},
        {preset_with(kPng, R"({"path": "a.json", "json": {"x": {"$entries": "a", "$key": 1}}})"),
         "f.json: files[0].json.x has an unknown field \"$key\""},
        {preset_with(kPng, R"({"path": "a.json", "json": )" + std::string(40, '[') +
                               std::string(40, ']') + "}"),
         "f.json: values are nested more than 32 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole message is compared, not a part of it, so a change of wording in the reader
        // has to be made here too. That includes the first case, whose text after "not valid JSON"
        // comes from the JSON library. If a text is accepted by mistake, error_of returns "(no
        // error)" and the comparison fails.
        EXPECT_EQ(error_of([&] { ParsePreset(c.text, "f.json"); }), c.message);
    }
}

// A themed icon's tone: only pictures take one, and only the two the platforms ask for.
TEST(PresetFile, ReadsTheToneOfAThemedIcon) {
    // An empty message means that the output must be read and its tone compared. In the cases with
    // a message the tone is a filler that no check looks at, because parsing throws before there
    // is a preset to ask.
    const struct {
        std::string output;
        IconTone tone;
        std::string message;
    } cases[] = {
        {kPng, IconTone::Colour, ""},
        {kPng + R"(, "tone": "monochrome")", IconTone::Monochrome, ""},
        {kPng + R"(, "tone": "greyscale")", IconTone::Greyscale, ""},
        {kPng + R"(, "tone": "sepia")", IconTone::Colour,
         "f.json: outputs[0].tone is \"sepia\"; it must be monochrome or greyscale"},
        {kPng + R"(, "tone": true)", IconTone::Colour, "f.json: outputs[0].tone must be a text"},
        {R"("kind": "ico", "path": "a.ico", "tone": "monochrome")", IconTone::Colour,
         "f.json: outputs[0] has an unknown field \"tone\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (!c.message.empty()) {
            EXPECT_EQ(error_of([&] { ParsePreset(preset_with(c.output), "f.json"); }), c.message);
            continue;
        }
        // The plain kPng case comes through here as well: an output without a "tone" field has to
        // read as IconTone::Colour, so the field can be left out of every ordinary picture.
        EXPECT_EQ(ParsePreset(preset_with(c.output), "f.json").outputs[0].shape.tone, c.tone);
    }
}

TEST(PresetFile, EveryBuiltInPresetReads) {
    const std::vector<std::string> names = BuiltInPresetNames();
    // The list is compared in order, so a new built-in preset has to be added here at its
    // alphabetical place. The loop below then covers it without further changes, unless it has
    // legacy outputs or follows the Android name rule, which the two comparisons by name allow for
    // one preset each.
    EXPECT_EQ(names, (std::vector<std::string>{"android", "ios", "linux", "macos", "msix", "web",
                                               "web-minimal", "windows"}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Preset preset = LoadBuiltInPreset(name);
        EXPECT_FALSE(preset.description.empty());
        EXPECT_EQ(preset.has_legacy(), name == "ios");
        EXPECT_EQ(preset.android_names, name == "android");
    }
    // The parsed value holds blue in the high byte and red in the low one: "#1a2B3c" has red 1A,
    // green 2B and blue 3C and becomes 0x3C2B1A. Digits of either case are taken.
    EXPECT_EQ(ParseHexColour("#1a2B3c"), ColorValue{0x3C2B1A});
    // In turn: nothing at all, one digit too few, one too many, no hash sign, a letter that is not
    // a hex digit, and a leading space, which must not be trimmed away. Each gives no value
    // instead of an exception, so the caller words the error.
    for (const char* bad : {"", "#12345", "#1234567", "123456", "#12345G", " #123456"}) {
        EXPECT_EQ(ParseHexColour(bad), std::nullopt) << bad;
    }
}

TEST(PresetPlan, FillsTheTemplatesAndKeepsEveryFileInsideOutdir) {
    TempDir dir;
    const Preset preset = ParsePreset(R"({
        "description": "test", "default_name": "app",
        "outputs": [
            {"kind": "png", "path": "sub/{name}-a.png", "width": 10, "height": 6, "flatten": true,
             "legacy": false, "entries": {"list": {"size": "{size}", "n": 1}}},
            {"kind": "png", "path": "sub/{name}-b.png", "width": 4, "height": 4, "legacy": true,
             "entries": {"list": [{"size": "{width}"}, {"size": "{height}"}]}},
            {"kind": "ico", "path": "{name}.ico", "sizes": [32, 16, 16], "mask": "circle"}
        ],
        "files": [
            {"path": "sub/index.json", "json": {"items": {"$entries": "list", "$path": "file"},
                                                "name": "{name}", "raw": "{other}"}},
            {"path": "page.html", "lines": ["<a title=\"{name}\">{background}</a>"]}
        ]})",
                                      "t.json");
    PresetRunOptions options;
    // The name mixes the characters that JSON and markup treat specially, so each place it lands
    // in shows its own treatment: the path takes it as it is, the JSON file escapes the quote, and
    // the text file turns all five characters into entities.
    options.icon_name = "a<b>&\"c'";
    options.background = "#a0b1c2";
    const PresetPlan plan = PlanPreset(preset, options, dir.str() + "out");
    // Three outputs are declared but two are planned. With the legacy option off, the output
    // marked "legacy": true is dropped and the one marked false stays; the ICO has no mark and
    // belongs to both kinds of run.
    ASSERT_EQ(plan.pictures.size(), 2u);
    const std::string out = dir.str() + "out/";
    EXPECT_EQ(plan.pictures[0].path, out + "sub/a<b>&\"c'-a.png");
    EXPECT_EQ(plan.pictures[0].kind, OutputKind::PresetPng);
    EXPECT_TRUE(plan.pictures[0].shape.flatten);
    // The output itself names no background, so the colour comes from the options: "#a0b1c2" is
    // stored with red in the low byte, as 0xC2B1A0.
    EXPECT_EQ(plan.pictures[0].shape.background, ColorValue{0xC2B1A0});
    EXPECT_EQ(plan.pictures[1].kind, OutputKind::MultiSizeIcon);
    // The file asks for 32, 16, 16. The plan sorts the sizes and drops the repeated one, so one
    // container does not carry two frames of the same size.
    EXPECT_EQ(plan.pictures[1].sizes, (std::vector<std::int32_t>{16, 32}));
    EXPECT_EQ(plan.pictures[1].shape.mask, IconMask::Circle);
    ASSERT_EQ(plan.texts.size(), 2u);
    // JSON escapes what the name holds; the text template gets markup escapes.
    EXPECT_EQ(plan.texts[0].first, out + "sub/index.json");
    // The text is parsed back before it is compared, so the test holds for the values and not for
    // the layout or the order of the fields.
    const auto json = nlohmann::json::parse(plan.texts[0].second);
    // "{size}" is filled with width x height, while the number 1 stays a number. "$path" adds a
    // "file" field whose value is relative to the folder of index.json: the picture is
    // sub/...-a.png and the index lies in sub too, so the "sub/" is gone. A placeholder the plan
    // does not know, here "{other}", is left as it stands.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"items": [{"size": "10x6", "n": 1,
                                              "file": "a<b>&\"c'-a.png"}],
                                              "name": "a<b>&\"c'", "raw": "{other}"})"));
    // The colour is written in upper case whatever the option's spelling, and the single entry of
    // "lines" ends with a newline.
    EXPECT_EQ(plan.texts[1].second, "<a title=\"a&lt;b&gt;&amp;&quot;c&apos;\">#A0B1C2</a>\n");

    // The legacy option swaps the sets instead of adding to them: the output marked false drops
    // out, the one marked true comes in, and the count is two again. Clearing the name also shows
    // the fallback to the preset's "default_name", which is "app".
    options.legacy = true;
    options.icon_name.clear();
    const PresetPlan legacy = PlanPreset(preset, options, dir.str() + "out");
    ASSERT_EQ(legacy.pictures.size(), 2u);
    EXPECT_EQ(legacy.pictures[0].path, out + "sub/app-b.png");
    // One picture may add several entries to a list by giving an array. Both come from the 4 x 4
    // output, one through "{width}" and one through "{height}", and each gets its own "file"
    // field. A filled placeholder stays a text, "4" and not 4.
    EXPECT_EQ(nlohmann::json::parse(legacy.texts[0].second)["items"],
              nlohmann::json::parse(R"([{"size": "4", "file": "app-b.png"},
                                        {"size": "4", "file": "app-b.png"}])"));

    // Two files of one run at one path, and a container asked to lose its alpha channel.
    const Preset twice = ParsePreset(R"({"description": "x", "outputs": [
        {"kind": "png", "path": "{name}.png", "width": 1, "height": 1},
        {"kind": "png", "path": "icon.png", "width": 2, "height": 2}]})",
                                     "d.json");
    // The two paths differ in the preset file and meet only after the templates are filled: with
    // no name option and no "default_name", "{name}" becomes "icon". The check for duplicates
    // therefore has to work on the filled paths.
    EXPECT_EQ(error_of([&] { PlanPreset(twice, {}, dir.str()); }),
              "d.json: two files of one run are both \"icon.png\"");
    EXPECT_NE(error_of([&] {
                  PlanPreset(ParsePreset(preset_with(R"("kind": "icns", "path": "a.icns",
                                                        "flatten": true)"),
                                         "i.json"),
                             {}, dir.str());
              }).find("has an unknown field \"flatten\""),
              std::string::npos);
    EXPECT_TRUE(dir.entries().empty()); // plans write nothing
}

// A write that fails half way names the file, keeps the files before it whole and leaves no
// temporary behind.
TEST(PresetRun, AFailureHalfWayNamesTheFileAndKeepsTheOthersWhole) {
    TempDir dir;
    const TPngImage source = make_picture(30, 20);
    const Preset preset = ParsePreset(R"({"description": "x", "outputs": [
        {"kind": "png", "path": "one.png", "width": 9, "height": 9, "mask": "circle"},
        {"kind": "png", "path": "deep/two.png", "width": 7, "height": 5, "flatten": true},
        {"kind": "icns", "path": "three.icns"}],
        "files": [{"path": "four.txt", "lines": ["{name}"]}]})",
                                      "r.json");
    const PresetPlan plan = PlanPreset(preset, {}, dir.file("out"));
    // Both runs go through this one function with the same plan and a new writer each time, so
    // whatever differs between them comes from the fault hook and not from state left in a writer.
    // The lines go to the caller's vector, which outlives an exception and can still be read after
    // a failed run.
    const auto run = [&](std::vector<std::string>& lines) {
        TargetWriter writer(source, [](const std::string&) {});
        return RunPresetPlan(plan, writer, [&](const std::string& text) { lines.push_back(text); });
    };

    std::vector<std::string> lines;
    // Three outputs and one text file make the four; text files count like pictures, in this
    // number and in the "1 of 4" of the failure message below.
    EXPECT_EQ(run(lines), 4u);
    // These bytes from an undisturbed run are the measure for "whole" after the failed one, which
    // relies on the same picture being encoded to the same bytes each time.
    const auto one = read_bytes(dir.file("out/one.png"));
    EXPECT_EQ(read_text(dir.file("out/four.txt")), "icon\n");
    EXPECT_EQ(lines.back(), "Wrote 4 files into " + dir.file("out"));
    // Without this the second run would find the first run's files in place, and the checks on
    // what a stopped run leaves behind would see old files instead of its own.
    fs::remove_all(dir.file("out"));

    // The hook returns the errno a step shall fail with, or 0 to let it go on. Failing the rename
    // of two.png is the late case: the step that gives the file its final name is refused, so a
    // temporary file may already exist and has to be cleared away.
    set_file_fault_hook([&](FileStep step, const std::string& target) {
        return step == FileStep::Rename && target.ends_with("two.png") ? ENOSPC : 0;
    });
    lines.clear();
    const std::string message = error_of([&] { run(lines); });
    // The hook stays in force until it is replaced, so it is taken out before any check can end
    // the test early. error_of has caught the exception, so this line is reached after the
    // failure.
    set_file_fault_hook(nullptr);
    EXPECT_TRUE(message.starts_with("Stopped at " + dir.file("out") +
                                    "/deep/two.png (1 of 4 files written and left whole): "))
        << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    // The "Writing" line is sent before the file is written, which is why two.png appears although
    // it failed. The closing "Wrote" line is missing, and nothing is announced for the two files
    // after the stop.
    EXPECT_EQ(lines, (std::vector<std::string>{"Writing " + dir.file("out") + "/one.png",
                                               "Writing " + dir.file("out") + "/deep/two.png"}));
    EXPECT_EQ(read_bytes(dir.file("out/one.png")), one);
    // The folder "deep" was made for two.png and stays after the failure; the next check finds it
    // empty, so the temporary file is gone. Neither three.icns nor four.txt was begun.
    EXPECT_EQ(entries_of(dir.file("out")), (std::vector<std::string>{"deep", "one.png"}));
    EXPECT_TRUE(entries_of(dir.file("out/deep")).empty());
}

// A folder the run may not make is named with its own reason: left to the file's create, a folder
// refused for want of permission read "No such file or directory", which sends the user looking
// for a typo. Root may write anywhere, so the case runs for other users only.
TEST(PresetRun, AFolderThatCannotBeMadeIsNamedWithItsReason) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is never refused a folder";
    }
    TempDir dir;
    const TPngImage source = make_picture(30, 20);
    const Preset preset = ParsePreset(R"({"description": "x", "outputs": [
        {"kind": "png", "path": "deep/one.png", "width": 9, "height": 9}]})",
                                      "r.json");
    fs::create_directory(dir.file("locked"));
    const struct {
        std::string out_dir, folder;
    } cases[] = {
        {dir.file("locked/out"), dir.file("locked/out")}, // OUTDIR itself
        {dir.file("locked"), dir.file("locked/deep")},    // a folder below it
    };
    // Read and execute without write: paths below the folder can still be looked up, but making an
    // entry in it fails with "Permission denied". The folder had to be made first, while its
    // parent and its own rights still allowed it.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    for (const auto& c : cases) {
        const PresetPlan plan = PlanPreset(preset, {}, c.out_dir);
        TargetWriter writer(source, [](const std::string&) {});
        const std::string message =
            error_of([&] { RunPresetPlan(plan, writer, [](const std::string&) {}); });
        // The closing quote straight after the folder's name matters: in the first case it has to
        // be locked/out, the first folder that cannot be made, and a message about locked/out/deep
        // would not match.
        EXPECT_NE(message.find("\"" + c.folder + "\". Permission denied"), std::string::npos)
            << message;
    }
    // Until write permission is back nothing inside the folder could be deleted. The loop uses
    // EXPECT and not ASSERT, so a failing case does not return before this line and leave the
    // folder locked.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    EXPECT_TRUE(entries_of(dir.file("locked")).empty());
}

// What a plan refuses without touching the disk: two files where one needs the other as its
// folder, in either order; names longer than a file system takes; templates that would grow with
// the product of two lists (a 75 KB file once made 234 MB), and a name repeated into a huge text.
TEST(PresetPlan, RefusesARunThatCouldNotFinishOrWouldGrowWithoutBound) {
    TempDir dir;
    const auto outputs = [](const std::string& first, const std::string& second) {
        return R"({"description": "x", "outputs": [)"
               R"({"kind": "png", "path": ")" +
               first +
               R"(", "width": 1, "height": 1},)"
               R"({"kind": "png", "path": ")" +
               second + R"(", "width": 1, "height": 1}]})";
    };
    // N outputs adding an entry each, listed M times by one JSON file.
    const auto product = [](int n, int m) {
        std::string text = R"({"description": "x", "outputs": [)";
        for (int i = 0; i < n; ++i) {
            // The comma goes before every item but the first. Each picture puts one object into
            // the same group "g", so the group ends with n entries, and each "$entries" item of
            // m.json repeats all of them: n x m in total from a text that grows with n + m.
            text += (i ? "," : "") + std::string(R"({"kind": "png", "path": "p)") +
                    std::to_string(i) +
                    R"(.png", "width": 1, "height": 1, "entries": {"g": {"s": "{size}"}}})";
        }
        text += R"(], "files": [{"path": "m.json", "json": [)";
        for (int i = 0; i < m; ++i) {
            text += (i ? "," : "") + std::string(R"({"$entries": "g"})");
        }
        return text + "]}]}";
    };
    // The template alone is small: 50000 times the six characters of "{name}" is 300000 bytes.
    // Filled with the 200-byte name its case passes, it comes to 10000000 bytes, above the limit
    // of 8388608.
    std::string repeated_name = R"({"path": "t.txt", "lines": [")";
    for (int i = 0; i < 50000; ++i) {
        repeated_name += "{name}";
    }
    repeated_name += R"("]})";
    // 256 bytes is one more than a folder name may have. The case on repeated names cuts it to
    // 200, so that the length of the name is not what gets it refused.
    const std::string long_name(256, 'n');
    // The first two cases give the file and the file beneath it in opposite orders and expect the
    // same wording, so the message does not depend on which came first. In the product case 300 x
    // 300 makes 90000 entries, above 65536.
    const struct {
        std::string preset, name, message;
    } cases[] = {
        {outputs("a.png", "a.png/b.png"), "",
         "c.json: \"a.png\" is a file of the run and the folder of its file \"a.png/b.png\""},
        {outputs("d/a.png/b.png", "d/a.png"), "",
         "c.json: \"d/a.png\" is a file of the run and the folder of its file \"d/a.png/b.png\""},
        {preset_with(R"("kind": "png", "path": "{name}/x.png", "width": 1, "height": 1)"),
         long_name, "has a file or folder name of 256 bytes; a file system takes at most 255"},
        {product(300, 300), "", "c.json: \"m.json\" would list more than 65536 entries"},
        {preset_with(kPng, repeated_name), long_name.substr(0, 200),
         "c.json: \"t.txt\" would list more than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        PresetRunOptions options;
        options.icon_name = c.name;
        const std::string message =
            error_of([&] { PlanPreset(ParsePreset(c.preset, "c.json"), options, dir.str()); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // Below the limits the same shapes plan: the lists are as long as asked.
    const PresetPlan plan = PlanPreset(ParsePreset(product(200, 300), "c.json"), {}, dir.str());
    // 200 x 300 makes 60000 entries, just under the limit of 65536. Each "$entries" object becomes
    // a list of its own inside the outer one, so the outer list has 300 items of 200 entries and
    // is not one flat list.
    EXPECT_EQ(nlohmann::json::parse(plan.texts[0].second).size(), 300u);
    EXPECT_EQ(nlohmann::json::parse(plan.texts[0].second)[299].size(), 200u);
    EXPECT_TRUE(dir.entries().empty());
}

// What the disk check refuses before the first file, each with the path named: the source
// itself under an output's name (a copy of it there is fine), a folder where a file goes, a file
// where a folder goes, links below OUTDIR, and, for users other than root, folders it may not
// write. Nothing on disk changes.
TEST(PresetPlan, TheDiskCheckRefusesWhatWouldStopTheRunHalfWay) {
    TempDir dir;
    const TPngImage source = make_picture(30, 20);
    const Preset preset = ParsePreset(R"({"description": "x", "outputs": [
        {"kind": "png", "path": "one.png", "width": 9, "height": 9},
        {"kind": "png", "path": "deep/two.png", "width": 7, "height": 5}],
        "files": [{"path": "deep/three.txt", "lines": ["{name}"]}]})",
                                      "r.json");
    const std::string logo = dir.file("logo.png");
    // The source has to be a real file here, because the check knows it by what identify_file
    // returns for the path and not by the picture in memory.
    source.SaveToFile(logo);
    // Each make function brings the disk into the state to be judged and gets the OUTDIR of its
    // case, which does not exist yet. The case of a fresh OUTDIR leaves it that way, so the check
    // has to cope with a missing folder.
    const struct {
        std::string what;
        std::function<void(const std::string& out)> make;
        std::string message; // empty: the check passes
    } cases[] = {
        {"a fresh OUTDIR", [](const std::string&) {}, ""},
        {"an OUTDIR of an earlier run",
         [&](const std::string& out) {
             fs::create_directories(out + "/deep");
             write_text(out + "/one.png", "old");
             write_text(out + "/deep/three.txt", "old");
         },
         ""},
        {"a copy of the source under an output's name",
         [&](const std::string& out) {
             fs::create_directory(out);
             fs::copy_file(logo, out + "/one.png");
         },
         ""},
        {"the source under an output's name",
         [&](const std::string& out) {
             fs::create_directory(out);
             fs::create_hard_link(logo, out + "/one.png");
         },
         "/one.png\". It is the source picture, which is never overwritten"},
        {"a folder where a file goes",
         [](const std::string& out) { fs::create_directories(out + "/deep/two.png"); },
         "/deep/two.png\" is a folder where the set writes a file"},
        {"a file where a folder goes",
         [](const std::string& out) {
             fs::create_directory(out);
             write_text(out + "/deep", "a file");
         },
         "/deep\" is a file where the set needs a folder"},
        {"a link to a folder below OUTDIR",
         [&](const std::string& out) {
             fs::create_directories(out);
             fs::create_directory(dir.file("elsewhere"));
             fs::create_directory_symlink(dir.file("elsewhere"), out + "/deep");
         },
         "/deep\" is a symbolic link; a set writes only into real folders"},
        {"a link at an output's name",
         [&](const std::string& out) {
             fs::create_directories(out);
             write_text(dir.file("victim.txt"), "precious");
             fs::create_symlink(dir.file("victim.txt"), out + "/one.png");
         },
         "/one.png\" is a symbolic link; a set replaces only files"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case keeps the leftovers of one from deciding the next; the refused states
        // are never cleared away between cases.
        const std::string out = dir.file("out" + std::to_string(n++));
        c.make(out);
        const PresetPlan plan = PlanPreset(preset, {}, out);
        // The source is recognised by the file's identity, not by its name or content. A hard link
        // shares that identity and is refused, while a copy with the very same bytes is another
        // file and may be replaced.
        const std::string message =
            error_of([&] { CheckPresetPlanOnDisk(plan, identify_file(logo)); });
        // An accepted case ends here without a run, since what follows expects a refusal and an
        // unchanged folder.
        if (c.message.empty()) {
            EXPECT_EQ(message, "(no error)");
            continue;
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The run checks again, so a plan made before the disk changed writes nothing either.
        const auto before = fs::exists(out) ? entries_of(out) : std::vector<std::string>{};
        TargetWriter writer(source, [](const std::string&) {});
        // The run learns which file is the source through the writer. With this set it can make
        // the same check as the direct call above, and the two messages have to be equal to the
        // letter.
        writer.source_file = identify_file(logo);
        EXPECT_EQ(error_of([&] { RunPresetPlan(plan, writer, [](const std::string&) {}); }),
                  message);
        // The folder may be missing, and listing a missing one throws, so both listings stand in
        // an empty list for it. The names compared are those at the top of OUTDIR.
        EXPECT_EQ(fs::exists(out) ? entries_of(out) : std::vector<std::string>{}, before);
    }
    // This file was the target of the link at one.png. Writing through the link would have changed
    // it without changing any name in OUTDIR, which the comparison of listings could not show.
    EXPECT_EQ(read_text(dir.file("victim.txt")), "precious");

    if (::geteuid() != 0) {
        // An old file in a folder that refuses new ones may still be written in place; a new one
        // may not be made there.
        const std::string out = dir.file("locked");
        // "deep" gets an old three.txt but no two.png before it is closed to new entries, so the
        // plan holds one file of each sort. The refusal has to name two.png.
        fs::create_directories(out + "/deep");
        write_text(out + "/deep/three.txt", "old");
        fs::permissions(out + "/deep", fs::perms::owner_read | fs::perms::owner_exec);
        const PresetPlan plan = PlanPreset(preset, {}, out);
        const std::string message = error_of([&] { CheckPresetPlanOnDisk(plan, std::nullopt); });
        fs::permissions(out + "/deep", fs::perms::owner_all);
        EXPECT_NE(message.find("\"" + out + "/deep/two.png\". Permission denied"),
                  std::string::npos)
            << message;
    }
}

// The web set's manifest and links from the options: the app named from the source without any
// option, every value written by the JSON library or escaped for HTML, and options that are
// wrong, or that the preset has no use for, refused.
TEST(PresetPlan, TheWebSetTakesItsAppFromTheOptions) {
    TempDir dir;
    const Preset web = LoadBuiltInPreset("web");
    // The slash before the name makes it match a whole file name and not the end of a longer one.
    // The text is returned as a copy, so it stays valid when the plan passed in is a temporary, as
    // in the "--name" check below. A missing file gives an empty text, which the JSON parser then
    // refuses.
    const auto text_of = [](const PresetPlan& plan, const std::string& name) {
        for (const auto& [path, text] : plan.texts) {
            if (path.ends_with("/" + name)) {
                return text;
            }
        }
        return std::string();
    };
    PresetRunOptions options;
    options.source_path = "/pictures/Sky Blue.logo.png";
    options.background = "#a0b1c2";
    PresetPlan plan = PlanPreset(web, options, dir.str());
    nlohmann::json manifest = nlohmann::json::parse(text_of(plan, "manifest.webmanifest"));
    // With no name option the app is called after the source file, less its last extension: "Sky
    // Blue.logo.png" loses ".png" and keeps ".logo". The short name follows the name, and both
    // manifest colours follow the background, in upper case.
    EXPECT_EQ(manifest["name"], "Sky Blue.logo");
    EXPECT_EQ(manifest["short_name"], "Sky Blue.logo");
    EXPECT_EQ(manifest["start_url"], "/");
    EXPECT_EQ(manifest["id"], "/");
    EXPECT_EQ(manifest["display"], "standalone");
    EXPECT_EQ(manifest["theme_color"], "#A0B1C2");
    EXPECT_EQ(manifest["background_color"], "#A0B1C2");
    EXPECT_NE(
        text_of(plan, "head.html").find(R"(<link rel="manifest" href="/manifest.webmanifest">)"),
        std::string::npos);

    options.icon_name = "From --name";
    EXPECT_EQ(nlohmann::json::parse(
                  text_of(PlanPreset(web, options, dir.str()), "manifest.webmanifest"))["name"],
              "From --name");
    // Each step adds a stronger source for the name: the file name gave way to icon_name, and
    // app_name now wins over icon_name, which is still set.
    options.app_name = "Tom \"&\" <Jerry>";
    options.short_name = "T&J";
    options.theme_color = "#102030";
    options.base_path = "/a&b/";
    plan = PlanPreset(web, options, dir.str());
    manifest = nlohmann::json::parse(text_of(plan, "manifest.webmanifest"));
    EXPECT_EQ(manifest["name"], "Tom \"&\" <Jerry>");
    EXPECT_EQ(manifest["short_name"], "T&J");
    // No start_url was given, so it follows the base path. The ampersand stays plain in the JSON
    // manifest and has to become an entity in head.html, which is checked below both for the
    // escaped form and for the absence of the raw one.
    EXPECT_EQ(manifest["start_url"], "/a&b/");
    EXPECT_EQ(manifest["theme_color"], "#102030");
    // The icons' src is relative to the manifest, which the links put at the base path.
    EXPECT_EQ(manifest["icons"][0]["src"], "icon-192.png");
    const std::string head = text_of(plan, "head.html");
    EXPECT_NE(head.find(R"(href="/a&amp;b/favicon.ico")"), std::string::npos) << head;
    EXPECT_NE(head.find(R"(href="/a&amp;b/manifest.webmanifest")"), std::string::npos) << head;
    EXPECT_EQ(head.find("\"/a&b/"), std::string::npos) << head;

    // The member pointer lets one table set different options. The fields are optional texts, so
    // an empty value is not the same as an unset one: "" for app_name is refused as empty. The
    // last two rows hold values that are acceptable in themselves and are refused because the
    // android and linux presets have no place for them.
    const struct {
        std::string preset;
        std::optional<std::string> PresetRunOptions::*field;
        std::string value, message;
    } cases[] = {
        {"web", &PresetRunOptions::base_path, "app/",
         "--base-path \"app/\" must start and end with /"},
        {"web", &PresetRunOptions::base_path, "/app", "must start and end with /"},
        {"web", &PresetRunOptions::base_path, "/a/../", "has an empty, \".\" or \"..\" folder"},
        {"web", &PresetRunOptions::base_path, "//", "has an empty, \".\" or \"..\" folder"},
        {"web", &PresetRunOptions::base_path, "/a b/", "--base-path \"/a b/\" holds \" \""},
        {"web", &PresetRunOptions::base_path, "/a\"b/", "holds \"\"\""},
        {"web", &PresetRunOptions::base_path, "/%zz/", "holds \"%\""},
        {"web", &PresetRunOptions::theme_color, "red", "Invalid colour \"red\" for --theme-color"},
        {"web", &PresetRunOptions::app_name, "", "--app-name is empty"},
        {"web", &PresetRunOptions::app_name, "a\nb",
         "must be UTF-8 text without control characters"},
        {"web", &PresetRunOptions::short_name, "\xff",
         "must be UTF-8 text without control characters"},
        {"web", &PresetRunOptions::start_url, "/a b", "--start-url \"/a b\" holds a space"},
        {"android", &PresetRunOptions::app_name, "x", "--app-name: "},
        {"linux", &PresetRunOptions::base_path, "/", "has no {base_path} for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset + " " + c.value);
        PresetRunOptions bad;
        // The options are new for each case and have this one field set, so the refusal can come
        // from no other option. Several expected messages are just a part of the full text, hence
        // the search below instead of a comparison.
        bad.*c.field = c.value;
        const std::string message =
            error_of([&] { PlanPreset(LoadBuiltInPreset(c.preset), bad, dir.str()); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_TRUE(dir.entries().empty());
}

} // namespace
} // namespace tarnwick::testing
