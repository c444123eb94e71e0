// Simulator driver: lookup of the simulator by process name, delivery of
// each frame word as a queued real-time signal.
#include <dacdrive/SimDac.h>

#include <common/Int32Conv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

SimDac::SimDac()
    : ILtc2600()
{
    FILE* lookup = popen("pidof simdac", "r");
    if (lookup == nullptr) {
        puts("Echec d'exécution de la commande : 'pidof'");
        exit(1);
    }

    // An empty output reads as 0. The size limit of 4095 is deliberate.
    char line[4096] = {0};
    if (fgets(line, 4095, lookup) == nullptr) {
        line[0] = '\0';
    }
    // First id of the line; the board's atoi saturates at 32 bits.
    pid = dacdrive_common::atoi32(line);
    if (pid == 0) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        exit(1);
    }
    pclose(lookup);
}

SimDac::~SimDac() = default;

int SimDac::sendFrame(u_int8_t* theData)
{
    const uint32_t word = (static_cast<uint32_t>(theData[0]) << 16)
        | (static_cast<uint32_t>(theData[1]) << 8) | static_cast<uint32_t>(theData[2]);
    // The whole value is cleared first: where a pointer is wider than an
    // int, sigqueue would otherwise pass the bytes beyond sival_int on to
    // the simulator uninitialised.
    std::memset(&_spiFrame, 0, sizeof _spiFrame);
    _spiFrame.sival_int = static_cast<int>(word);

    // Formatted privately so that the caller's stream keeps its own state.
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << std::hex << std::setfill('0');
    line << "Envoi de la trame [0x" << std::setw(2) << static_cast<unsigned>(theData[0])
         << "][0x" << std::setw(2) << static_cast<unsigned>(theData[1]) << "][0x" << std::setw(2)
         << static_cast<unsigned>(theData[2]) << "]";
    line << std::dec << " au simulateur de DAC (pid : " << pid << ")";
    std::cout << line.str() << std::endl;

    if (sigqueue(pid, SIGRTMIN, _spiFrame) != 0) {
        perror("sigqueue");
        return -1;
    }
    return 0;
}
