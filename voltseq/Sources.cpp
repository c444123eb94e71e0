// Reading the sources of a sequence.
#include "Sources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Diagnostics.h"
#include "LineParser.h"

namespace voltseq {

const char* const kStdinArgument = "-";
const char* const kStdinName = "(entrée standard)";

LineReader::~LineReader()
{
    std::free(buffer_);
}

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

bool LineReader::next(std::string_view& line)
{
    if (mayRead_ != nullptr && !hasBufferedInput(stream_) && !mayRead_(stream_)) {
        return false;
    }
    errno = 0;
    ssize_t n = getline(&buffer_, &capacity_, stream_);
    if (n < 0) {
        failed_ = std::ferror(stream_) != 0;
        return false;
    }
    if (n > 0 && buffer_[n - 1] == '\n') {
        --n;
    }
    ++number_;
    line = std::string_view(buffer_, static_cast<size_t>(n));
    return true;
}

bool readCommands(FILE* stream, const std::string& name, bool stopAtBadLine,
                  const std::function<bool(const Step&, uint64_t)>& take, bool (*mayRead)(FILE*))
{
    LineReader reader(stream);
    reader.beforeRead(mayRead);
    std::string_view text;
    bool ok = true;
    while (reader.next(text)) {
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
    if (reader.failed()) {
        programError(name + " : " + std::strerror(errno));
        return false;
    }
    return ok;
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
