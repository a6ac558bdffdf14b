/*
 * Runs the archive for the program. It reads the on/off switch and the drift limit from the
 * settings store and hooks the sink into the global state. It opens, switches off or flushes the
 * current archive under one mutex. Switched-off archives stay in archives_ and are stopped again
 * on destruction.
 */
#include "archive/ArchiveService.h"

#include <cstdlib>

namespace kestrel {

TArchiveService::TArchiveService(TGlobalState& state, ISettingsStore& store, std::string dataDir,
                                 std::function<void(const std::string&)> report,
                                 std::function<std::int64_t()> pcNowMs)
    : state_(state), store_(store), report_(std::move(report)), pcNowMs_(std::move(pcNowMs)), sink_(nullptr, pcNowMs_)
{
    if (!dataDir.empty())
        path_ = dataDir + "/events.db";
}

TArchiveService::~TArchiveService()
{
    if (state_.EventSink.load() == &sink_)
        state_.EventSink = nullptr;
    std::lock_guard lk(mutex_);
    for (auto& a : archives_)
        a->Stop();
}

void TArchiveService::Start()
{
    std::string limit;
    if (store_.ReadRegString(kRegKeyClockDriftLimit, limit) == 0 && !limit.empty()) {
        char* end = nullptr;
        const long s = std::strtol(limit.c_str(), &end, 10);
        // The whole string must be a positive number: "15" gives 15000 ms, while "15s" or "0" keep
        // the sink's default.
        if (end && *end == '\0' && s > 0)
            sink_.SetDriftLimitMs(static_cast<std::int64_t>(s) * 1000);
    }
    state_.EventSink = &sink_;
    if (Enabled())
        Open();
}

bool TArchiveService::Enabled() const
{
    std::string v;
    return store_.ReadRegString(kRegKeyArchive, v) != 0 || v != "0";
}

void TArchiveService::Open()
{
    std::lock_guard lk(mutex_);
    // With no data folder, path_ is empty and nothing opens.
    if (current_ || path_.empty())
        return;
    TArchiveOptions o;
    o.Path = path_;
    o.Report = report_;
    archives_.push_back(std::make_unique<TArchive>(o));
    current_ = archives_.back().get();
    current_->Start();
    sink_.SetArchive(current_);
}

bool TArchiveService::SetEnabled(bool on)
{
    // The switch is stored first; if the store refuses, the archive stays as it was.
    if (store_.WriteRegString(kRegKeyArchive, on ? "1" : "0") != 0)
        return false;
    if (on) {
        Open();
    } else {
        std::lock_guard lk(mutex_);
        // Detached before stopping, so the sink hands nothing more to it.
        sink_.SetArchive(nullptr);
        if (current_)
            current_->Stop();  // writes what it has; later pushes go nowhere
        current_ = nullptr;
    }
    return true;
}

std::string TArchiveService::CurrentPath() const
{
    std::lock_guard lk(mutex_);
    return current_ ? current_->CurrentPath() : path_;
}

void TArchiveService::StoreAck(const TAckRecord& ack)
{
    std::lock_guard lk(mutex_);
    if (current_)
        current_->StoreAck(ack);
}

void TArchiveService::Flush()
{
    std::lock_guard lk(mutex_);
    if (current_)
        current_->Flush(2000);
}

}  // namespace kestrel
