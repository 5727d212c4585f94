#include "filter/chi2.h"

#include <cmath>

namespace Chi2 {

double chi2Q(double x2, int v) {
    const double m = x2 / 2.0;
    double term = std::exp(-m);
    double sum = term;
    for (int i = 1; i <= v / 2; ++i) {
        term *= m / i;
        sum += term;
    }
    return sum < 1.0 ? sum : 1.0;
}

} // namespace Chi2
