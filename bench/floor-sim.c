/* Floor of `voltset -s -c 3 -n 0 -d 0x8000`: the work that command must do
 * and nothing else. It finds the simulator with popen("pidof simdac"), prints
 * the same four lines, each flushed, and queues the frame word as one
 * SIGRTMIN signal. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

int main(void)
{
    const unsigned cmd = 3, channel = 0, value = 0x8000;

    FILE* lookup = popen("pidof simdac", "r");
    if (lookup == NULL) {
        return 1;
    }
    char line[4096] = {0};
    if (fgets(line, 4095, lookup) == NULL) {
        line[0] = '\0';
    }
    const int pid = atoi(line);
    pclose(lookup);
    if (pid == 0) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        return 1;
    }

    printf("cmd : %s\n", "WRITE_TO_AND_UPDATE_N");
    fflush(stdout);
    printf(" ch : DAC %c (pin %u)\n", 'A' + channel, (channel / 4) * 10 + channel % 4 + 2);
    fflush(stdout);
    printf("val : %u (%#x) -> %-8.6gV\n", value, value, value * 5.0 / 65535.0);
    fflush(stdout);
    const unsigned frame[3] = {cmd << 4 | channel, value >> 8, value & 0xFF};
    printf("Envoi de la trame [0x%02x][0x%02x][0x%02x] au simulateur de DAC (pid : %d)\n",
           frame[0], frame[1], frame[2], pid);
    fflush(stdout);

    union sigval word;
    memset(&word, 0, sizeof word); /* all of it, as the driver does */
    word.sival_int = (int)(frame[0] << 16 | frame[1] << 8 | frame[2]);
    return sigqueue(pid, SIGRTMIN, word) == 0 ? 0 : 1;
}
