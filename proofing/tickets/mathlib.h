#pragma once

// Numbers of the ticket store: the one not-a-number value that tickets keep
// for every NaN and infinity, and the rounding rules of integer reads.
namespace MathLib {

extern const double NOT_A_DOUBLE_NUMBER; // bits 0x7FF8000000000000
extern const float NOT_A_FLOAT_NUMBER;   // bits 0x7FC00000

bool IsNotANumber(double value); // NaN and both infinities
bool IsNotANumber(float value);
double Round(double x);          // halves away from zero
int RoundToInt(double x);        // saturated; NaN gives INT_MIN
double MagneticInt(double a, double tolerance);
int EpsilonFloorToInt(double a, double epsilon);
int EpsilonCeilToInt(double a, double epsilon);

} // namespace MathLib
