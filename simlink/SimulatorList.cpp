// SPDX-License-Identifier: GPL-3.0-or-later
// The "pidof simdac" lookup and the reading of its line: see SimulatorList.h.
#include <simlink/SimulatorList.h>

#include <common/Int32Conv.h>

#include <cctype>

namespace simlink {

// Turns the output of a shell command into process ids. listSimulators() joins the pipe to the
// line reader; nextListedId() then works on the text alone, with the caller's cursor keeping the
// place between calls.
FILE* startLookup()
{
    return popen("pidof simdac", "r");
}

bool listSimulators(std::string& line)
{
    FILE* lookup = startLookup();
    if (lookup == nullptr) {
        return false;
    }
    line = readListedLine(lookup);
    pclose(lookup);
    return true;
}

std::string readListedLine(FILE* lookup)
{
    // The size limit of 4095 is deliberate.
    char line[4096] = {0};
    if (std::fgets(line, 4095, lookup) == nullptr) {
        line[0] = '\0';
    }
    std::string text(line);
    char more[4096];
    // Text without a final line feed was cut or ended early; appending rejoins a split id, "12"
    // and "34\n" giving "1234\n".
    while (!text.empty() && text.back() != '\n') {
        if (std::fgets(more, sizeof more, lookup) == nullptr) {
            if (std::ferror(lookup) != 0) {
                // From "12 345" only "12" stays, since 345 may lack digits; a lone "345" leaves
                // nothing.
                const size_t blank = text.find_last_of(" \t");
                text.erase(blank == std::string::npos ? 0 : blank);
            }
            break;
        }
        text += more;
    }
    return text;
}

int32_t nextListedId(const char*& at)
{
    const char* p = at;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    // A sign without digits is still passed: "-x" returns 0 with `at` on the x.
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        at = p;
        return 0;
    }
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    at = p;
    return dacdrive_common::atoi32(start);
}

} // namespace simlink
