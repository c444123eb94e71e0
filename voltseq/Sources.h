// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the sources of a sequence: files read and checked in full before
// anything is sent, standard input taken line by line as it arrives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"

namespace voltseq {

/// How sources are named on the command line and in messages.
extern const char* const kStdinArgument; // "-"
extern const char* const kStdinName;     // "(entrée standard)"

/// Longest line taken, in bytes, without its line feed. A longer line is
/// refused as a whole rather than held in memory.
constexpr size_t kMaxLineBytes = 4096;

/// Lines of an open stream, one at a time, without their line feed; a
/// last line without one counts as a line.
class LineReader {
public:
    enum class Result {
        Line,    // a line, valid until the next call
        TooLong, // a line longer than kMaxLineBytes, skipped to its end
        End,     // the end of the stream
        Failed,  // a read error (error() says which): not the end
    };

    explicit LineReader(FILE* stream) : stream_(stream) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Reads the next line. A line cut short by a read error is not
    /// returned: the read error is.
    Result next(std::string_view& line);
    /// errno of the read error.
    int error() const { return error_; }
    /// With `mayRead`, the stream's descriptor is read directly once the
    /// stream's own buffer is empty, and `mayRead` is called before each
    /// read: false from it ends the reading, as at the end, also in the
    /// middle of a line.
    void beforeRead(bool (*mayRead)(FILE*)) { mayRead_ = mayRead; }
    /// Number of the line last returned, from 1.
    uint64_t lineNumber() const { return number_; }

private:
    // The next byte, or EOF at the end, on a read error or when stopped.
    int nextByte();

    FILE* stream_;
    std::string buffer_;
    uint64_t number_ = 0;
    int error_ = 0;
    bool (*mayRead_)(FILE*) = nullptr;
    // Read directly from the descriptor, with mayRead.
    char raw_[4096];
    size_t rawNext_ = 0;
    size_t rawEnd_ = 0;
    bool atEnd_ = false;
    bool stopped_ = false;
    int readError_ = 0;
};

struct SourcedStep {
    Step step;
    uint64_t line = 0;
};

/// A file read and checked in full.
struct LoadedFile {
    std::string name;
    std::vector<SourcedStep> steps;
    bool hasWait = false;
};

/// Decodes the lines of `stream`, called `name` in messages, one at a time
/// as they arrive, and hands each step (command or wait) to `take` with its
/// line number.
/// A bad line is reported on standard error ("NAME:LINE: ..."), and so is
/// a line longer than kMaxLineBytes, and a read error ("voltseq: NAME :
/// ..."), which ends reading; with `stopAtBadLine` reading ends
/// at the first bad line. False after any of them, or as soon as `take`
/// returns false. `mayRead`, when given, is the reader's beforeRead.
bool readCommands(FILE* stream, const std::string& name, bool stopAtBadLine,
                  const std::function<bool(const Step&, uint64_t)>& take,
                  bool (*mayRead)(FILE*) = nullptr);

/// Reads file `name` and decodes every line. Each bad line is reported on
/// standard error ("NAME:LINE: ..."), and so is a file that cannot be read
/// in full ("voltseq: NAME : ..."); false when there was any.
bool loadFile(const std::string& name, LoadedFile& out);

} // namespace voltseq
