// The log's time stamps and records with the Windows runtime (under Wine in the tests).
#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace kestro {
namespace {

TEST(LogWindows, StampInZones) {
  // 2025-03-04T08:05:03Z
  const std::time_t t = 1741075503;
  // The sign in TZ runs against the one in the stamp: CET-1 lies an hour east, so 08:05:03 UTC
  // reads 09:05:03+01:00.
  const std::pair<const char*, const char*> cases[] = {
      {"TZ=CET-1", "2025-03-04T09:05:03+01:00"},
      {"TZ=UTC0", "2025-03-04T08:05:03Z"},
      {"TZ=NST+3:30", "2025-03-04T04:35:03-03:30"},
  };
  for (auto [tz, want] : cases) {
    _putenv(tz);
    _tzset();
    EXPECT_EQ(stamp(t), want) << tz;
  }
  // An empty value removes TZ from the runtime's environment; _tzset has to follow, or later tests
  // would keep the last zone.
  _putenv("TZ=");
  _tzset();
}

TEST(LogWindows, RecordGoesToRoamingAppData) {
  std::string path = logPath();
  EXPECT_NE(path.find("AppData\\Roaming\\kestro-launcher\\launcher.log"), std::string::npos) << path;
  note("windows record %d", 42);
  // Binary mode leaves a carriage return visible, so a record ending in CR LF would fail.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string log = s.str();
  EXPECT_TRUE(log.ends_with(" windows record 42\n")) << log;
}

} // namespace
} // namespace kestro
