/*
 * Keeps the event archive in an SQLite file. TArchive queues events, acknowledgements and clock
 * offsets from any thread, and one writer thread commits each batch it takes from the queue in a
 * single transaction; TArchiveReader opens the same file read-only for paging, counting and CSV
 * export. A damaged or locked file is renamed aside with its WAL files, a fresh one is started and
 * the failed batch is written into it. The event count is capped by trimming the oldest rows, and
 * each kind of problem goes to the Report callback once.
 */
#include "archive/Archive.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "journal/JournalExport.h"
#include "journal/JournalRows.h"
#include "protocol/Protocol.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

// The UTF-8 bytes become a u8string so std::filesystem reads them as UTF-8; a plain narrow string
// would be taken in the native narrow encoding, which on Windows need not be UTF-8.
fs::path PathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the previous year, so the year starts in March and
    // 29 February is its last day.
    y -= m <= 2;
    // era is a 400-year block of 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // doy is the day within the March-based year: (153*mp+2)/5 gives the first days of the months
    // from March on, 0, 31, 61 and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: y 2000, m 3, d 1 gives era 5, yoe 0, doy 0 and doe 0, so 5*146097-719468 = 11017
    // days since 1970; the subtracted constant moves the origin from the March-based year 0 to
    // 1970.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil on the same March-based year: 11017 gives era 5, doe 0 and mp 0, so day
// 1, month 3, year 2000; January and February get their year back by one.
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t kDayMs = 86'400'000;

// IF NOT EXISTS lets the same script run on every open, of a new or an existing file.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY, cb INTEGER NOT NULL, cb_name TEXT NOT NULL, code INTEGER NOT NULL,"
    " uir INTEGER NOT NULL, outputs INTEGER NOT NULL, interval INTEGER NOT NULL,"
    " dev_ms INTEGER NOT NULL, pc_ms INTEGER NOT NULL, offset_ms INTEGER, t_pc INTEGER NOT NULL,"
    " polled INTEGER NOT NULL);"
    // A record read again by a later journal fetch is the same record.
    "CREATE UNIQUE INDEX IF NOT EXISTS events_key ON events(cb, dev_ms, code, uir, outputs, interval);"
    "CREATE INDEX IF NOT EXISTS events_t_pc ON events(t_pc, id);"
    "CREATE INDEX IF NOT EXISTS events_t_dev ON events(dev_ms, id);"
    // One block's timeline, the filter used most.
    "CREATE INDEX IF NOT EXISTS events_cb_t_pc ON events(cb, t_pc, id);"
    "CREATE TABLE IF NOT EXISTS acks(id INTEGER PRIMARY KEY, pc_ms INTEGER NOT NULL, login TEXT NOT NULL,"
    " covered TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS clock_offsets(id INTEGER PRIMARY KEY, cb INTEGER NOT NULL, pc_ms INTEGER NOT NULL,"
    " offset_ms INTEGER NOT NULL, source INTEGER NOT NULL);";

// Masking keeps the primary result code, so extended codes such as SQLITE_BUSY_SNAPSHOT or
// SQLITE_CORRUPT_VTAB count as their primary code.
bool IsDamage(int rc)
{
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}
bool IsLock(int rc)
{
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

std::string StampForName()
{
    char b[32];
    const std::int64_t ms = PcLocalNowMs();
    int y;
    unsigned m, d;
    // Rounds down for times before 1970: ms -1 gives day -1, so the time of day reads 23:59:59 of
    // the day before.
    const std::int64_t days = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
    CivilFromDays(days, y, m, d);
    const std::int64_t s = (ms - days * kDayMs) / 1000;
    std::snprintf(b, sizeof b, "%04d%02u%02u-%02d%02d%02d", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return b;
}

// The event's fields back from a row: the stamp fields from dev_ms.
TArchiveEvent RowEvent(sqlite3_stmt* st)
{
    TArchiveEvent a;
    a.Id = sqlite3_column_int64(st, 0);
    a.CbAddress = sqlite3_column_int(st, 1);
    if (const unsigned char* n = sqlite3_column_text(st, 2))
        a.CbName = reinterpret_cast<const char*>(n);
    a.Event.Code = static_cast<uint8_t>(sqlite3_column_int(st, 3));
    a.Event.UirAddress = static_cast<uint8_t>(sqlite3_column_int(st, 4));
    a.Event.Outputs = static_cast<uint8_t>(sqlite3_column_int(st, 5));
    a.Event.Interval = static_cast<uint8_t>(sqlite3_column_int(st, 6));
    a.DevMs = sqlite3_column_int64(st, 7);
    a.PcMs = sqlite3_column_int64(st, 8);
    a.OffsetKnown = sqlite3_column_type(st, 9) != SQLITE_NULL;
    a.OffsetMs = a.OffsetKnown ? sqlite3_column_int64(st, 9) : 0;
    a.Polled = sqlite3_column_int(st, 10) != 0;
    // The block's date fields are rebuilt from dev_ms with the same rounding as CivilFields; they
    // are not stored separately.
    const std::int64_t days = a.DevMs >= 0 ? a.DevMs / kDayMs : (a.DevMs - kDayMs + 1) / kDayMs;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    const std::int64_t rest = a.DevMs - days * kDayMs;
    a.Event.Year = static_cast<uint8_t>(y - 2000);
    a.Event.Month = static_cast<uint8_t>(m);
    a.Event.Day = static_cast<uint8_t>(d);
    a.Event.Hours = static_cast<uint8_t>(rest / 3'600'000);
    a.Event.Minutes = static_cast<uint8_t>(rest / 60'000 % 60);
    a.Event.Seconds = static_cast<uint8_t>(rest / 1000 % 60);
    a.Event.Milliseconds = static_cast<uint16_t>(rest % 1000);
    return a;
}

// RowEvent reads these columns by index in this order, so change both together.
const char* kColumns = "id, cb, cb_name, code, uir, outputs, interval, dev_ms, pc_ms, offset_ms, polled";

// The WHERE clause of a filter (its values bound in order by BindFilter).
std::string WhereOf(const TArchiveFilter& f, bool keyset)
{
    const std::string col = f.BlockTime ? "dev_ms" : "t_pc";
    std::string w = " WHERE 1";
    if (f.CbAddress)
        w += " AND cb = ?";
    if (f.Uir)
        w += " AND uir = ?";
    if (f.HasFrom)
        w += " AND " + col + " >= ?";
    if (f.HasTo)
        w += " AND " + col + " <= ?";
    // With every kind selected no code test is added; with none, the test is "0" and matches
    // nothing. The decimal ranges equal the hex ones in EventKindOf (161 is 0xA1), so the two must
    // change together.
    if ((f.Kinds & kKindAll) != kKindAll) {
        std::string any;
        auto add = [&](const std::string& c) { any += (any.empty() ? "" : " OR ") + c; };
        if (f.Kinds & kKindArc)
            add("code BETWEEN 161 AND 163 OR code BETWEEN 177 AND 179");
        if (f.Kinds & kKindFault)
            add("code BETWEEN 224 AND 227");
        if (f.Kinds & kKindOutputs)
            add("code = 192");
        if (f.Kinds & kKindPower)
            add("code IN (208, 209)");
        if (f.Kinds & kKindMenu)
            add("code IN (211, 212)");
        if (f.Kinds & kKindReset)
            add("code = 210");
        if (f.Kinds & kKindOther)
            add("code NOT IN (161,162,163,177,178,179,192,208,209,210,211,212,224,225,226,227)");
        w += " AND (" + (any.empty() ? std::string("0") : any) + ")";
    }
    // The row-value test keeps only rows strictly older than the last one shown, in the same
    // (time, id) order as Page's descending ORDER BY, so pages neither overlap nor skip rows.
    if (keyset)
        w += " AND (" + col + ", id) < (?, ?)";
    return w;
}

// Binds in the order WhereOf appended its placeholders; a zero CbAddress or Uir means no filter
// and takes no placeholder. Returns the next free index, for the keyset and LIMIT values.
int BindFilter(sqlite3_stmt* st, const TArchiveFilter& f)
{
    int i = 1;
    if (f.CbAddress)
        sqlite3_bind_int(st, i++, f.CbAddress);
    if (f.Uir)
        sqlite3_bind_int(st, i++, f.Uir);
    if (f.HasFrom)
        sqlite3_bind_int64(st, i++, f.FromMs);
    if (f.HasTo)
        sqlite3_bind_int64(st, i++, f.ToMs);
    return i;
}

std::string CsvField(const std::string& s)
{
    // A field with a comma, quote or line break is put in quotes with its inner quotes doubled;
    // any other goes out as it is.
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

unsigned EventKindOf(std::uint8_t code)
{
    if ((code >= 0xA1 && code <= 0xA3) || (code >= 0xB1 && code <= 0xB3))
        return kKindArc;
    if (code >= 0xE0 && code <= 0xE3)
        return kKindFault;
    switch (code) {
    case 0xC0: return kKindOutputs;
    case 0xD0:
    case 0xD1: return kKindPower;
    case 0xD3:
    case 0xD4: return kKindMenu;
    case 0xD2: return kKindReset;
    default: return kKindOther;
    }
}

std::int64_t DeviceTimeMs(const TEventData& e)
{
    // Months and days out of range become 1 so the day count stays defined; hours, minutes and
    // seconds are used as they are, and Year counts from 2000.
    const unsigned m = e.Month >= 1 && e.Month <= 12 ? e.Month : 1;
    const unsigned d = e.Day >= 1 && e.Day <= 31 ? e.Day : 1;
    return DaysFromCivil(2000 + e.Year, m, d) * kDayMs + e.Hours * 3'600'000LL + e.Minutes * 60'000LL +
           e.Seconds * 1000LL + e.Milliseconds;
}

TEventData CivilFields(std::int64_t ms)
{
    const std::int64_t days = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    const std::int64_t r = ms - days * kDayMs;
    TEventData e;
    e.Year = static_cast<uint8_t>(y - 2000);
    e.Month = static_cast<uint8_t>(m);
    e.Day = static_cast<uint8_t>(d);
    e.Hours = static_cast<uint8_t>(r / 3'600'000);
    e.Minutes = static_cast<uint8_t>(r / 60'000 % 60);
    e.Seconds = static_cast<uint8_t>(r / 1000 % 60);
    e.Milliseconds = static_cast<uint16_t>(r % 1000);
    return e;
}

// Prints dd.MM.yyyy hh:mm:ss.mmm with no time zone applied; 0 gives 01.01.1970 00:00:00.000.
std::string FormatCivilMs(std::int64_t ms)
{
    const std::int64_t days = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    const std::int64_t r = ms - days * kDayMs;
    char b[40];
    std::snprintf(b, sizeof b, "%02u.%02u.%04d %02d:%02d:%02d.%03d", d, m, y, static_cast<int>(r / 3'600'000),
                  static_cast<int>(r / 60'000 % 60), static_cast<int>(r / 1000 % 60), static_cast<int>(r % 1000));
    return b;
}

// ---------------------------------------------------------------- writer

TArchive::TArchive(TArchiveOptions options) : options_(std::move(options)), path_(options_.Path) {}

TArchive::~TArchive() { Stop(); }

void TArchive::ReportOnce(int key, const std::string& text)
{
    // Each key owns one bit of reported_; fetch_or sets it atomically and returns the old bits, so
    // only the first caller with a key reports, from whatever thread. The keys used here are 0 to
    // 4.
    const unsigned bit = 1u << key;
    if ((reported_.fetch_or(bit) & bit) == 0 && options_.Report)
        options_.Report(text);
}

std::string TArchive::CurrentPath() const
{
    std::lock_guard lk(mutex_);
    return path_;
}

bool TArchive::Start()
{
    // A second Start returns the first result and opens nothing. The writer thread starts even
    // when opening failed: usable_ then makes Enqueue drop everything, and Stop still has a thread
    // to join.
    if (writer_.joinable())
        return usable_;
    const bool ok = OpenDb();
    usable_ = ok;
    writer_ = std::thread([this] { Run(); });
    return ok;
}

bool TArchive::OpenDb()
{
    std::error_code ec;
    const fs::path p = PathOf(options_.Path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path(), ec);
    // Up to three opens: a damaged or locked file is set aside and the loop opens a fresh one; any
    // other error is reported once and ends the attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(options_.Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK) {
            // Waits up to two seconds for another connection's lock before a call gives up with
            // SQLITE_BUSY.
            sqlite3_busy_timeout(db, 2000);
            // FULL: a commit is on the disk before it returns, power cut included.
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
            sqlite3_stmt* st = nullptr;
            // count_ is read once here and afterwards kept up to date by WriteBatch and Trim; this
            // read also shows a damaged file before any write is tried.
            if (rc == SQLITE_OK && (rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &st, nullptr)) ==
                                       SQLITE_OK) {
                rc = sqlite3_step(st);
                if (rc == SQLITE_ROW) {
                    count_ = sqlite3_column_int64(st, 0);
                    rc = SQLITE_OK;
                }
                sqlite3_finalize(st);
            }
        }
        if (rc == SQLITE_OK) {
            db_ = db;
            return true;
        }
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        if (IsDamage(rc) || IsLock(rc)) {
            if (!SetAside(IsDamage(rc) ? "damaged" : "locked"))
                return false;
            continue;
        }
        ReportOnce(0, "Архив событий недоступен: " + options_.Path + " (" + msg + ")");
        return false;
    }
    return false;
}

bool TArchive::SetAside(const std::string& why)
{
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    const std::string base = options_.Path + "." + why + "-" + StampForName();
    std::string aside = base;
    std::error_code ec;
    // A taken name gets -2, -3 and so on appended, as in <path>.locked-<stamp>-2.
    for (int n = 2; fs::exists(PathOf(aside), ec); ++n)
        aside = base + "-" + std::to_string(n);
    // If the rename fails, db_ stays null and the caller has no database to write to.
    fs::rename(PathOf(options_.Path), PathOf(aside), ec);
    if (ec) {
        ReportOnce(1, "Архив событий повреждён или занят и не может быть отложен: " + options_.Path);
        return false;
    }
    // Its write-ahead log belongs to it, not to the new file.
    for (const char* s : {"-wal", "-shm"}) {
        std::error_code e2;
        if (fs::exists(PathOf(options_.Path + s), e2))
            fs::rename(PathOf(options_.Path + s), PathOf(aside + s), e2);
    }
    count_ = 0;
    ReportOnce(2, "Архив событий " + std::string(why == "damaged" ? "повреждён" : "занят") +
                      ": файл сохранён как " + aside + ", начат новый");
    return true;
}

void TArchive::Enqueue(TItem&& item)
{
    // usable_ is checked before the lock as a quick exit; stop_ is checked under it, so nothing is
    // queued once Stop has begun.
    if (!usable_.load())
        return;
    {
        std::lock_guard lk(mutex_);
        if (stop_)
            return;
        // A full queue drops the item and counts it; the report is made after the lock is
        // released, so Report never runs while mutex_ is held.
        if (queue_.size() >= options_.QueueCapacity) {
            dropped_.fetch_add(1);
        } else {
            queue_.push_back(std::move(item));
            ++pushed_;
            wake_.notify_one();
            return;
        }
    }
    ReportOnce(3, "Архив событий не успевает записывать: часть событий не сохранена");
}

void TArchive::Push(const TArchiveEvent& e)
{
    TItem it;
    it.Kind = 0;
    it.Event = e;
    Enqueue(std::move(it));
}

void TArchive::StoreAck(const TAckRecord& ack)
{
    TItem it;
    it.Kind = 1;
    it.Ack = ack;
    Enqueue(std::move(it));
}

void TArchive::StoreOffset(const TOffsetRecord& o)
{
    TItem it;
    it.Kind = 2;
    it.Offset = o;
    Enqueue(std::move(it));
}

bool TArchive::Flush(int timeoutMs)
{
    std::unique_lock lk(mutex_);
    // Waits only for items accepted before this call; later ones do not extend the wait. handled_
    // grows even for batches that were not written, so true means handled rather than committed,
    // and false means the timeout ran out.
    const std::uint64_t target = pushed_;
    return done_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return handled_ >= target; });
}

void TArchive::Stop()
{
    {
        std::lock_guard lk(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    // The writer drains the queue before returning, so items accepted before Stop are still
    // written; db_ is closed only after the thread has ended.
    if (writer_.joinable())
        writer_.join();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    usable_ = false;
}

void TArchive::Run()
{
    for (;;) {
        std::deque<TItem> batch;
        {
            std::unique_lock lk(mutex_);
            wake_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            // The whole queue becomes one batch, so the lock is held only for the swap and
            // producers go on queuing while it is written.
            batch.swap(queue_);
        }
        if (db_) {
            int rc = WriteBatch(batch);
            // WriteBatch rolled the failed batch back, so after a successful set-aside and reopen
            // the whole batch is written once more into the new file.
            if (rc != SQLITE_OK && (IsDamage(rc) || IsLock(rc))) {
                // Nothing of the batch was committed: it goes into the new file.
                if (SetAside(IsDamage(rc) ? "damaged" : "locked") && OpenDb())
                    rc = WriteBatch(batch);
            }
            if (rc != SQLITE_OK)
                ReportOnce(4, "Ошибка записи архива событий: " + std::string(db_ ? sqlite3_errmsg(db_) : ""));
            // Without a connection usable_ goes false, and later items are dropped in Enqueue with
            // no further report.
            if (!db_)
                usable_ = false;
        }
        std::lock_guard lk(mutex_);
        handled_ += batch.size();
        done_.notify_all();
    }
}

int TArchive::WriteBatch(std::deque<TItem>& batch)
{
    sqlite3_stmt* ev = nullptr;
    sqlite3_stmt* ack = nullptr;
    sqlite3_stmt* off = nullptr;
    // IMMEDIATE takes the write lock at the start, so a lock conflict shows here rather than
    // partway through the batch.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    std::int64_t added = 0;
    // The lambda's early returns still reach the finalize calls below; sqlite3_finalize on a null
    // statement does nothing.
    auto run = [&]() -> int {
        int r = sqlite3_prepare_v2(db_,
                                   "INSERT OR IGNORE INTO events(cb, cb_name, code, uir, outputs, interval, dev_ms,"
                                   " pc_ms, offset_ms, t_pc, polled) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                                   -1, &ev, nullptr);
        if (r == SQLITE_OK)
            r = sqlite3_prepare_v2(db_, "INSERT INTO acks(pc_ms, login, covered) VALUES(?,?,?)", -1, &ack, nullptr);
        if (r == SQLITE_OK)
            r = sqlite3_prepare_v2(db_, "INSERT INTO clock_offsets(cb, pc_ms, offset_ms, source) VALUES(?,?,?,?)",
                                   -1, &off, nullptr);
        if (r != SQLITE_OK)
            return r;
        for (const TItem& it : batch) {
            sqlite3_stmt* st = it.Kind == 0 ? ev : it.Kind == 1 ? ack : off;
            sqlite3_reset(st);
            if (it.Kind == 0) {
                const TArchiveEvent& e = it.Event;
                sqlite3_bind_int(st, 1, e.CbAddress);
                sqlite3_bind_text(st, 2, e.CbName.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 3, e.Event.Code);
                sqlite3_bind_int(st, 4, e.Event.UirAddress);
                sqlite3_bind_int(st, 5, e.Event.Outputs);
                sqlite3_bind_int(st, 6, e.Event.Interval);
                sqlite3_bind_int64(st, 7, e.DevMs);
                sqlite3_bind_int64(st, 8, e.PcMs);
                if (e.OffsetKnown)
                    sqlite3_bind_int64(st, 9, e.OffsetMs);
                else
                    sqlite3_bind_null(st, 9);
                sqlite3_bind_int64(st, 10, e.PcEventMs());
                sqlite3_bind_int(st, 11, e.Polled ? 1 : 0);
            } else if (it.Kind == 1) {
                sqlite3_bind_int64(st, 1, it.Ack.PcTimeMs);
                sqlite3_bind_text(st, 2, it.Ack.Login.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, it.Ack.Covered.c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int(st, 1, it.Offset.CbAddress);
                sqlite3_bind_int64(st, 2, it.Offset.PcMs);
                sqlite3_bind_int64(st, 3, it.Offset.OffsetMs);
                sqlite3_bind_int(st, 4, it.Offset.Source);
            }
            r = sqlite3_step(st);
            if (r != SQLITE_DONE)
                return r;
            // sqlite3_changes is 0 when INSERT OR IGNORE skipped a record already present under
            // events_key, so count_ grows only by new rows.
            if (it.Kind == 0)
                added += sqlite3_changes(db_);
        }
        return SQLITE_OK;
    };
    rc = run();
    sqlite3_finalize(ev);
    sqlite3_finalize(ack);
    sqlite3_finalize(off);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // Any failure, COMMIT included, rolls back, so a batch is stored whole or not at all.
    if (rc != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }
    count_ += added;
    committed_.fetch_add(static_cast<std::uint64_t>(added));
    if (count_ > options_.MaxEvents)
        Trim();
    return SQLITE_OK;
}

void TArchive::Trim()
{
    sqlite3_stmt* st = nullptr;
    // Deletes the oldest rows by t_pc and id, as many as count_ exceeds MaxEvents: with count_
    // 1005 and MaxEvents 1000, five rows go. On failure count_ stays as it is, so the next commit
    // tries again.
    if (sqlite3_prepare_v2(db_, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY t_pc, id LIMIT ?)", -1,
                           &st, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_int64(st, 1, count_ - options_.MaxEvents);
    if (sqlite3_step(st) == SQLITE_DONE)
        count_ -= sqlite3_changes(db_);
    sqlite3_finalize(st);
}

// ---------------------------------------------------------------- reader

TArchiveReader::~TArchiveReader() { Close(); }

void TArchiveReader::Close()
{
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

bool TArchiveReader::Open(const std::string& path)
{
    Close();
    std::error_code ec;
    if (!fs::exists(PathOf(path), ec))
        return false;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    // Opening alone need not read the file; this query shows that it is a database with an events
    // table.
    if (sqlite3_exec(db_, "SELECT 1 FROM events LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    return true;
}

bool TArchiveReader::LatestMs(bool blockTime, std::int64_t& out) const
{
    if (!db_)
        return false;
    sqlite3_stmt* st = nullptr;
    const std::string q = std::string("SELECT max(") + (blockTime ? "dev_ms" : "t_pc") + ") FROM events";
    if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    // max over an empty table is NULL: then the result is false and out is left as it was.
    bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL;
    if (ok)
        out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return ok;
}

// Newest first on the chosen timeline. The next page passes the last row's time and id as after,
// with the same BlockTime; a page shorter than limit is the last one.
std::vector<TArchiveEvent> TArchiveReader::Page(const TArchiveFilter& f, const TKeyset* after, int limit) const
{
    std::vector<TArchiveEvent> out;
    if (!db_)
        return out;
    const std::string col = f.BlockTime ? "dev_ms" : "t_pc";
    const std::string q = std::string("SELECT ") + kColumns + " FROM events" + WhereOf(f, after != nullptr) +
                          " ORDER BY " + col + " DESC, id DESC LIMIT ?";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return out;
    int i = BindFilter(st, f);
    if (after) {
        sqlite3_bind_int64(st, i++, after->TimeMs);
        sqlite3_bind_int64(st, i++, after->Id);
    }
    sqlite3_bind_int(st, i, limit);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(RowEvent(st));
    sqlite3_finalize(st);
    return out;
}

std::int64_t TArchiveReader::Count() const
{
    if (!db_)
        return 0;
    sqlite3_stmt* st = nullptr;
    std::int64_t n = 0;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM events", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

std::vector<TAckRecord> TArchiveReader::Acks() const
{
    std::vector<TAckRecord> out;
    sqlite3_stmt* st = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, "SELECT pc_ms, login, covered FROM acks ORDER BY id", -1, &st, nullptr) ==
                   SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                           reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<TOffsetRecord> TArchiveReader::Offsets() const
{
    std::vector<TOffsetRecord> out;
    sqlite3_stmt* st = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, "SELECT cb, pc_ms, offset_ms, source FROM clock_offsets ORDER BY id", -1, &st,
                                  nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back({sqlite3_column_int(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                           sqlite3_column_int(st, 3)});
    }
    sqlite3_finalize(st);
    return out;
}

std::string ArchiveCsvHeader()
{
    return "Время,Время блока,Смещение часов (мс),Адрес ЦБ,ЦБ,Код,Событие,УИР,Выходы,Интервал,Получено";
}

std::string ArchiveCsvLine(const TArchiveEvent& e, bool blockTime)
{
    // The first column follows the chosen timeline and the second is always the block's own time;
    // the outputs byte is written in hex only for code 0xC0.
    const std::string t = FormatCivilMs(TimelineMs(e, blockTime));
    char outs[8];
    std::snprintf(outs, sizeof outs, "%02X", e.Event.Outputs);
    return CsvField(t) + "," + FormatCivilMs(e.DevMs) + "," + (e.OffsetKnown ? std::to_string(e.OffsetMs) : "") +
           "," + std::to_string(e.CbAddress) + "," + CsvField(e.CbName) + "," + EventCodeText(e.Event.Code) + "," +
           CsvField(EventListText(e.Event)) + "," + std::to_string(e.Event.UirAddress) + "," +
           (e.Event.Code == 0xC0 ? std::string(outs) : "") + "," + std::to_string(e.Event.Interval) + "," +
           (e.Polled ? "опрос" : "журнал");
}

int TArchiveReader::ExportCsv(const std::string& outPath, const TArchiveFilter& f, bool cp1251) const
{
    if (!db_)
        return -1;
    const std::string col = f.BlockTime ? "dev_ms" : "t_pc";
    const std::string q =
        std::string("SELECT ") + kColumns + " FROM events" + WhereOf(f, false) + " ORDER BY " + col + ", id";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return -1;
    BindFilter(st, f);
    // The cp1251 export goes through the journal file writer, with rows numbered from 1 and only
    // the block's event fields.
    if (cp1251) {
        std::vector<TJournalRow> rows;
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back(JournalRow(++n, RowEvent(st).Event));
        sqlite3_finalize(st);
        return SaveJournalFile(outPath, rows) == kExportOk ? 0 : -1;
    }
    // The CSV is written to a temporary file and renamed over outPath only after a complete,
    // flushed write; on any failure the temporary file is removed and an existing outPath stays as
    // it was.
    const fs::path tmp = PathOf(outPath + ".tmp~");
    bool ok;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        ok = static_cast<bool>(out);
        if (ok)
            out << ArchiveCsvHeader() << "\r\n";
        while (ok && sqlite3_step(st) == SQLITE_ROW)
            out << ArchiveCsvLine(RowEvent(st), f.BlockTime) << "\r\n";
        out.flush();
        ok = ok && static_cast<bool>(out);
    }
    sqlite3_finalize(st);
    std::error_code ec;
    if (ok)
        fs::rename(tmp, PathOf(outPath), ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return -1;
    }
    return 0;
}

}  // namespace kestrel
