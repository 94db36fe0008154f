// Extended arithmetic that raises where the processor's would: a result that C++ would silently
// make infinite or not a number raises instead, and a value is rounded once to the double it
// is stored as.
#pragma once

#include <cstdint>

// Rounds an extended value to the double it is stored as; raises EOverflow when a finite
// value is too large for a double (C++ would silently give infinity).
double StoreDouble(long double value);

// Raises EInvalidOp for a NaN and EOverflow for an infinity; otherwise the value itself.
long double Checked(long double value);
// Raises EZeroDivide for a zero divisor, then checks the quotient.
long double Divide(long double dividend, long double divisor);
// Integer division; raises EDivByZero for a zero divisor.
int32_t IntDiv(int32_t dividend, int32_t divisor);
