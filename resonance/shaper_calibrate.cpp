/*
 * Picks an input shaper by trying shaper types over a range of frequencies. A spectrum enters
 * through shaper_calibrate_find_best, which has shaper_calibrate_fit_shaper try one type from its
 * highest frequency downwards; each try builds the pulses, estimates the vibration left and the
 * smoothing, and joins both in a score where lower is better. A spectrum without usable energy
 * comes back as a result with an empty name, which the caller has to check. shaper_calibrate_save
 * stands apart: it stores a chosen shaper and then applies it by command.
 */
#include "resonance/shaper_calibrate.h"

#include "host/config_file.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "resonance/vibration_psd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double TWO_PI = 6.283185306;
constexpr double FIT_MAX_FREQ = 200.0;
constexpr double TEST_FREQ_END = 150.0;
constexpr double TEST_FREQ_STEP = 0.2;
// The pulses are built for this one damping ratio and then judged against the several in
// shaper_test_damping_ratios.
constexpr double SHAPER_DAMPING = 0.1;
constexpr double SCV = 5.0;
constexpr double TARGET_SMOOTHING = 0.12;
// Below this (normalised (mm/s²)²/Hz²) the sum spectrum holds no measurement:
// a chip that moves by even one count between samples gives some 1e-4; a
// constant signal leaves only the rounding of its window means, near 1e-16.
constexpr double VIBRATION_FLOOR = 1e-6;

struct Damped {
    double td;
    double k;
};

// td is the damped period in seconds; k is how far a vibration decays over k_factor half periods.
// For 50 Hz, damping 0.1 and k_factor 1, df is 0.995, td 0.0201 s and k 0.729. The damping must
// stay below 1, or df is zero or not a number.
Damped damped(double freq, double damping, double k_factor)
{
    const double df = std::sqrt(1.0 - damping * damping);
    return {1.0 / (freq * df), std::exp(-k_factor * damping * M_PI / df)};
}

// The spectrum's bins up to 200 Hz and the matching values of its sum.
std::pair<RowArray, RowArray> fit_range(const SpectrumData& spectrum)
{
    std::vector<double> bins, psd;
    for (size_t i = 0; i < spectrum.freq_bins.size() && i < spectrum.psd_sum.size(); ++i) {
        if (spectrum.freq_bins[i] <= FIT_MAX_FREQ) {
            bins.push_back(spectrum.freq_bins[i]);
            psd.push_back(spectrum.psd_sum[i]);
        }
    }
    return {RowArray(std::move(bins)), RowArray(std::move(psd))};
}

double energy_above_threshold(const RowArray& psd)
{
    if (psd.empty())
        return 0.0;
    const double threshold = psd.max() / 20.0;
    double all = 0.0;
    for (double v : psd)
        all += std::max(v - threshold, 0.0);
    return all;
}

} // namespace

ShaperPulses shaper_def_zv(double freq, double damping)
{
    const Damped d = damped(freq, damping, 1.0);
    return {{1.0, d.k}, {0.0, 0.5 * d.td}};
}

ShaperPulses shaper_def_mzv(double freq, double damping)
{
    // These pulses are 0.375 td apart, three quarters of a half period, hence the factor 0.75; the
    // other shapers space theirs by 0.5 td and pass 1.
    const Damped d = damped(freq, damping, 0.75);
    // Without damping (k = 1) the weights a1, a2, a1 add up to 1. Damping lowers the later ones,
    // so users of the pulses divide by the sum of A.
    const double a1 = 0.29289321881345254, a2 = 0.41421356237309515;
    return {{a1, a2 * d.k, a1 * d.k * d.k}, {0.0, 0.375 * d.td, 0.75 * d.td}};
}

ShaperPulses shaper_def_ei(double freq, double damping)
{
    const Damped d = damped(freq, damping, 1.0);
    return {{0.2625, 0.475 * d.k, 0.2625 * d.k * d.k}, {0.0, 0.5 * d.td, d.td}};
}

ShaperPulses shaper_def_2hump_ei(double freq, double damping)
{
    const Damped d = damped(freq, damping, 1.0);
    const double a1 = 0.15979720215540805, a2 = 0.34020279784459195;
    const double k2 = d.k * d.k;
    return {{a1, a2 * d.k, a2 * k2, a1 * k2 * d.k}, {0.0, 0.5 * d.td, d.td, 1.5 * d.td}};
}

ShaperPulses shaper_def_3hump_ei(double freq, double damping)
{
    const Damped d = damped(freq, damping, 1.0);
    const double a1 = 0.11237962936504912, a2 = 0.2375, a3 = 0.30024074126990175;
    const double k2 = d.k * d.k;
    return {{a1, a2 * d.k, a3 * k2, a2 * k2 * d.k, a1 * k2 * k2}, {0.0, 0.5 * d.td, d.td, 1.5 * d.td, 2.0 * d.td}};
}

const std::vector<ShaperDefinition>& shaper_definitions()
{
    // The order matters: shaper_calibrate_find_best lets a later entry replace an earlier one only
    // by a clear margin.
    static const std::vector<ShaperDefinition> DEFINITIONS{
        {"zv", shaper_def_zv, 21.0},
        {"mzv", shaper_def_mzv, 23.0},
        {"ei", shaper_def_ei, 29.0},
        {"2hump_ei", shaper_def_2hump_ei, 39.0},
        {"3hump_ei", shaper_def_3hump_ei, 48.0},
    };
    return DEFINITIONS;
}

const std::vector<double>& shaper_test_damping_ratios()
{
    static const std::vector<double> RATIOS{0.075, 0.1, 0.15};
    return RATIOS;
}

std::vector<double> shaper_test_frequencies(double min_freq)
{
    std::vector<double> freqs;
    for (double f = min_freq; f < TEST_FREQ_END; f += TEST_FREQ_STEP)
        freqs.push_back(f);
    return freqs;
}

// Takes the amplitude-weighted mean time of the pulses as centre and returns the larger of two
// path offsets, for a 90 degree corner and for a reversal. With A = {1, 1}, T = {0, 0.01}, accel
// 10000 and scv 5, ts is 0.005, by_90 is 0.106 and by_180 is 0.125, so 0.125 is returned.
double shaper_calibrate_smoothing(const ShaperPulses& pulses, double accel, double scv)
{
    const double half = accel * 0.5;
    double sum_a = 0.0, sum_at = 0.0;
    for (size_t i = 0; i < pulses.A.size(); ++i) {
        sum_a += pulses.A[i];
        sum_at += pulses.A[i] * pulses.T[i];
    }
    const double inv_d = 1.0 / sum_a;
    const double ts = inv_d * sum_at;
    double offset_90 = 0.0, offset_180 = 0.0;
    for (size_t i = 0; i < pulses.A.size(); ++i) {
        const double d = pulses.T[i] - ts;
        if (pulses.T[i] >= ts)
            offset_90 += pulses.A[i] * (scv + half * d) * d;
        offset_180 += pulses.A[i] * half * d * d;
    }
    const double by_90 = inv_d * 1.4142135623730951 * offset_90;
    const double by_180 = inv_d * offset_180;
    return by_90 > by_180 ? by_90 : by_180;
}

// The predicate must hold for small positive values and fail for large ones, or the bracketing
// loops do not end. For a limit of 3, right doubles from 1 to 4 and the interval 1 to 4 is then
// halved. The returned left end is a value for which the predicate held.
double shaper_calibrate_bisect(const std::function<bool(double)>& predicate)
{
    double left = 1.0, right = 1.0;
    while (!predicate(left)) {
        right = left;
        left *= 0.5;
    }
    if (left == right) {
        while (predicate(right))
            right *= 2.0;
    }
    while (right - left > 1e-8) {
        const double middle = (left + right) * 0.5;
        if (predicate(middle))
            left = middle;
        else
            right = middle;
    }
    return left;
}

RowArray shaper_calibrate_estimate_response(const ShaperPulses& pulses, double damping, const RowArray& freqs)
{
    const size_t n = pulses.A.size();
    double sum_a = 0.0;
    for (double a : pulses.A)
        sum_a += a;
    const double wd_factor = std::sqrt(1.0 - damping * damping);
    RowArray values(freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
        const double omega = freqs[i] * TWO_PI;
        const double decay = damping * omega;
        const double omega_d = omega * wd_factor;
        double s = 0.0, c = 0.0;
        for (size_t j = 0; j < n; ++j) {
            // Each pulse decays until the last one fires. T[n - 1 - j] stands for T[n - 1] - T[j],
            // which holds because the shapers here start at 0 and space their pulses evenly; a new
            // shaper has to keep that.
            const double w = pulses.A[j] * std::exp(-decay * pulses.T[n - 1 - j]);
            s += w * std::sin(omega_d * pulses.T[j]);
            c += w * std::cos(omega_d * pulses.T[j]);
        }
        values[i] = std::sqrt(s * s + c * c) / sum_a;
    }
    return values;
}

std::pair<double, RowArray> shaper_calibrate_remaining_vibrations(const ShaperPulses& pulses, double damping,
                                                                   const RowArray& freq_bins, const RowArray& psd)
{
    RowArray vals = shaper_calibrate_estimate_response(pulses, damping, freq_bins);
    const RowArray shaped = vals * psd;
    // The threshold comes from the unshaped peak and serves both sums. With psd = {20, 100} and a
    // response of 0.5 everywhere it is 5, remaining is 5 + 45, all is 15 + 95, and the fraction is
    // 0.45.
    const double threshold = psd.empty() ? 0.0 : psd.max() / 20.0;
    double remaining = 0.0, all = 0.0;
    for (size_t i = 0; i < psd.size(); ++i) {
        remaining += std::max(shaped[i] - threshold, 0.0);
        all += std::max(psd[i] - threshold, 0.0);
    }
    // Nothing above the threshold: nothing to damp, rather than 0/0.
    return {all > 0.0 ? remaining / all : 0.0, std::move(vals)};
}

bool shaper_calibrate_has_vibrations(const SpectrumData& spectrum)
{
    const RowArray psd = fit_range(spectrum).second;
    // Written as a negated >= so that a peak that is not a number is refused too.
    if (psd.empty() || !(psd.max() >= VIBRATION_FLOOR))
        return false;
    const double all = energy_above_threshold(psd);
    return all > 0.0 && std::isfinite(all);
}

CalibrationResult shaper_calibrate_fit_shaper(const ShaperDefinition& definition, const SpectrumData& spectrum,
                                              double max_smoothing)
{
    CalibrationResult best;
    if (!shaper_calibrate_has_vibrations(spectrum))
        return best;
    const std::vector<double> test_freqs = shaper_test_frequencies(definition.min_freq);
    const auto range = fit_range(spectrum);
    const RowArray& freq_bins = range.first;
    const RowArray& psd = range.second;
    std::vector<CalibrationResult> results;
    for (auto f = test_freqs.rbegin(); f != test_freqs.rend(); ++f) {
        RowArray shaper_vals(freq_bins.size());
        const ShaperPulses pulses = definition.init(*f, SHAPER_DAMPING);
        const double smoothing = shaper_calibrate_smoothing(pulses, 10000.0, SCV);
        // Smoothing grows as the frequency falls, so every later try would exceed the limit as
        // well. The first try is kept even above the limit, since best is still empty then. This
        // exit returns the try with the least vibration and skips the choice by score below.
        if (max_smoothing != 0.0 && smoothing > max_smoothing && !best.name.empty()) {
            std::printf("max_smoothing = %f\nshaper_smoothing = %f\nbest_res.name = %s\n", max_smoothing, smoothing,
                        best.name.c_str());
            std::fflush(stdout);
            return best;
        }
        double vibrs = 0.0;
        for (double damping : shaper_test_damping_ratios()) {
            auto remaining = shaper_calibrate_remaining_vibrations(pulses, damping, freq_bins, psd);
            // Both the response per bin and the vibration keep their worst case over the damping
            // ratios.
            for (size_t i = 0; i < shaper_vals.size(); ++i)
                shaper_vals[i] = std::max(shaper_vals[i], remaining.second[i]);
            vibrs = std::max(vibrs, remaining.first);
        }
        const double max_accel = shaper_calibrate_bisect(
            [&pulses](double accel) { return shaper_calibrate_smoothing(pulses, accel, SCV) <= TARGET_SMOOTHING; });
        // With smoothing 0.1 and vibrs 0.04 the bracket is 0.008 + 0.008 + 0.01 and the score
        // 0.0026. The constant 0.01 lets smoothing still count when no vibration is left.
        const double score = smoothing * (std::pow(vibrs, 1.5) + vibrs * 0.2 + 0.01);
        results.push_back({definition.name, *f, shaper_vals, vibrs, smoothing, score, max_accel});
        if (best.name.empty() || best.vibrs > vibrs)
            best = results.back();
    }
    CalibrationResult selected = best;
    for (auto r = results.rbegin(); r != results.rend(); ++r) {
        // Among the tries within 10% of the least vibration, the lowest score wins: with a least
        // value of 0.050, those below 0.055 compete. If the least value is 0 nothing passes the
        // strict comparison and best stays.
        if (r->vibrs < best.vibrs * 1.1 && r->score < selected.score)
            selected = *r;
    }
    return selected;
}

CalibrationResult shaper_calibrate_find_best(const SpectrumData& spectrum, double max_smoothing)
{
    CalibrationResult best;
    for (const ShaperDefinition& definition : shaper_definitions()) {
        CalibrationResult r = shaper_calibrate_fit_shaper(definition, spectrum, max_smoothing);
        if (r.name.empty())
            continue;
        // A later shaper needs a score over 20% better, or over 5% better with clearly less
        // smoothing. Against score 0.0030 and smoothing 0.10, a score of 0.0024 wins outright,
        // while 0.0028 wins only with smoothing below about 0.091.
        if (best.name.empty() || r.score * 1.2 < best.score ||
            (best.score > r.score * 1.05 && r.smoothing * 1.1 < best.smoothing))
            best = std::move(r);
    }
    return best;
}

bool shaper_calibrate_save(Printer& printer, const std::string& axis, const std::string& name, double freq)
{
    if (axis == "xy")
        return shaper_calibrate_save(printer, "x", name, freq) && shaper_calibrate_save(printer, "y", name, freq);
    ConfigFile* config = printer.configfile();
    if (config == nullptr)
        return false;
    config->set("input_shaper", "shaper_type_" + axis, name);
    config->set_float("input_shaper", "shaper_freq_" + axis, freq);
    // The file is written before the command is sent, so a failed write leaves the running shaper
    // alone. Without a command channel the stored values still count as success.
    if (!config->write(ConfigFile::USER_CONFIG))
        return false;
    GCodeIO* io = printer.gcode_io();
    if (io == nullptr)
        return true;
    if (axis == "x")
        io->run_gcode_fmt("SET_INPUT_SHAPER SHAPER_TYPE_X=%s SHAPER_FREQ_X=%.2f", name.c_str(), freq);
    else if (axis == "y")
        io->run_gcode_fmt("SET_INPUT_SHAPER SHAPER_TYPE_Y=%s SHAPER_FREQ_Y=%.2f", name.c_str(), freq);
    return true;
}
