// The connection doctor's summary lines, from a report alone.
#include "link/PortDoctor.h"

#include <gtest/gtest.h>

namespace {

// Sets the cause alone; the expected summaries depend on how many findings a report holds and
// never quote a cause, so the other fields keep their defaults.
DoctorFinding Finding(const char* cause)
{
  DoctorFinding f;
  f.cause = cause;
  return f;
}

TEST(DoctorSummary, SaysWhatTheReportFound)
{
  DoctorReport works;
  works.frames = 12;
  works.baud = 57600;
  // Left at its defaults, with no frames and no findings, to reach the wording for a port where
  // nothing was found.
  DoctorReport silent;
  DoctorReport one;
  one.findings = {Finding("permission")};
  DoctorReport two;
  two.findings = {Finding("permission"), Finding("brltty")};
  DoctorReport framesButACause = two; // frames alone do not make a working line
  framesButACause.frames = 3;
  struct Case
  {
    const char* name;
    DoctorReport report;
    QString summary;
  };
  // No report here sets listened, so each expected summary is a single line; a lone cause is
  // spelled "One", two are written "2".
  const Case cases[] = {
      {"works", works, "The line works: a board answers on /dev/ttyUSB0 (12 good frames at 57600 baud)."},
      {"nothing found", silent,
       "Nothing on this computer explains it, and no board answered on /dev/ttyUSB0."},
      {"one cause", one, "One cause on /dev/ttyUSB0:"},
      {"two causes", two, "2 causes on /dev/ttyUSB0:"},
      {"frames and causes", framesButACause, "2 causes on /dev/ttyUSB0:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DoctorSummary(c.report, "/dev/ttyUSB0"), c.summary) << c.name;
}

TEST(DoctorSummary, WhatListeningSawFollowsOnItsOwnLine)
{
  DoctorReport r;
  r.listened = true;
  r.listenMs = 3000;
  r.baud = 57600;
  r.bytes = 480;
  r.frames = 0;
  r.findings = {Finding("no-frames")};
  EXPECT_EQ(DoctorSummary(r, "/dev/pts/7"),
            "One cause on /dev/pts/7:\nListened 3.0 s at 57600 baud: 480 bytes, 0 good frames.");
  // Same report with only the time changed: 3000 ms printed as "3.0 s", while 250 ms must stay in
  // milliseconds.
  r.listenMs = 250;
  EXPECT_TRUE(DoctorSummary(r, "/dev/pts/7").contains("Listened 250 ms at")) << "short times in ms";
}

} // namespace
