// Preset files as data: what the reader refuses (naming the file and the field), what a plan makes
// of the options, and a run that fails half way.

#include "jobs/preset.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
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
    // Both arguments are spliced in as raw JSON text, so a case can hand over wrong or missing
    // members and still get a well-formed file around them. The "files" key is written only when
    // `files` is not empty, which also puts presets without that key through the reader.
    return R"({"description": "test", "outputs": [{)" + output + "}]" +
           (files.empty() ? "" : ", \"files\": [" + files + "]") + "}";
}

// Sorted, because a directory iterator promises no order and the callers compare the whole list.
// It lists one level only: a folder counts as one name and what it holds does not show.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A complete png output. Cases append to it text that starts with a comma, so the appended member
// is the one thing wrong with the preset.
const std::string kPng = R"("kind": "png", "path": "a.png", "width": 8, "height": 8)";

// Each row pairs a preset text with the full message it must produce. The text is compared whole,
// so any change of wording in the reader has to be made here too.
TEST(PresetFile, RefusesWhatIsNotAPresetNamingTheFileAndTheField) {
    // Some rows hold two faults and so fix which is reported first: an unknown top-level field and
    // a bad name_rule both come before complaints about the outputs. Others sit just past a limit:
    // 4097 against 4096, 1.01 against 1.0, 40 nested lists against 32 levels. The width
    // 18446744073709551615 is the largest unsigned 64-bit value. Narrowed to a signed type before
    // the range check it would turn negative, and the message would no longer show the number the
    // file holds.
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
        // Prints the preset text with a failure, since the rows have no names of their own.
        SCOPED_TRACE(c.text);
        // The second argument only labels the messages; the preset itself comes from the text, and
        // no f.json exists here.
        EXPECT_EQ(error_of([&] { ParsePreset(c.text, "f.json"); }), c.message);
    }
}

TEST(PresetFile, EveryBuiltInPresetReads) {
    const std::vector<std::string> names = BuiltInPresetNames();
    // Compares names and order together, so a new built-in preset has to be added to this list in
    // its alphabetical place.
    EXPECT_EQ(names,
              (std::vector<std::string>{"android", "ios", "linux", "macos", "web", "windows"}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Preset preset = LoadBuiltInPreset(name);
        EXPECT_FALSE(preset.description.empty());
        // Compared for every name, so the check also fails when a preset other than ios gains
        // legacy outputs. The android_names check below works the same way.
        EXPECT_EQ(preset.has_legacy(), name == "ios");
        EXPECT_EQ(preset.android_names, name == "android");
    }
    // The first pair of digits is red and lands in the lowest byte: #1a2B3c has red 1A, green 2B
    // and blue 3C, which gives 0x3C2B1A. Digits may be of either letter case.
    EXPECT_EQ(ParseHexColour("#1a2B3c"), ColorValue{0x3C2B1A});
    // One fault each: nothing at all, a digit too few, a digit too many, no #, a letter past F,
    // and a space in front. Such text gives an empty optional.
    for (const char* bad : {"", "#12345", "#1234567", "123456", "#12345G", " #123456"}) {
        EXPECT_EQ(ParseHexColour(bad), std::nullopt) << bad;
    }
}

// One preset is planned twice, without and with the legacy option. The output marked "legacy":
// false appears only in the first plan and the one marked true only in the second, while the ico,
// which has no such mark, counts in both. Each plan therefore holds two pictures.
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
    // Holds the five characters markup must escape, and the double quote that JSON must escape
    // too, so each kind of output shows its own treatment of one name.
    options.icon_name = "a<b>&\"c'";
    options.background = "#a0b1c2";
    // The folder is given without a slash at its end; the plan has to add one before each output's
    // path.
    const PresetPlan plan = PlanPreset(preset, options, dir.str() + "out");
    ASSERT_EQ(plan.pictures.size(), 2u);
    const std::string out = dir.str() + "out/";
    // A path takes the name as it stands. Escapes belong only to the contents of the text files.
    EXPECT_EQ(plan.pictures[0].path, out + "sub/a<b>&\"c'-a.png");
    EXPECT_EQ(plan.pictures[0].kind, OutputKind::PresetPng);
    EXPECT_TRUE(plan.pictures[0].shape.flatten);
    // The text #a0b1c2 has red first, while a ColorValue keeps red in the lowest byte, so the
    // bytes appear reversed.
    EXPECT_EQ(plan.pictures[0].shape.background, ColorValue{0xC2B1A0});
    EXPECT_EQ(plan.pictures[1].kind, OutputKind::MultiSizeIcon);
    // The preset lists 32, 16, 16; the plan sorts the sizes and drops the repeat.
    EXPECT_EQ(plan.pictures[1].sizes, (std::vector<std::int32_t>{16, 32}));
    EXPECT_EQ(plan.pictures[1].shape.mask, IconMask::Circle);
    ASSERT_EQ(plan.texts.size(), 2u);
    // JSON escapes what the name holds; the text template gets markup escapes.
    EXPECT_EQ(plan.texts[0].first, out + "sub/index.json");
    // Parsed before comparing, so that spacing and the order of members in the file do not matter.
    const auto json = nlohmann::json::parse(plan.texts[0].second);
    // The picture of 10 by 6 fills {size} with "10x6", and the number 1 stays a number. "$path"
    // names the member that receives the picture's path, here without "sub/", the folder the index
    // file is in as well. An unknown placeholder such as {other} is left as written.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"items": [{"size": "10x6", "n": 1,
                                              "file": "a<b>&\"c'-a.png"}],
                                              "name": "a<b>&\"c'", "raw": "{other}"})"));
    // The background is written in capitals although the option gave small letters, and the line
    // gets a newline at its end.
    EXPECT_EQ(plan.texts[1].second, "<a title=\"a&lt;b&gt;&amp;&quot;c&apos;\">#A0B1C2</a>\n");

    options.legacy = true;
    // With no name in the options, the preset's default_name "app" takes over.
    options.icon_name.clear();
    const PresetPlan legacy = PlanPreset(preset, options, dir.str() + "out");
    ASSERT_EQ(legacy.pictures.size(), 2u);
    EXPECT_EQ(legacy.pictures[0].path, out + "sub/app-b.png");
    // One output may give several entries to a list: both objects of the second picture arrive, in
    // order, and each names the same file. The first picture's entry is gone along with its
    // picture.
    EXPECT_EQ(nlohmann::json::parse(legacy.texts[0].second)["items"],
              nlohmann::json::parse(R"([{"size": "4", "file": "app-b.png"},
                                        {"size": "4", "file": "app-b.png"}])"));

    // Two files of one run at one path, and a container asked to lose its alpha channel.
    const Preset twice = ParsePreset(R"({"description": "x", "outputs": [
        {"kind": "png", "path": "{name}.png", "width": 1, "height": 1},
        {"kind": "png", "path": "icon.png", "width": 2, "height": 2}]})",
                                     "d.json");
    // Neither the options nor the preset give a name, so {name} becomes "icon" and meets the
    // second path. The clash shows only once the templates are filled, which is why the plan
    // refuses it and not the reader.
    EXPECT_EQ(error_of([&] { PlanPreset(twice, {}, dir.str()); }),
              "d.json: two files of one run are both \"icon.png\"");
    // Reading and planning share one lambda, so the error counts whichever of the two raises it.
    // Only the part about the field is looked for.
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
    // Makes a new writer for each run over the same plan, collects the progress lines in the
    // caller's list and returns the number of files written. The writer's own messages are
    // dropped.
    const auto run = [&](std::vector<std::string>& lines) {
        TargetWriter writer(source, [](const std::string&) {});
        return RunPresetPlan(plan, writer, [&](const std::string& text) { lines.push_back(text); });
    };

    std::vector<std::string> lines;
    // Three pictures and one text file.
    EXPECT_EQ(run(lines), 4u);
    // Kept from the complete run, to be compared with the file that the stopped run leaves.
    const auto one = read_bytes(dir.file("out/one.png"));
    EXPECT_EQ(read_text(dir.file("out/four.txt")), "icon\n");
    EXPECT_EQ(lines.back(), "Wrote 4 files into " + dir.file("out"));
    // The second run must start from nothing, or files left by the first would show up in the
    // listings below.
    fs::remove_all(dir.file("out"));

    // The hook returns the error number a step should fail with, or 0 to let it go on. Failing the
    // rename means that the new contents are already in a temporary file, so the run has something
    // to clear away.
    set_file_fault_hook([&](FileStep step, const std::string& target) {
        return step == FileStep::Rename && target.ends_with("two.png") ? ENOSPC : 0;
    });
    lines.clear();
    const std::string message = error_of([&] { run(lines); });
    // Taken out before the checks, so that later file work does not meet the fault.
    set_file_fault_hook(nullptr);
    // Only one.png counts as written. The end of the message is left open here because it carries
    // the system's own words, which are checked next.
    EXPECT_TRUE(message.starts_with("Stopped at " + dir.file("out") +
                                    "/deep/two.png (1 of 4 files written and left whole): "))
        << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    // A line is reported before its file is written, so two.png has one although it failed. The
    // missing lines show that three.icns and four.txt were not begun and that no closing "Wrote"
    // line came.
    EXPECT_EQ(lines, (std::vector<std::string>{"Writing " + dir.file("out") + "/one.png",
                                               "Writing " + dir.file("out") + "/deep/two.png"}));
    EXPECT_EQ(read_bytes(dir.file("out/one.png")), one);
    // The folder made for two.png stays behind, but empty, as the next check shows.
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
    // Pairs the folder given to the run with the one its message must name. In the first case the
    // output folder itself is missing and cannot be made; in the second it exists, and the failure
    // comes one level down at "deep".
    const struct {
        std::string out_dir, folder;
    } cases[] = {
        {dir.file("locked/out"), dir.file("locked/out")}, // OUTDIR itself
        {dir.file("locked"), dir.file("locked/deep")},    // a folder below it
    };
    // Without the write permission the folder can still be listed and entered, but nothing can be
    // made in it. It has to exist before this line.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    for (const auto& c : cases) {
        const PresetPlan plan = PlanPreset(preset, {}, c.out_dir);
        TargetWriter writer(source, [](const std::string&) {});
        const std::string message =
            error_of([&] { RunPresetPlan(plan, writer, [](const std::string&) {}); });
        // The quotes on both sides pin the name exactly: a message naming deep/one.png instead of
        // its folder would not match.
        EXPECT_NE(message.find("\"" + c.folder + "\". Permission denied"), std::string::npos)
            << message;
    }
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    // Neither run left a folder or a file behind.
    EXPECT_TRUE(entries_of(dir.file("locked")).empty());
}

} // namespace
} // namespace tarnwick::testing
