// SPDX-License-Identifier: GPL-3.0-or-later
// What voltset prints, spelled out for the tests: the usage text, the
// operation trace and the fixed messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace voltset_expected {

// Spelled as UTF-8 bytes because the character is hard to see in an editor; usage() puts it after
// two of the colons, where the other entries have a plain space.
const std::string kObjectReplacement = "\xEF\xBF\xBC"; // U+FFFC

inline std::string usage(const std::string& progName)
{
    // The empty first entry becomes a blank line ahead of the text.
    const std::string lines[] = {
        "",
        "usage : " + progName + "  [-s|--simulator] -c|--cmd COMMAND -n|--numdac DAC [-d|--data DATA]",
        "avec :",
        ". COMMAND : n° de la commande à exécuter sur le DAC",
        "   0 :" + kObjectReplacement + "Write to Input Register n",
        "   1 : Update (Power Up) DAC Register n",
        "   2 : Write to Input Register n",
        "   3 : Update (Power Up) All n Write to and Update (Power Up) n",
        "   4 : PowerDown n",
        "  15 : No operation",
        ". DAC : n° du DAC cible",
        "   0...7 :" + kObjectReplacement + "DACs A à H",
        "      15 : Tous les DACs",
        ". DATA : valeur 16bits à envoyer sur le DAC (0...65335 ou 0x0...0xFFFF)",
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// `ch` must be 0 to 7 or 15: 15 is tested before the table is indexed, and another value would
// read outside its eight names.
inline std::string channelText(int ch)
{
    const char* const names[] = {"DAC A (pin 2)",  "DAC B (pin 3)",  "DAC C (pin 4)",
                                 "DAC D (pin 5)",  "DAC E (pin 12)", "DAC F (pin 13)",
                                 "DAC G (pin 14)", "DAC H (pin 15)"};
    return ch == 15 ? "All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)" : names[ch];
}

/// The three trace lines of command `cmd` (0-4) on channel `ch`; `value` is
/// the text after "val : " for the commands that carry data.
inline std::string trace(int cmd, int ch, const std::string& value = "")
{
    // Indexed by `cmd`, so the order is the command numbers 0 to 4.
    const char* const names[] = {"WRITE_TO_INPUT_REGISTER_N", "UPDATE_DAC_REGISTER_N",
                                 "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N",
                                 "WRITE_TO_AND_UPDATE_N", "POWER_DOWN_N"};
    // Commands 1 and 4 print DON'T CARE whatever `value` holds, so their rows can pass an empty
    // text.
    const bool noData = cmd == 1 || cmd == 4;
    // The channel label is spaced differently for command 4: trace(1, 7) has " ch : DAC H (pin
    // 15)", trace(4, 7) has "ch  : DAC H (pin 15)".
    return std::string("cmd : ") + names[cmd] + "\n" + (cmd == 4 ? "ch  : " : " ch : ")
        + channelText(ch) + "\n" + "val : " + (noData ? "DON'T CARE" : value) + "\n";
}

const std::string kSpiMessage = "\nL'initialisation de la SPI a échouée. Avez-vous pensé à "
                                "exécuter le programme avec `sudo` ?\n";
// The hardware-path rows expect this and kUnknownCommand on standard output, but the two
// number-parsing messages below on standard error.
const std::string kInvalidDac = "Numero DAC invalide !\n";
const std::string kUnknownCommand = "Commande inconnue\n";
const std::string kOutOfRange = "strtol: Numerical result out of range\n";
const std::string kNoDigits = "No digits were found\n";
const std::string kNoSimulator = "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n";

// The simulator driver's line for the frame word `word` sent to `pid`.
inline std::string sendLine(uint32_t word, int pid)
{
    char text[128];
    // High byte first, ignoring bits 24 to 31: 0x308000 prints as [0x30][0x80][0x00]. Even an
    // 11-character pid gives only 78 characters, so nothing is cut.
    std::snprintf(text, sizeof text,
                  "Envoi de la trame [0x%02x][0x%02x][0x%02x] au simulateur de DAC (pid : %d)\n",
                  static_cast<unsigned>((word >> 16) & 0xFF), static_cast<unsigned>((word >> 8) & 0xFF),
                  static_cast<unsigned>(word & 0xFF), pid);
    return text;
}

} // namespace voltset_expected
