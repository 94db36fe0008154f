// Numbers as text: the four conversions that settings, listed values, statistics and result
// files share. Their output is part of what the operator sees, so it is exact to the byte.
#pragma once

#include <cstdint>
#include <string>

// Takes the user's locale for everything but numbers (setlocale(LC_ALL, "")) and keeps the "C"
// conventions for numbers (LC_NUMERIC), so that the number texts, printf and the Qt classes all
// write and read "." whatever the region: the instrument's replies and the result files always
// use ".", and the window and stdout show what the files hold. (A decimal comma in a
// comma-separated file is ambiguous.) Sets the separator to ".". Each program calls it once at
// start, after its Qt application object exists, since that sets the locale as well.
void InitNumberLocale();
// The separator of the number texts: "." unless a test has set another.
char DecimalSeparator();
// For tests: sets the separator directly.
void SetDecimalSeparator(char separator);

std::string IntToStr(int32_t value);
// Raises EConvertError "'%s' は整数ではありません" (%s cut past 64 bytes, with its length).
int32_t StrToInt(const std::string& text);
// General format, 15 significant digits, with the regional decimal separator.
std::string FloatToStr(double value);
// The same with a given separator (the result files always use ".").
std::string FloatToStr(double value, char decimalSeparator);
// An extended value; raises EConvertError "'%s' は浮動小数点数ではありません" (%s as for
// StrToInt).
long double StrToFloat(const std::string& text);
// The same with a given separator (the instrument's replies always use ".").
long double StrToFloat(const std::string& text, char decimalSeparator);
