#pragma once
// A synthetic archive of `count` events over `blocks` blocks, one event every
// `stepMs` ending at `lastMs`, written in one transaction (a million takes
// seconds): for the benchmark and the tests of the timeline's paging.
#include <cstdint>
#include <string>

namespace kestrel {

// 0 written; -1 the database could not be created or written.
int FillArchive(const std::string& path, std::int64_t count, int blocks, std::int64_t lastMs, std::int64_t stepMs);

}  // namespace kestrel
