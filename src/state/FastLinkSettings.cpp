/*
 * Keeps each block's fast-link choice as a "1" or "0" string under a per-block key of the settings
 * store. Copies the stored choices into every configured record, and builds the status-bar line
 * from the records' flags.
 */
#include "state/FastLinkSettings.h"

namespace kestrel {

// Block numbers start at 1: FastLinkKey(3) is kRegKeyFast followed by \CB3.
std::string FastLinkKey(int32_t cbNumber)
{
    return kRegKeyFast + "\\CB" + std::to_string(cbNumber);
}

bool ReadFastLink(ISettingsStore& store, int32_t cbNumber)
{
    std::string v;
    // A failed read counts as off, like any value other than "1".
    return store.ReadRegString(FastLinkKey(cbNumber), v) == 0 && v == "1";
}

int WriteFastLink(ISettingsStore& store, int32_t cbNumber, bool on)
{
    return store.WriteRegString(FastLinkKey(cbNumber), on ? "1" : "0");
}

void LoadFastLinkSettings(TGlobalState& state, ISettingsStore& store)
{
    const int32_t count = state.CbCount.load();
    for (int32_t c = 0; c < count; ++c)
        if (TCbData* cb = state.Cb(c))
            cb->FastLink = ReadFastLink(store, c + 1) ? 1 : 0;
}

std::string FastLinkStatusText(const TGlobalState& state)
{
    std::string s;
    const int32_t count = state.CbCount.load();
    for (int32_t c = 0; c < count; ++c) {
        const TCbData* cb = state.Cb(c);
        if (!cb || !cb->FastLink.load())
            continue;
        // The prefix goes before the first listed block only, so blocks 1 and 3 give "Быстрый
        // обмен: ЦБ 1, ЦБ 3".
        s += s.empty() ? "Быстрый обмен: " : ", ";
        s += "ЦБ " + std::to_string(c + 1);
        if (cb->FastFallenBack.load())
            s += " — обычный темп";
    }
    return s;
}

}  // namespace kestrel
