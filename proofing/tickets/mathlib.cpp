/*
 * Rounds doubles to integers with saturation and snaps values that lie close to an integer; the
 * conversions to int end in saturate, which settles NaN and overflow.
 */
#include "proofing/tickets/mathlib.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

double doubleFromBits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float floatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Casting a NaN or an out-of-range double to int is undefined in C++, so these cases are answered
// before the cast.
int saturate(double r)
{
    if (std::isnan(r))
        return INT_MIN;
    if (r > 2147483647.0)
        return INT_MAX;
    if (r < -2147483648.0)
        return INT_MIN;
    return static_cast<int>(r);
}

} // namespace

namespace MathLib {

const double NOT_A_DOUBLE_NUMBER = doubleFromBits(0x7FF8000000000000ULL);
const float NOT_A_FLOAT_NUMBER = floatFromBits(0x7FC00000U);

bool IsNotANumber(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

bool IsNotANumber(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7F800000U) == 0x7F800000U;
}

double Round(double x)
{
    if (x == 0)
        return 0;
    if (x > 0)
        return std::floor(x + 0.5);
    return -std::floor(0.5 - x);
}

int RoundToInt(double x)
{
    if (x == 0)
        return 0;
    return saturate(Round(x));
}

// The tolerance is relative to the rounded value, but absolute around 0: with 0.01, 2.98 snaps to
// 3 because 3 * 0.01 covers the gap of 0.02, while 0.02 itself stays.
double MagneticInt(double a, double tolerance)
{
    const double c = a == 0 ? 0 : Round(a);
    if (c != 0)
        return std::fabs(c) * tolerance >= std::fabs(a - c) ? c : a;
    return tolerance >= std::fabs(a) ? c : a;
}

// With epsilon 0.001, 2.999 is raised by 0.002999 and floors to 3.
int EpsilonFloorToInt(double a, double epsilon)
{
    return saturate(std::floor(a + std::fabs(a * epsilon)));
}

int EpsilonCeilToInt(double a, double epsilon)
{
    return saturate(std::ceil(a - std::fabs(a * epsilon)));
}

} // namespace MathLib
