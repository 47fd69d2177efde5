#pragma once
// The host reads progress lines, and nothing else, from the engine's
// standard error. Libraries print their own diagnostics there through
// stdio's `stderr` (ZBar's decoders warn of failed internal checks with
// fprintf, "WARNING: decoder/databar.c:...: Assertion ... failed."), at
// any point of a run and from any thread. keep_libraries_off(), called once
// at the start of main before any thread, points stdio's `stderr` at a sink
// that drops what is written to it; the engine writes its own lines to
// stream(), the stdio stream of descriptor 2 as the process started.
// Writes straight to the descriptor (a sanitizer's report) and child
// processes' own standard error are not affected. In a process that never
// called keep_libraries_off() (the tests), stream() is stdio's `stderr`.

#include <cstdio>

namespace xov::host_stderr {

void keep_libraries_off();
std::FILE* stream();

}  // namespace xov::host_stderr
