// Comparing two recordings: the receive times a recording keeps and its CSV
#include "common/Files.h"
// file carries, the statistics and spectra of a channel, recordings read back
// from the files the real program writes, and vl-tool --compare.
#include "common/HeadlessRun.h"
#include "debug/CsvFile.h"
#include "debug/Recording.h"
#include "debug/SampleStore.h"
#include "debug/SignalAnalysis.h"
#include "link/FrameCodec.h"
#include "link/SessionFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Channel 0 a sine of amplitude amp at hz, sampled every periodUs (with
// jitterUs added to every other sample's time), channel 1 a constant 7.
void fillSine(SampleStore& s, int n, double hz, qint64 periodUs, double amp, qint64 jitterUs = 0,
              bool timed = true)
{
  s.Clear(1);
  for (int j = 0; j < n; ++j) {
    int16_t v[SampleStore::kChannels] = {};
    const double t = double(j) * double(periodUs) / 1e6;
    v[0] = int16_t(std::lround(amp * std::sin(2 * std::numbers::pi * hz * t)));
    v[1] = 7;
    const qint64 at = 5'000'000 + qint64(j) * periodUs + (j % 2 ? jitterUs : 0);
    s.Append(v, 0x3, timed ? at : SampleStore::kNoTime);
  }
}

} // namespace

// ---- receive times in the store and in CSV files ---------------------------

TEST(ReceiveTimes, TheStoreKeepsMillisecondsAfterTheFirstSampleInFourBytesEach)
{
  SampleStore s;
  s.Clear(2);
  int16_t v[SampleStore::kChannels] = {};
  s.Append(v, 1, 10'000'500);           // the origin
  s.AppendEmpty(10'100'499);            // 99.999 ms: rounded down
  s.Append(v, 1, SampleStore::kNoTime); // unknown
  s.Append(v, 1, 9'000'000);            // a clock that went back: no time passed
  ASSERT_EQ(s.Count(), 4);
  EXPECT_EQ(s.TimeMs(0), 0);
  EXPECT_EQ(s.TimeMs(1), 99);
  EXPECT_EQ(s.TimeMs(2), SampleStore::kNoTime);
  EXPECT_EQ(s.TimeMs(3), 0);
  EXPECT_EQ(s.TimedCount(), 3);
  // 32 values, the mask and the time (the blocks' minimum and maximum are
  // kept beside the chunks).
  EXPECT_EQ(s.CapacityBytes() / SampleStore::kChunk, 72u);
  s.Clear(1);
  EXPECT_EQ(s.TimedCount(), 0);
}

TEST(ReceiveTimes, AnExportCarriesThemInALastColumnAndTheImportReadsThemBack)
{
  QTemporaryDir dir;
  SampleStore s;
  fillSine(s, 50, 1.0, 100'000, 1000, 3'000);
  QStringList titles;
  for (int i = 0; i < 32; ++i)
    titles << QString("ch%1").arg(i);
  // Only two channels: the time column must not become a third channel.
  const QString path = dir.filePath("two.csv");
  ASSERT_TRUE(csv::Export(path, s, titles, 0x3).ok);
  const QList<QByteArray> lines = readAll(path).split('\n');
  EXPECT_EQ(lines[0], QByteArray("\"Index\";\"ch0\";\"ch1\";\"Time [ms]\"\r"));
  EXPECT_EQ(lines[1], QByteArray("0;0;7;0\r"));
  EXPECT_EQ(lines[2], QByteArray("1;588;7;103\r"));

  CsvImport in;
  ASSERT_TRUE(in.Open(path)) << in.Error().toStdString();
  EXPECT_TRUE(in.HasTimeColumn());
  EXPECT_EQ(in.Channels(), 2);
  EXPECT_EQ(in.Titles(), (QStringList{"ch0", "ch1"}));
  SampleStore back;
  back.Clear(1);
  while (in.Step(back, 7)) {
  }
  ASSERT_EQ(back.Count(), 50);
  EXPECT_EQ(in.Skipped, 0);
  for (qint64 j = 0; j < 50; ++j) {
    EXPECT_EQ(back.TimeMs(j), s.TimeMs(j)) << j;
    EXPECT_EQ(back.ValidMask(j), 0x3u) << j;
    EXPECT_EQ(back.Value(j, 0), s.Value(j, 0)) << j;
  }
}

struct OldOrOddFile
{
  const char* name;
  QByteArray text;
  int channels;
  QList<qint64> times; // per sample, kNoTime for none
  qint64 skipped;
};

void PrintTo(const OldOrOddFile& f, std::ostream* os)
{
  *os << f.name;
}

class CsvTimes : public ::testing::TestWithParam<OldOrOddFile>
{
};

TEST_P(CsvTimes, LoadWithTheRightChannelsAndTimes)
{
  const OldOrOddFile& f = GetParam();
  QTemporaryDir dir;
  writeFile(dir.filePath("f.csv"), f.text);
  CsvImport in;
  ASSERT_TRUE(in.Open(dir.filePath("f.csv")));
  EXPECT_EQ(in.Channels(), f.channels);
  SampleStore s;
  s.Clear(1);
  while (in.Step(s, 100)) {
  }
  ASSERT_EQ(s.Count(), f.times.size());
  for (qint64 j = 0; j < s.Count(); ++j)
    EXPECT_EQ(s.TimeMs(j), f.times[j]) << j;
  EXPECT_EQ(in.Skipped, f.skipped);
}

constexpr qint64 kNo = SampleStore::kNoTime;
INSTANTIATE_TEST_SUITE_P(
    Files, CsvTimes,
    ::testing::Values(
        OldOrOddFile{
            "WrittenBeforeTheTimes", "\"Index\";\"a\";\"b\"\r\n0;1;2\r\n1;3;4\r\n", 2, {kNo, kNo}, 0},
        OldOrOddFile{"WithTimes", "\"Index\";\"a\";\"Time [ms]\"\r\n0;1;0\r\n1;3;100\r\n", 1, {0, 100}, 0},
        // An empty time or one that is no whole number: that sample has none.
        OldOrOddFile{
            "BadTimes",
            "\"Index\";\"a\";\"Time [ms]\"\r\n0;1;0\r\n1;3;\r\n2;3;x\r\n3;3;-5\r\n4;3;1.5\r\n5;3;500\r\n",
            1,
            {0, kNo, kNo, kNo, kNo, 500},
            0},
        // A short line has neither its missing value nor a time; times
        // count from the first sample that has one.
        OldOrOddFile{"ShortLine",
                     "\"Index\";\"a\";\"b\";\"Time [ms]\"\r\n0;1\r\n1;1;2;40\r\n2;1;2;90\r\n",
                     2,
                     {kNo, 0, 50},
                     1},
        // A channel of that name anywhere but last is a channel.
        OldOrOddFile{"TitleNotLast", "\"Index\";\"Time [ms]\";\"b\"\r\n0;1;2\r\n", 2, {kNo}, 0}));

// ---- statistics and spectra ------------------------------------------------

struct SineCase
{
  const char* name;
  double hz;       // the sine's frequency
  qint64 periodUs; // between two samples
  int samples;
  qint64 jitterUs;  // added to every other sample's receive time
  bool timed;       // the recording knows its receive times
  double expected;  // dominant frequency: Hz, or cycles per sample without times
  double tolerance; // of the frequency
};

void PrintTo(const SineCase& c, std::ostream* os)
{
  *os << c.name;
}

class KnownSine : public ::testing::TestWithParam<SineCase>
{
};

TEST_P(KnownSine, GivesItsFrequencyAtTheEffectiveRate)
{
  const SineCase& c = GetParam();
  SampleStore s;
  const double amp = 1000;
  fillSine(s, c.samples, c.hz, c.periodUs, amp, c.jitterUs, c.timed);
  const double rate = analysis::EffectiveRate(s, 0, s.Count());
  if (c.timed)
    EXPECT_NEAR(rate, 1e6 / double(c.periodUs), 1e6 / double(c.periodUs) * 0.002);
  else
    EXPECT_EQ(rate, -1);
  const analysis::Spectrum sp = analysis::ChannelSpectrum(s, 0, 0, s.Count(), rate);
  const QList<analysis::Peak> peaks = analysis::DominantFrequencies(sp);
  ASSERT_FALSE(peaks.isEmpty());
  EXPECT_NEAR(peaks[0].frequency, c.expected, c.tolerance);
  // The window's scale: a sine of amplitude A peaks at about A.
  EXPECT_NEAR(peaks[0].amplitude, amp, amp * 0.2);

  const analysis::ChannelStats st = analysis::Stats(s, 0);
  EXPECT_EQ(st.count, c.samples);
  EXPECT_NEAR(st.rms, amp / std::sqrt(2.0), amp * 0.03);
  EXPECT_NEAR(st.mean, 0, amp * 0.03);
  EXPECT_GE(st.min, -1000);
  EXPECT_LE(st.max, 1000);
  if (c.timed)
    EXPECT_NEAR(st.rateHz, rate, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Sines, KnownSine,
    ::testing::Values(SineCase{"TwoHzAtTenHz", 2.0, 100'000, 600, 0, true, 2.0, 0.02},
                      SineCase{"SevenPointThreeHzAtFiftyHz", 7.3, 20'000, 3000, 0, true, 7.3, 0.02},
                      SineCase{"WithReceiveJitter", 1.25, 50'000, 1201, 4'000, true, 1.25, 0.02},
                      SineCase{"OddLengthPrimeSamples", 3.0, 100'000, 997, 0, true, 3.0, 0.03},
                      SineCase{"JustBelowHalfTheRate", 4.6, 100'000, 800, 0, true, 4.6, 0.03},
                      SineCase{"NoTimesCyclesPerSample", 2.0, 100'000, 600, 0, false, 0.2, 0.002}));

TEST(Spectrum, TwoSinesComeStrongestFirstAndGapsHoldTheValueBefore)
{
  SampleStore s;
  s.Clear(1);
  for (int j = 0; j < 2000; ++j) {
    int16_t v[SampleStore::kChannels] = {};
    const double t = j / 100.0;
    v[0] = int16_t(std::lround(800 * std::sin(2 * std::numbers::pi * 5 * t) +
                               300 * std::sin(2 * std::numbers::pi * 17 * t)));
    // Every 50th sample has no value in channel 0.
    s.Append(v, j % 50 == 3 ? 0u : 1u, qint64(j) * 10'000);
  }
  const double rate = analysis::EffectiveRate(s, 0, s.Count());
  EXPECT_NEAR(rate, 100, 0.01);
  const QList<analysis::Peak> p =
      analysis::DominantFrequencies(analysis::ChannelSpectrum(s, 0, 0, 2000, rate));
  ASSERT_GE(p.size(), 2);
  EXPECT_NEAR(p[0].frequency, 5, 0.05);
  EXPECT_NEAR(p[1].frequency, 17, 0.05);
  EXPECT_GT(p[0].amplitude, p[1].amplitude * 2);
  EXPECT_EQ(analysis::Stats(s, 0).count, 2000 - 40);
}

TEST(Spectrum, AFlatOrTooShortChannelHasNoPeaks)
{
  SampleStore s;
  fillSine(s, 3, 1, 100'000, 100);
  EXPECT_TRUE(analysis::ChannelSpectrum(s, 0, 0, 3, 10).amplitude.empty());
  fillSine(s, 500, 1, 100'000, 100);
  EXPECT_TRUE(analysis::DominantFrequencies(analysis::ChannelSpectrum(s, 1, 0, 500, 10)).isEmpty())
      << "channel 1 is a constant";
  EXPECT_TRUE(analysis::ChannelSpectrum(s, 5, 0, 500, 10).amplitude.empty()) << "no values at all";
  const analysis::ChannelStats none = analysis::Stats(s, 5);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.rateHz, -1);
}

// ---- recordings from the real program ---------------------------------------

namespace {

QString tool()
{
  return QStringLiteral(VL_TOOL_PATH);
}

struct ToolResult
{
  int code = -1;
  QString out, err;
};

ToolResult vlTool(const QStringList& args, const QString& config, int timeoutMs = 30000)
{
  ToolResult r;
  r.code = RunHeadless(tool(), args, config, timeoutMs, &r.out, &r.err);
  return r;
}

// A session recording of a flight controller that sends its parameter set
// (bank, byte 17 and the name as given) and a few debug values: the bytes
// as the board would put them on the wire, in records as the program
// writes them.
void writeSessionWithSet(const QString& path, uint8_t bank, uint8_t stickP, const char* name, int samples)
{
  session::Writer w;
  ASSERT_TRUE(w.open(path)) << w.error().toStdString();
  // Times on the writer's clock, from its opening on.
  const qint64 base = session::ClockUs();
  ASSERT_TRUE(w.append(session::Kind::Note, "opened /dev/ttyUSB0 at 57600 baud", base));
  uint8_t set[95] = {};
  set[0] = bank;
  set[1] = 75;
  set[17] = stickP;
  std::memcpy(set + 83, name, std::min<size_t>(std::strlen(name), 11));
  QByteArray q = frame::Encode('Q', BoardAddr::Pilotra, set, 95);
  q[1] = 'b';
  // Cut in the middle of the frame: the packet reader joins the batches.
  ASSERT_TRUE(w.append(session::Kind::Received, q.left(40), base + 1000));
  ASSERT_TRUE(w.append(session::Kind::Received, q.mid(40), base + 2000));
  for (int j = 0; j < samples; ++j) {
    uint8_t d[66] = {};
    const int16_t v = int16_t(std::lround(500 * std::sin(2 * std::numbers::pi * 2.0 * j / 20.0)));
    d[2] = uint8_t(v & 0xFF);
    d[3] = uint8_t(uint16_t(v) >> 8);
    QByteArray f = frame::Encode('D', BoardAddr::Pilotra, d, 66);
    ASSERT_TRUE(w.append(session::Kind::Received, f, base + 10000 + qint64(j) * 50000));
  }
  w.close();
}

} // namespace

class CompareOnRealFiles : public ::testing::Test
{
protected:
  QTemporaryDir dir;
  QString config;
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    config = dir.filePath("config");
  }
};

// One run of the program writes both files: read back, the CSV file and the
// session recording give the same samples at the same times.
TEST_F(CompareOnRealFiles, ACsvRecordingAndItsSessionReadBackAlike)
{
  const QString csvPath = dir.filePath("flight.csv"), sessionPath = dir.filePath("flight.vlsession");
  const ToolResult rec =
      vlTool({"--record-csv", csvPath, "--record", sessionPath, "--seconds", "3", "--simulate"}, config);
  ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
  Recording fromCsv, fromSession;
  QString why;
  ASSERT_TRUE(fromCsv.Load(csvPath, &why)) << why.toStdString();
  ASSERT_TRUE(fromSession.Load(sessionPath, &why)) << why.toStdString();
  EXPECT_EQ(fromCsv.kind, Recording::Kind::Csv);
  EXPECT_EQ(fromSession.kind, Recording::Kind::Session);
  ASSERT_GE(fromCsv.store->Count(), 20);
  EXPECT_EQ(fromSession.store->Count(), fromCsv.store->Count());
  EXPECT_EQ(fromSession.titles, fromCsv.titles);
  EXPECT_EQ(fromCsv.store->TimedCount(), fromCsv.store->Count());
  for (qint64 j = 0; j < fromCsv.store->Count(); ++j) {
    ASSERT_EQ(fromSession.store->TimeMs(j), fromCsv.store->TimeMs(j)) << j;
    for (int c = 0; c < 32; ++c)
      ASSERT_EQ(fromSession.store->Value(j, c), fromCsv.store->Value(j, c)) << j << " " << c;
  }
  // The simulator's default interval, 100 ms: about 10 samples a second.
  const double rate = analysis::EffectiveRate(*fromCsv.store, 0, fromCsv.store->Count());
  EXPECT_GT(rate, 7);
  EXPECT_LT(rate, 13);
  EXPECT_TRUE(fromSession.parameterSet.isEmpty()) << "no parameter set was read";

  // The same through --compare: both lines of channel 0 alike.
  const ToolResult cmp = vlTool({"--compare", csvPath, sessionPath, "--channel", "0", "--json"}, config);
  ASSERT_EQ(cmp.code, 0) << cmp.err.toStdString();
  EXPECT_TRUE(cmp.err.isEmpty()) << cmp.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(cmp.out.toUtf8()).object();
  const QJsonArray channels = o["channels"].toArray();
  ASSERT_EQ(channels.size(), 1);
  EXPECT_EQ(channels[0].toObject()["a"], channels[0].toObject()["b"]);
  EXPECT_EQ(o["a"].toObject()["kind"], "csv");
  EXPECT_EQ(o["b"].toObject()["kind"], "session");
  EXPECT_TRUE(o["parameters"].isNull());
}

TEST_F(CompareOnRealFiles, TwoSessionsThatReadAParameterSetShowWhatDiffers)
{
  const QString a = dir.filePath("before.vlsession"), b = dir.filePath("after.vlsession");
  writeSessionWithSet(a, 3, 5, "Sport", 80);
  writeSessionWithSet(b, 3, 6, "Sport", 80);
  Recording ra;
  QString why;
  ASSERT_TRUE(ra.Load(a, &why)) << why.toStdString();
  ASSERT_EQ(ra.parameterSet.size(), 95);
  EXPECT_EQ(uint8_t(ra.parameterSet[17]), 5);
  EXPECT_EQ(ra.store->Count(), 80);
  EXPECT_EQ(ra.store->TimeMs(1) - ra.store->TimeMs(0), 50);

  const ToolResult text = vlTool({"--compare", a, b, "--channel", "0"}, config);
  ASSERT_EQ(text.code, 0) << text.err.toStdString();
  // 2 cycles per 20 samples at 20 Hz: 2 Hz.
  EXPECT_TRUE(text.out.contains("20.00 Hz")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("2.00 Hz")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("Parameter sets read: A set 3 \"Sport\", B set 3 \"Sport\""))
      << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("CBStick_P")) << text.out.toStdString();

  const ToolResult json = vlTool({"--compare", a, b, "--json"}, config);
  ASSERT_EQ(json.code, 0) << json.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
  const QJsonArray diffs = o["parameters"].toObject()["differences"].toArray();
  ASSERT_EQ(diffs.size(), 1) << json.out.toStdString();
  EXPECT_EQ(diffs[0].toObject()["offset"].toInt(), 17);
  EXPECT_EQ(diffs[0].toObject()["a"].toString(), "5");
  EXPECT_EQ(diffs[0].toObject()["b"].toString(), "6");
  const QJsonObject ch0 = o["channels"].toArray()[0].toObject()["a"].toObject();
  EXPECT_NEAR(ch0["rate_hz"].toDouble(), 20, 0.01);
  EXPECT_NEAR(ch0["dominant"].toArray()[0].toObject()["hz"].toDouble(), 2.0, 0.02);
  EXPECT_EQ(ch0["count"].toInt(), 80);
}

struct CompareUsage
{
  const char* name;
  QStringList args; // @DIR@: the test's folder
  int code;
  const char* err; // in the last line of standard error
};

void PrintTo(const CompareUsage& u, std::ostream* os)
{
  *os << u.name;
}

class CompareFails : public ::testing::TestWithParam<CompareUsage>
{
};

TEST_P(CompareFails, SaysWhyOnStandardErrorWithItsCode)
{
  QTemporaryDir dir;
  writeFile(dir.filePath("ok.csv"), "\"Index\";\"a\";\"Time [ms]\"\r\n0;1;0\r\n1;2;100\r\n");
  writeFile(dir.filePath("text.txt"), "hello\r\n");
  QStringList args;
  for (QString a : GetParam().args)
    args << a.replace("@DIR@", dir.path());
  ToolResult r;
  r.code = RunHeadless(tool(), args, dir.filePath("config"), 20000, &r.out, &r.err);
  EXPECT_EQ(r.code, GetParam().code) << r.err.toStdString();
  const QStringList lines = r.err.trimmed().split('\n');
  EXPECT_TRUE(lines.last().startsWith("vl-tool: ")) << r.err.toStdString();
  EXPECT_TRUE(lines.last().contains(GetParam().err)) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareFails,
    ::testing::Values(
        CompareUsage{"MissingFile", {"--compare", "@DIR@/ok.csv", "@DIR@/none.csv"}, 1, "none.csv"},
        CompareUsage{"NoRecording", {"--compare", "@DIR@/text.txt", "@DIR@/ok.csv"}, 1, "holds no samples"},
        CompareUsage{"AFolder", {"--compare", "@DIR@", "@DIR@/ok.csv"}, 1, "Cannot read"},
        CompareUsage{"OneFile", {"--compare", "@DIR@/ok.csv"}, 2, "--compare needs two values"},
        CompareUsage{"ChannelOutOfRange",
                     {"--compare", "@DIR@/ok.csv", "@DIR@/ok.csv", "--channel", "32"},
                     2,
                     "0..31"},
        CompareUsage{"ChannelAlone", {"--channel", "3"}, 2, "--channel only goes with --compare"},
        CompareUsage{
            "NotWithAPort", {"--compare", "@DIR@/ok.csv", "@DIR@/ok.csv", "--simulate"}, 2, "goes alone"}));
