#pragma once
// The event archive: every event of every block, kept on the PC in one SQLite
// database across runs, with the operators' acknowledgements and the blocks'
// clock offsets. Writes go through a bounded queue to a writer thread, so the
// acquisition never waits on the disk; a full queue drops and counts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/Events.h"

struct sqlite3;

namespace kestrel {

// An acknowledgement of the alarms (Covered: a text listing them).
struct TAckRecord {
    std::int64_t PcTimeMs;
    std::string Login;
    std::string Covered;
};

// One archived event. Times are local civil milliseconds since 1970-01-01
// (the wall clock as read, no time zone): DevMs the block's stamp, PcMs the
// PC's at receipt. OffsetMs is the block's clock offset known at receipt.
struct TArchiveEvent {
    std::int64_t Id = 0;           // set by the database
    std::int32_t CbAddress = 0;
    std::string CbName;            // UTF-8
    TEventData Event;
    std::int64_t DevMs = 0;
    std::int64_t PcMs = 0;
    bool OffsetKnown = false;
    std::int64_t OffsetMs = 0;
    bool Polled = false;
    // The event's time on the PC's clock: the block's stamp corrected by the
    // offset, or the stamp itself while no offset was known.
    std::int64_t PcEventMs() const { return OffsetKnown ? DevMs - OffsetMs : DevMs; }
};

// A block's clock offset as it was measured (source: 1 clock read, 2 event).
struct TOffsetRecord {
    std::int32_t CbAddress = 0;
    std::int64_t PcMs = 0;
    std::int64_t OffsetMs = 0;
    int Source = 1;
};

// Event kinds for the filter.
enum TEventKind : unsigned {
    kKindArc = 1,      // 0xA1-0xA3, MTZ 0xB1-0xB3
    kKindFault = 2,    // 0xE0-0xE3
    kKindOutputs = 4,  // 0xC0
    kKindPower = 8,    // 0xD0, 0xD1
    kKindMenu = 16,    // 0xD3, 0xD4
    kKindReset = 32,   // 0xD2
    kKindOther = 64,
    kKindAll = 127,
};
unsigned EventKindOf(std::uint8_t code);

// Local civil milliseconds of a block stamp (year 2000 + Year).
std::int64_t DeviceTimeMs(const TEventData& e);
// The date and time fields of local civil milliseconds (Year = year - 2000).
TEventData CivilFields(std::int64_t ms);
// "DD.MM.YYYY HH:MM:SS.mmm" of local civil milliseconds.
std::string FormatCivilMs(std::int64_t ms);
// The PC wall clock as local civil milliseconds (one implementation per OS).
std::int64_t PcLocalNowMs();
// The user's data folder of the program, UTF-8 (created when missing; empty
// when there is none).
std::string DefaultDataDir();

struct TArchiveFilter {
    std::int32_t CbAddress = 0;    // 0 every block
    std::int32_t Uir = 0;          // 0 every UIR
    unsigned Kinds = kKindAll;
    bool HasFrom = false, HasTo = false;
    std::int64_t FromMs = 0, ToMs = 0;  // inclusive, on the chosen time basis
    bool BlockTime = false;        // false: PC time (corrected), true: the block's own
};

// A position in the timeline: the time on the filter's basis and the id.
struct TKeyset {
    std::int64_t TimeMs = 0;
    std::int64_t Id = 0;
};

struct TArchiveOptions {
    std::string Path;                       // the database file, UTF-8
    std::int64_t MaxEvents = 1'000'000;     // beyond it the oldest go
    std::size_t QueueCapacity = 100'000;
    // One line per problem (the damaged or locked file, drops), from any thread.
    std::function<void(const std::string&)> Report;
};

class TArchive {
public:
    explicit TArchive(TArchiveOptions options);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    // Opens (or creates) the database and starts the writer. A damaged or
    // locked file is reported, moved aside and a new one started; false when
    // no database could be had at all (reported; pushes are then dropped).
    bool Start();
    // Never blocks on the disk: a full queue drops the record and counts it.
    void Push(const TArchiveEvent& e);
    void StoreAck(const TAckRecord& ack);
    void StoreOffset(const TOffsetRecord& o);
    // Waits until everything pushed so far is committed (or given up).
    bool Flush(int timeoutMs = 10'000);
    void Stop();

    std::uint64_t Dropped() const { return dropped_.load(); }
    std::uint64_t Committed() const { return committed_.load(); }
    std::string CurrentPath() const;
    bool Usable() const { return usable_.load(); }

private:
    struct TItem {
        int Kind = 0;  // 0 event, 1 ack, 2 offset
        TArchiveEvent Event;
        TAckRecord Ack{};
        TOffsetRecord Offset;
    };
    void Enqueue(TItem&& item);
    void Run();
    bool OpenDb();
    bool SetAside(const std::string& why);
    int WriteBatch(std::deque<TItem>& batch);
    void Trim();
    void ReportOnce(int key, const std::string& text);

    TArchiveOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<TItem> queue_;
    std::uint64_t pushed_ = 0, handled_ = 0;  // under mutex_
    bool stop_ = false;
    std::thread writer_;
    sqlite3* db_ = nullptr;          // writer thread only (after Start)
    std::int64_t count_ = 0;         // events in the database (writer)
    std::atomic<std::uint64_t> dropped_{0}, committed_{0};
    std::atomic<bool> usable_{false};
    std::atomic<unsigned> reported_{0};
    std::string path_;               // under mutex_
};

// Reads an archive (its own connection; the writer may run meanwhile).
class TArchiveReader {
public:
    TArchiveReader() = default;
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // The latest event time on the basis; false on an empty archive.
    bool LatestMs(bool blockTime, std::int64_t& out) const;
    // Up to `limit` events matching, newest first, strictly before `after`
    // (none: from the newest).
    std::vector<TArchiveEvent> Page(const TArchiveFilter& f, const TKeyset* after, int limit) const;
    std::int64_t Count() const;
    std::vector<TAckRecord> Acks() const;
    std::vector<TOffsetRecord> Offsets() const;
    // Every matching event, oldest first, into a file: UTF-8 CSV with a
    // header, or the journal export's Windows-1251 lines. 0 written, -1 not.
    int ExportCsv(const std::string& outPath, const TArchiveFilter& f, bool cp1251) const;

private:
    sqlite3* db_ = nullptr;
};

// The time of an event on a basis.
inline std::int64_t TimelineMs(const TArchiveEvent& e, bool blockTime) { return blockTime ? e.DevMs : e.PcEventMs(); }
// One CSV line (UTF-8, no line end) and the header.
std::string ArchiveCsvHeader();
std::string ArchiveCsvLine(const TArchiveEvent& e, bool blockTime);

}  // namespace kestrel
