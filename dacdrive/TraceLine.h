// The lines the drivers print on standard output: put together in a
// private string stream, so that std::cout's own state is never touched,
// and written whole, then flushed.
#pragma once

#include <iosfwd>

namespace dacdrive_trace {

/// An empty string stream of the calling thread in the classic locale and
/// the default format; valid until the next call in that thread.
std::ostringstream& privateStream();

/// Ends `line`, a privateStream(), with a line feed and writes it whole to
/// standard output, flushed.
void printTraceLine(std::ostream& line);

} // namespace dacdrive_trace
