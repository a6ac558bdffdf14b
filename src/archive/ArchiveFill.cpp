/*
 * Builds a test archive: a short-lived TArchive lays down the schema, then a separate SQLite
 * connection inserts count synthetic events in one transaction, stepMs apart and ending at lastMs.
 * Blocks, event codes and UIRs cycle across the rows. Returns 0 on commit, -1 if any step fails.
 */
#include "archive/ArchiveFill.h"

#include <sqlite3.h>

#include "archive/Archive.h"

namespace kestrel {

int FillArchive(const std::string& path, std::int64_t count, int blocks, std::int64_t lastMs, std::int64_t stepMs)
{
    {
        // The schema as the program makes it.
        TArchive a({path, count + 1, 16, {}});
        // Leaving this scope destroys the archive before the second connection opens.
        if (!a.Start())
            return -1;
    }
    sqlite3* db = nullptr;
    // No create flag, so the file must already exist from the step above.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    static const std::uint8_t codes[] = {0xA1, 0xA2, 0xC0, 0xD2, 0xE1, 0xD0, 0xD1, 0xD3, 0xD4, 0xB1};
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db,
                                "INSERT OR IGNORE INTO events(cb, cb_name, code, uir, outputs, interval, dev_ms, pc_ms,"
                                " offset_ms, t_pc, polled) VALUES(?,?,?,?,?,?,?,?,?,?,1)",
                                -1, &st, nullptr);
    for (std::int64_t i = 0; rc == SQLITE_OK && i < count; ++i) {
        const int cb = static_cast<int>(i % blocks) + 1;
        // Example: count 3 and stepMs 1000 give lastMs - 2000 for i 0 and lastMs for i 2; with
        // blocks 2 the rows go to blocks 1, 2, 1.
        const std::int64_t t = lastMs - (count - 1 - i) * stepMs;
        const std::int64_t offset = cb * 1000;  // every block its own clock
        const std::uint8_t code = codes[i % 10];
        sqlite3_reset(st);
        sqlite3_bind_int(st, 1, cb);
        const std::string name = "ЦБ " + std::to_string(cb);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, code);
        sqlite3_bind_int(st, 4, static_cast<int>(i % 43) + 1);
        sqlite3_bind_int(st, 5, code == 0xC0 ? static_cast<int>(i % 64) : 0);
        sqlite3_bind_int(st, 6, static_cast<int>(i % 64));
        // dev_ms carries the offset and t_pc is dev_ms minus it, as PcEventMs computes; pc_ms is a
        // receipt 200 ms later.
        sqlite3_bind_int64(st, 7, t + offset);
        sqlite3_bind_int64(st, 8, t + 200);
        sqlite3_bind_int64(st, 9, offset);
        sqlite3_bind_int64(st, 10, t);
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : -1;
}

}  // namespace kestrel
