// One row of doubles with the few array operations the spectrum and the
// shaper fit use: element-wise arithmetic (arrays of different lengths are
// refused with "Array dimensions do not match."), the Kaiser window and
// linear interpolation. Plain values, no sharing; safe on any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

class RowArray {
public:
    RowArray() = default;
    explicit RowArray(size_t size, double value = 0.0) : values_(size, value) {}
    RowArray(std::initializer_list<double> values) : values_(values) {}
    explicit RowArray(std::vector<double> values) : values_(std::move(values)) {}

    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    double& operator[](size_t i) { return values_[i]; }
    double operator[](size_t i) const { return values_[i]; }
    const std::vector<double>& values() const { return values_; }
    std::vector<double>& values() { return values_; }
    std::vector<double>::const_iterator begin() const { return values_.begin(); }
    std::vector<double>::const_iterator end() const { return values_.end(); }
    // Gives the memory back (an emptied sample array).
    void release() { std::vector<double>().swap(values_); }

    RowArray& operator+=(const RowArray& other);
    RowArray& operator/=(const RowArray& other);
    RowArray& operator*=(double factor);
    RowArray& operator+=(double value);
    double sum() const;
    double max() const;

private:
    std::vector<double> values_;
};

RowArray operator+(RowArray left, const RowArray& right);
RowArray operator*(RowArray left, const RowArray& right);
RowArray operator/(RowArray left, const RowArray& right);
RowArray operator+(RowArray left, double value);

// The text of the refusal of arrays of different lengths.
extern const char* const ROW_DIMENSIONS_ERROR;
// The text of an interpolation asked for beyond its table.
extern const char* const ROW_INTERP_ERROR;

// The symmetric Kaiser window of m points and shape beta:
// I0(beta * sqrt(1 - (2k / (m - 1) - 1)^2)) / I0(beta); one point is 1.
RowArray kaiser_window(size_t m, double beta);
// `x` interpolated linearly on the table (`xp` rising, `fp` its values).
// std::invalid_argument with ROW_INTERP_ERROR when x reaches outside xp,
// with ROW_DIMENSIONS_ERROR when xp and fp differ in length.
RowArray interp(const RowArray& x, const RowArray& xp, const RowArray& fp);
