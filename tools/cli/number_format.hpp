// How a spreadsheet shows a number: the number formats of workbooks (the
// codes of styles.xml, such as `0.00`, `#,##0`, `0%`, `0.00E+00`,
// `yyyy"年"m"月"d"日"`, `h:mm:ss`, `@`) applied to the stored value, so that
// `kestrum fill` puts into a draft the text the sheet shows, not the value it
// stores.
#pragma once

#include <string>
#include <string_view>

namespace kestrum::cli {

// A number as the General format shows it: at most 15 significant digits,
// no trailing zeros, the scientific form (1.5E+20) from 1E+15 up and below
// 1E-9.
std::string general_number(double value);

// The code of a built-in number format (ids 0 to 58, as the Chinese edition
// of the spreadsheet program shows them: 14 is `yyyy/m/d`, 31
// `yyyy"年"m"月"d"日"`); empty for an id that has none (shown as General).
std::string builtin_number_format(int id);

// `value` through the format `code`: sections for positive, negative and zero
// values; digits `0 # ?`, the decimal point, thousands separators (and the
// thousands scaling of trailing commas), percent, scientific `E+`, text in
// quotes or after a backslash, colours and locales in brackets left out,
// currency symbols `[$¥-804]` kept; dates and times as day numbers from
// 1900 (or 1904 with `date1904`) with `y m d h s`, `AM/PM`, `上午/下午`,
// `aaa`/`aaaa` (weekday in Chinese) and elapsed `[h]`; `General` and `@`
// as general_number.
std::string format_number(double value, std::string_view code, bool date1904 = false);

}  // namespace kestrum::cli
