// The import's date reader on every day of two years (a leap year among them) in each form: the three
// standard forms, and formats given with --date-format, zero-padded and, where a separator follows a day or
// month field, with single digits. Days 10, 20 and 30 and month 10 are where a width decision goes wrong.

#include "import/date_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "velmora/errors.h"

namespace velmora::backtest::import {
namespace {

struct Day {
  int year, month, day;
};

std::vector<Day> every_day_of(int first_year, int last_year) {
  using namespace std::chrono;
  std::vector<Day> days;
  for (sys_days day = sys_days{year{first_year} / January / 1}; day <= sys_days{year{last_year} / December / 31};
       day += std::chrono::days{1}) {
    const year_month_day ymd{day};
    days.push_back({int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))});
  }
  return days;
}

// `format` with %Y, %m and %d replaced by the day's fields, %m and %d two digits wide or as few as needed.
std::string written(const std::string& format, const Day& d, bool padded) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    char field[8];
    const char kind = format[++i];
    const int value = kind == 'Y' ? d.year : kind == 'm' ? d.month : d.day;
    std::snprintf(field, sizeof field, kind == 'Y' ? "%04d" : padded ? "%02d" : "%d", value);
    out += field;
  }
  return out;
}

std::string stored(const Day& d) {
  char text[11];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string read(const DateReader& reader, const std::string& text) {
  char out[10];
  return reader.read(text, out) ? std::string(out, 10) : "refused";
}

struct Format {
  std::string format;  // "" for the three standard forms, written here as `written_as`
  std::string written_as;
  bool single_digits;  // a month or day field may have one digit (a separator follows it)
};

TEST(DateReader, EveryDayOfTwoYearsRoundTripsThroughEachForm) {
  const std::vector<Format> formats = {
      {"", "%Y%m%d", false},          {"", "%Y-%m-%d", false},         {"", "%Y/%m/%d", false},
      {"%d.%m.%Y", "%d.%m.%Y", true}, {"%m/%d/%Y", "%m/%d/%Y", true}, {"%Y%m%d", "%Y%m%d", false},
      {"%d%m%Y", "%d%m%Y", false},    {"%Y.%m.%d", "%Y.%m.%d", true}, {"%d-%m-%Y x", "%d-%m-%Y x", true},
      {"%m%d.%Y", "%m%d.%Y", false},  // the day touches the month on its left only
  };
  const std::vector<Day> days = every_day_of(2023, 2024);
  ASSERT_EQ(days.size(), 365u + 366u);
  for (const Format& f : formats) {
    const DateReader reader(f.format);
    for (const Day& day : days) {
      const std::string padded = written(f.written_as, day, true);
      ASSERT_EQ(read(reader, padded), stored(day)) << f.written_as << ": " << padded;
      const std::string single = written(f.written_as, day, false);
      if (single == padded) continue;
      // Without a separator after a field, a single digit would make the text ambiguous ("2024111" is
      // January 11th or November 1st): refused, never guessed.
      ASSERT_EQ(read(reader, single), f.single_digits ? stored(day) : "refused") << f.written_as << ": " << single;
    }
  }
}

TEST(DateReader, NoCalendarDateAndTextsOfAnotherFormAreRefused) {
  struct Refused {
    std::string format, text;
  };
  const std::vector<Refused> cases = {
      {"", "20230229"},      {"", "2024-02-30"},     {"", "2024/04/31"},      {"", "2024-13-01"},
      {"", "2024-00-10"},    {"", "20240100"},       {"", "2024-01/02"},      {"", "2024-1-02"},
      {"", "02.01.2024"},    {"", "202401021"},      {"", " 20240102"},       {"", "２０２４0102"},
      {"%d.%m.%Y", "29.02.2023"}, {"%d.%m.%Y", "31.04.2024"}, {"%d.%m.%Y", "0.1.2024"},
      {"%d.%m.%Y", "32.1.2024"},  {"%d.%m.%Y", "1.13.2024"},  {"%d.%m.%Y", "010.1.2024"},
      {"%d.%m.%Y", "1.1.24"},     {"%d.%m.%Y", "1.1.2024."},  {"%d.%m.%Y", "1-1-2024"},
      {"%d.%m.%Y", ".1.2024"},    {"%m/%d/%Y", "13/01/2024"}, {"%m/%d/%Y", "1/1/2024/"},
      {"%Y%m%d", "2024111"},      {"%Y%m%d", "2024011"},      {"%Y%m%d", "202401011"},
      {"%Y%m%d", "2024-1-1"},     {"%d%m%Y", "1012024"},      {"%m%d.%Y", "111.2024"},
  };
  for (const Refused& c : cases) EXPECT_EQ(read(DateReader(c.format), c.text), "refused") << c.format << " " << c.text;
}

TEST(DateReader, AFormatNeedsEachFieldOnce) {
  for (const char* format : {"%Y-%m", "%d.%m.%Y.%d", "%Y%Y%m%d", "plain"})
    testing::expect_error<ValueError>([&] { (void)DateReader{format}; },
                                      std::string("a date format needs each of %Y, %m and %d exactly once: ") +
                                          format);
}

}  // namespace
}  // namespace velmora::backtest::import
