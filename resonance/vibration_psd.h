// The power spectral density of one resonance run, by Welch's method: the
// samples are cut into half-overlapping windows of about half a second, each
// detrended and weighted with a Kaiser window, transformed by a direct DFT
// over precomputed tables and squared; the window spectra are averaged.
// SpectrumData holds the common bins and the spectra of X, Y, Z and their
// sum; runs of one axis merge into one, and the fit reads them normalised to
// frequency. Host thread; blocks it for the whole computation.
#pragma once

#include "resonance/row_array.h"

#include <memory>
#include <vector>

struct AccelSamples;

struct SpectrumData {
    SpectrumData(const RowArray& freq_bins, const RowArray& psd_sum, const RowArray& psd_x, const RowArray& psd_y,
                 const RowArray& psd_z);

    // Adds another run, interpolated at this run's bins, to each spectrum
    // (sum, X, Y, Z). std::invalid_argument when the other run's bins do not
    // reach as high as these (a lower sampling rate).
    void add(const SpectrumData& other);
    // Divides each spectrum by (bin + 0.1) Hz and zeroes the bins below 5 Hz.
    void normalize();

    RowArray freq_bins;
    RowArray psd_sum;
    RowArray psd_x;
    RowArray psd_y;
    RowArray psd_z;
};

// The tables of a transform of n points: cos and sin of k * (-2 pi / n),
// the angle accumulated by repeated addition.
struct RfftPlan {
    explicit RfftPlan(int points);
    int n;
    int out_length;  // n / 2 + 1
    std::vector<double> cos_table;
    std::vector<double> sin_table;
};

// The bin frequencies of an n-point transform sampled every d seconds.
RowArray rfftfreq(int n, double d);

// The windows of `x`: n samples each, the next starting n - overlap later;
// samples after the last whole window are left out. One inner vector per
// window (a column of the window matrix).
std::vector<std::vector<double>> shaper_calibrate_split_windows(const RowArray& x, int n, int overlap);

// The one-sided PSD of `x` (n/2 + 1 values) with windows of n points at fs
// Hz. `x` is consumed (released). Prints the window counts.
RowArray shaper_calibrate_psd(RowArray& x, int n, double fs);

// The window length for a sampling rate: the smallest power of two above
// fs / 2 - 1 (truncated).
int spectrum_window_length(double fs);

// The spectra of one recording (decoded here); null when the run is not
// longer than one window. The sample arrays are released as each axis is done.
std::unique_ptr<SpectrumData> shaper_calibrate_freq_response(AccelSamples& samples);
