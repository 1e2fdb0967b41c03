/*
 * Shifts a Unix time by the zone offset, turns the day count into a civil date with integer
 * arithmetic, and writes the fields straight into the caller's buffer, with no terminating null.
 */
#include "os/os.h"

namespace kestro {

std::size_t stampInto(char* out, std::time_t t, long offset) {
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  long long s = static_cast<long long>(t) + offset;
  // Rounds down, so times before 1970 work: -1 gives day -1 and second 86399, 23:59:59 on 31
  // December.
  long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  long long secs = s - days * 86400;
  // Counts from 1 March of year 0, which puts the leap day last in each year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March: doy 306 gives mp 10 and day 1, so 1 January of the next civil year.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  std::size_t n = 0;
  auto num = [&](long long v, int width) {
    char digits[24];
    int k = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && k < 20);
    if (v < 0) out[n++] = '-';
    for (int pad = k; pad < width; pad++) out[n++] = '0';
    while (k > 0) out[n++] = digits[--k];
  };
  auto put = [&](char c) { out[n++] = c; };
  num(year, 4), put('-'), num(month, 2), put('-'), num(day, 2), put('T');
  num(secs / 3600, 2), put(':'), num(secs / 60 % 60, 2), put(':'), num(secs % 60, 2);
  if (offset == 0) {
    put('Z');
    return n;
  }
  put(offset < 0 ? '-' : '+');
  const long off = offset < 0 ? -offset : offset;
  num(off / 3600, 2), put(':'), num(off / 60 % 60, 2);
  return n;
}

} // namespace kestro
