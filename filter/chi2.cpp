/*
 * Sums the chi-squared tail series term by term, either directly or in logarithms.
 */
#include "filter/chi2.h"

#include <algorithm>
#include <cmath>

namespace Chi2 {

double chi2Q(double x2, int v) {
    const double m = x2 / 2.0;
    double term = std::exp(-m);
    double sum = term;
    // With v = 2 and x2 = 2: m = 1, the sum is e^-1 + e^-1·1, about 0.736.
    for (int i = 1; i <= v / 2; ++i) {
        term *= m / i;
        sum += term;
    }
    return sum < 1.0 ? sum : 1.0;
}

double logChi2Q(double x2, int v) {
    const double m = x2 / 2.0;
    // A zero statistic gives a tail of 1, whose logarithm is 0.
    if (m <= 0)
        return 0.0;
    const double logM = std::log(m);
    double term = -m;
    double sum = term;
    for (int i = 1; i <= v / 2; ++i) {
        term += logM - std::log(static_cast<double>(i));
        const double larger = std::max(sum, term);
        sum = larger + std::log1p(std::exp(-std::abs(sum - term)));
    }
    return std::min(sum, 0.0);
}

} // namespace Chi2
