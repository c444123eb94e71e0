// The private stream of the trace lines and their output.
#include "TraceLine.h"

#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace dacdrive_trace {

std::ostringstream& privateStream()
{
    // One per thread, imbued once: building a stream and giving it a
    // locale costs more than what it then formats. Each use starts from an
    // empty text and the default format.
    // Opened for reading too, so that a line can be copied out of its
    // buffer without a string in between.
    thread_local std::ostringstream stream = [] {
        std::ostringstream s(std::ios_base::in | std::ios_base::out);
        s.imbue(std::locale::classic());
        return s;
    }();
    stream.str(std::string());
    stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.width(0);
    stream.precision(6);
    stream.fill(' ');
    return stream;
}

void printTraceLine(std::ostream& line)
{
    // The line goes out whole and is flushed, as std::endl would.
    line << '\n';
    std::cout << line.rdbuf();
    std::cout.flush();
}

} // namespace dacdrive_trace
