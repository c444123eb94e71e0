// SPDX-License-Identifier: GPL-3.0-or-later
// Control bytes in what the user gives (options, file names, fields of a
// sequence) never reach standard error raw: every program's messages show
// them escaped, so that a quoted ESC cannot rewrite the terminal, a lone CR
// hide the start of a line, or a NUL cut a message short.
#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Row {
    const char* name;
    Args argv;
    std::string input; // standard input ("" for none)
    std::string shown; // what the message must say, escapes written out
    std::string file = "", content = ""; // a source to write first
    bool onOutput = false;                // the message goes to standard output
};

// True when `text` holds a control byte other than the line feeds that end
// its lines.
bool holdsControlBytes(const std::string& text)
{
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool writeFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

TEST(ControlBytes, AreShownEscapedInEveryProgramsMessages)
{
    testsupport::TempDir dir("control-bytes");
    ASSERT_TRUE(dir.ok());
    const std::string input = dir.file("input");
    const std::string esc = "\x1b[2K";
    const Row rows[] = {
        {"voltseq field with ESC", {VOLTSEQ_BIN, "--dry-run"}, "3 0 " + esc + "1\n",
         "(entrée standard):1: donnée invalide : « \\x1b[2K1 »"},
        {"voltseq field with NUL", {VOLTSEQ_BIN, "--dry-run"}, std::string("3 \0 1\n", 6),
         "(entrée standard):1: voie invalide : « \\0 » (0 à 7, ou 15 pour toutes)\n"},
        {"voltseq field with a lone CR", {VOLTSEQ_BIN, "--dry-run"}, "3 0 1\r2\n",
         "(entrée standard):1: donnée invalide : « 1\\r2 »"},
        {"voltseq file name", {VOLTSEQ_BIN, "--dry-run", dir.file("a\rb\x01")}, "",
         "voltseq: " + dir.file("a\\rb\\x01") + " : No such file or directory\n"},
        {"voltseq bad line of a named file", {VOLTSEQ_BIN, "--dry-run", dir.file("seq\x1b")}, "",
         dir.file("seq\\x1b") + ":1: commande invalide : « 9\\x7f » (0 à 4)\n", dir.file("seq\x1b"), "9\x7f 0\n"},
        {"voltseq rate", {VOLTSEQ_BIN, "--rate=1\x7f"}, "", "voltseq: fréquence invalide : « 1\\x7f »"},
        // The trace on standard output; a bad line on standard input after
        // it fails the run.
        {"voltseq dry-run trace of a named file", {VOLTSEQ_BIN, "--dry-run", dir.file("trace\x1b"), "-"}, "9 0\n",
         dir.file("trace\\x1b") + ":2: attente", dir.file("trace\x1b"), "3 0 1\nwait 0s\n", true},
        {"voltseq option", {VOLTSEQ_BIN, "--x" + esc}, "", "voltseq: option inconnue ou mal employée : --x\\x1b[2K\n"},
        {"simdac option", {SIMDAC_BIN, "--bogus" + esc}, "", "simdac : option inconnue ou mal employée : --bogus\\x1b[2K\n"},
        {"simdac argument", {SIMDAC_BIN, "-q", "\r\x1b"}, "", "simdac : argument inattendu : \\r\\x1b\n"},
        {"vboard option value", {VBOARD_BIN, "--miso", esc, "true"}, "",
         "vboard: --miso : sdo, none ou mosi attendu, pas « \\x1b[2K »\n"},
        {"vboard option", {VBOARD_BIN, "--" + esc}, "", "vboard: option inconnue ou ambiguë : --\\x1b[2K\n"},
        // The driver's set-up message, on standard output.
        {"voltset device path", {VOLTSET_BIN, "--device", dir.file("spi\x1b"), "-c", "1", "-n", "0"}, "",
         "Impossible d'ouvrir le périphérique SPI " + dir.file("spi\\x1b"), "", "", true},
        // The option parser's own diagnostic, in its own words.
        {"voltset option", {VOLTSET_BIN, "--c" + esc}, "", "'--c\\x1b[2K'"},
        {"voltset short option", {VOLTSET_BIN, "-\x01"}, "", "\\x01"},
        {"voltset speed", {VOLTSET_BIN, "--speed", "1" + esc}, "", "vitesse invalide : « 1\\x1b[2K »"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(input, row.input));
        if (!row.file.empty()) {
            ASSERT_TRUE(writeFile(row.file, row.content));
        }
        Args sh = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", input};
        sh.insert(sh.end(), row.argv.begin(), row.argv.end());
        const testsupport::ProcessResult r = testsupport::run(sh);
        EXPECT_NE(r.status, 0) << testsupport::describe(r);
        const std::string& shown = row.onOutput ? r.out : r.err;
        EXPECT_NE(shown.find(row.shown), std::string::npos) << testsupport::describe(r);
        EXPECT_FALSE(holdsControlBytes(r.err) || holdsControlBytes(r.out)) << testsupport::describe(r);
    }
}

} // namespace
