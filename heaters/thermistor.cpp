#include "heaters/thermistor.h"

#include <cmath>

namespace {
constexpr double KELVIN = 273.15;
constexpr double ADC_MAX = 0.99999;
constexpr double ADC_MIN = 0.00001;
}  // namespace

void Thermistor::set_steinhart_hart(double t1, double r1, double t2, double r2, double t3, double r3)
{
    double inv1 = 1.0 / (t1 + KELVIN), inv2 = 1.0 / (t2 + KELVIN), inv3 = 1.0 / (t3 + KELVIN);
    double l1 = std::log(r1), l2 = std::log(r2), l3 = std::log(r3);
    double q1 = l1 * l1 * l1, q2 = l2 * l2 * l2, q3 = l3 * l3 * l3;
    double ratio = (l1 - l2) / (l1 - l3);
    c_ = ((inv1 - inv2) - (inv1 - inv3) * ratio) / ((q1 - q2) - (q1 - q3) * ratio);
    if (!(c_ > 0.0))
        c_ = 0.0;
    b_ = ((inv1 - inv2) - (q1 - q2) * c_) / (l1 - l2);
    a_ = inv1 - l1 * b_ - q1 * c_;
}

void Thermistor::set_beta(double t1, double r1, double beta)
{
    c_ = 0.0;
    b_ = 1.0 / beta;
    a_ = 1.0 / (t1 + KELVIN) - b_ * std::log(r1);
}

double Thermistor::temp_from_adc(double fraction) const
{
    double denominator;
    if (!(fraction < ADC_MAX)) {
        fraction = ADC_MAX;
        denominator = 1.0 - ADC_MAX;
    } else if (fraction > ADC_MIN) {
        denominator = 1.0 - fraction;
    } else {
        fraction = ADC_MIN;
        denominator = ADC_MAX;
    }
    double r = pullup_ * fraction / denominator - inline_resistor_;
    double l = std::log(r);
    return 1.0 / (a_ + b_ * l + c_ * l * l * l) - KELVIN;
}

double Thermistor::adc_from_temp(double temperature) const
{
    if (temperature <= -KELVIN)
        return 1.0;
    double inv = 1.0 / (temperature + KELVIN);
    double l;
    if (c_ != 0.0) {
        double y = (a_ - inv) / (2.0 * c_);
        double x = std::sqrt(std::pow(b_ / (3.0 * c_), 3.0) + y * y);
        l = std::pow(x - y, 0.3333333333333333) - std::pow(x + y, 0.3333333333333333);
    } else {
        l = (inv - a_) / b_;
    }
    double r = std::exp(l);
    return (r + inline_resistor_) / (r + inline_resistor_ + pullup_);
}
