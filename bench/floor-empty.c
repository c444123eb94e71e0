// SPDX-License-Identifier: GPL-3.0-or-later
/* Start-up floor: a C program that starts and exits. */
int main(void)
{
    return 0;
}
