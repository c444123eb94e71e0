// Reading the sources of a sequence.
#include "Sources.h"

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

LineReader::Result LineReader::next(std::string_view& line)
{
    if (mayRead_ != nullptr && !hasBufferedInput(stream_) && !mayRead_(stream_)) {
        return Result::End;
    }
    buffer_.clear();
    bool tooLong = false;
    bool any = false;
    int c = EOF;
    errno = 0;
    flockfile(stream_);
    while ((c = getc_unlocked(stream_)) != EOF) {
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
    // EOF from getc is the end of the stream only when the stream says so;
    // anything else (a read error, memory the stream could not get) is a
    // failure, and the line it cut short is not one.
    const bool failed = c == EOF && (ferror_unlocked(stream_) != 0 || feof_unlocked(stream_) == 0);
    funlockfile(stream_);
    if (failed) {
        error_ = errno != 0 ? errno : EIO;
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
