/*
 * Keeps the state of the configuration window apart from its widgets. The tick arrays follow a
 * rule that keeps the ticked boxes a gapless run from box 0. Port and speed choices are written
 * straight into the chosen block's record. Apply puts the fast-link choice and the ticks in force
 * and then saves. Prepare sets the block that every later call changes, so it comes first.
 * StatusTick runs from the main window's tick after an Apply, clears the applied flag and writes
 * port and speed again from the staged items.
 */
#include "setup/CfgActions.h"

#include <algorithm>

namespace kestrel {

// Port numbers are 1-based, port 0 also shows as the first item, and numbers above kPortItems
// clamp to the last item. For example, port 0 gives 0, port 3 gives 2 and port 250 gives 99.
int PortItemOf(uint8_t portNumber)
{
    if (portNumber == 0)
        return 0;
    return std::min<int>(portNumber, cfg_text::kPortItems) - 1;
}

// Any baud other than 19200, including 0, shows as the 9600 item.
int SpeedItemOf(uint32_t baud) { return baud == 19200 ? 1 : 0; }

uint32_t BaudOfSpeedItem(int item) { return item == 1 ? 19200 : 9600; }

TCfgActions::TCfgActions(TGlobalState& state, std::function<bool()> save, std::function<void()> relayout)
    : state_(state), save_(std::move(save)), relayout_(std::move(relayout))
{
    // As the window is designed: every box ticked and enabled.
    Checked.fill(true);
    Enabled.fill(true);
}

// A ticked box enables the next one. An unticked box unticks and disables every box after it. For
// example, unticking box 5 clears boxes 6..42. Ticking it again enables only box 6. The index is
// not range-checked here, so callers check it.
void TCfgActions::Rule(int index)
{
    const size_t i = static_cast<size_t>(index);
    if (Checked[i]) {
        if (i + 1 < Checked.size())
            Enabled[i + 1] = true;
        return;
    }
    for (size_t k = i + 1; k < Checked.size(); ++k) {
        Checked[k] = false;
        Enabled[k] = false;
    }
}

void TCfgActions::SetTick(int index, bool on)
{
    // The rule runs only on a real change, so a repeated value leaves the later boxes as they are.
    if (index < 0 || index >= kUirCount || Checked[static_cast<size_t>(index)] == on)
        return;
    Checked[static_cast<size_t>(index)] = on;
    Rule(index);
}

void TCfgActions::Prepare(int32_t cb)
{
    cb_ = cb;
    if (const TCbData* rec = Record()) {
        for (int i = 0; i < kUirCount; ++i)
            SetTick(i, rec->Uir[static_cast<size_t>(i)].Present != 0);
        PortItem = PortItemOf(rec->PortNumber);
        SpeedItem = SpeedItemOf(rec->Baud);
        Fast = rec->FastLink.load() != 0;
    }
    // Filling the boxes is no operator's change.
    UirTicksChanged = false;
    CfgApplied = false;
    ApplyEnabled = false;
}

void TCfgActions::Click(int index, bool on)
{
    if (index < 0 || index >= kUirCount)
        return;
    // Unlike SetTick, a click runs the rule even when the value is unchanged. It also marks the
    // ticks as the operator's change.
    Checked[static_cast<size_t>(index)] = on;
    Rule(index);
    UirTicksChanged = true;
    ApplyEnabled = true;
}

void TCfgActions::ChoosePort(int item)
{
    PortItem = std::clamp(item, 0, cfg_text::kPortItems - 1);
    // The choice goes into the record at once, before any Apply.
    if (TCbData* rec = Record())
        rec->PortNumber = static_cast<uint8_t>(PortItem + 1);
    ApplyEnabled = true;
}

void TCfgActions::ChooseSpeed(int item)
{
    SpeedItem = item == 1 ? 1 : 0;
    if (TCbData* rec = Record())
        rec->Baud = BaudOfSpeedItem(SpeedItem);
    ApplyEnabled = true;
}

void TCfgActions::ChooseFast(bool on)
{
    Fast = on;
    ApplyEnabled = true;
}

void TCfgActions::Apply()
{
    CfgApplied = true;
    FastStoreFailed = false;
    if (TCbData* rec = Record()) {
        // Only a changed choice clears the fast-link bookkeeping and sets FastLink.
        if ((rec->FastLink.load() != 0) != Fast) {
            // A new choice starts the fast pace's bookkeeping afresh.
            rec->FastFallenBack = 0;
            rec->FastProbeNext = 0;
            rec->FastRescued = 0;
            rec->FastRunOk = 0;
            rec->FastLink = Fast ? 1 : 0;
        }
        if (StoreFast)
            FastStoreFailed = StoreFast(cb_ + 1, Fast) != 0;
    }
    if (UirTicksChanged) {
        // Each UIR's Present copies its tick. The relayout that follows makes the main window's
        // tiles match.
        if (TCbData* rec = Record())
            for (size_t i = 0; i < Checked.size(); ++i)
                rec->Uir[i].Present = Checked[i] ? 1 : 0;
        UirTicksChanged = false;
        if (relayout_)
            relayout_();
    }
    // The save runs on every Apply, even when nothing changed, and its result is not used here.
    if (save_)
        save_();
}

// Only the pending tick change is dropped. Port and speed already written by ChoosePort and
// ChooseSpeed stay in the record.
void TCfgActions::Cancel() { UirTicksChanged = false; }

void TCfgActions::StatusTick()
{
    // Does nothing unless an Apply came since the last tick, so each Apply is finished by one
    // tick.
    if (!CfgApplied)
        return;
    CfgApplied = false;
    ApplyEnabled = false;
    if (TCbData* rec = Record()) {
        rec->PortNumber = static_cast<uint8_t>(PortItem + 1);
        rec->Baud = BaudOfSpeedItem(SpeedItem);
    }
}

}  // namespace kestrel
