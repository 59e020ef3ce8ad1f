/*
 * Arithmetic on whole rows, a Kaiser window and a table lookup by linear interpolation. The free
 * operators take their left operand by value, so the caller's rows stay unchanged, while the
 * compound ones work in place. Two rows of different lengths are refused with
 * std::invalid_argument before an element is changed.
 */
#include "resonance/row_array.h"

#include <algorithm>
#include <cmath>

const char* const ROW_DIMENSIONS_ERROR = "Array dimensions do not match.";
const char* const ROW_INTERP_ERROR = "endpoints of inX should be contained within inXp.";

namespace {

void check_same_size(const RowArray& a, const RowArray& b)
{
    if (a.size() != b.size())
        throw std::invalid_argument(ROW_DIMENSIONS_ERROR);
}

} // namespace

RowArray& RowArray::operator+=(const RowArray& other)
{
    check_same_size(*this, other);
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i] += other.values_[i];
    return *this;
}

RowArray& RowArray::operator/=(const RowArray& other)
{
    check_same_size(*this, other);
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i] /= other.values_[i];
    return *this;
}

RowArray& RowArray::operator*=(double factor)
{
    for (double& v : values_)
        v *= factor;
    return *this;
}

RowArray& RowArray::operator+=(double value)
{
    for (double& v : values_)
        v += value;
    return *this;
}

double RowArray::sum() const
{
    double total = 0.0;
    for (double v : values_)
        total += v;
    return total;
}

// An empty row is refused because max_element would return the end iterator, which must not be
// dereferenced.
double RowArray::max() const
{
    if (values_.empty())
        throw std::invalid_argument(ROW_DIMENSIONS_ERROR);
    return *std::max_element(values_.begin(), values_.end());
}

RowArray operator+(RowArray left, const RowArray& right)
{
    return left += right;
}

RowArray operator*(RowArray left, const RowArray& right)
{
    check_same_size(left, right);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] *= right[i];
    return left;
}

RowArray operator/(RowArray left, const RowArray& right)
{
    return left /= right;
}

RowArray operator+(RowArray left, double value)
{
    return left += value;
}

RowArray kaiser_window(size_t m, double beta)
{
    RowArray window(m, 1.0);
    // One point would make `last` zero, and the loop divides by it.
    if (m < 2)
        return window;
    const double norm = std::cyl_bessel_i(0.0, beta);
    const double last = static_cast<double>(m - 1);
    for (size_t k = 0; k < m; ++k) {
        // r runs from -1 to 1: for m = 5 it is -1, -0.5, 0, 0.5, 1, and the middle point gets
        // weight 1. The max below keeps rounding from putting a negative number under the root.
        const double r = 2.0 * static_cast<double>(k) / last - 1.0;
        window[k] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return window;
}

RowArray interp(const RowArray& x, const RowArray& xp, const RowArray& fp)
{
    check_same_size(xp, fp);
    if (xp.empty())
        throw std::invalid_argument(ROW_DIMENSIONS_ERROR);
    if (!x.empty()) {
        const auto range = std::minmax_element(x.begin(), x.end());
        if (*range.first < xp[0] || *range.second > xp[xp.size() - 1])
            throw std::invalid_argument(ROW_INTERP_ERROR);
    }
    RowArray result(x.size());
    size_t j = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double at = x[i];
        // xp rises: the segment [xp[j], xp[j+1]] holding `at`, found from the last one on
        // when x rises too, from the start otherwise.
        if (j > 0 && at < xp[j])
            j = 0;
        while (j + 1 < xp.size() && xp[j + 1] < at)
            ++j;
        // The last table point and two equal xp values leave no width to divide by, so fp[j] is
        // taken as it is.
        if (j + 1 >= xp.size() || xp[j + 1] == xp[j]) {
            result[i] = fp[j];
            continue;
        }
        // With xp = {0, 10, 20} and fp = {0, 5, 20}, at = 15 stops at j = 1, gives t = 0.5 and the
        // result 12.5.
        const double t = (at - xp[j]) / (xp[j + 1] - xp[j]);
        result[i] = fp[j] + t * (fp[j + 1] - fp[j]);
    }
    return result;
}
