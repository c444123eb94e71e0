// Reading the sources of a sequence.
#include "Sources.h"

#include <cerrno>
#include <cstring>

#include "Diagnostics.h"
#include "LineParser.h"

namespace voltseq {

const char* const kStdinArgument = "-";
const char* const kStdinName = "(entrée standard)";

LineReader::Result LineReader::next(std::string_view& line)
{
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
                  const std::function<bool(const Command&, uint64_t)>& take)
{
    LineReader reader(stream);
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
        const ParsedLine parsed = read == LineReader::Result::Line ? parseLine(text) : ParsedLine{};
        if (read == LineReader::Result::TooLong || parsed.kind == ParsedLine::Kind::Error) {
            lineError(name, reader.lineNumber(),
                      read == LineReader::Result::TooLong
                          ? "ligne trop longue (plus de " + std::to_string(kMaxLineBytes) + " octets)"
                          : parsed.error);
            ok = false;
            if (stopAtBadLine) {
                return false;
            }
        } else if (parsed.kind == ParsedLine::Kind::Command && !take(parsed.command, reader.lineNumber())) {
            return false;
        }
    }
}

bool loadFile(const std::string& name, LoadedFile& out)
{
    out.name = name;
    out.commands.clear();
    FILE* file = std::fopen(name.c_str(), "re");
    if (file == nullptr) {
        programError(name + " : " + std::strerror(errno));
        return false;
    }
    const bool ok = readCommands(file, name, false, [&out](const Command& c, uint64_t line) {
        out.commands.push_back(SourcedCommand{c, line});
        return true;
    });
    std::fclose(file);
    return ok;
}

} // namespace voltseq
