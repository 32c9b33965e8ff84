// Every form of the command line as a script meets it: the real vl-tool,
// without a display, against the board simulator on a pty where a board is
// needed. What goes to standard output, what to standard error, and the exit
// code.
#include "common/HeadlessRun.h"
#include "flash/HexFile.h"
#include "params/ParameterFile.h"
#include "params/ParameterSet.h"
#include "sim/SimBoardSet.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Which simulator a row runs against. None starts none and leaves the port text empty, so a row
// with @PORT@ needs one of the others. Full takes SimOptions as they come, FlightController
// narrows the topology, and Silent keeps the full topology but sets the silent option.
enum class Board { None, Full, FlightController, Silent };

// One command line and what it must produce. The rows are built before a test has a folder or a
// simulator, so paths and ports can stand in them only as placeholders, which the test body fills
// in. Both patterns are regular expressions inside C++ strings: a literal dot is written "\\.".
struct Form
{
  // Becomes the last part of the test's name through the lambda at the end of each suite below.
  // GoogleTest accepts letters, digits and underscores there, and two rows of one suite must not
  // share a name.
  const char* name;
  QStringList args; // @PORT@: the simulator's device, @DIR@: a folder of the test's own
  Board board;
  // In the rows below 0 is success and 2 a command line that cannot be carried out as written. 1
  // is a failure while running, but also the answer of --diff-params when the files differ; that
  // form therefore reports an unreadable file with 2, as diff does.
  int exitCode;
  // Standard output: matched as a whole (QRegularExpression, anchored);
  // an empty pattern means nothing may be written there.
  const char* out;
  // The last line of standard error: with a failure "vl-tool: REASON";
  // an empty pattern means no line of standard error is a "vl-tool:" line.
  const char* lastErr;
  // Further checks of standard output.
  std::function<void(const QString& out, const QString& err, const QString& port)> check = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Form.
// Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const Form& f, std::ostream* os)
{
  *os << f.name;
}

// Firmware contents in which neighbouring 256-byte blocks differ. i * 7 alone repeats after 256
// bytes, since 7 * 256 is a multiple of 256; adding i >> 8 shifts each block by one. Byte 1 is 7,
// while byte 257 is 1799 + 1 = 1800, which is 8 in the low eight bits.
QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 7 + (i >> 8));
  return b;
}

// Parses the last line of the output, which for a flash run is the result after the progress
// lines. The trim comes first, as the closing newline would otherwise leave an empty last part.
// Text that is not a JSON object gives an empty one, so the checks on its values fail rather than
// crash; empty output still splits into one part, which last() needs.
QJsonObject lastJson(const QString& out)
{
  return QJsonDocument::fromJson(out.trimmed().split('\n').last().toUtf8()).object();
}

// GoogleTest builds a new fixture for each row, so the rows share no files: two of them write
// b3.vlp without meeting each other.
class CliForms : public ::testing::TestWithParam<Form>
{
protected:
  // Holds the inputs made by SetUp(), whatever the program writes under @DIR@, and the config path
  // given to it. It is deleted with the fixture, after the program has ended.
  QTemporaryDir dir;

  void SetUp() override
  {
    // A failed ASSERT in SetUp() makes GoogleTest skip the test body, so the program is not run on
    // half-made inputs.
    ASSERT_TRUE(dir.isValid());
    // Two well-formed hex files that differ in name and length. The rows on a board expect this
    // one to be flashed and the Polaro one to be turned down with "Controllertype mismatch !".
    ASSERT_TRUE(WriteHexFile(dir.filePath("Pilotra_MEGA644_T.hex"), pattern(9000)));
    ASSERT_TRUE(WriteHexFile(dir.filePath("Polaro_MEGA644_T.hex"), pattern(3000)));
    ParameterSet a;
    // Every byte gets a known value first, so that the comparison of the two sets depends on
    // nothing left in memory.
    a.bytes.fill(0);
    a[ParameterSet::kVersionByte] = ParameterSet::kVersion;
    // Copied after the version byte is set; otherwise the sets would differ there too. As it is,
    // offset 17 is the single difference, and DiffParamsJson counts on exactly one row with that
    // offset and the value 77.
    ParameterSet b = a;
    b[17] = 77;
    ASSERT_TRUE(SaveParameterFile(dir.filePath("a.vlp"), a).ok());
    ASSERT_TRUE(SaveParameterFile(dir.filePath("b.vlp"), b).ok());
    // Two recordings in the chart's CSV format with receive times: a 1 Hz
    // sine at 20 samples a second, and the same at 10.
    for (auto [name, periodMs] : {std::pair{"a.csv", 50}, std::pair{"b.csv", 100}}) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The names matter to the rows: Compare expects channel 0 to be called Sine, so the index
      // and time columns must not count as channels.
      QByteArray text = "\"Index\";\"Sine\";\"Time [ms]\"\r\n";
      // 400 samples span 399 intervals: 19.95 s at 50 ms and 39.9 s at 100 ms, hence 20 and 10 Hz.
      // The first file hits the crest at j = 5 (250 ms) and reaches 300. The second has samples at
      // 200 and 300 ms but none at 250, so its peak is 300 * sin(72°) = 285.3, rounded to 285. The
      // Compare row expects these very limits, so a change to the amplitude, period or count must
      // be carried over there.
      for (int j = 0; j < 400; ++j)
        text += QByteArray::number(j) + ";" +
                QByteArray::number(std::lround(300 * std::sin(2 * M_PI * j * periodMs / 1000.0))) + ";" +
                QByteArray::number(j * periodMs) + "\r\n";
      // A short write would shift the sample counts the rows expect. The file is flushed and
      // closed when f goes out of scope at the end of the pass, well before the program reads it.
      ASSERT_EQ(f.write(text), text.size());
    }
  }
};

// Starts the simulator if the row wants one, fills in the placeholders, runs the program to its
// end and then compares the exit code, standard output, standard error and the row's own check, in
// that order. Most comparisons are EXPECTs, so one run shows all that differs; ASSERT is kept for
// what later lines cannot do without.
TEST_P(CliForms, ReportsWhereScriptsLookAndExitsWithItsCode)
{
  const Form& f = GetParam();
  // Declared at the top of the body so that the simulator lives until the run and the checks are
  // over; inside the block below it would be gone before the program opened the port.
  std::unique_ptr<SimBoardSet> sim;
  QString port;
  if (f.board != Board::None) {
    SimOptions o;
    if (f.board == Board::FlightController)
      o.topology = SimOptions::Topology::FlightControllerOnly;
    // The options are complete before the simulator is built from them.
    o.silent = f.board == Board::Silent;
    sim = std::make_unique<SimBoardSet>(o);
    // Without a running simulator there is no device to put in place of @PORT@, so the row ends
    // here with the simulator's own reason.
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    port = sim->devicePath();
  }
  QStringList args;
  // The copy is deliberate: replace() changes the string in place, and the row is const. Empty
  // arguments are passed on as they are, because {"--flash", ""} and {"--flash"} are separate
  // cases.
  for (QString a : f.args)
    args << a.replace("@PORT@", port).replace("@DIR@", dir.path());
  QString out, err;
  const int code = RunHeadless(VL_TOOL_PATH, args, dir.filePath("config"), 60000, &out, &err);
  // Both streams go into the failure messages, since the reason for a wrong exit code or empty
  // output usually stands in the other one.
  const std::string said = "stdout:\n" + out.toStdString() + "stderr:\n" + err.toStdString();
  EXPECT_EQ(code, f.exitCode) << said;

  QString expectedOut = QString::fromUtf8(f.out);
  // Escaped because the text lands inside a pattern: a dot in a temporary folder's name would
  // otherwise match any character, and a plus sign would be taken as a repetition.
  expectedOut.replace("@PORT@", QRegularExpression::escape(port));
  expectedOut.replace("@DIR@", QRegularExpression::escape(dir.path()));
  // The pattern has to cover the output to its last newline, which is why the rows end in "\\n".
  // The dot matches newlines too, so that ".*" can run over several lines, as in the Help row and
  // the channel table of Gps.
  if (expectedOut.isEmpty())
    EXPECT_TRUE(out.isEmpty()) << said;
  else
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(expectedOut),
                                   QRegularExpression::DotMatchesEverythingOption)
                    .match(out)
                    .hasMatch())
        << "expected stdout /" << expectedOut.toStdString() << "/\n"
        << said;

  // Empty parts are dropped because the final newline would otherwise make last() return an empty
  // string.
  const QStringList errLines = err.split('\n', Qt::SkipEmptyParts);
  QString expectedErr = QString::fromUtf8(f.lastErr);
  expectedErr.replace("@PORT@", QRegularExpression::escape(port));
  expectedErr.replace("@DIR@", QRegularExpression::escape(dir.path()));
  // Other lines are welcome on a successful run, such as the notes about switching the line to the
  // flight controller. A row that wants complete silence checks err itself, as GpsQuiet does.
  if (expectedErr.isEmpty()) {
    for (const QString& l : errLines)
      EXPECT_FALSE(l.startsWith("vl-tool:")) << said;
  } else {
    // last() must not be called on an empty list, so this one has to stop the test.
    ASSERT_FALSE(errLines.isEmpty()) << said;
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(expectedErr))
                    .match(errLines.last())
                    .hasMatch())
        << "expected last stderr line /" << expectedErr.toStdString() << "/\n"
        << said;
    // One failure, one line.
    EXPECT_EQ(errLines.filter(QRegularExpression("^vl-tool: ")).size(), 1) << said;
  }
  // Headless texts speak of no window control.
  EXPECT_FALSE(err.contains("LED")) << said;
  // A progress display that redraws its line with carriage returns would put many texts into one
  // line of a script's log.
  EXPECT_FALSE(err.contains('\r')) << said;
  // Rows without a check leave the function empty, and calling an empty std::function throws. An
  // ASSERT inside a check leaves just that lambda, so nothing after this call may rely on it.
  if (f.check)
    f.check(out, err, port);
}

// Mistakes in the command line itself: each row expects exit code 2, no standard output and one
// reason. No simulator is started, and port names such as "x" lead nowhere, so the mistake must be
// reported ahead of a failure to open the port. FlashThenOption shows that a following option is
// not taken as the value: "--flash --port x" lacks a value for --flash rather than flashing a file
// called "--port".
INSTANTIATE_TEST_SUITE_P(
    Usage, CliForms,
    ::testing::Values(
        Form{"FlashWithoutValue", {"--flash"}, Board::None, 2, "", "vl-tool: option --flash needs a value"},
        Form{"FlashEmpty", {"--flash", ""}, Board::None, 2, "", "vl-tool: option --flash needs a value"},
        Form{"FlashEqualsEmpty", {"--flash="}, Board::None, 2, "", "vl-tool: option --flash needs a value"},
        Form{"FlashThenOption",
             {"--flash", "--port", "x"},
             Board::None,
             2,
             "",
             "vl-tool: option --flash needs a value"},
        Form{
            "PortEmpty", {"--port", "", "--gps"}, Board::None, 2, "", "vl-tool: option --port needs a value"},
        Form{"RecordCsvEmpty",
             {"--record-csv", ""},
             Board::None,
             2,
             "",
             "vl-tool: option --record-csv needs a value"},
        Form{"DownloadEmpty",
             {"--download", ""},
             Board::None,
             2,
             "",
             "vl-tool: option --download needs a value"},
        Form{"GeotagEmpty", {"--geotag", ""}, Board::None, 2, "", "vl-tool: option --geotag needs a value"},
        Form{"UpdateLoginEmpty",
             {"--update-login", ""},
             Board::None,
             2,
             "",
             "vl-tool: option --update-login needs a value"},
        Form{"ReplayEmpty", {"--replay="}, Board::None, 2, "", "vl-tool: option --replay needs a value"},
        Form{"SecondsEmpty",
             {"--record-csv", "x.csv", "--seconds="},
             Board::None,
             2,
             "",
             "vl-tool: option --seconds needs a value"},
        Form{"SecondsWrong",
             {"--record-csv=x.csv", "--seconds=soon"},
             Board::None,
             2,
             "",
             "vl-tool: --seconds needs a number of seconds above 0, not \"soon\"\\."},
        Form{"Unknown", {"--bogus"}, Board::None, 2, "", "vl-tool: unknown option --bogus"},
        Form{"UnknownShort", {"-x"}, Board::None, 2, "", "vl-tool: unknown option -x"},
        Form{"ReadParamsOneValue",
             {"--read-params", "3"},
             Board::None,
             2,
             "",
             "vl-tool: option --read-params needs two values: BANK FILE\\.vlp"},
        Form{"ReadParamsEmptyFile",
             {"--read-params=3", ""},
             Board::None,
             2,
             "",
             "vl-tool: option --read-params needs two values: BANK FILE\\.vlp"},
        Form{"ReadParamsWrongBank",
             {"--read-params", "9", "x.vlp"},
             Board::None,
             2,
             "",
             "vl-tool: --read-params: the bank is a number 0\\.\\.5, not \"9\"\\."},
        Form{"WriteParamsWrongBank",
             {"--write-params=x.vlp", "first"},
             Board::None,
             2,
             "",
             "vl-tool: --write-params: the bank is a number 0\\.\\.5, not \"first\"\\."},
        Form{"PortTwice",
             {"--port=a", "--port=b", "--gps"},
             Board::None,
             2,
             "",
             "vl-tool: option --port is given more than once"},
        Form{"StrayArgument",
             {"--gps", "extra"},
             Board::None,
             2,
             "",
             "vl-tool: unexpected argument \"extra\""},
        Form{"NoVlNotFirst",
             {"--port", "x", "/no_vl"},
             Board::None,
             2,
             "",
             "vl-tool: unexpected argument /no_vl: it is only recognised as the first argument"},
        Form{"JsonWithGeotag",
             {"--json", "--geotag", "m.jpg"},
             Board::None,
             2,
             "",
             "vl-tool: --json goes with .*"},
        Form{"YesWithoutDownload",
             {"--yes", "--list-versions"},
             Board::None,
             2,
             "",
             "vl-tool: --yes only goes with --download NAME\\."},
        Form{"QuietAndVerbose",
             {"-q", "--verbose", "--gps"},
             Board::None,
             2,
             "",
             "vl-tool: --quiet and --verbose cannot be used together\\."},
        Form{"QuietWithWindows",
             {"--quiet"},
             Board::None,
             2,
             "",
             "vl-tool: --quiet goes with the forms without windows\\."},
        Form{"PrefixWithoutPort",
             {"--prefix", "--list-ports"},
             Board::None,
             2,
             "",
             "vl-tool: --prefix goes with .*"},
        Form{"ListPortsWithGps",
             {"--list-ports", "--gps"},
             Board::None,
             2,
             "",
             "vl-tool: --list-ports goes alone\\."}),
    [](const auto& info) { return std::string(info.param.name); });

// The command lines are well formed here but cannot be carried out, hence 1 and not 2. The last
// two rows would open windows as well, yet expect the unreadable file or absent folder as the
// reason: as one line is allowed per failure, that finding has to come before the one about the
// display. WindowsOnAPort has /no_vl in first place, where it is accepted, unlike NoVlNotFirst
// above.
INSTANTIATE_TEST_SUITE_P(
    NoDisplay, CliForms,
    ::testing::Values(
        Form{"Windows",
             {},
             Board::None,
             1,
             "",
             "vl-tool: no display for the windows \\(DISPLAY is not set\\).*"},
        Form{"WindowsOnAPort",
             {"/no_vl", "--port", "@PORT@"},
             Board::Full,
             1,
             "",
             "vl-tool: no display for the windows .*"},
        Form{"Simulate", {"--simulate"}, Board::None, 1, "", "vl-tool: no display for the windows .*"},
        Form{"ReplayMissing",
             {"--replay", "/missing.vlsession"},
             Board::None,
             1,
             "",
             "vl-tool: cannot read /missing\\.vlsession: .+"},
        Form{"RecordIntoNoFolder",
             {"--record", "/missing/x"},
             Board::None,
             1,
             "",
             "vl-tool: cannot write /missing/x: there is no folder /missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forms that answer without a board. The ListPorts pattern repeats zero or more times, so a
// machine without serial ports passes too; when there are lines, each needs four non-empty fields
// parted by tabs.
INSTANTIATE_TEST_SUITE_P(
    Answers, CliForms,
    ::testing::Values(
        Form{"Version",
             {"--version"},
             Board::None,
             0,
             "Velkaro-Tool V1\\.63 \\(vl-tool, revision \\S+\\)\\n",
             ""},
        Form{"Help", {"--help"}, Board::None, 0, "Usage: vl-tool .*--list-ports.*130 interrupted.*", ""},
        Form{"ListPorts",
             {"--list-ports"},
             Board::None,
             0,
             "([^\\t\\n]+\\t[^\\t\\n]+\\t[^\\t\\n]+\\t[^\\t\\n]+\\n)*",
             ""},
        Form{"ListPortsJson",
             {"--list-ports", "--json"},
             Board::None,
             0,
             "\\{\"ports\":\\[.*\\]\\}\\n",
             "",
             [](const QString& out, const QString&, const QString&) {
               // Empty on a machine without ports, in which case the loop checks nothing.
               const QJsonArray ports = lastJson(out).value("ports").toArray();
               for (const QJsonValue& p : ports) {
                 EXPECT_TRUE(p.toObject().value("name").isString());
                 // Only the presence of these keys is asked for, because an adapter need not
                 // report a serial number or even IDs; a script can then read them without testing
                 // for the key first.
                 for (const char* key : {"description", "vid", "pid", "serial"})
                   EXPECT_TRUE(p.toObject().contains(key)) << key;
               }
             }},
        Form{"GeotagMissing",
             {"--geotag=@DIR@/none.jpg"},
             Board::None,
             1,
             "",
             "vl-tool: @DIR@/none\\.jpg: .+"},
        Form{"DiffParams", {"--diff-params", "@DIR@/a.vlp", "@DIR@/b.vlp"}, Board::None, 1, ".+\\n", ""},
        Form{"DiffParamsSame",
             {"--diff-params", "@DIR@/a.vlp", "@DIR@/a.vlp"},
             Board::None,
             0,
             "No differences\\.\\n",
             ""},
        Form{"DiffParamsJson",
             {"--diff-params=@DIR@/a.vlp", "@DIR@/b.vlp", "--json"},
             Board::None,
             1,
             "\\{.*\\}\\n",
             "",
             [](const QString& out, const QString&, const QString&) {
               const QJsonObject o = lastJson(out);
               const QJsonArray rows = o.value("differences").toArray();
               // Guards the rows[0] lookups below.
               ASSERT_EQ(rows.size(), 1) << out.toStdString();
               EXPECT_EQ(rows[0].toObject().value("offset").toInt(), 17);
               // Also fixes the type: toString() gives an empty string for a JSON number, so 77
               // without quotes would fail.
               EXPECT_EQ(rows[0].toObject().value("b").toString(), "77");
               EXPECT_TRUE(rows[0].toObject().value("field").isString());
               EXPECT_TRUE(o.value("a").toString().endsWith("a.vlp"));
             }},
        Form{"Compare",
             {"--compare", "@DIR@/a.csv", "@DIR@/b.csv"},
             Board::None,
             0,
             "A: .*a\\.csv \\(CSV file\\): 400 samples over 19\\.9 s, 20\\.00 Hz\\n"
             "B: .*b\\.csv \\(CSV file\\): 400 samples over 39\\.9 s, 10\\.00 Hz\\n\\n"
             "Ch +Name +Count +Min +Max +Mean +RMS +Rate \\[Hz\\] +Dominant\\n"
             "0 +Sine +A +400 +-300 +300 .* +20\\.00 +1\\.00 Hz\\n"
             " +B +400 +-285 +285 .* +10\\.00 +1\\.00 Hz\\n",
             ""},
        Form{"CompareJson",
             {"--compare=@DIR@/a.csv", "@DIR@/b.csv", "--channel", "0", "--json"},
             Board::None,
             0,
             "\\{.*\\}\\n",
             "",
             [](const QString& out, const QString&, const QString&) {
               const QJsonObject o = lastJson(out);
               const QJsonObject b = o.value("channels").toArray()[0].toObject().value("b").toObject();
               EXPECT_EQ(b.value("count").toInt(), 400);
               // 399 intervals of 100 ms in 39.9 s.
               EXPECT_DOUBLE_EQ(b.value("rate_hz").toDouble(), 10.0);
               EXPECT_NEAR(b.value("dominant").toArray()[0].toObject().value("hz").toDouble(), 1.0, 0.01);
               // The key has to be there with the value null: for an absent key value() returns
               // undefined, and isNull() is false for that.
               EXPECT_TRUE(o.value("parameters").isNull());
             }},
        Form{"CompareUnreadable",
             {"--compare", "@DIR@/a.csv", "@DIR@/none.csv"},
             Board::None,
             1,
             "",
             "vl-tool: Cannot read \"@DIR@/none\\.csv\": .+"},
        Form{"CompareOneFile",
             {"--compare", "@DIR@/a.csv"},
             Board::None,
             2,
             "",
             "vl-tool: option --compare needs two values: .+"},
        Form{"DiffParamsUnreadable",
             {"--diff-params", "@DIR@/a.vlp", "@DIR@/none.vlp"},
             Board::None,
             2,
             "",
             "vl-tool: .*none\\.vlp.*"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs over the simulator's pty, except GpsNoSuchPort, which names a device that does not exist.
// The patterns leave room for what may vary, such as the time and the last digits of the position,
// and pin the layout around it. The failures expect 1, since the command line was in order.
INSTANTIATE_TEST_SUITE_P(
    OnABoard, CliForms,
    ::testing::Values(
        Form{"Gps",
             {"--port=@PORT@", "--gps"},
             Board::Full,
             0,
             "Fix mode:   3D-Fix\\nSatellites: \\d+\\nUTC time:   \\d\\d:\\d\\d:\\d\\d\\n"
             "Latitude:   53\\.0\\d+\\nLongitude:  7\\.4\\d+\\nHeight:     -?\\d+\\.\\d m\\nChannel  ID  "
             "dBHz  "
             "used\\n.*",
             ""},
        Form{"GpsJson",
             {"--port", "@PORT@", "--gps", "--json"},
             Board::Full,
             0,
             "\\{.*\\}\\n",
             "",
             [](const QString& out, const QString&, const QString&) {
               const QJsonObject o = lastJson(out);
               EXPECT_EQ(o.value("fix").toString(), "3D-Fix");
               EXPECT_NEAR(o.value("latitude").toDouble(), 53.0, 0.1);
               EXPECT_NEAR(o.value("longitude").toDouble(), 7.47, 0.1);
               EXPECT_TRUE(o.value("height").isDouble());
               EXPECT_GT(o.value("satellites").toInt(), 0);
               EXPECT_EQ(o.value("channels").toArray().size(), 16);
             }},
        Form{"GpsQuiet",
             {"--port", "@PORT@", "--gps", "--quiet"},
             Board::Full,
             0,
             "Fix mode:.*",
             "",
             [](const QString&, const QString& err, const QString&) { EXPECT_TRUE(err.isEmpty()); }},
        Form{"GpsPrefixed",
             {"--port", "@PORT@", "--gps", "--prefix"},
             Board::Full,
             0,
             "(@PORT@: [^\\n]*\\n)+",
             ""},
        Form{"GpsNoSuchPort",
             {"--port", "@DIR@/none", "--gps"},
             Board::None,
             1,
             "",
             "vl-tool: cannot open @DIR@/none: .+"},
        Form{"FlashRoutedToTheFlightController",
             {"--port", "@PORT@", "--flash", "@DIR@/Pilotra_MEGA644_T.hex"},
             Board::Full,
             0,
             "Update finished\\.\\n",
             ""},
        Form{"FlashQuiet",
             {"--port", "@PORT@", "--flash", "@DIR@/Pilotra_MEGA644_T.hex", "-q"},
             Board::Full,
             0,
             "",
             "",
             [](const QString&, const QString& err, const QString&) {
               // Stricter than the empty pattern before it, which would let progress lines pass.
               EXPECT_TRUE(err.isEmpty()) << err.toStdString();
             }},
        Form{"FlashVerbose",
             {"--port", "@PORT@", "--flash", "@DIR@/Pilotra_MEGA644_T.hex", "--verbose"},
             Board::Full,
             0,
             "Update finished\\.\\n",
             "",
             [](const QString&, const QString& err, const QString&) {
               EXPECT_TRUE(err.contains("Updating the board on ")) << err.toStdString();
             }},
        Form{"FlashJson",
             {"--port", "@PORT@", "--flash", "@DIR@/Pilotra_MEGA644_T.hex", "--json"},
             Board::Full,
             0,
             "(\\{\"event\":\"progress\"[^\\n]*\\}\\n)+\\{[^\\n]*\"event\":\"result\"[^\\n]*\\}\\n",
             "",
             [](const QString& out, const QString&, const QString& port) {
               const QStringList lines = out.trimmed().split('\n');
               QStringList phases;
               // Each line must be a JSON object by itself, so that a script can read the stream
               // line by line. A phase is noted the first time it appears: many "writing" lines
               // count once, and the list keeps the order in which the phases began. A return to
               // an earlier phase would go unnoticed.
               for (const QString& l : lines) {
                 QJsonParseError e;
                 const QJsonObject o = QJsonDocument::fromJson(l.toUtf8(), &e).object();
                 EXPECT_EQ(e.error, QJsonParseError::NoError) << l.toStdString();
                 if (o.value("event") == "progress" && !phases.contains(o.value("phase").toString()))
                   phases << o.value("phase").toString();
               }
               EXPECT_EQ(phases, QStringList({"connecting", "erasing", "writing", "verifying"}));
               const QJsonObject r = lastJson(out);
               EXPECT_TRUE(r.value("ok").toBool());
               // The port is reported as it was given on the command line, so a script running
               // several boards can match results to them.
               EXPECT_EQ(r.value("port").toString(), port);
               // As with the parameters above, null must be written out; leaving the key away
               // fails.
               EXPECT_TRUE(r.value("error").isNull());
               EXPECT_TRUE(r.value("file").toString().endsWith("Pilotra_MEGA644_T.hex"));
             }},
        Form{"FlashRefused",
             {"--port", "@PORT@", "--flash", "@DIR@/Polaro_MEGA644_T.hex"},
             Board::Full,
             1,
             "",
             "vl-tool: Controllertype mismatch !"},
        Form{"FlashRefusedJson",
             {"--port", "@PORT@", "--flash", "@DIR@/Polaro_MEGA644_T.hex", "--json"},
             Board::Full,
             1,
             ".*\"event\":\"result\".*\\n",
             "vl-tool: Controllertype mismatch !",
             [](const QString& out, const QString&, const QString&) {
               const QJsonObject r = lastJson(out);
               EXPECT_FALSE(r.value("ok").toBool());
               // The same reason as on standard error but without the "vl-tool: " in front: with
               // --json a refusal is told on both streams.
               EXPECT_EQ(r.value("error").toString(), "Controllertype mismatch !");
             }},
        Form{"FlashMissingFile",
             {"--port", "@PORT@", "--flash", "@DIR@/none_MEGA644.hex"},
             Board::Full,
             1,
             "",
             "vl-tool: Cannot open file \\(No such file or directory\\)"},
        Form{"ReadParamsBehindTheNavigationBoard",
             {"--port", "@PORT@", "--read-params", "3", "@DIR@/b3.vlp"},
             Board::Full,
             0,
             "Parameter set 3 \"Beginner\" saved to @DIR@/b3\\.vlp\\.\\n",
             "",
             [](const QString&, const QString& err, const QString&) {
               // Compared word for word, as the order matters: the line is switched through before
               // the read and handed back after it. The next row reads the same set directly from
               // the flight controller and expects no such notes.
               EXPECT_EQ(err, "The line ends at the navigation board: switching it through to the flight "
                              "controller.\nThe line is back at the navigation board.\n");
             }},
        Form{"ReadParamsOnTheFlightController",
             {"--port", "@PORT@", "--read-params", "3", "@DIR@/b3.vlp"},
             Board::FlightController,
             0,
             "Parameter set 3 \"Beginner\" saved to @DIR@/b3\\.vlp\\.\\n",
             "",
             [](const QString&, const QString& err, const QString&) { EXPECT_TRUE(err.isEmpty()); }},
        Form{"ReadParamsDefaultSet",
             {"--port", "@PORT@", "--read-params=0", "@DIR@/b0.vlp"},
             Board::Full,
             0,
             "Parameter set 0 \"Default\" saved to @DIR@/b0\\.vlp\\.\\n",
             ""},
        Form{"ReadParamsIntoAFolder",
             {"--port", "@PORT@", "--read-params", "3", "@DIR@"},
             Board::Full,
             1,
             "",
             "vl-tool: @DIR@ cannot be written: it is a folder"},
        Form{"ReadParamsNoBoard",
             {"--port", "@PORT@", "--read-params", "3", "@DIR@/x.vlp"},
             Board::Silent,
             1,
             "",
             "vl-tool: Keine Daten von Pilotra empfangen ! No data received from Pilotra ! \\(no parameter "
             "set 3 "
             "within three seconds; is the flight controller on the line\\?\\)"},
        Form{"RecordCsv",
             {"--port", "@PORT@", "--record-csv=@DIR@/r.csv", "--seconds=1"},
             Board::Full,
             0,
             "\\d+ samples written to @DIR@/r\\.csv\\n",
             ""},
        Form{"RecordCsvIntoAFolder",
             {"--port", "@PORT@", "--record-csv", "@DIR@", "--seconds", "1"},
             Board::Full,
             1,
             "",
             "vl-tool: cannot write \"@DIR@\": .+"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
