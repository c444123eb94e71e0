// SPDX-License-Identifier: GPL-3.0-or-later
/* A statically linked program, which vboard must refuse to start. */
int main(void)
{
    return 0;
}
