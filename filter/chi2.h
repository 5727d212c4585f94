// Filter layer: the tail of the chi-squared distribution that Fisher's method of combining the
// classifier's token probabilities needs.
#pragma once

namespace Chi2 {

// The probability that a chi-squared variable with v degrees of freedom (v even) exceeds x2,
// capped at 1. The series runs through i = floor(v / 2), one term past the textbook sum; scores
// stored with earlier messages were computed this way, so the extra term stays.
[[nodiscard]] double chi2Q(double x2, int v);
// The natural logarithm of the same sum, added up in logarithms: where chi2Q's first term
// e^(-x2 / 2) is too small for a double (x2 above about 1490) and the sum comes out 0, this
// still answers the sum.
[[nodiscard]] double logChi2Q(double x2, int v);

} // namespace Chi2
