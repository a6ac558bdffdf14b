#pragma once
// The fast link of each block, chosen per installation and kept in the
// settings store beside the port mapping, since the configuration file has
// no room for it. Block n (1 = the first block of the configuration file)
// has the key "Software\KestrelUtilite\Fast\CBn" and in it, as every key
// of the store, one value named after the key: "1" on, anything else (or
// no key at all) off.
#include <cstdint>
#include <string>

#include "state/Model.h"
#include "state/SettingsStore.h"

namespace kestrel {

inline const std::string kRegKeyFast = "Software\\KestrelUtilite\\Fast";

std::string FastLinkKey(int32_t cbNumber);
bool ReadFastLink(ISettingsStore& store, int32_t cbNumber);
// 0 stored, -1 not.
int WriteFastLink(ISettingsStore& store, int32_t cbNumber, bool on);
// Every configured block's choice into its record. A block already gone
// back to the normal pace stays there for the run.
void LoadFastLinkSettings(TGlobalState& state, ISettingsStore& store);
// The blocks running at the fast pace, for the status bar:
// "Быстрый обмен: ЦБ 1, ЦБ 3" (numbers as in the file), "" when none; a
// block gone back to the normal pace reads "ЦБ 2 — обычный темп".
std::string FastLinkStatusText(const TGlobalState& state);

}  // namespace kestrel
