// Shaper fitting and selection: every calibration shaper is tried over a
// grid of frequencies against the merged, normalised spectrum of one axis;
// each try estimates the vibration the shaper would leave and how much it
// would smooth the motion; the best frequency per shaper, then the best
// shaper, is chosen, stored in the printer configuration and applied with
// SET_INPUT_SHAPER. Stateless free functions; host thread.
#pragma once

#include "resonance/row_array.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class Printer;
struct SpectrumData;

// Amplitudes (not normalised) and times (s, from 0, rising) of the pulses.
struct ShaperPulses {
    std::vector<double> A;
    std::vector<double> T;
};

struct ShaperDefinition {
    std::string name;
    ShaperPulses (*init)(double freq, double damping);
    double min_freq;
};

struct CalibrationResult {
    std::string name;  // empty while no result was taken
    double freq = 0.0;
    RowArray vals;
    double vibrs = 0.0;
    double smoothing = 0.0;
    double score = 0.0;
    double max_accel = 0.0;
};

ShaperPulses shaper_def_zv(double freq, double damping);
ShaperPulses shaper_def_mzv(double freq, double damping);
ShaperPulses shaper_def_ei(double freq, double damping);
ShaperPulses shaper_def_2hump_ei(double freq, double damping);
ShaperPulses shaper_def_3hump_ei(double freq, double damping);

// zv, mzv, ei, 2hump_ei, 3hump_ei with their lowest test frequencies.
const std::vector<ShaperDefinition>& shaper_definitions();
// The damping ratios every shaper is tested against.
const std::vector<double>& shaper_test_damping_ratios();

// The frequencies a shaper is tried at: from min_freq by repeated addition
// of 0.2 while below 150 Hz.
std::vector<double> shaper_test_frequencies(double min_freq);

double shaper_calibrate_smoothing(const ShaperPulses& pulses, double accel, double scv);
// The largest value (to 1e-8) at which a monotone predicate holds.
double shaper_calibrate_bisect(const std::function<bool(double)>& predicate);
RowArray shaper_calibrate_estimate_response(const ShaperPulses& pulses, double damping, const RowArray& freqs);
// (remaining fraction of the energy above the threshold, response per bin).
// A spectrum with nothing above its threshold leaves no vibration: 0.
std::pair<double, RowArray> shaper_calibrate_remaining_vibrations(const ShaperPulses& pulses, double damping,
                                                                   const RowArray& freq_bins, const RowArray& psd);
// Whether the sum spectrum has energy above its threshold in the first 200
// Hz, and more than a floor far below any real chip's noise: a dead or stuck
// sensor gives none, and nothing can be fitted to it.
bool shaper_calibrate_has_vibrations(const SpectrumData& spectrum);

// The result chosen for one shaper; max_smoothing 0 means no limit. An empty
// name when the spectrum has nothing to fit.
CalibrationResult shaper_calibrate_fit_shaper(const ShaperDefinition& definition, const SpectrumData& spectrum,
                                              double max_smoothing);
// The result chosen among all shapers; an empty name when the spectrum has
// nothing to fit.
CalibrationResult shaper_calibrate_find_best(const SpectrumData& spectrum, double max_smoothing);

// Stores "shaper_type_<axis>" and "shaper_freq_<axis>" in the section
// "input_shaper" of the printer configuration, writes it and applies it with
// SET_INPUT_SHAPER; axis "xy" does both axes. False when the file could not
// be written (nothing is applied then).
bool shaper_calibrate_save(Printer& printer, const std::string& axis, const std::string& name, double freq);
