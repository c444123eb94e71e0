// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the sources of a sequence.
#include "Sources.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Diagnostics.h"
#include "LineParser.h"

namespace voltseq {

const char* const kStdinArgument = "-";
const char* const kStdinName = "(entrée standard)";

namespace {

// True when the stream's buffer holds input not read yet, so that reading
// will not wait. Known for the GNU C library only; elsewhere, never.
bool hasBufferedInput(FILE* stream)
{
#ifdef __GLIBC__
    return stream->_IO_read_ptr < stream->_IO_read_end;
#else
    (void)stream;
    return false;
#endif
}

} // namespace

int LineReader::nextByte()
{
    if (mayRead_ == nullptr) {
        return getc_unlocked(stream_);
    }
    // Whatever the stream took in before is handed out first; after that
    // the descriptor is read directly, and each refill waits through
    // mayRead, so that a stop signal also ends the wait in the middle of
    // a line.
    if (hasBufferedInput(stream_)) {
        return getc_unlocked(stream_);
    }
    while (rawNext_ == rawEnd_) {
        if (!mayRead_(stream_)) {
            stopped_ = true;
            return EOF;
        }
        const ssize_t got = read(fileno(stream_), raw_, sizeof raw_);
        if (got > 0) {
            rawNext_ = 0;
            rawEnd_ = static_cast<size_t>(got);
        } else if (got == 0) {
            atEnd_ = true;
            return EOF;
        } else if (errno != EINTR && errno != EAGAIN) {
            readError_ = errno;
            return EOF;
        }
    }
    return static_cast<unsigned char>(raw_[rawNext_++]);
}

LineReader::Result LineReader::next(std::string_view& line)
{
    if (mayRead_ != nullptr && (atEnd_ || stopped_)) {
        return Result::End;
    }
    buffer_.clear();
    bool tooLong = false;
    bool any = false;
    int c = EOF;
    errno = 0;
    readError_ = 0;
    flockfile(stream_);
    while ((c = nextByte()) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (buffer_.size() < kMaxLineBytes) {
            buffer_.push_back(static_cast<char>(c));
        } else {
            tooLong = true; // the rest of the line is read and dropped
        }
    }
    // EOF is the end of the stream only when the stream says so; anything
    // else (a read error, memory the stream could not get) is a failure,
    // and the line it cut short is not one. A stop signal while waiting
    // ends the reading, and the part of a line read so far is dropped.
    bool failed = false;
    if (c == EOF) {
        if (mayRead_ != nullptr) {
            failed = readError_ != 0 || (!atEnd_ && !stopped_);
        } else {
            failed = ferror_unlocked(stream_) != 0 || feof_unlocked(stream_) == 0;
        }
    }
    funlockfile(stream_);
    if (stopped_) {
        return Result::End;
    }
    if (failed) {
        const int e = readError_ != 0 ? readError_ : errno;
        error_ = e != 0 ? e : EIO;
        return Result::Failed;
    }
    if (!any) {
        return Result::End;
    }
    ++number_;
    if (tooLong) {
        return Result::TooLong;
    }
    line = buffer_;
    return Result::Line;
}

bool readCommands(FILE* stream, const std::string& name, bool stopAtBadLine,
                  const std::function<bool(const Step&, uint64_t)>& take, bool (*mayRead)(FILE*))
{
    LineReader reader(stream);
    reader.beforeRead(mayRead);
    std::string_view text;
    bool ok = true;
    for (;;) {
        const LineReader::Result read = reader.next(text);
        if (read == LineReader::Result::End) {
            return ok;
        }
        if (read == LineReader::Result::Failed) {
            programError(name + " : " + std::strerror(reader.error()));
            return false;
        }
        if (read == LineReader::Result::TooLong) {
            lineError(name, reader.lineNumber(),
                      "ligne trop longue (plus de " + std::to_string(kMaxLineBytes) + " octets)");
            ok = false;
            if (stopAtBadLine) {
                return false;
            }
            continue;
        }
        const ParsedLine parsed = parseLine(text);
        if (parsed.kind == ParsedLine::Kind::Error) {
            lineError(name, reader.lineNumber(), parsed.error);
            ok = false;
            if (stopAtBadLine) {
                return false;
            }
        } else if (parsed.kind != ParsedLine::Kind::Blank) {
            Step step;
            step.kind = parsed.kind == ParsedLine::Kind::Wait ? Step::Kind::Wait : Step::Kind::Command;
            step.command = parsed.command;
            step.waitNs = parsed.waitNs;
            if (!take(step, reader.lineNumber())) {
                return false;
            }
        }
    }
}

bool loadFile(const std::string& name, LoadedFile& out)
{
    out.name = name;
    out.steps.clear();
    out.hasWait = false;
    FILE* file = std::fopen(name.c_str(), "re");
    if (file == nullptr) {
        programError(name + " : " + std::strerror(errno));
        return false;
    }
    const bool ok = readCommands(file, name, false, [&out](const Step& s, uint64_t line) {
        out.steps.push_back(SourcedStep{s, line});
        out.hasWait = out.hasWait || s.kind == Step::Kind::Wait;
        return true;
    });
    std::fclose(file);
    return ok;
}

} // namespace voltseq
