// SPDX-License-Identifier: GPL-3.0-or-later
/* Order statistics shared by the benchmark programs. */
#ifndef BENCH_STATS_H
#define BENCH_STATS_H

/* qsort comparator for doubles, ascending. */
static int by_value(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Quantile q of the n sorted values, linear between neighbours. */
static double quantile(const double* v, int n, double q)
{
    const double pos = q * (n - 1);
    const int i = (int)pos;
    if (i + 1 >= n) {
        return v[n - 1];
    }
    return v[i] + (pos - i) * (v[i + 1] - v[i]);
}

#endif
