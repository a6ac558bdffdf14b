/*
 * Implements the archive's list and export commands. RunArchive turns the options into a
 * TArchiveFilter, parsing times through ParseArchiveTime into the device-time milliseconds of
 * DeviceTimeMs, and opens the archive with TArchiveReader. Export hands the filter to ExportCsv in
 * one call. List pages through the events with a keyset until the limit is reached or a page comes
 * up short, then prints a CSV header and the rows. Exit 0 on success, 1 when the archive cannot be
 * opened or written, and 2 for bad usage.
 */
#include "CfgArchive.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "archive/Archive.h"

namespace kestrel::cfgtool {

// Printed after the message of every usage error.
const char* const kArchiveUsage =
    "       kestrel-cfg archive list [--db F] [--from T] [--to T] [--cb N] [--uir N] [--kind K,...]\n"
    "                                [--block-time] [--limit N]\n"
    "                                          the archive's events in time order (the last N, 1000\n"
    "                                          without --limit, 0 all), as CSV lines with a header;\n"
    "                                          T: YYYY-MM-DD[ HH:MM[:SS]] or DD.MM.YYYY[ HH:MM[:SS]];\n"
    "                                          K: arc, fault, outputs, power, menu, reset, other;\n"
    "                                          times on the PC's clock (the block's with --block-time)\n"
    "       kestrel-cfg archive export OUT [--cp1251] [the same filters]\n"
    "                                          CSV in UTF-8 with a header, or the journal's lines\n"
    "                                          in Windows-1251; F: the user's archive without --db\n";

// Tries the dashed form first, then the dotted one. n counts the fields filled. n = 7 means a
// character followed the seconds and is rejected, and each form also needs its separator in the
// text.
bool ParseArchiveTime(const std::string& text, long long& ms)
{
    int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    int y, mo, d;
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &a, &b, &c, &h, &mi, &s, &tail);
    if (n >= 3 && n != 7 && text.find('-') != std::string::npos) {
        y = a, mo = b, d = c;
    } else {
        // The dashed scan may already have filled some of these from a dotted text, so they are
        // zeroed before the second scan.
        h = mi = s = 0;
        n = std::sscanf(text.c_str(), "%d.%d.%d %d:%d:%d%c", &a, &b, &c, &h, &mi, &s, &tail);
        if (n < 3 || n == 7 || text.find('.') == std::string::npos)
            return false;
        d = a, mo = b, y = c;
    }
    // n = 4 is an hour without minutes. The year must lie in 2000..2255 because it is stored as a
    // byte offset from 2000. Any day 1..31 passes.
    if (n == 4 || y < 2000 || y > 2255 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return false;
    TEventData e;
    e.Year = static_cast<uint8_t>(y - 2000);
    e.Month = static_cast<uint8_t>(mo);
    e.Day = static_cast<uint8_t>(d);
    e.Hours = static_cast<uint8_t>(h);
    e.Minutes = static_cast<uint8_t>(mi);
    e.Seconds = static_cast<uint8_t>(s);
    ms = DeviceTimeMs(e);
    return true;
}

namespace {

// Returns exit status 2.
int Usage(const std::string& what, std::ostream& err)
{
    err << "kestrel-cfg: " << what << "\n" << kArchiveUsage;
    return 2;
}

// Digits only, at most 7 of them, so stoi cannot overflow. Signs, spaces and empty text are
// rejected before the range check.
bool Number(const std::string& s, int lo, int hi, int& out)
{
    if (s.empty() || s.size() > 7 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::stoi(s);
    return out >= lo && out <= hi;
}

}  // namespace

int RunArchive(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty() || (args[0] != "list" && args[0] != "export"))
        return Usage("archive needs list or export", err);
    const bool exporting = args[0] == "export";
    std::size_t i = 1;
    std::string outPath;
    if (exporting) {
        // OUT must come straight after export; an option in its place is rejected.
        if (args.size() < 2 || args[1].rfind("--", 0) == 0)
            return Usage("archive export needs the file to write", err);
        outPath = args[1];
        i = 2;
    }
    // The default is events.db in the user's data folder, or empty without one, which later
    // reports that no data folder exists.
    std::string db = DefaultDataDir().empty() ? std::string() : DefaultDataDir() + "/events.db";
    TArchiveFilter f;
    bool cp1251 = false;
    int limit = 1000;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : std::string();
        long long ms = 0;
        if (a == "--block-time") {
            f.BlockTime = true;
        } else if (a == "--cp1251" && exporting) {
            cp1251 = true;
        } else if (!hasValue && (a == "--db" || a == "--from" || a == "--to" || a == "--cb" || a == "--uir" ||
                                 a == "--kind" || a == "--limit")) {
            return Usage(a + " needs a value", err);
        } else if (a == "--db") {
            db = v, ++i;
        } else if (a == "--from" || a == "--to") {
            if (!ParseArchiveTime(v, ms))
                return Usage("'" + v + "' is not a time", err);
            (a == "--from" ? f.HasFrom : f.HasTo) = true;
            (a == "--from" ? f.FromMs : f.ToMs) = a == "--from" ? ms : ms + 999;
            ++i;
        } else if (a == "--cb") {
            if (!Number(v, 1, 255, f.CbAddress))
                return Usage("--cb needs a block address 1..255", err);
            ++i;
        } else if (a == "--uir") {
            if (!Number(v, 1, 43, f.Uir))
                return Usage("--uir needs a UIR 1..43", err);
            ++i;
        } else if (a == "--limit" && !exporting) {
            if (!Number(v, 0, 10'000'000, limit))
                return Usage("--limit needs a number", err);
            ++i;
        } else if (a == "--kind") {
            // The mask is cleared first, so a second --kind replaces the first. An empty piece, as
            // in "arc,", matches no kind and is rejected.
            f.Kinds = 0;
            std::size_t p = 0;
            // p <= size, so the piece after the last comma is also read.
            while (p <= v.size()) {
                const std::size_t q = std::min(v.find(',', p), v.size());
                const std::string k = v.substr(p, q - p);
                static const std::pair<const char*, unsigned> kinds[] = {
                    {"arc", kKindArc},   {"fault", kKindFault}, {"outputs", kKindOutputs}, {"power", kKindPower},
                    {"menu", kKindMenu}, {"reset", kKindReset}, {"other", kKindOther}};
                unsigned bit = 0;
                for (const auto& [name, b] : kinds)
                    if (k == name)
                        bit = b;
                if (!bit)
                    return Usage("'" + k + "' is not a kind", err);
                f.Kinds |= bit;
                p = q + 1;
            }
            ++i;
        } else {
            return Usage("unknown option '" + a + "'", err);
        }
    }
    TArchiveReader r;
    if (db.empty() || !r.Open(db)) {
        err << "kestrel-cfg: no archive at " << (db.empty() ? "(no data folder)" : db) << "\n";
        return 1;
    }
    if (exporting) {
        if (r.ExportCsv(outPath, f, cp1251) != 0) {
            err << "kestrel-cfg: cannot write " << outPath << "\n";
            return 1;
        }
        return 0;
    }
    std::vector<TArchiveEvent> rows;
    const TKeyset* after = nullptr;
    TKeyset k;
    // Fetches up to 1000 rows per page, fewer when the limit is near. Each next page starts after
    // the keyset of the last row, made of its timeline time and its id. A short page ends the
    // loop, and limit 0 means no limit.
    while (limit == 0 || static_cast<int>(rows.size()) < limit) {
        const int want = limit == 0 ? 1000 : std::min(1000, limit - static_cast<int>(rows.size()));
        auto page = r.Page(f, after, want);
        rows.insert(rows.end(), page.begin(), page.end());
        if (static_cast<int>(page.size()) < want)
            break;
        // k lives outside the loop, so after still points at a valid keyset in the next iteration.
        k = {TimelineMs(rows.back(), f.BlockTime), rows.back().Id};
        after = &k;
    }
    out << ArchiveCsvHeader() << "\n";
    // Rows are printed in the reverse of the order Page returned them.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        out << ArchiveCsvLine(*it, f.BlockTime) << "\n";
    return 0;
}

}  // namespace kestrel::cfgtool
