// kestrel-cfg archive list / export: times and options on the command line,
// the rows chosen and their order, the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CfgTool.h"
#include "CfgArchive.h"
#include "archive/Archive.h"
#include "archive/ArchiveFill.h"

using namespace kestrel;
namespace fs = std::filesystem;

TEST(CfgArchive, ParsesTimes)
{
    struct Case {
        const char* text;
        bool ok;
        const char* shown;
    } cases[] = {
        {"2027-01-15", true, "15.01.2027 00:00:00.000"},
        {"2027-01-15 09:30", true, "15.01.2027 09:30:00.000"},
        {"2027-01-15 09:30:59", true, "15.01.2027 09:30:59.000"},
        {"15.01.2027 23:59:01", true, "15.01.2027 23:59:01.000"},
        {"15.01.2027", true, "15.01.2027 00:00:00.000"},
        {"2027-13-01", false, ""},
        {"2027-01-15 24:00", false, ""},
        {"2027-01-15 09", false, ""},
        {"1999-12-31", false, ""},
        {"yesterday", false, ""},
        {"2027-01-15 09:30:00x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long ms = 0;
        // ASSERT rather than EXPECT: a wrong verdict ends the whole test there, so a time that
        // failed to parse is never passed to FormatCivilMs.
        ASSERT_EQ(cfgtool::ParseArchiveTime(c.text, ms), c.ok);
        if (c.ok) {
            EXPECT_EQ(FormatCivilMs(ms), c.shown);
        }
    }
}

TEST(CfgArchive, ListsAndExports)
{
    const fs::path dir = fs::temp_directory_path() / "kestrel-cfg-archive-test";
    // Emptied first so that rows left by an earlier run do not add to the 40 filled here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "events.db").string();
    // 40 events, one a second, blocks 1..4 in turn, the last at 2027-01-15 10:00:00 on the PC.
    long long last = 0;
    ASSERT_TRUE(cfgtool::ParseArchiveTime("2027-01-15 10:00:00", last));
    // Events are a second apart, so the oldest is 39 s before the last, at 09:59:21; the plain
    // listing shows all 40 oldest first, which is the first case's first row.
    ASSERT_EQ(FillArchive(db, 40, 4, last, 1000), 0);
    struct Case {
        std::vector<std::string> args;
        // Exit code of Run: 0 when done, 2 for an unknown kind, option or subcommand or a missing
        // value or path, 1 when the database cannot be opened.
        int exit;
        int lines;             // printed lines, header included (-1: not checked)
        const char* firstRow;  // start of the first row after the header
    } cases[] = {
        {{"archive", "list", "--db", db}, 0, 41, "15.01.2027 09:59:21.000,"},
        {{"archive", "list", "--db", db, "--limit", "3"}, 0, 4, "15.01.2027 09:59:58.000,"},
        {{"archive", "list", "--db", db, "--cb", "2", "--limit", "0"}, 0, 11, "15.01.2027 09:59:22.000,"},
        {{"archive", "list", "--db", db, "--from", "2027-01-15 09:59:50", "--to", "2027-01-15 09:59:51"}, 0, 3,
         "15.01.2027 09:59:50.000,"},
        {{"archive", "list", "--db", db, "--kind", "reset,power"}, 0, 13, nullptr},
        {{"archive", "list", "--db", db, "--block-time", "--limit", "1"}, 0, 2, "15.01.2027 10:00:04.000,"},
        {{"archive", "list", "--db", db, "--kind", "sparks"}, 2, -1, nullptr},
        {{"archive", "list", "--db", db, "--cb"}, 2, -1, nullptr},
        {{"archive", "list", "--db", db, "--uir", "44"}, 2, -1, nullptr},
        {{"archive", "list", "--db", (dir / "none.db").string()}, 1, -1, nullptr},
        {{"archive", "remove"}, 2, -1, nullptr},
        {{"archive", "export", "--db", db}, 2, -1, nullptr},
    };
    for (const Case& c : cases) {
        // The fifth argument is the first option after the database path, or empty for the short
        // argument lists.
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 4 ? c.args[4] : ""));
        std::ostringstream out, err;
        EXPECT_EQ(cfgtool::Run(c.args, out, err), c.exit);
        if (c.lines < 0)
            continue;
        std::istringstream lines(out.str());
        std::vector<std::string> rows;
        for (std::string l; std::getline(lines, l);)
            rows.push_back(l);
        // Header plus one line per row, e.g. 41 for all 40 events; asserted so that rows[0] and
        // rows[1] are read only when the count matched.
        ASSERT_EQ(static_cast<int>(rows.size()), c.lines);
        EXPECT_EQ(rows[0], ArchiveCsvHeader());
        if (c.firstRow && rows.size() > 1) {
            // rfind from position 0 returns 0 only when rows[1] starts with firstRow.
            EXPECT_EQ(rows[1].rfind(c.firstRow, 0), 0u) << rows[1];
        }
    }
    const std::string csv = (dir / "out.csv").string(), txt = (dir / "out.txt").string();
    std::ostringstream out, err;
    // The output file comes right after "export"; without it, as in the last case above, Run exits
    // 2.
    ASSERT_EQ(cfgtool::Run({"archive", "export", csv, "--db", db, "--cb", "1"}, out, err), 0);
    ASSERT_EQ(cfgtool::Run({"archive", "export", txt, "--cp1251", "--db", db, "--kind", "reset"}, out, err), 0);
    std::string csvText, txtText;
    {  // closed before the folder goes: Windows keeps an open file
        std::ifstream a(csv, std::ios::binary), b(txt, std::ios::binary);
        csvText.assign(std::istreambuf_iterator<char>(a), {});
        txtText.assign(std::istreambuf_iterator<char>(b), {});
    }
    // The header and block 1's ten events, each ended by a newline.
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 11);
    EXPECT_EQ(csvText.rfind(ArchiveCsvHeader() + "\r\n", 0), 0u);
    // The journal's lines: numbered from 1, no header, CR LF.
    EXPECT_EQ(txtText.rfind("1;   D2;   ", 0), 0u);
    // Four journal lines, one per reset event in the archive.
    EXPECT_EQ(std::count(txtText.begin(), txtText.end(), '\n'), 4);
    fs::remove_all(dir);
}
