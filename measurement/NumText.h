// Numbers as text: the four conversions that settings, listed values, statistics and result
// files share. Their output is part of what the operator sees, so it is exact to the byte.
#pragma once

#include <cstdint>
#include <string>

// Reads the decimal separator from the regional settings (the first character of
// localeconv()'s decimal point after setlocale(LC_ALL, "")), "." where none is set.
// The program calls it once at start; until then the separator is ".".
void InitDecimalSeparator();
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
