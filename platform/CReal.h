// The system's reader of a real number in its ASCII form, whatever the process locale: the
// one call that depends on how each system keeps the "C" locale's decimal point.
#pragma once

// Reads "[-]digits[.digits][e[-]digits]" (plain ASCII, "." as the decimal point) from `text`
// into the extended type, with the rounding of the system's own reader; `end` gets the first
// byte not read, as strtold sets it.
long double ReadCReal(const char* text, char** end);
