#pragma once
// The words for an exception that reached the edge of a job: a thread of ours reports it as the
// job's failure instead of ending the process.

#include <string>

namespace tolvan::platform {

// The exception being handled, in a few words: "out of memory" for a failed allocation, the
// system's own text for a system error, and a fixed text for anything else (an exception's own
// text may be long or quote what it read). Called only inside a catch block.
std::string current_exception_text() noexcept;

}  // namespace tolvan::platform
