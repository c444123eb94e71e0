// SPDX-License-Identifier: GPL-3.0-or-later
// Creates one simulator driver, issues one write and prints its result, so
// that tests can watch the lookup and the delivery from outside. With the
// argument "one-fd" it first leaves itself a single free file descriptor, so
// that the lookup's pipe cannot be made.
#include <dacdrive/SimDac.h>

#include <cstring>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc > 1 && strcmp(argv[1], "one-fd") == 0) {
        const int firstFree = dup(0);
        close(firstFree);
        const rlimit limit = {static_cast<rlim_t>(firstFree + 1), static_cast<rlim_t>(firstFree + 1)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            perror("setrlimit");
            return 2;
        }
    }
    ILtc2600* dac = new SimDac();
    const int result = dac->writeInputReg(DAC_A, 0x1234);
    std::cout << "resultat " << result << std::endl;
    delete dac;
    return 0;
}
