/*
 * Turns one accelerometer recording into power spectra for x, y, z and their sum.
 * shaper_calibrate_freq_response decodes the samples, derives the sampling rate and window length
 * from them, and runs shaper_calibrate_psd on one axis after another, which averages the spectra
 * of half-overlapping windows. It empties the recording on the way to hold down memory, so the
 * samples cannot be used again without decoding. Spectra of several recordings are merged with add
 * and then scaled with normalize.
 */
#include "resonance/vibration_psd.h"

#include "platform/command_runner.h"
#include "platform/string_helpers.h"
#include "resonance/accel_store.h"

#include <cmath>
#include <cstdio>

SpectrumData::SpectrumData(const RowArray& bins, const RowArray& sum, const RowArray& x, const RowArray& y,
                           const RowArray& z)
    : freq_bins(bins), psd_sum(sum), psd_x(x), psd_y(y), psd_z(z)
{
}

void SpectrumData::add(const SpectrumData& other)
{
    // The other spectrum is read at this one's bins, since sampling rates may differ. Its bins
    // must reach at least as far as these, or interp throws.
    psd_sum += interp(freq_bins, other.freq_bins, other.psd_sum);
    psd_x += interp(freq_bins, other.freq_bins, other.psd_x);
    psd_y += interp(freq_bins, other.freq_bins, other.psd_y);
    psd_z += interp(freq_bins, other.freq_bins, other.psd_z);
}

void SpectrumData::normalize()
{
    // The 0.1 keeps the 0 Hz bin from dividing by zero; a value of 100.2 at 50 Hz becomes 2. Each
    // call divides again.
    const RowArray divisor = freq_bins + 0.1;
    for (RowArray* psd : {&psd_sum, &psd_x, &psd_y, &psd_z}) {
        *psd /= divisor;
        for (size_t i = 0; i < psd->size() && i < freq_bins.size(); ++i)
            if (freq_bins[i] < 5.0)
                (*psd)[i] = 0.0;
    }
}

RfftPlan::RfftPlan(int points) : n(points), out_length(points / 2 + 1)
{
    cos_table.resize(static_cast<size_t>(n));
    sin_table.resize(static_cast<size_t>(n));
    const double step = -6.283185306 / n;
    double angle = 0.0;
    for (int k = 0; k < n; ++k) {
        cos_table[static_cast<size_t>(k)] = k == 0 ? 1.0 : std::cos(angle);
        sin_table[static_cast<size_t>(k)] = std::sin(angle);
        angle += step;
    }
}

RowArray rfftfreq(int n, double d)
{
    const int count = n % 2 == 0 ? n / 2 + 1 : (n - 1) / 2 + 1;
    RowArray bins(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j)
        bins[static_cast<size_t>(j)] = j / (n * d);
    return bins;
}

std::vector<std::vector<double>> shaper_calibrate_split_windows(const RowArray& x, int n, int overlap)
{
    std::vector<std::vector<double>> windows;
    const int step = n - overlap;
    // A tail too short for a full window is dropped: 22 samples with n = 8 and overlap 4 give 4
    // windows, starting at 0, 4, 8 and 12. Too few samples give none.
    const long count = step > 0 ? (static_cast<long>(x.size()) - overlap) / step : 0;
    for (long i = 0; i < count; ++i) {
        const auto first = x.begin() + i * step;
        windows.emplace_back(first, first + n);
    }
    return windows;
}

RowArray shaper_calibrate_psd(RowArray& x, int n, double fs)
{
    const RowArray w = kaiser_window(static_cast<size_t>(n), 6.0);
    double s = 0.0;
    for (double v : w)
        s += v * v;
    std::vector<std::vector<double>> m = shaper_calibrate_split_windows(x, n, n / 2);
    // The windows hold copies, about twice the samples, so the source goes first.
    x.release();
    for (std::vector<double>& column : m) {
        // Removing the mean keeps a constant offset such as gravity from leaking into the low
        // bins.
        double mean = 0.0;
        for (double v : column)
            mean += v;
        mean /= n;
        for (size_t r = 0; r < column.size(); ++r)
            column[r] = (column[r] - mean) * w[r];
    }
    std::printf("x.numCols() = %zu\n", m.size());

    const RfftPlan plan(n);
    const unsigned mask = static_cast<unsigned>(n - 1);
    const size_t out = static_cast<size_t>(plan.out_length);
    RowArray total(out);
    std::vector<double> value(out);
    for (const std::vector<double>& column : m) {
        for (size_t j = 0; j < out; ++j) {
            double re = 0.0, im = 0.0;
            unsigned index = 0;
            for (int k = 0; k < n; ++k) {
                re += column[static_cast<size_t>(k)] * plan.cos_table[index];
                im += column[static_cast<size_t>(k)] * plan.sin_table[index];
                // index is j * k modulo n, so one turn of the tables serves every bin: for n = 8
                // and j = 3 it runs 0, 3, 6, 1, 4. The mask needs n to be a power of two.
                index = (index + static_cast<unsigned>(j)) & mask;
            }
            value[j] = (2.0 / s) * (re * re + im * im) / fs;
        }
        // The DC and Nyquist bins are not doubled (one-sided spectrum).
        value[0] *= 0.5;
        value[out - 1] *= 0.5;
        for (size_t j = 0; j < out; ++j)
            total[j] += value[j];
    }
    std::printf("result.size() = %zu result[0].size() = %zu\n", m.size(), out);
    std::fflush(stdout);
    // Without a window the total stays all zeros instead of dividing by zero.
    if (!m.empty())
        total *= 1.0 / static_cast<double>(m.size());
    return total;
}

int spectrum_window_length(double fs)
{
    const int v = static_cast<int>(fs * 0.5 - 1.0);
    // The shift makes the length a power of two, as the mask in shaper_calibrate_psd requires.
    return 1 << bit_length(v);
}

std::unique_ptr<SpectrumData> shaper_calibrate_freq_response(AccelSamples& samples)
{
    samples.decode();
    command_runner_exec(ACCEL_COMPACT_MEMORY_COMMAND);
    command_runner_exec(ACCEL_DROP_CACHES_COMMAND);
    const size_t count = samples.x.size();
    if (count == 0 || samples.span <= 0.0)
        return nullptr;
    // The rate is the measured one, the sample count over the time span.
    const double fs = static_cast<double>(count) / samples.span;
    const int n = spectrum_window_length(fs);
    if (count <= static_cast<size_t>(n))
        return nullptr;
    RowArray x(std::move(samples.x));
    RowArray psd_x = shaper_calibrate_psd(x, n, fs);
    std::vector<double>().swap(samples.x);
    RowArray y(std::move(samples.y));
    RowArray psd_y = shaper_calibrate_psd(y, n, fs);
    std::vector<double>().swap(samples.y);
    RowArray z(std::move(samples.z));
    RowArray psd_z = shaper_calibrate_psd(z, n, fs);
    std::vector<double>().swap(samples.z);
    // Keeps the count in step with the arrays just emptied.
    samples.decoded_count = 0;
    const RowArray bins = rfftfreq(n, 1.0 / fs);
    const RowArray sum = (psd_x + psd_y) + psd_z;
    auto spectrum = std::make_unique<SpectrumData>(bins, sum, psd_x, psd_y, psd_z);
    command_runner_exec(ACCEL_COMPACT_MEMORY_COMMAND);
    command_runner_exec(ACCEL_DROP_CACHES_COMMAND);
    return spectrum;
}
