#pragma once
// The archive as the program runs it: on or off by the settings store (the
// switch is behind the access code in the window), its file in the user's
// data folder, the sink hooked into the model, the drift limit.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveSink.h"
#include "state/SettingsStore.h"

namespace kestrel {

// "0" switches the archive off; anything else (or nothing) leaves it on.
inline const std::string kRegKeyArchive = "Software\\KestrelUtilite\\Archive";
// The drift limit in whole seconds (10 when missing or not a number).
inline const std::string kRegKeyClockDriftLimit = "Software\\KestrelUtilite\\ClockDriftLimit";

class TArchiveService {
public:
    // pcNowMs: the PC's local civil milliseconds (the clock of the stamps
    // and of "set the block's clock from the PC").
    TArchiveService(TGlobalState& state, ISettingsStore& store, std::string dataDir,
                    std::function<void(const std::string&)> report,
                    std::function<std::int64_t()> pcNowMs = PcLocalNowMs);
    ~TArchiveService();
    TArchiveService(const TArchiveService&) = delete;
    TArchiveService& operator=(const TArchiveService&) = delete;

    // Hooks the sink in and opens the archive when it is on.
    void Start();
    bool Enabled() const;
    // Stores the switch and opens or closes the archive; false when the
    // store refused it.
    bool SetEnabled(bool on);
    std::string Path() const { return path_; }
    // The file now written (another after a damaged one was set aside).
    std::string CurrentPath() const;
    std::int64_t DriftLimitMs() const { return sink_.DriftLimitMs(); }
    std::int64_t PcNowMs() const { return pcNowMs_(); }
    void StoreAck(const TAckRecord& ack);
    // Waits for what was queued (the window before it reads).
    void Flush();

private:
    void Open();

    TGlobalState& state_;
    ISettingsStore& store_;
    std::string path_;
    std::function<void(const std::string&)> report_;
    std::function<std::int64_t()> pcNowMs_;
    TArchiveSink sink_;
    mutable std::mutex mutex_;
    // Closed ones stay until the end: the acquisition may still be handing
    // its last event to one.
    std::vector<std::unique_ptr<TArchive>> archives_;
    TArchive* current_ = nullptr;
};

}  // namespace kestrel
