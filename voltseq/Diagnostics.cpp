// Messages on standard error.
#include "Diagnostics.h"

#include <cinttypes>
#include <cstdio>

namespace voltseq {

const char* const kProgramName = "voltseq";

void programError(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str());
}

void lineError(const std::string& source, uint64_t line, const std::string& text)
{
    std::fprintf(stderr, "%s:%" PRIu64 ": %s\n", source.c_str(), line, text.c_str());
}

} // namespace voltseq
