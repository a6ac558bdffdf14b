// kestrel-cfg fast: where the choice is kept, how the records take it and
// what the status bar says of it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CfgTool.h"
#include "state/FastLinkSettings.h"

using namespace kestrel;

namespace {

// Keeps settings in memory: a read of an absent key returns -1 and leaves out untouched, and a
// write always returns 0 and overwrites any earlier value.
struct MemoryStore final : ISettingsStore {
    std::map<std::string, std::string> Values;
    int ReadRegString(const std::string& key, std::string& out) override
    {
        const auto it = Values.find(key);
        return it == Values.end() ? -1 : (out = it->second, 0);
    }
    int WriteRegString(const std::string& key, const std::string& value) override { return Values[key] = value, 0; }
};

TEST(FastLinkSettings, KestrelCfgFastStoresWhatTheRecordsTake)
{
    MemoryStore store;
    // The block is given as a plain number or as cbN in either case; "0", "CB256", a leading zero
    // as in "01", a value other than on or off, or a missing value each return 2 and leave no key
    // behind.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"fast", "2", "on"}, 0}, {{"fast", "cb3", "on"}, 0}, {{"fast", "CB3", "off"}, 0},
        {{"fast", "0", "on"}, 2}, {{"fast", "CB256", "on"}, 2}, {{"fast", "01", "on"}, 2},
        {{"fast", "1", "yes"}, 2}, {{"fast", "1"}, 2},
    };
    for (const auto& [args, rc] : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(cfgtool::Run(args, out, err, &store), rc) << args[1];
    }
    // "cb3 on" and then "CB3 off" write the same key, so the later "0" is what remains.
    EXPECT_EQ(store.Values, (std::map<std::string, std::string>{{"Software\\KestrelUtilite\\Fast\\CB2", "1"},
                                                                 {"Software\\KestrelUtilite\\Fast\\CB3", "0"}}));
    TGlobalState state;
    state.CbCount = 3;
    state.EnsureAllocated(3);
    // Cb(2) is block 3: its 1 is replaced by the stored "0" on load, while Cb(1) takes block 2's
    // stored "1", so only ЦБ 2 shows.
    state.Cb(2)->FastLink = 1;
    LoadFastLinkSettings(state, store);
    EXPECT_EQ(FastLinkStatusText(state), "Быстрый обмен: ЦБ 2");
    state.Cb(0)->FastLink = 1;
    // A block that has fallen back stays in the list and gets the pace suffix after the last name.
    state.Cb(1)->FastFallenBack = 1;
    EXPECT_EQ(FastLinkStatusText(state), "Быстрый обмен: ЦБ 1, ЦБ 2 — обычный темп");
}

}  // namespace
