/*
 * Fits the coefficients of a thermistor curve to reference points and applies the curve in both
 * directions. One of the fits must run before any conversion, since the coefficients start at
 * zero. Reading goes from ADC fraction to resistance to temperature, and adc_from_temp takes the
 * same path backwards. The built-in table hands out its points in the form that set_parameters
 * accepts.
 */
#include "heaters/thermistor.h"

#include <cmath>

namespace {

constexpr double KELVIN = 273.15;

struct BuiltinThermistor {
    const char* name;
    bool beta_model;
    double t1, r1, t2, r2, t3, r3;  // beta models: t1, r1 and the beta in t2
};

const BuiltinThermistor BUILTIN[] = {
    {"EPCOS 100K B57560G104F", false, 25, 100000, 150, 1641.9, 250, 226.15},
    {"ATC Semitec 104GT-2", false, 20, 126800, 150, 1360, 300, 80.65},
    {"SliceEngineering 450", false, 25, 500000, 200, 3734, 400, 240},
    {"TDK NTCG104LH104JT1", false, 25, 100000, 50, 31230, 125, 2066},
    {"NTC 100K beta 3950", true, 25, 100000, 3950, 0, 0, 0},
    {"Honeywell 100K 135-104LAG-J01", true, 25, 100000, 3974, 0, 0, 0},
    {"NTC 100K MGB18-104F39050L32", true, 25, 100000, 4100, 0, 0, 0},
};

double value_of(const ThermistorParameters& parameters, const char* key)
{
    auto found = parameters.find(key);
    return found == parameters.end() ? 0.0 : found->second;
}

}  // namespace

void Thermistor::set_steinhart_hart(double t1, double r1, double t2, double r2, double t3, double r3)
{
    double inv1 = 1.0 / (t1 + KELVIN);
    double inv2 = 1.0 / (t2 + KELVIN);
    double inv3 = 1.0 / (t3 + KELVIN);
    double l1 = std::log(r1);
    double l2 = std::log(r2);
    double l3 = std::log(r3);
    double q1 = l1 * l1 * l1;
    double q2 = l2 * l2 * l2;
    double q3 = l3 * l3 * l3;
    // Subtracting the equations of two points removes A; weighting the second difference by this
    // ratio then removes B as well, which leaves one equation for C. The resistances must be
    // positive and differ from each other, or the logarithms and divisions here have no usable
    // result.
    double ratio = (l1 - l2) / (l1 - l3);
    c_ = ((inv1 - inv2) - (inv1 - inv3) * ratio) / ((q1 - q2) - (q1 - q3) * ratio);
    // Written as a negation so that a C that is not a number also becomes 0.
    if (!(c_ > 0.0))
        c_ = 0.0;
    // Worked out from the C just settled, so that after the fallback B and A still pass through
    // the first two points.
    b_ = ((inv1 - inv2) - (q1 - q2) * c_) / (l1 - l2);
    a_ = inv1 - l1 * b_ - q1 * c_;
}

void Thermistor::set_beta(double t1, double r1, double beta)
{
    c_ = 0.0;
    b_ = 1.0 / beta;
    // With 25 degrees, 100000 ohms and a beta of 3950, B is about 0.000253 and A about 0.000439.
    a_ = 1.0 / (t1 + KELVIN) - b_ * std::log(r1);
}

void Thermistor::set_parameters(const ThermistorParameters& parameters)
{
    if (parameters.count("beta") != 0) {
        set_beta(value_of(parameters, "t1"), value_of(parameters, "r1"), value_of(parameters, "beta"));
        return;
    }
    set_steinhart_hart(value_of(parameters, "t1"), value_of(parameters, "r1"), value_of(parameters, "t2"),
                       value_of(parameters, "r2"), value_of(parameters, "t3"), value_of(parameters, "r3"));
}

double Thermistor::temp_from_adc(double fraction) const
{
    double denominator;
    if (!(fraction < 0.99999)) {
        fraction = 0.99999;
        denominator = 1.0 - 0.99999;
    } else if (fraction > 0.00001) {
        denominator = 1.0 - fraction;
    } else {
        fraction = 0.00001;
        denominator = 0.99999;
    }
    // The divider equation solved for the lower part, less the inline resistance. With a pullup of
    // 4700 and no inline resistance, a fraction of 0.5 gives 4700 ohms and 0.8 gives 18800.
    double resistance = pullup_ * fraction / denominator - inline_;
    double ln_r = std::log(resistance);
    return 1.0 / (a_ + b_ * ln_r + c_ * ln_r * ln_r * ln_r) - KELVIN;
}

double Thermistor::adc_from_temp(double temperature) const
{
    // Keeps the reciprocal below from dividing by zero; an NTC thermistor this cold would look
    // like an open circuit.
    if (temperature <= -KELVIN)
        return 1.0;
    double inv = 1.0 / (temperature + KELVIN);
    double ln_r;
    if (c_ != 0.0) {
        // Closed solution of the cubic in ln R, which has no squared term. With B and C both
        // positive, x is larger than y in magnitude, so neither power gets a negative base.
        double y = (a_ - inv) / (2.0 * c_);
        double x = std::sqrt(std::pow(b_ / (3.0 * c_), 3.0) + y * y);
        ln_r = std::pow(x - y, 0.3333333333333333) - std::pow(x + y, 0.3333333333333333);
    } else {
        // The cubic solution divides by C, so the beta model needs this straight inversion.
        ln_r = (inv - a_) / b_;
    }
    double resistance = std::exp(ln_r);
    return (resistance + inline_) / (resistance + inline_ + pullup_);
}

std::vector<std::string> builtin_thermistor_names()
{
    std::vector<std::string> names;
    for (const BuiltinThermistor& row : BUILTIN)
        names.push_back(row.name);
    return names;
}

ThermistorParameters builtin_thermistor_parameters(const std::string& sensor_type)
{
    for (const BuiltinThermistor& row : BUILTIN) {
        if (sensor_type != row.name)
            continue;
        // The "beta" key is what makes set_parameters choose the one-point fit.
        if (row.beta_model)
            return {{"t1", row.t1}, {"r1", row.r1}, {"beta", row.t2}};
        return {{"t1", row.t1}, {"r1", row.r1}, {"t2", row.t2}, {"r2", row.r2}, {"t3", row.t3}, {"r3", row.r3}};
    }
    return {};
}
