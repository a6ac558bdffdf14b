// The fast link's per-block choice: kestrel-cfg fast, where it is kept, how
// the blocks' records take it, and what the status bar says.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CfgTool.h"
#include "state/FastLinkSettings.h"

using namespace kestrel;

namespace {

class MemoryStore final : public ISettingsStore {
public:
    std::map<std::string, std::string> Values;
    bool FailWrites = false;
    int ReadRegString(const std::string& key, std::string& out) override
    {
        const auto it = Values.find(key);
        if (it == Values.end())
            return -1;
        out = it->second;
        return 0;
    }
    int WriteRegString(const std::string& key, const std::string& value) override
    {
        if (FailWrites)
            return -1;
        Values[key] = value;
        return 0;
    }
};

TEST(FastLinkSettings, KestrelCfgFastStoresWhatTheRecordsTake)
{
    struct Case { std::vector<std::string> args; int rc; std::string out; };
    const Case cases[] = {
        {{"fast", "2", "on"}, 0, "CB2 fast = on\n"},
        {{"fast", "cb3", "on"}, 0, "CB3 fast = on\n"},
        {{"fast", "CB3", "off"}, 0, "CB3 fast = off\n"},
        {{"fast", "CB255", "on"}, 0, "CB255 fast = on\n"},
        {{"fast", "0", "on"}, 2, ""},
        {{"fast", "CB256", "on"}, 2, ""},
        {{"fast", "01", "on"}, 2, ""},
        {{"fast", "1", "yes"}, 2, ""},
        {{"fast", "1"}, 2, ""},
    };
    MemoryStore store;
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(cfgtool::Run(c.args, out, err, &store), c.rc) << c.args.size();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str().empty(), c.rc == 0);
    }
    EXPECT_EQ(store.Values.size(), 3u);  // CB2, CB3, CB255: no bad command wrote
    EXPECT_EQ(store.Values.at("Software\\KestrelUtilite\\Fast\\CB2"), "1");

    TGlobalState state;
    state.CbCount = 3;
    state.EnsureAllocated(3);
    state.Cb(2)->FastLink = 1;  // CB3 was switched off in the store
    LoadFastLinkSettings(state, store);
    EXPECT_EQ(state.Cb(0)->FastLink.load(), 0);  // no key: off
    EXPECT_EQ(state.Cb(1)->FastLink.load(), 1);
    EXPECT_EQ(state.Cb(2)->FastLink.load(), 0);

    std::ostringstream out, err;
    store.FailWrites = true;
    EXPECT_EQ(cfgtool::Run({"fast", "1", "on"}, out, err, &store), 1);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos);
}

TEST(FastLinkSettings, StatusTextNamesTheFastBlocksAndAFallBack)
{
    TGlobalState state;
    state.CbCount = 3;
    state.EnsureAllocated(3);
    EXPECT_EQ(FastLinkStatusText(state), "");
    state.Cb(0)->FastLink = 1;
    state.Cb(2)->FastLink = 1;
    state.Cb(2)->FastFallenBack = 1;
    EXPECT_EQ(FastLinkStatusText(state), "Быстрый обмен: ЦБ 1, ЦБ 3 — обычный темп");
}

}  // namespace
