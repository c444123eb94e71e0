// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of one line of a sequence, with the message of each refusal.
#include "LineParser.h"

#include "Numbers.h"

namespace voltseq {

namespace {

// Decodes one line into a ParsedLine by splitting it into fields and checking them from left to
// right, so the first bad field decides the message. parseLine drops a carriage return and the
// comment, hands wait lines to parseWait, and otherwise reads the command, the channel and, where
// takesData says so, the data, through the readers of Numbers. Surplus fields are refused last. No
// state is kept from one line to the next.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The fields of a line: the first kKept of them, which is as many as any
// message quotes, and how many there are in all. No allocation per line.
class Fields {
public:
    // The highest index read is f[3], the surplus field after a command's data. A message quoting
    // a later field needs a larger value here.
    static constexpr size_t kKept = 4;

    explicit Fields(std::string_view text)
    {
        size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && isBlank(text[at])) {
                ++at;
            }
            const size_t begin = at;
            while (at < text.size() && !isBlank(text[at])) {
                ++at;
            }
            // Trailing blanks bring begin to the end of the text: "4 7 " has two fields, not an
            // empty third.
            if (at > begin) {
                if (count_ < kKept) {
                    kept_[count_] = text.substr(begin, at - begin);
                }
                ++count_;
            }
        }
    }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    /// One of the first kKept fields.
    std::string_view operator[](size_t i) const { return kept_[i]; }

private:
    // Views into the caller's text, valid only as long as it is; quoted() copies what a message
    // keeps.
    std::string_view kept_[kKept];
    size_t count_ = 0;
};

std::string quoted(std::string_view field)
{
    return "« " + std::string(field) + " »";
}

ParsedLine refuse(std::string message)
{
    ParsedLine r;
    r.kind = ParsedLine::Kind::Error;
    r.error = std::move(message);
    return r;
}

ParsedLine parseWait(const Fields& f)
{
    if (f.size() < 2) {
        return refuse("durée manquante après wait");
    }
    ParsedLine r;
    switch (readDuration(f[1], r.waitNs)) {
    case NumberStatus::Ok:
        break;
    case NumberStatus::Malformed:
        return refuse("durée invalide : " + quoted(f[1])
                      + " (un nombre et son unité s, ms ou us, comme 10ms ou 0.5s)");
    case NumberStatus::OutOfRange:
        return refuse("durée hors limites : " + quoted(f[1]) + " (0 à 3600 s)");
    }
    if (f.size() > 2) {
        return refuse("champ en trop : " + quoted(f[2]));
    }
    r.kind = ParsedLine::Kind::Wait;
    return r;
}

} // namespace

ParsedLine parseLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Without a '#', find gives npos and the whole line stays. The cut needs no blank before it:
    // "4 7#x" reads as "4 7".
    line = line.substr(0, line.find('#'));
    const Fields f(line);
    if (f.empty()) {
        return ParsedLine{};
    }

    if (f[0] == "wait") {
        return parseWait(f);
    }
    uint32_t code = 0;
    if (readDecimal(f[0], 4, code) != NumberStatus::Ok) {
        return refuse("commande invalide : " + quoted(f[0]) + " (0 à 4)");
    }
    if (f.size() < 2) {
        return refuse("voie manquante après la commande " + std::to_string(code));
    }
    uint32_t channel = 0;
    // The reader's limit of 15 already refuses 16 and above; the second test refuses 8 to 14.
    if (readDecimal(f[1], 15, channel) != NumberStatus::Ok || (channel > 7 && channel != 15)) {
        return refuse("voie invalide : " + quoted(f[1]) + " (0 à 7, ou 15 pour toutes)");
    }

    // refuse() builds its own result, so a line refused below never returns this half-filled
    // Command.
    ParsedLine r;
    r.kind = ParsedLine::Kind::Command;
    r.command.code = static_cast<uint8_t>(code);
    r.command.channel = static_cast<uint8_t>(channel);
    if (!takesData(code)) {
        if (f.size() > 2) {
            return refuse("donnée refusée : la commande " + std::to_string(code)
                          + " n'en prend pas (" + quoted(f[2]) + ")");
        }
        return r;
    }
    if (f.size() < 3) {
        return refuse("donnée manquante pour la commande " + std::to_string(code));
    }
    switch (readData(f[2], r.command.data)) {
    case NumberStatus::Ok:
        break;
    case NumberStatus::Malformed:
        return refuse("donnée invalide : " + quoted(f[2])
                      + " (0 à 65535, 0x0 à 0xffff, ou 0V à 5V comme 2.5V)");
    case NumberStatus::OutOfRange:
        return refuse("donnée hors limites : " + quoted(f[2])
                      + " (0 à 65535, 0x0 à 0xffff, ou 0V à 5V)");
    }
    if (f.size() > 3) {
        return refuse("champ en trop : " + quoted(f[3]));
    }
    return r;
}

} // namespace voltseq
