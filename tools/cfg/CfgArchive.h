#pragma once
// kestrel-cfg archive: the event archive without the program's window.
//   kestrel-cfg archive list [--db F] [--from T] [--to T] [--cb N] [--uir N]
//                            [--kind K,...] [--block-time] [--limit N]
//   kestrel-cfg archive export OUT [--cp1251] [the same filters]
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrel::cfgtool {

// args from "list" or "export" on. Exit 0 done, 1 no archive or a failed
// write, 2 bad usage.
int RunArchive(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// A time on the command line: "YYYY-MM-DD[ HH:MM[:SS]]" or "DD.MM.YYYY[ HH:MM[:SS]]",
// local civil milliseconds; false when it is neither.
bool ParseArchiveTime(const std::string& text, long long& ms);
extern const char* const kArchiveUsage;

}  // namespace kestrel::cfgtool
