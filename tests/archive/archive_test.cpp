// The event archive: records stored once across fetches, the bound, a
// process killed between writes, a damaged file kept aside, a folder that
// cannot be written, the timeline's paging and filters, the exports, and
// the blocks' clock offsets with their drift mark.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/Archive.h"
#include "archive/ArchiveFill.h"
#include "archive/ArchiveSink.h"
#include "archive/ClockOffsets.h"
#include "state/Model.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Each instance gets its own folder, named from the test seed, the object's address and a counter,
// so repeated or nested uses do not collide.
struct TempDir {
    fs::path dir;
    TempDir()
    {
        static int n = 0;
        dir = fs::temp_directory_path() /
              ("kestrel-archive-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" + std::to_string(++n));
        // Clears any leftovers from an earlier run that used the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Write permission is restored first because the read-only folder case removes it, and
        // remove_all could not delete the contents otherwise. The error_code overloads keep the
        // destructor from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string Db() const { return (dir / "events.db").string(); }
};

// An event on 11.12.2026 at 10:00 plus `second` seconds.
TEventData Ev(uint8_t code, int second, uint8_t uir = 1, uint8_t outputs = 0, uint8_t interval = 0)
{
    // The second argument splits into minutes and seconds: 75 gives 1 min 15 s. Values up to 3599
    // stay within the 10 o'clock hour. Callers that push more records raise the UIR every 3600
    // instead, so each record stays distinct.
    return {code, uir, outputs, interval, 0, static_cast<uint8_t>(second % 60), static_cast<uint8_t>(second / 60), 10,
            11, 12, 26};
}

// PcMs is set equal to the device time, so PC order and block order agree unless a test sets an
// offset.
TArchiveEvent Rec(int cb, const TEventData& e, bool polled)
{
    TArchiveEvent a;
    a.CbAddress = cb;
    a.CbName = "ЦБ " + std::to_string(cb);
    a.Event = e;
    a.DevMs = DeviceTimeMs(e);
    a.PcMs = a.DevMs;
    a.Polled = polled;
    return a;
}

// Reads every row through the reader's paging, 7 rows at a time, so even small cases cross page
// boundaries. Each following page starts after the keyset of the last row returned. If the file
// cannot be opened, the result is empty.
std::vector<TArchiveEvent> All(const std::string& path, TArchiveFilter f = {})
{
    TArchiveReader r;
    std::vector<TArchiveEvent> out;
    if (!r.Open(path))
        return out;
    const TKeyset* after = nullptr;
    TKeyset k;
    for (;;) {
        auto page = r.Page(f, after, 7);
        if (page.empty())
            return out;
        out.insert(out.end(), page.begin(), page.end());
        // The keyset pairs the last row's timeline time with its Id, so rows sharing a time are
        // split by Id and are neither skipped nor repeated across pages.
        k = {TimelineMs(page.back(), f.BlockTime), page.back().Id};
        after = &k;
    }
}

}  // namespace

// Each batch is what one fetch or poll cycle delivered; a record read again
// (the same block, stamp, code, UIR, outputs and interval) is stored once.
TEST(Archive, StoresARecordOnceAcrossFetches)
{
    struct Case {
        const char* name;
        std::vector<std::vector<TArchiveEvent>> batches;
        size_t stored;
    } cases[] = {
        {"polled, then the same read from the journal",
         {{Rec(1, Ev(0xA1, 5, 3, 0, 10), true)}, {Rec(1, Ev(0xA1, 5, 3, 0, 10), false), Rec(1, Ev(0xD2, 1), false)}},
         2},
        {"two fetches of the same journal", {{Rec(1, Ev(0xD2, 1), false), Rec(1, Ev(0xD0, 2), false)},
                                             {Rec(1, Ev(0xD2, 1), false), Rec(1, Ev(0xD0, 2), false)}}, 2},
        {"same stamp, another block", {{Rec(1, Ev(0xD2, 1), false)}, {Rec(2, Ev(0xD2, 1), false)}}, 2},
        {"same stamp, another UIR", {{Rec(1, Ev(0xA1, 1, 3), true), Rec(1, Ev(0xA1, 1, 4), true)}}, 2},
        {"same stamp, other outputs", {{Rec(1, Ev(0xC0, 1, 0, 1), true), Rec(1, Ev(0xC0, 1, 0, 3), true)}}, 2},
        {"same stamp, another interval", {{Rec(1, Ev(0xA2, 1, 3, 0, 1), true), Rec(1, Ev(0xA2, 1, 3, 0, 2), true)}}, 2},
        {"same stamp, another code", {{Rec(1, Ev(0xD0, 1), true), Rec(1, Ev(0xD1, 1), true)}}, 2},
        {"a later stamp is a new record", {{Rec(1, Ev(0xD2, 1), true)}, {Rec(1, Ev(0xD2, 2), true)}}, 2},
    };
    // Every case gets a fresh database. The settings are path, bound, queue room and report
    // callback, going by how the other tests vary them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        TArchive a({t.Db(), 1000, 100, {}});
        ASSERT_TRUE(a.Start());
        for (const auto& batch : c.batches) {
            for (const auto& e : batch)
                a.Push(e);
            // Flushing after each batch makes the second batch meet records already stored, not
            // just records still in the queue.
            ASSERT_TRUE(a.Flush());
        }
        a.Stop();
        EXPECT_EQ(All(t.Db()).size(), c.stored);
    }
}

TEST(Archive, KeepsTheNewestUpToTheBound)
{
    struct Case {
        int limit, pushed, perFlush;
    } cases[] = {{10, 10, 1}, {10, 11, 1}, {10, 35, 4}, {1, 5, 5}};
    for (const Case& c : cases) {
        // The trace key packs both numbers into one: limit 10 with 35 pushed reads as 10035.
        SCOPED_TRACE(c.limit * 1000 + c.pushed);
        TempDir t;
        TArchive a({t.Db(), c.limit, 1000, {}});
        ASSERT_TRUE(a.Start());
        for (int i = 0; i < c.pushed; ++i) {
            a.Push(Rec(1, Ev(0xD2, i), true));
            if ((i + 1) % c.perFlush == 0) {
                ASSERT_TRUE(a.Flush());
            }
        }
        a.Stop();
        const auto kept = All(t.Db());
        ASSERT_EQ(kept.size(), static_cast<size_t>(std::min(c.limit, c.pushed)));
        // Newest first: the seconds pushed last.
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].Event.Seconds + kept[i].Event.Minutes * 60, c.pushed - 1 - static_cast<int>(i));
    }
}

TEST(Archive, AFullQueueDropsAndCountsWithoutBlocking)
{
    TempDir t;
    std::vector<std::string> reports;
    std::mutex m;
    // The queue holds only 4. The report callback appends under the mutex, and the test takes the
    // same mutex before reading the reports.
    TArchive a({t.Db(), 1000, 4, [&](const std::string& s) { std::lock_guard lk(m); reports.push_back(s); }});
    ASSERT_TRUE(a.Start());
    // The writer may empty the queue at any moment; 10 000 pushes into room
    // for 4 still overflow unless it took every single one in time.
    for (int i = 0; i < 10000; ++i)
        a.Push(Rec(1, Ev(0xD2, i % 3600, static_cast<uint8_t>(i / 3600 + 1)), true));
    // Every pushed record is distinct, so stored plus dropped must come to exactly 10000.
    ASSERT_TRUE(a.Flush());
    a.Stop();
    const auto stored = All(t.Db()).size();
    EXPECT_EQ(stored + a.Dropped(), 10000u);
    EXPECT_GT(a.Dropped(), 0u);
    std::lock_guard lk(m);
    ASSERT_EQ(reports.size(), 1u);  // once, however many went
}

#ifndef _WIN32
// A child writes and flushes batches, telling the parent after each commit;
// the parent kills it (SIGKILL) at several points. Every reported record is
// in the database afterwards.
TEST(Archive, KeepsEveryCommittedRecordWhenKilledBetweenWrites)
{
    // The child is killed after 1, 3 and 8 reported commits.
    for (int killAfter : {1, 3, 8}) {
        SCOPED_TRACE(killAfter);
        TempDir t;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child pushes batches until it is killed and leaves through _exit, so none of the
        // parent's copied test state is torn down. Exit codes 2 and 3 fail the WIFSIGNALED check
        // below.
        if (pid == 0) {
            close(fds[0]);
            TArchive a({t.Db(), 100000, 1000, {}});
            if (!a.Start())
                _exit(2);
            for (int batch = 0;; ++batch) {
                for (int i = 0; i < 50; ++i)
                    a.Push(Rec(1, Ev(0xD2, (batch * 50 + i) % 3600, static_cast<uint8_t>((batch * 50 + i) / 3600 + 1)), true));
                a.Flush();
                // Committed is cumulative, so after k reports it is k * 50. Each read in the
                // parent blocks until the next report arrives.
                const int committed = static_cast<int>(a.Committed());
                if (write(fds[1], &committed, sizeof committed) != sizeof committed)
                    _exit(3);
            }
        }
        close(fds[1]);
        int committed = 0;
        for (int i = 0; i < killAfter; ++i)
            ASSERT_EQ(read(fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));
        TArchiveReader r;
        ASSERT_TRUE(r.Open(t.Db()));
        // At least the reported count must be stored. The child may commit more before the signal
        // lands.
        EXPECT_GE(r.Count(), committed);
        EXPECT_EQ(committed, killAfter * 50);
        r.Close();
        // And the program carries on with it.
        TArchive again({t.Db(), 100000, 1000, {}});
        EXPECT_TRUE(again.Start());
    }
}
#endif

TEST(Archive, ADamagedFileIsKeptAsideAndANewOneStarted)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"not a database", [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(8192, 'x'); }},
        {"pages overwritten",
         [](const std::string& p) {
             // Fills a valid archive first, using the same call as the timeline tests, so the
             // damage below hits real tables.
             ASSERT_EQ(FillArchive(p, 2000, 2, 1'800'000'000'000, 1000), 0);
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(4096);  // past the header page: the tables and indexes
             const std::string junk(16384, '\x5a');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        c.damage(t.Db());
        // The damaged bytes are kept here to check that the copy set aside is unchanged.
        std::string before;
        {
            std::ifstream in(t.Db(), std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::vector<std::string> reports;
        TArchive a({t.Db(), 1000, 100, [&](const std::string& s) { reports.push_back(s); }});
        ASSERT_TRUE(a.Start());
        a.Push(Rec(1, Ev(0xD2, 1), true));
        ASSERT_TRUE(a.Flush());
        a.Stop();
        ASSERT_EQ(reports.size(), 1u);
        std::vector<fs::path> aside;
        // Companion files whose names contain -wal or -shm are left out, so exactly one main file
        // must have been set aside.
        for (const auto& f : fs::directory_iterator(t.dir))
            if (f.path().filename().string().rfind("events.db.damaged-", 0) == 0 &&
                f.path().filename().string().find("-wal") == std::string::npos &&
                f.path().filename().string().find("-shm") == std::string::npos)
                aside.push_back(f.path());
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);  // untouched
        EXPECT_NE(reports[0].find(aside[0].filename().string()), std::string::npos);
        // The new file holds only the one record pushed after the damage.
        EXPECT_EQ(All(t.Db()).size(), 1u);
    }
}

TEST(Archive, AFolderThatCannotBeWrittenIsReportedOnceAndNothingWaits)
{
    struct Case {
        const char* name;
        bool chmodReadOnly;
    } cases[] = {{"a file where the folder should be", false}, {"a read-only folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string path;
        if (c.chmodReadOnly) {
#ifdef _WIN32
            continue;  // Windows lets anyone create files in a folder marked read-only
#else
            if (geteuid() == 0)
                continue;  // the superuser writes into any folder
#endif
            fs::create_directories(t.dir / "ro");
            // Read and execute but no write: the folder can be listed, but nothing can be created
            // in it.
            fs::permissions(t.dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
            path = (t.dir / "ro" / "events.db").string();
        } else {
            // A plain file stands where the folder of the path should be, so the path can never be
            // created.
            std::ofstream(t.dir / "plain") << "x";
            path = (t.dir / "plain" / "events.db").string();
        }
        std::vector<std::string> reports;
        TArchive a({path, 1000, 4, [&](const std::string& s) { reports.push_back(s); }});
        // Start must fail, yet the pushes, Flush and Stop that follow must return without waiting.
        // There must be one report for all 100 pushes, nothing committed and no file created.
        EXPECT_FALSE(a.Start());
        for (int i = 0; i < 100; ++i)
            a.Push(Rec(1, Ev(0xD2, i), true));
        EXPECT_TRUE(a.Flush(1000));
        a.Stop();
        EXPECT_EQ(reports.size(), 1u);
        EXPECT_EQ(a.Committed(), 0u);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(path, ec));
    }
}

TEST(ArchiveTimeline, PagesVisitEveryRowOnceInOrderAndFilter)
{
    TempDir t;
    const int64_t last = 1'800'000'000'000;
    // 500 rows over 3 blocks, 1000 ms apart, ending at last.
    ASSERT_EQ(FillArchive(t.Db(), 500, 3, last, 1000), 0);
    struct Case {
        const char* name;
        TArchiveFilter f;
        size_t expected;
    } cases[] = {
        {"everything, PC time", {}, 500},
        {"everything, block time", [] { TArchiveFilter f; f.BlockTime = true; return f; }(), 500},
        {"block 2", [] { TArchiveFilter f; f.CbAddress = 2; return f; }(), 167},
        {"resets", [] { TArchiveFilter f; f.Kinds = kKindReset; return f; }(), 50},
        {"arcs and outputs", [] { TArchiveFilter f; f.Kinds = kKindArc | kKindOutputs; return f; }(), 200},
        {"power and menu", [] { TArchiveFilter f; f.Kinds = kKindPower | kKindMenu; return f; }(), 200},
        {"faults", [] { TArchiveFilter f; f.Kinds = kKindFault; return f; }(), 50},
        {"no kind", [] { TArchiveFilter f; f.Kinds = 0; return f; }(), 0},
        {"UIR 5", [] { TArchiveFilter f; f.Uir = 5; return f; }(), 12},
        {"the last 100 s", [] { TArchiveFilter f; f.HasFrom = true; f.FromMs = last - 99'000; return f; }(), 100},
        {"a window", [] { TArchiveFilter f; f.HasFrom = f.HasTo = true; f.FromMs = last - 9000; f.ToMs = last - 5000; return f; }(), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = All(t.Db(), c.f);
        ASSERT_EQ(rows.size(), c.expected);
        // Counts each Id across all pages, so a row repeated at a page boundary fails.
        std::map<int64_t, int> seen;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(++seen[rows[i].Id], 1);
            if (i) {
                // The order must be non-increasing on the same timeline the filter selects, PC or
                // block.
                EXPECT_GE(TimelineMs(rows[i - 1], c.f.BlockTime), TimelineMs(rows[i], c.f.BlockTime));
            }
            if (c.f.CbAddress) {
                EXPECT_EQ(rows[i].CbAddress, c.f.CbAddress);
            }
            // Also holds for the default filter, whose kinds must therefore cover every code the
            // fill writes.
            EXPECT_NE(EventKindOf(rows[i].Event.Code) & c.f.Kinds, 0u);
        }
    }
}

// The benchmark (tools/bench/archive_bench) measures the first screen at
// about 1 ms with a million events; the test takes 200 000 and allows 200 ms.
TEST(ArchiveTimeline, FirstScreenOfALargeArchiveIsQuick)
{
    TempDir t;
    const int64_t last = 1'800'000'000'000;
    // 200 000 rows over 4 blocks at 500 ms steps span 100 000 s. The one-day window below does not
    // cover all of them.
    ASSERT_EQ(FillArchive(t.Db(), 200'000, 4, last, 500), 0);
    // The timed span includes opening the file and finding the latest time, not only the page
    // query.
    const auto start = std::chrono::steady_clock::now();
    TArchiveReader r;
    ASSERT_TRUE(r.Open(t.Db()));
    int64_t latest = 0;
    ASSERT_TRUE(r.LatestMs(false, latest));
    TArchiveFilter f;
    f.HasFrom = true;
    f.FromMs = latest - 86'400'000;
    f.CbAddress = 3;
    f.Kinds = kKindArc;
    const auto page = r.Page(f, nullptr, 100);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(page.size(), 100u);
    EXPECT_LT(ms.count(), 200);
}

TEST(ArchiveExport, CsvAndJournalFormatAndAcknowledgements)
{
    TempDir t;
    TArchive a({t.Db(), 1000, 100, {}});
    ASSERT_TRUE(a.Start());
    TArchiveEvent arc = Rec(2, Ev(0xA1, 7, 5, 0, 10), true);
    // A quote and a comma in the name make the CSV field quoted, with the inner quotes doubled, as
    // in the expected line.
    arc.CbName = "ЦБ \"2\", щит";
    arc.OffsetKnown = true;
    // An offset of 3000 makes the CSV show PC time 10:00:04 beside block time 10:00:07. The
    // journal record leaves the offset column empty.
    arc.OffsetMs = 3000;
    a.Push(arc);
    a.Push(Rec(1, Ev(0xD2, 1), false));
    // The acknowledgement goes through the same archive and is written by the Flush below.
    a.StoreAck({1'800'000'000'000, "оператор", "Дуга: ЦБ 2"});
    ASSERT_TRUE(a.Flush());
    a.Stop();
    TArchiveReader r;
    ASSERT_TRUE(r.Open(t.Db()));
    const auto acks = r.Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].PcTimeMs, 1'800'000'000'000);
    EXPECT_EQ(acks[0].Login, "оператор");
    EXPECT_EQ(acks[0].Covered, "Дуга: ЦБ 2");
    const std::string csv = (t.dir / "out.csv").string(), txt = (t.dir / "out.txt").string();
    // The last argument chooses the journal text format instead of CSV. A result of 0 is success.
    ASSERT_EQ(r.ExportCsv(csv, {}, false), 0);
    ASSERT_EQ(r.ExportCsv(txt, {}, true), 0);
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(csv), ArchiveCsvHeader() + "\r\n" +
                             "11.12.2026 10:00:01.000,11.12.2026 10:00:01.000,,1,ЦБ 1,D2,Сброс ВЖРКН,1,,0,журнал\r\n" +
                             "11.12.2026 10:00:04.000,11.12.2026 10:00:07.000,3000,2,\"ЦБ \"\"2\"\", щит\",A1,"
                             "\"ДЗ на входе 1, УИР 5, интервал 10\",5,,10,опрос\r\n");
    // Oldest first, the journal's own lines in Windows-1251.
    EXPECT_EQ(read(txt), "1;   D2;   \xD1\xE1\xF0\xEE\xF1 \xC2\xC6\xD0\xCA\xCD;   11.12.2026  10:0:1.0\r\n"
                         "2;   A1;   \xC4\xC7 \xED\xE0 \xE2\xF5\xEE\xE4\xE5 1, \xD3\xC8\xD0 5, \xE8\xED\xF2\xE5\xF0\xE2\xE0\xEB 10;   11.12.2026  10:0:7.0\r\n");
}

// From these cases, the default limit leaves 10'000 ms unmarked and marks 10'001 ms either way. A
// read always replaces the offset. An event only raises it, unless the previous offset came from
// events older than the stale time. For that case, a gap of 100'000 ms is not yet stale and
// 700'001 ms is.
TEST(ClockOffsets, ReadsAndEventsAndTheDriftMark)
{
    // Steps: r = clock read (block ms, PC ms), e = fresh event.
    struct Step {
        char kind;
        int64_t block, pc;
        bool changed;
        int64_t offset;
        bool drift;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a read sets it", {{'r', 25'000, 10'000, true, 15'000, true}}},
        {"within the limit", {{'r', 20'000, 10'000, true, 10'000, false}, {'r', 20'001, 10'000, true, 10'001, true}}},
        {"behind", {{'r', 10'000, 20'001, true, -10'001, true}, {'r', 10'000, 20'000, true, -10'000, false}}},
        {"an event alone sets it", {{'e', 5000, 6000, true, -1000, false}}},
        {"a late event does not lower a read",
         {{'r', 100'000, 100'000, true, 0, false}, {'e', 50'000, 100'500, false, 0, false}}},
        {"an event ahead of a read raises it",
         {{'r', 100'000, 100'000, true, 0, false}, {'e', 130'000, 100'500, true, 29'500, true}}},
        {"a read after a clock set lowers it again",
         {{'e', 130'000, 100'000, true, 30'000, true}, {'r', 200'000, 200'000, true, 0, false}}},
        {"events older than the stale time give way",
         {{'e', 30'000, 0, true, 30'000, true},
          {'e', 100'000, 100'000, false, 30'000, true},
          {'e', 700'001, 700'001, true, 0, false}}},
        {"a read stays however old", {{'r', 0, 0, true, 0, false}, {'e', 0, 5'000'000, false, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClockOffset o;
        for (const Step& s : c.steps) {
            // The return value tells whether the stored offset changed, which decides whether the
            // sink records it.
            const bool changed = s.kind == 'r' ? TClockOffsets::OnClockRead(o, s.block, s.pc)
                                               : TClockOffsets::OnFreshEvent(o, s.block, s.pc);
            EXPECT_EQ(changed, s.changed);
            EXPECT_EQ(o.OffsetMs, s.offset);
            EXPECT_EQ(TClockOffsets::Drifted(o, TClockOffsets::kDefaultDriftLimitMs), s.drift);
        }
    }
}

// Through the sink as the protocol calls it: the PC time of receipt, the
// block's offset in the model and in the archive, journal records not taken
// for fresh ones.
TEST(ArchiveSink, StampsEventsAndKeepsOffsetsInTheModelAndTheArchive)
{
    TempDir t;
    TGlobalState state;
    state.EnsureAllocated(2);
    state.CbCount = 2;
    state.Cb(0)->Address = 1;
    state.Cb(1)->Address = 7;
    state.Cb(1)->Name = "\xD6\xC1 7";  // "ЦБ 7" in Windows-1251
    // The PC clock stays at 10:01:00 for every receipt. Block 7's read of 75 s therefore gives an
    // offset of 15 s, and block 1's arc at 59 s gives -1 s.
    std::atomic<int64_t> pc{DeviceTimeMs(Ev(0xD2, 60))};
    TArchive a({t.Db(), 1000, 100, {}});
    ASSERT_TRUE(a.Start());
    TArchiveSink sink(&a, [&] { return pc.load(); });
    // Block 7 reads 15 s ahead; block 1 is right.
    sink.OnClockRead(state, 1, Ev(0, 75));
    // The arguments after the event are polled and fresh, going by the stored Polled flags below.
    // Block 7's arc at 74 s implies 14 s, which is below the read's 15 s, so it changes nothing.
    sink.OnEvent(state, 1, Ev(0xA1, 74, 3), true, true);  // its arc, on its own clock
    sink.OnEvent(state, 0, Ev(0xA2, 59, 4), true, true);  // block 1's arc a second before
    sink.OnEvent(state, 0, Ev(0xD2, 0), false, false);    // from block 1's journal: old, no offset from it
    // A backlog polled at start (not fresh) says nothing of the clock either.
    sink.OnEvent(state, 1, Ev(0xD0, 0), true, false);
    EXPECT_TRUE(state.Cb(1)->ClockOffsetKnown);
    EXPECT_EQ(state.Cb(1)->ClockOffsetMs, 15'000);
    EXPECT_TRUE(state.Cb(1)->ClockDrift);
    EXPECT_EQ(state.Cb(0)->ClockOffsetMs, -1000);
    EXPECT_FALSE(state.Cb(0)->ClockDrift);
    // An event 20 s ahead on receipt: the clock is at least that far off.
    sink.SetDriftLimitMs(20'000);
    sink.OnEvent(state, 1, Ev(0xD2, 80), true, true);
    EXPECT_EQ(state.Cb(1)->ClockOffsetMs, 20'000);
    EXPECT_FALSE(state.Cb(1)->ClockDrift);
    ASSERT_TRUE(a.Flush());
    a.Stop();
    const auto rows = All(t.Db());
    ASSERT_EQ(rows.size(), 5u);
    // PC order: block 7's reset (80 - 20 = 60 s, received last), block 1's
    // arc (59 s + 1 s = 60 s, its offset -1 s), block 7's arc (74 - 15 = 59 s).
    EXPECT_EQ(rows[0].Event.Code, 0xD2);
    EXPECT_EQ(rows[0].CbAddress, 7);
    EXPECT_EQ(rows[0].CbName, "ЦБ 7");
    EXPECT_EQ(rows[1].CbAddress, 1);
    // Block 1's arc: 59 s plus its 1 s offset puts it at the receipt time.
    EXPECT_EQ(rows[1].PcEventMs(), DeviceTimeMs(Ev(0, 60)));
    EXPECT_EQ(rows[2].CbAddress, 7);
    EXPECT_EQ(rows[2].PcEventMs(), DeviceTimeMs(Ev(0, 59)));
    // Then the two old ones: the journal's reset (0 s + 1 s), block 7's
    // backlog (0 s - 15 s).
    EXPECT_EQ(rows[3].CbAddress, 1);
    // A journal record keeps the PC time of receipt.
    EXPECT_EQ(rows[3].PcMs, pc.load());
    EXPECT_FALSE(rows[3].Polled);
    EXPECT_EQ(rows[4].CbAddress, 7);
    EXPECT_TRUE(rows[4].Polled);
    // The backlog is placed by block 7's offset, 0 s minus 15 s.
    EXPECT_EQ(rows[4].PcEventMs(), DeviceTimeMs(Ev(0, 0)) - 15'000);
    TArchiveReader r;
    ASSERT_TRUE(r.Open(t.Db()));
    // Only changes are recorded: block 7's read (source 1), block 1's first event (source 2) and
    // the raise to 20 s. The 74 s arc and the backlog add nothing.
    const auto offsets = r.Offsets();
    // The read of block 7, block 1's first event, block 7's event ahead.
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[0].CbAddress, 7);
    EXPECT_EQ(offsets[0].OffsetMs, 15'000);
    EXPECT_EQ(offsets[0].Source, 1);
    EXPECT_EQ(offsets[1].CbAddress, 1);
    EXPECT_EQ(offsets[1].Source, 2);
    EXPECT_EQ(offsets[2].OffsetMs, 20'000);
}
