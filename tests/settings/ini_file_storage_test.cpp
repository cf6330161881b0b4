/*
 * Exercises an INI settings store against real files, each test working in a temporary directory
 * of its own. The usual path is to put exact bytes on disk, open an IniFileStorage on them, read
 * or write keys, then compare the file's bytes with the expected result. Some tests look at the
 * directory listing too, so that a leftover helper file would show. Failures are provoked through
 * permissions, a directory in the file's place, or the hook given to set_file_fault_hook. That
 * hook outlives the call that sets it, so a test clears it before the store is expected to write
 * normally again.
 */
#include "settings/ini_file_storage.h"

#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::write_bytes;
using testing::write_text;

// Converts char by char, so a byte that is negative as a signed char still arrives as its unsigned
// value: '\xC3' becomes 195.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. If stat fails, the
// test is marked failed and the zeroed time is returned.
struct timespec mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

// Sets access and modification time to a whole second with zero nanoseconds, so two calls with the
// same argument give exactly equal stamps. A failed ASSERT leaves only this helper, not the
// calling test.
void set_mtime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(IniFileStorage, NewFileIsWrittenOnEveryChangeAsUtf8WithCrLf) {
    TempDir dir;
    const std::string path = settings_file_path(dir.str());
    EXPECT_EQ(path, dir.file("Tarnwick.ini"));
    IniFileStorage ini(path);
    // No file exists yet: opening the store is no error, and a missing key yields nullopt, not an
    // empty string.
    EXPECT_FALSE(ini.ValueExists("Form1", "Edit1_Text"));
    EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text"), std::nullopt);

    ini.WriteString("Form1", "Edit1_Text", "/home/ana/Bilder \xC3\xA9");
    EXPECT_EQ(read_text(path), "[Form1]\r\nEdit1_Text=/home/ana/Bilder \xC3\xA9\r\n");
    ini.WriteInteger("Form1", "FormVersion", -3);
    EXPECT_EQ(read_text(path), "[Form1]\r\nEdit1_Text=/home/ana/Bilder \xC3\xA9\r\n"
                               "FormVersion=-3\r\n");
    EXPECT_EQ(ini.encoding(), TextEncoding::Utf8);
    // The settings file must be the only entry, so a write may not leave a temporary file beside
    // it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"});
}

TEST(IniFileStorage, FindsNamesWithoutRegardToCaseAndKeepsEverythingElseInPlace) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    // LF endings, a line without an ending at the end, comments, a key before any section,
    // blanks around names, a value with '=' and blanks in it, an entry of an unknown section.
    write_text(path, "top=1\n"
                     "; a comment\n"
                     "[Other]\n"
                     "Edit1_Text=not ours\n"
                     "\n"
                     "[ FORM1 ]\n"
                     "  editX = a=b \n"
                     "ShowCmd=3\n"
                     "\n"
                     "[Last]\n"
                     "k=v");
    IniFileStorage ini(path);
    // The line is split at its first '='. Blanks around the name are dropped, but the value keeps
    // its own: "  editX = a=b " gives the name editX and the value " a=b ".
    EXPECT_EQ(ini.ReadString("form1", "EDITX"), " a=b ");
    EXPECT_EQ(ini.ReadInteger("Form1", "showcmd", 0), 3);
    EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text"), std::nullopt);
    EXPECT_EQ(ini.ReadString("Other", "Edit1_Text"), "not ours");
    // A key above the first section header belongs to no named section, so asking for it in Form1
    // finds nothing.
    EXPECT_EQ(ini.ReadString("Form1", "top"), std::nullopt);

    // An existing key keeps its spelling and place; a new one follows the section's last entry.
    ini.WriteInteger("Form1", "SHOWCMD", 1);
    ini.WriteString("Form1", "Edit2_Text", "");
    ini.WriteString("New", "Key", "x");
    // Line endings become CRLF throughout, and "k=v", which had none, gains one before [New] is
    // appended. Edit2_Text lands after ShowCmd and ahead of the blank line, so the gap between
    // sections stays where it was.
    EXPECT_EQ(read_text(path), "top=1\r\n"
                               "; a comment\r\n"
                               "[Other]\r\n"
                               "Edit1_Text=not ours\r\n"
                               "\r\n"
                               "[ FORM1 ]\r\n"
                               "  editX = a=b \r\n"
                               "ShowCmd=1\r\n"
                               "Edit2_Text=\r\n"
                               "\r\n"
                               "[Last]\r\n"
                               "k=v\r\n"
                               "[New]\r\n"
                               "Key=x\r\n");
    // An empty value is still a value: it reads back as "", unlike the nullopt of a missing key.
    EXPECT_EQ(ini.ReadString("Form1", "Edit2_Text"), "");
}

// Lookup takes the first match in file order across all sections of the same name. Here k is 1
// although 2 and 3 follow, and the write changes that same first line, so a read after a write
// sees the new value.
TEST(IniFileStorage, RepeatedNamesUseTheFirstAndMixedEndingsReadAlike) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[A]\r\nk=1\nk=2\r\n[a]\nk=3\nj=4\r\n");
    IniFileStorage ini(path);
    EXPECT_EQ(ini.ReadString("A", "k"), "1");
    EXPECT_EQ(ini.ReadString("A", "j"), "4"); // the second [a] is the same section
    ini.WriteString("a", "K", "9");
    EXPECT_EQ(read_text(path), "[A]\r\nk=9\r\nk=2\r\n[a]\r\nk=3\r\nj=4\r\n");
}

TEST(IniFileStorage, LineBreaksInAValueCannotPlantLines) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    IniFileStorage ini(path);
    ini.WriteString("Form1", "Edit1_Text", "a\r\n[Evil]\nFormVersion=-1");
    // Each CR and each LF turns into one space, so "\r\n" leaves two spaces and the lone "\n" one.
    // The text stays on a single line, and neither a section nor a FormVersion key comes into
    // being.
    EXPECT_EQ(read_text(path), "[Form1]\r\nEdit1_Text=a  [Evil] FormVersion=-1\r\n");
}

TEST(IniFileStorage, BadIntegerNamesTheValue) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\nFlags=abc\r\nEmpty=\r\nPixelsPerInch= 96 \r\n");
    IniFileStorage ini(path);
    // Blanks around a number are ignored here, although ReadString hands them back as part of the
    // value.
    EXPECT_EQ(ini.ReadInteger("Form1", "PixelsPerInch", 0), 96);
    // The default stands in only for a key that is absent. A key that is present but empty or not
    // a number throws, as the two blocks below check.
    EXPECT_EQ(ini.ReadInteger("Form1", "Missing", 17), 17);
    try {
        ini.ReadInteger("Form1", "Flags", 0);
        // Reached only if the call returned without throwing.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    try {
        ini.ReadInteger("Form1", "Empty", 0);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

// The choice of encoding is made per line, not per file. The byte FC cannot occur in UTF-8, so the
// first value is read as Windows-1252, where FC is ü and 80 is €. The bytes E2 82 AC in the second
// are valid UTF-8 and stay a single €, not three Windows-1252 characters.
TEST(IniFileStorage, ValuesThatAreNotUtf8AreReadAsWindows1252) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    // "C:\Users\Jürgen\€" as a Windows program would have written it.
    write_text(path, "[Form1]\r\nEdit1_Text=C:\\Users\\J\xFCrgen\\\x80\r\nOther=\xE2\x82\xAC\r\n");
    IniFileStorage ini(path);
    EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text"), "C:\\Users\\J\xC3\xBCrgen\\\xE2\x82\xAC");
    EXPECT_EQ(ini.ReadString("Form1", "Other"), "\xE2\x82\xAC");
    // The line nobody changed goes back byte for byte.
    ini.WriteString("Form1", "Other", "x");
    EXPECT_EQ(read_text(path), "[Form1]\r\nEdit1_Text=C:\\Users\\J\xFCrgen\\\x80\r\nOther=x\r\n");
}

// Puts the byte order mark first, then splits each 16-bit unit in the requested order. Characters
// beyond U+FFFF are already surrogate pairs in the u16string, so swapping unit by unit is enough:
// U+1F600 is D83D DE00 and becomes 3D D8 00 DE in little endian.
std::vector<std::uint8_t> utf16(const std::u16string& text, bool big_endian) {
    std::vector<std::uint8_t> out =
        big_endian ? std::vector<std::uint8_t>{0xFE, 0xFF} : std::vector<std::uint8_t>{0xFF, 0xFE};
    for (const char16_t u : text) {
        const auto hi = static_cast<std::uint8_t>(u >> 8);
        const auto lo = static_cast<std::uint8_t>(u & 0xFF);
        out.push_back(big_endian ? hi : lo);
        out.push_back(big_endian ? lo : hi);
    }
    return out;
}

TEST(IniFileStorage, ByteOrderMarkIsKeptWithItsEncoding) {
    // "é", "€" and a character outside the basic plane (U+1F600), read and written back.
    const std::string before_utf8 =
        "[Other]\nx=\xC3\xA9\n[Form1]\nEdit1_Text=\xE2\x82\xAC\xF0\x9F\x98\x80\n";
    const std::string after_utf8 =
        "[Other]\r\nx=\xC3\xA9\r\n[Form1]\r\nEdit1_Text=\xE2\x82\xAC\xF0\x9F\x98\x80\r\n"
        "Edit2_Text=\xC3\xA9\r\n";
    const std::u16string before16 = u"[Other]\nx=\u00E9\n[Form1]\nEdit1_Text=\u20AC\U0001F600\n";
    const std::u16string after16 =
        u"[Other]\r\nx=\u00E9\r\n[Form1]\r\nEdit1_Text=\u20AC\U0001F600\r\nEdit2_Text=\u00E9\r\n";

    // One encoding with the file's bytes before and after the same edit. The "before" texts use
    // bare LF, so every case also checks the change to CRLF in its own encoding.
    struct Case {
        const char* name;
        TextEncoding encoding;
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
    };
    auto with_bom8 = [](const std::string& s) {
        return bytes_of("\xEF\xBB\xBF" + s);
    };
    const Case cases[] = {
        {"utf-8 bom", TextEncoding::Utf8Bom, with_bom8(before_utf8), with_bom8(after_utf8)},
        {"utf-16 le", TextEncoding::Utf16Le, utf16(before16, false), utf16(after16, false)},
        {"utf-16 be", TextEncoding::Utf16Be, utf16(before16, true), utf16(after16, true)},
        {"no bom", TextEncoding::Utf8, bytes_of(before_utf8), bytes_of(after_utf8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Tarnwick.ini");
        write_bytes(path, c.before);
        IniFileStorage ini(path);
        EXPECT_EQ(ini.encoding(), c.encoding);
        // Callers get UTF-8 whatever the file uses, so one expected string serves all four cases.
        EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text"), "\xE2\x82\xAC\xF0\x9F\x98\x80");
        ini.WriteString("Form1", "Edit2_Text", "\xC3\xA9");
        EXPECT_EQ(read_bytes(path), c.after);
    }
}

TEST(IniFileStorage, BrokenUtf16DoesNotStopTheRead) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    // A lone high surrogate, then an odd trailing byte.
    std::vector<std::uint8_t> bytes = utf16(u"[Form1]\r\nA=", false);
    // In little endian 00 D8 is the unit D800, a high surrogate that needs a low one after it but
    // meets 'b'. The final 'x' is half a unit.
    bytes.insert(bytes.end(), {0x00, 0xD8, 'b', 0x00, '\r', 0x00, '\n', 0x00, 'x'});
    write_bytes(path, bytes);
    IniFileStorage ini(path);
    // The lone surrogate becomes U+FFFD and the 'b' after it is not swallowed. The literal is
    // split because "\xBDb" would be read as one longer hex escape.
    EXPECT_EQ(ini.ReadString("Form1", "A"), "\xEF\xBF\xBD"
                                            "b");
}

TEST(IniFileStorage, ReadOnlyFileIsNeverChangedNorItsCopy) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    const std::string content = "[Form1]\nShowCmd=3\n";
    write_text(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // An old, fixed time makes a rewrite visible even if it produced identical bytes, since a
    // write would move the stamp to the present.
    set_mtime(path, 1000000);

    IniFileStorage ini(path);
    EXPECT_TRUE(ini.IsReadOnly());
    ini.WriteInteger("Form1", "ShowCmd", 1);
    ini.WriteString("Form1", "New", "x");
    ini.Flush();
    // Writes to a read-only store are dropped in memory as well, so reads keep agreeing with the
    // file.
    EXPECT_EQ(ini.ReadInteger("Form1", "ShowCmd", 0), 3);
    EXPECT_FALSE(ini.ValueExists("Form1", "New"));
    EXPECT_EQ(read_text(path), content);
    EXPECT_EQ(mtime_of(path).tv_sec, 1000000);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"});
}

TEST(IniFileStorage, FileThatCannotBeWrittenIsSkippedSilently) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\nA=1\r\n");
    IniFileStorage ini(path);
    // The hook returns an errno value to make a step fail and 0 to let it go ahead. Failing only
    // the rename lets the new content be prepared but never put in place.
    set_file_fault_hook(
        [](FileStep step, const std::string&) { return step == FileStep::Rename ? ENOSPC : 0; });
    EXPECT_NO_THROW(ini.WriteString("Form1", "A", "2"));
    EXPECT_NO_THROW(ini.Flush());
    set_file_fault_hook(nullptr);
    EXPECT_EQ(read_text(path), "[Form1]\r\nA=1\r\n");
    EXPECT_EQ(ini.ReadString("Form1", "A"), "2"); // kept for a later write
    // The failed attempt must also clear away whatever it had prepared.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"});
    // With the hook gone, the change still pending from the failed write reaches the disk without
    // another WriteString.
    ini.Flush();
    EXPECT_EQ(read_text(path), "[Form1]\r\nA=2\r\n");
}

TEST(IniFileStorage, DirectoryWithoutWriteAccessIsSkippedSilently) {
    // Root passes permission checks on directories, so the write would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes anywhere";
    }
    TempDir dir;
    const std::string sub = dir.file("locked");
    ASSERT_EQ(::mkdir(sub.c_str(), 0555), 0);
    IniFileStorage ini(sub + "/Tarnwick.ini");
    EXPECT_NO_THROW(ini.WriteString("Form1", "A", "1"));
    EXPECT_NO_THROW(ini.Flush());
    // Unlike with a read-only file, the value is kept in memory although it could not be saved.
    EXPECT_EQ(ini.ReadString("Form1", "A"), "1");
}

TEST(IniFileStorage, FileNotWritableByThisUserIsReadOnly) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root can write every file";
    }
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\nA=1\r\n");
    // The owner is judged by the owner bits alone, so the read bits for group and others do not
    // help: mode 0044 gives this user neither reading nor writing.
    ASSERT_EQ(::chmod(path.c_str(), 0044), 0); // group and others may read, we may not write
    IniFileStorage ini(path);
    EXPECT_TRUE(ini.IsReadOnly());
}

TEST(IniFileStorage, FileThatCannotBeReadIsNeverOverwritten) {
    TempDir dir;
    // Too large to be ours: its bytes must survive the run whatever the program writes.
    const std::string path = dir.file("Tarnwick.ini");
    // One byte over the limit, the smallest size that has to be refused.
    std::string big(IniFileStorage::kMaxSettingsFileBytes + 1, 'x');
    write_text(path, big);
    {
        IniFileStorage ini(path);
        EXPECT_FALSE(ini.ValueExists("Form1", "A"));
        ini.WriteString("Form1", "A", "1");
        ini.Flush();
    }
    // A file rewritten with just the one key would be far shorter than the original, so the size
    // is enough to tell.
    EXPECT_EQ(read_bytes(path).size(), big.size());

    // A directory in the file's place.
    const std::string as_dir = dir.file("dir.ini");
    ASSERT_EQ(::mkdir(as_dir.c_str(), 0755), 0);
    IniFileStorage ini(as_dir);
    EXPECT_NO_THROW(ini.WriteString("Form1", "A", "1"));
    EXPECT_NO_THROW(ini.Flush());
}

// A change is noticed by modification time or size, not by content. Each step below alters one of
// the two while holding the other fixed, which is why the time is set by hand after each write.
TEST(IniFileStorage, ReadsAgainWhenTheFileChangedOnDisk) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\nA=1\r\n");
    set_mtime(path, 1000000);
    IniFileStorage ini(path);

    // Same size, other time.
    write_text(path, "[Form1]\r\nA=2\r\n");
    set_mtime(path, 1000000);
    ini.ReloadIfChanged();
    EXPECT_EQ(ini.ReadString("Form1", "A"), "1") << "nothing seen to change";
    set_mtime(path, 1000001);
    ini.ReloadIfChanged();
    EXPECT_EQ(ini.ReadString("Form1", "A"), "2");

    // Same time, other size.
    write_text(path, "[Form1]\r\nA=33\r\n");
    set_mtime(path, 1000001);
    ini.ReloadIfChanged();
    EXPECT_EQ(ini.ReadString("Form1", "A"), "33");

    // Our own write is not mistaken for a change; a later outside edit is not lost.
    ini.WriteString("Form1", "B", "x");
    ini.ReloadIfChanged();
    EXPECT_EQ(ini.ReadString("Form1", "B"), "x");
    // No time is set here because the size already differs: 25 bytes against the 20 of the store's
    // own last write. The reload brings in C, and the following write then keeps it.
    write_text(path, "[Form1]\r\nA=4\r\nC=outside\r\n");
    ini.ReloadIfChanged();
    ini.WriteString("Form1", "A", "5");
    EXPECT_EQ(read_text(path), "[Form1]\r\nA=5\r\nC=outside\r\n");

    // A file removed from under us reads as empty.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ini.ReloadIfChanged();
    EXPECT_FALSE(ini.ValueExists("Form1", "A"));
}

TEST(IniFileStorage, DeferredWritesWriteOnceAtTheEnd) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    IniFileStorage ini(path);
    int renames = 0;
    // The lambda holds a reference to the local counter, and ini, declared earlier, is destroyed
    // after it. The hook must therefore be cleared before the test ends.
    set_file_fault_hook([&](FileStep step, const std::string&) {
        renames += step == FileStep::Rename;
        return 0;
    });
    {
        IniFileStorage::DeferredWrites batch(ini);
        ini.WriteString("Form1", "A", "1");
        ini.WriteString("Form1", "B", "2");
        // While the batch is open nothing reaches the directory, not even a temporary file.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
    set_file_fault_hook(nullptr);
    // Each completed write of the file ends in one rename, so a count of one means both keys went
    // out together when the batch closed.
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(read_text(path), "[Form1]\r\nA=1\r\nB=2\r\n");
}

TEST(IniFileStorage, ChangeThatFailedToWriteIsWrittenAtTheEnd) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    {
        IniFileStorage ini(path);
        // Every step fails, so the write leaves nothing behind. The hook is cleared inside the
        // scope, so that the destructor's own attempt can succeed.
        set_file_fault_hook([](FileStep, const std::string&) { return EIO; });
        ini.WriteString("Form1", "A", "1");
        set_file_fault_hook(nullptr);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
    EXPECT_EQ(read_text(path), "[Form1]\r\nA=1\r\n");
}

TEST(IniFileStorage, ArbitraryBytesReadAndTakeAKey) {
    // Files built from the bytes that matter to the reader (marks, brackets, '=', line ends,
    // invalid UTF-8 and UTF-16): none may crash the reader, and a key written into any of them
    // must read back the same after the file is read again.
    const std::uint8_t alphabet[] = {'[',  ']',  '=',  '\r', '\n', ' ',  ';',  'F',
                                     'o',  'r',  'm',  '1',  'k',  0x00, 0xD8, 0xDC,
                                     0xEF, 0xBB, 0xBF, 0xFF, 0xFE, 0x80, 0xC3};
    // A fixed seed gives the same sequence on every run, so the round number from SCOPED_TRACE is
    // enough to reproduce a failure.
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Lengths run from 0 to 63, so empty files occur, as do odd lengths that leave half a unit
        // after a UTF-16 mark.
        std::vector<std::uint8_t> bytes(random() % 64);
        for (auto& b : bytes) {
            b = alphabet[random() % std::size(alphabet)];
        }
        // Rounds 1, 5, 9 and so on get a little-endian mark and rounds 2, 6, 10 a big-endian one.
        // The other half stay as drawn, because random bytes would seldom start with a mark by
        // themselves.
        if (round % 4 == 1) {
            bytes.insert(bytes.begin(), {0xFF, 0xFE});
        } else if (round % 4 == 2) {
            bytes.insert(bytes.begin(), {0xFE, 0xFF});
        }
        TempDir dir;
        const std::string path = dir.file("Tarnwick.ini");
        write_bytes(path, bytes);
        {
            IniFileStorage ini(path);
            (void)ini.ReadString("Form1", "k");
            // The é makes the round trip depend on the encoding, since plain ASCII would read back
            // the same under a wrong choice between UTF-8 and Windows-1252.
            ini.WriteString("Form1", "Edit1_Text", "/x \xC3\xA9");
        }
        // A second store parses the file afresh, so the check cannot be met from the first one's
        // memory.
        IniFileStorage again(path);
        EXPECT_EQ(again.ReadString("Form1", "Edit1_Text"), "/x \xC3\xA9");
    }
}

} // namespace
} // namespace tarnwick
