// Session recordings: the file format, and a recording put in place of the
#include "common/Files.h"
// device, through the port class the program uses.
#include "common/LinkFixture.h"
#include "link/SessionControl.h"
#include "link/SessionFile.h"
#include "link/SessionReplay.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace {

using session::Kind;

// A file that fails to open is reported with EXPECT, since gtest's ASSERT macros need a function
// returning void. The caller then gets an empty array and must check its size before using fixed
// offsets.
QByteArray readFile(const QString& path)
{
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// Collects records until next() returns false. That happens at a clean end, at a cut record and at
// damage alike, so callers tell these apart afterwards through truncated() and error() of the
// reader they passed in.
QList<session::Record> readAllRecords(const QString& path, session::Reader& r)
{
  QList<session::Record> out;
  session::Record rec;
  while (r.next(rec))
    out << rec;
  return out;
}

// The layout restated byte by byte, so a changed constant shows here.
QByteArray header(quint16 version)
{
  // The explicit lengths here and below matter: the start time ends in a zero byte, which a plain
  // C string would drop, leaving 19 bytes instead of 20.
  QByteArray h("VLSESS\r\n", 8);
  h += char(version & 0xFF);
  h += char(version >> 8);
  // Two zero bytes fill offsets 10 and 11, so the start time begins at offset 12, where the tests
  // patch it.
  h += QByteArray(2, '\0');
  h += QByteArray("\x01\x02\x03\x04\x05\x06\x07\x00", 8); // start time
  return h;
}
// A record is a 13-byte head (kind at 0, time in microseconds at 1, length at 9) followed by its
// bytes. The length is taken from the bytes given, so a test that wants a false length overwrites
// the four bytes at offset 9.
QByteArray record(quint8 kind, quint64 us, const QByteArray& bytes)
{
  QByteArray r(1, char(kind));
  char b[8];
  qToLittleEndian<quint64>(us, b);
  r.append(b, 8);
  // The buffer is used again: the length overwrites its first four bytes, and just those four are
  // appended.
  qToLittleEndian<quint32>(quint32(bytes.size()), b);
  r.append(b, 4);
  return r + bytes;
}

TEST(SessionFile, WrittenRecordsReadBackInOrderWithTheirTimesAndKinds)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("s.vlsession");
  session::Writer w;
  ASSERT_TRUE(w.open(path)) << w.error().toStdString();
  // 70000 bytes need more than 16 bits of length. As 7 is odd, the pattern runs through all 256
  // byte values before it repeats, so a shifted or shortened read shows.
  QByteArray big(70000, '\0');
  for (int i = 0; i < big.size(); ++i)
    big[i] = char(i * 7);
  // The mix covers an empty record and one holding a zero byte, 0xFF and a line end, none of which
  // may end or alter a record.
  const QList<QPair<Kind, QByteArray>> wrote = {{Kind::Note, "opened /dev/pts/3 at 57600 baud"},
                                                {Kind::Sent, "#ag@@\r"},
                                                {Kind::Received, "#bG==\r"},
                                                {Kind::Received, QByteArray()},
                                                {Kind::Received, QByteArray("\0\xff\r\n", 4)},
                                                {Kind::Sent, big}};
  for (const auto& [k, b] : wrote)
    ASSERT_TRUE(w.append(k, b));
  w.close();
  // Only payload counts, not the record heads: 6 + 0 + 4 bytes in the three received records.
  EXPECT_EQ(w.bytesOf(Kind::Received), 10);

  const QByteArray raw = readFile(path);
  // Must stop the test on failure, as the reads at offsets 8 and 12 below rely on a whole header
  // being there.
  ASSERT_GE(raw.size(), 20);
  EXPECT_EQ(raw.left(8), QByteArray("VLSESS\r\n"));
  EXPECT_EQ(qFromLittleEndian<quint16>(raw.constData() + 8), 1);
  const qint64 startMs = qFromLittleEndian<qint64>(raw.constData() + 12);
  EXPECT_LE(qAbs(startMs - QDateTime::currentMSecsSinceEpoch()), 60000);
  // The header's 20 bytes, then 13 plus the payload for each record. Here that is 20 + 6 * 13 +
  // 70047 = 70145, so any padding or extra trailer would fail the comparison.
  qint64 size = 20;
  for (const auto& p : wrote)
    size += 13 + p.second.size();
  EXPECT_EQ(raw.size(), size);

  session::Reader r;
  ASSERT_TRUE(r.open(path)) << r.error().toStdString();
  EXPECT_EQ(r.startMsSinceEpoch(), startMs);
  const auto got = readAllRecords(path, r);
  ASSERT_EQ(got.size(), wrote.size());
  quint64 last = 0;
  for (int i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, wrote[i].first) << i;
    EXPECT_EQ(got[i].bytes, wrote[i].second) << i;
    // Equal times are allowed, since two appends can fall within the same microsecond.
    EXPECT_GE(got[i].timeUs, last) << "times never go back";
    last = got[i].timeUs;
  }
  // A false return from next() does not tell a clean end from a broken one, so both flags are
  // checked after the loop.
  EXPECT_FALSE(r.truncated());
  EXPECT_TRUE(r.error().isEmpty());
}

TEST(SessionFile, AFileCutInsideARecordReadsUpToItsLastWholeRecord)
{
  QTemporaryDir dir;
  const QByteArray whole =
      header(1) + record(0, 10, "#bD") + record(1, 20, "abc") + record(0, 30, "0123456789");
  // Offset of the third record: the header and two records of 13 + 3 bytes, 52 in all. The cuts
  // thus fall at 53 and 64 (inside the head), 65 (head whole, no bytes), 69 (four of ten bytes)
  // and 74 (one byte missing).
  const int third = 20 + 16 + 16;
  // Cut in the head of the third record, in its bytes, and one byte short.
  for (int cut : {third + 1, third + 12, third + 13, third + 17, int(whole.size()) - 1}) {
    const QString path = dir.filePath(QString("cut%1").arg(cut));
    writeFile(path, whole.left(cut));
    session::Reader r;
    ASSERT_TRUE(r.open(path));
    const auto got = readAllRecords(path, r);
    ASSERT_EQ(got.size(), 2) << cut;
    EXPECT_EQ(got[1].bytes, QByteArray("abc"));
    EXPECT_TRUE(r.truncated()) << cut;
  }
  // The counter-check: the same bytes uncut give three records, and ending exactly on a record
  // boundary does not count as truncated.
  const QString path = dir.filePath("whole");
  writeFile(path, whole);
  session::Reader r;
  ASSERT_TRUE(r.open(path));
  EXPECT_EQ(readAllRecords(path, r).size(), 3);
  EXPECT_FALSE(r.truncated());
}

// An unknown kind still has a usable length, so the reader can step over it and go on. An
// impossible length leaves no way to find the next record, so reading ends there.
TEST(SessionFile, RecordsOfAnUnknownKindAreSkippedAndAnAbsurdLengthStopsTheReading)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("kinds");
  QByteArray absurd = record(0, 40, "");
  // Offset 9 is the length field, behind one byte of kind and eight of time.
  qToLittleEndian<quint32>(0x7FFFFFFF, absurd.data() + 9);
  writeFile(path, header(1) + record(9, 5, "future") + record(0, 10, "x") + absurd + record(0, 50, "y"));
  session::Reader r;
  ASSERT_TRUE(r.open(path));
  const auto got = readAllRecords(path, r);
  // Of the four records, kind 9 is passed over without being returned, "x" is read, and the valid
  // "y" behind the damaged one is not reached.
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].bytes, QByteArray("x"));
  EXPECT_TRUE(r.error().contains("damaged record at byte")) << r.error().toStdString();
}

// The record bound: a record of exactly the largest length is read whole;
// a length one more is a damaged record, reported, with the records before it kept.
TEST(SessionFile, RecordAtTheLengthBoundIsReadOneByteMoreIsDamaged)
{
  QTemporaryDir dir;
  const QByteArray big(int(session::kMaxRecord), 'b');
  writeFile(dir.filePath("at"), header(1) + record(0, 1, big) + record(0, 2, "after"));
  QByteArray past = record(0, 40, "");
  qToLittleEndian<quint32>(session::kMaxRecord + 1, past.data() + 9);
  writeFile(dir.filePath("past"), header(1) + record(0, 1, "x") + past + QByteArray(64, 'p'));
  {
    session::Reader r;
    ASSERT_TRUE(r.open(dir.filePath("at")));
    const auto got = readAllRecords(dir.filePath("at"), r);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].bytes.size(), big.size());
    // Reading the short record behind the big one shows that the reader moved on by exactly the
    // full length.
    EXPECT_EQ(got[1].bytes, QByteArray("after"));
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
  }
  session::Reader r;
  ASSERT_TRUE(r.open(dir.filePath("past")));
  const auto got = readAllRecords(dir.filePath("past"), r);
  ASSERT_EQ(got.size(), 1);
  // The message must quote the length found in the file, so it has to be computed without being
  // clamped to the bound first.
  EXPECT_TRUE(r.error().contains(QString::number(session::kMaxRecord + 1))) << r.error().toStdString();
}

// The recording's own span: times never go backwards, and none lies later
// than the file's last change allows (plus a day for a clock set back).
TEST(SessionFile, ATimeOutsideTheRecordingsSpanIsADamagedRecord)
{
  QTemporaryDir dir;
  // A recording started at a known moment and last changed 10 s later.
  const qint64 startMs = 1700000000000;
  QByteArray head = header(1);
  qToLittleEndian<qint64>(startMs, head.data() + 12);
  // The latest time accepted, in microseconds: the 10 s between start and last change plus the
  // slack, both in milliseconds, times 1000.
  const quint64 boundUs = quint64(10000 + session::kClockSlackMs) * 1000;
  struct Case
  {
    const char* what;
    QList<quint64> times;
    int whole;          // records read before the reading stops
    const char* damage; // empty: read to the end
  };
  const QList<Case> cases = {
      {"at the bound", {0, 5, 5, boundUs}, 4, ""},
      {"one microsecond past it", {0, 5, boundUs + 1}, 2, "lies beyond the recording"},
      {"near 2^64", {~quint64(0) - 1}, 0, "lies beyond the recording"},
      {"backwards", {0, 2000000, 1999999, 3000000}, 2, "is before the record ahead of it, at 2.000 s"},
  };
  // In the "backwards" case the times 0 and 2000000 are accepted and 1999999 is refused, so two
  // records are whole and the later 3000000 is never reached. The repeated 5 in the first case
  // shows that an equal time is not a step back.
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.what);
    QByteArray bytes = head;
    for (quint64 t : c.times)
      bytes += record(0, t, "x");
    writeFile(path, bytes);
    // The modification time is set after the contents are written, because writing would move it
    // to the present and widen the span. QFile needs the file open to set it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(startMs + 10000), QFileDevice::FileModificationTime));
    f.close();
    session::Reader r;
    ASSERT_TRUE(r.open(path)) << r.error().toStdString();
    EXPECT_EQ(r.spanBoundUs(), boundUs);
    EXPECT_EQ(readAllRecords(path, r).size(), c.whole) << c.what;
    if (*c.damage) {
      // Each record here is 13 + 1 bytes, so the damaged one starts at 20 + 14 * whole: byte 48
      // after two good records, byte 20 when the first is already bad.
      EXPECT_TRUE(r.error().contains("damaged record at byte " + QString::number(20 + 14 * c.whole)))
          << r.error().toStdString();
      EXPECT_TRUE(r.error().contains(c.damage) && r.error().contains(path)) << r.error().toStdString();
    } else {
      EXPECT_TRUE(r.error().isEmpty()) << c.what << ": " << r.error().toStdString();
    }
  }
}

// A damaged header's start may be any number: the span is then as long as
// it can be, never a number that wrapped round.
TEST(SessionFile, AStartFarInThePastGivesTheLongestSpan)
{
  QTemporaryDir dir;
  QByteArray head = header(1);
  // With the smallest 64-bit start, change time minus start does not fit a signed 64-bit number,
  // and the product with 1000 for microseconds is larger still.
  qToLittleEndian<qint64>(std::numeric_limits<qint64>::min(), head.data() + 12);
  writeFile(dir.filePath("old"), head + record(0, 5, "x") + record(0, ~quint64(0) / 2, "y"));
  session::Reader r;
  ASSERT_TRUE(r.open(dir.filePath("old")));
  // Half the unsigned range is the time of the second record, so the bound must lie above it for
  // both records to be read.
  EXPECT_GT(r.spanBoundUs(), ~quint64(0) / 2);
  EXPECT_EQ(readAllRecords(dir.filePath("old"), r).size(), 2);
}

TEST(SessionFile, FifosAndDevicesAreRefusedWithoutWaitingForThem)
{
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.vlsession");
  // Opening a FIFO for reading normally blocks until someone opens the writing end, which nobody
  // does here, and /dev/zero never ends. The reader has to refuse by file type, or this test would
  // hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QString("/dev/zero")}) {
    session::Reader r;
    EXPECT_FALSE(r.open(path));
    EXPECT_TRUE(r.error().contains(path) && r.error().contains("not a regular file"))
        << r.error().toStdString();
  }
}

// One file to be refused: what serves as both file name and failure label, and message is a part
// of the error text that must appear.
struct Refusal
{
  const char* what;
  QByteArray bytes;
  const char* message;
};

TEST(SessionFile, FilesThatAreNoRecordingThisProgramReadsAreRefusedWithAClearMessage)
{
  QTemporaryDir dir;
  const QList<Refusal> cases = {
      {"wrong magic", QByteArray("VLSESX\r\n") + header(1).mid(8) + record(0, 1, "x"),
       "is not a VL-Tool session recording."},
      {"a CSV file", "\"Index\";\"Analog0\"\r\n0;1\r\n", "is not a VL-Tool session recording."},
      {"empty", "", "is not a VL-Tool session recording."},
      {"newer version", header(2) + record(0, 1, "x"), "format version 2; this VL-Tool reads version 1"},
      {"version 0", header(0), "damaged session recording"},
      {"header cut short", header(1).left(15), "its header is incomplete"},
  };
  // The cases separate the stages of the check: the 15-byte header still has its magic and version
  // but is cut within the start time, so it gets its own message and not the one for a foreign
  // file.
  for (const Refusal& c : cases) {
    const QString path = dir.filePath(c.what);
    writeFile(path, c.bytes);
    session::Reader r;
    EXPECT_FALSE(r.open(path)) << c.what;
    EXPECT_TRUE(r.error().contains(c.message)) << c.what << ": " << r.error().toStdString();
    EXPECT_TRUE(r.error().contains(path)) << "names the file";
    // The replay must refuse the same file with the reader's own text, path included, so the user
    // sees one wording whichever way the file is opened.
    SessionReplay replay;
    EXPECT_FALSE(replay.load(path)) << c.what;
    EXPECT_EQ(replay.errorText(), r.error());
  }
  session::Reader r;
  EXPECT_FALSE(r.open(dir.filePath("missing")));
  EXPECT_TRUE(r.error().startsWith("Cannot read")) << r.error().toStdString();
  session::Writer w;
  EXPECT_FALSE(w.open(dir.filePath("no/such/folder/x.vlsession")));
  EXPECT_TRUE(w.error().contains("no/such/folder")) << w.error().toStdString();
}

// A recording in place of the device: the link as the program has it.
struct ReplayOnPort : LinkFixture
{
  QTemporaryDir dir;
  SessionControl control{link};

  // The counter gives each call a new name, so one test can use several recordings. The QFile is
  // closed, and so flushed, when it goes out of scope, before the caller can open the path.
  QString file(const QByteArray& bytes)
  {
    const QString path = dir.filePath(QString("r%1.vlsession").arg(++m_files));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  int m_files = 0;
};

TEST_F(ReplayOnPort, ReceivedBytesReachTheReadersAtTheirTimesAndWritesGoNowhere)
{
  // Two frames on the board's side, what the program sent in between, a note.
  const QByteArray frameA = Reply('G', 2, QByteArray(3, 'x'));
  const QByteArray frameB = Reply('V', 2, QByteArray(6, 'y'));
  const QString path =
      file(header(1) + record(2, 0, "opened /dev/ttyUSB0 at 57600 baud") + record(1, 50000, "#cg@@\r") +
           record(0, 100000, frameA) + record(0, 100000, "noise") + record(0, 400000, frameB));
  QList<QByteArray> packets;
  QByteArray terminal;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& p) { packets << p; });
  QObject::connect(&link, &ComLink::terminalBytes, [&](const QByteArray& b) { terminal += b; });
  bool finished = false;
  QObject::connect(&control, &SessionControl::replayFinished, [&] { finished = true; });

  QElapsedTimer clock;
  // At speed 2 the record at 400 ms is due after 200 ms. The clock starts once startReplay has
  // returned, so it may read slightly less than the real wait, hence the 199 further down.
  ASSERT_TRUE(control.startReplay(path, 2.0)) << control.error().toStdString();
  clock.start();
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_TRUE(control.replaying());
  EXPECT_TRUE(packets.isEmpty()) << "the first batch comes from the event loop";
  // Writes are taken and go nowhere.
  EXPECT_EQ(link.port().writeNow("#ag@@\r"), ComPort::WriteResult::Ok);
  link.SendFrame('v', BoardAddr(0));
  // The frame sent during the replay must count as written: no write lock on the link and no
  // message box for the user.
  EXPECT_FALSE(link.writeDisabled());
  EXPECT_TRUE(dialogs.shown.isEmpty());

  ASSERT_TRUE(waitFor([&] { return finished; }, 5000));
  // 400 ms recorded at twice the speed: not before 200 ms.
  EXPECT_GE(clock.elapsed(), 199);
  ASSERT_EQ(packets.size(), 2);
  // A packet is handed on without the first and last byte of its frame. The stray "noise" between
  // the frames must not produce a packet or spoil the next one.
  EXPECT_EQ(packets[0], frameA.mid(1, frameA.size() - 2));
  EXPECT_EQ(packets[1], frameB.mid(1, frameB.size() - 2));
  EXPECT_EQ(terminal, frameA + "noise" + frameB) << "the terminal sees every received byte, nothing sent";
  // Both frames and the noise count; the note and the sent record in the file do not.
  EXPECT_EQ(control.replay()->recordsPlayed(), 3);
  EXPECT_FALSE(control.replay()->truncated());
  EXPECT_TRUE(link.port().isOpen()) << "after the end the port stays open, silent";

  // The raw path: with the readers off, the bytes collect in the raw buffer.
  link.port().close();
  link.detachReaders();
  // Cleared before reopening, or the wait below would return at once on the first run's signal.
  // Opening the port again plays the recording from its start, as the replay is still in place.
  finished = false;
  ASSERT_TRUE(link.port().open());
  ASSERT_TRUE(waitFor([&] { return finished; }, 5000));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(link.rxBytes()), int(link.rxCount())),
            frameA + "noise" + frameB);
  link.attachReaders();

  // Back to the device: closed before the replay, closed after it.
  control.stopReplay();
  EXPECT_FALSE(control.replaying());
  EXPECT_EQ(link.port().replay(), nullptr);
  EXPECT_FALSE(link.port().isOpen());
}

TEST_F(ReplayOnPort, ATruncatedFileReplaysItsWholeRecordsAndSaysWhereItEnded)
{
  const QByteArray frameA = Reply('G', 2, QByteArray(3, 'x'));
  const QByteArray frameB = Reply('G', 3, QByteArray(3, 'z'));
  const QByteArray whole = header(1) + record(0, 1000, frameA) + record(0, 2000, frameB);
  // Four bytes short puts the end inside the second frame's payload, with its record head intact.
  const QString path = file(whole.left(whole.size() - 4));
  QList<QByteArray> packets;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& p) { packets << p; });
  bool finished = false;
  QObject::connect(&control, &SessionControl::replayFinished, [&] { finished = true; });
  ASSERT_TRUE(control.startReplay(path, 1.0));
  ASSERT_TRUE(waitFor([&] { return finished; }, 5000));
  ASSERT_EQ(packets.size(), 1);
  EXPECT_EQ(packets[0], frameA.mid(1, frameA.size() - 2));
  EXPECT_TRUE(control.replay()->truncated());
  EXPECT_EQ(
      control.replayFinishedText(),
      QString("replay finished: 1 records, %1 bytes (the file ends inside a record)").arg(frameA.size()));
}

// A long record goes to the readers in parts, with the event loop running
// between them: a stop from the window (or a signal's event) acts at once.
TEST_F(ReplayOnPort, ALongRecordGoesInPartsAndAStopBetweenThemActsAtOnce)
{
  // 8 MiB in a single record, all due at time 0, so only the limit per pass can divide it.
  const QByteArray hashes(8 << 20, '#');
  const QString path = file(header(1) + record(0, 0, hashes) + record(0, 1, "#tail\r"));
  qint64 batches = 0, largest = 0, bytes = 0;
  QObject::connect(&link, &ComLink::terminalBytes, [&](const QByteArray& b) {
    ++batches;
    largest = std::max<qint64>(largest, b.size());
    bytes += b.size();
  });
  ASSERT_TRUE(control.startReplay(path, 1.0));
  // A stop posted to the event loop as a click would be.
  bool stopped = false;
  // The timer fires once the event loop runs, then waits in a nested loop for the first part, so
  // the stop falls in the middle of the record. Were the record handed over in one go, all 8388608
  // bytes would have arrived by then and the comparison below would fail.
  QTimer::singleShot(0, &control, [&] {
    waitFor([&] { return batches > 0; }, 5000);
    control.stopReplay();
    stopped = true;
  });
  ASSERT_TRUE(waitFor([&] { return stopped; }, 10000));
  EXPECT_GT(batches, 0);
  EXPECT_LE(largest, SessionReplay::kPassBytes);
  EXPECT_LT(bytes, hashes.size()) << "the stop came before the record's end";
  EXPECT_FALSE(control.replaying());
}

TEST_F(ReplayOnPort, TheLivePortIsClosedForTheReplayAndOpenedAgainAfterIt)
{
  ASSERT_TRUE(openPort());
  const QString path = file(header(1) + record(0, 0, "from the file"));
  ASSERT_TRUE(control.startReplay(path, 1.0));
  // Written while the replay holds the port, so these bytes must not turn up in the terminal among
  // those from the file.
  pty.write("from the board");
  QByteArray terminal;
  QObject::connect(&link, &ComLink::terminalBytes, [&](const QByteArray& b) { terminal += b; });
  ASSERT_TRUE(waitFor([&] { return terminal.contains("from the file"); }));
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(pty.drain(100).isEmpty()) << "nothing reaches the device during a replay";
  // Recording is refused during a replay, and the reason must name the replay.
  EXPECT_FALSE(control.startRecording(dir.filePath("no.vlsession")));
  EXPECT_TRUE(control.error().contains("replay")) << control.error().toStdString();
  EXPECT_FALSE(terminal.contains("from the board")) << "the device is not read during a replay";

  control.stopReplay();
  // Because the port was open when the replay began, stopping opens it again on the same device;
  // the frame sent next has to reach the pty.
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_EQ(link.port().portName(), pty.slavePath());
  link.SendFrame('v', BoardAddr(0));
  EXPECT_FALSE(pty.read(1, 1000).isEmpty()) << "the device is back";
}

TEST_F(ReplayOnPort, ARecordingHoldsBothDirectionsOnDiskWhileItRuns)
{
  ASSERT_TRUE(openPort());
  const QString path = dir.filePath("live.vlsession");
  ASSERT_TRUE(control.startRecording(path)) << control.error().toStdString();
  // The reverse refusal: a running recording keeps a replay from starting, even of its own file.
  EXPECT_FALSE(control.startReplay(path, 1.0)) << "one at a time";
  answer('G', 2, QByteArray(3, 'x'));
  bool got = false;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray&) { got = true; });
  ASSERT_TRUE(waitFor([&] { return got; }));
  link.SendFrame('v', BoardAddr(2));
  ASSERT_FALSE(pty.read(1, 1000).isEmpty());
  // Without closing the recording: the records are in the file within the
  // flush interval, as a crash would leave them.
  QList<session::Record> recs;
  // Each poll opens the growing file with a new reader and starts from an empty list, so records
  // are not counted twice. Three are expected: the opening note, the board's answer and the frame
  // sent.
  const auto onDisk = [&] {
    session::Reader r;
    recs.clear();
    // A failed open is just "not yet" here, and the next poll tries again.
    if (r.open(path)) {
      session::Record rec;
      while (r.next(rec))
        recs << rec;
    }
    return recs.size() >= 3;
  };
  ASSERT_TRUE(waitFor(onDisk, 3000)) << recs.size();
  EXPECT_EQ(recs[0].kind, Kind::Note);
  EXPECT_TRUE(recs[0].bytes.contains(pty.slavePath().toUtf8()));
  QByteArray rx, tx;
  // Sorts payloads by direction; a note adds an empty array to rx and so changes nothing.
  for (const auto& r : recs)
    (r.kind == Kind::Received ? rx
     : r.kind == Kind::Sent   ? tx
                              : rx) += r.kind == Kind::Note ? QByteArray() : r.bytes;
  EXPECT_EQ(rx, Reply('G', 2, QByteArray(3, 'x')));
  // Only the first three bytes are pinned, since the rest is compared with itself: '#', then 'c'
  // for board address 2, then the command 'v'.
  EXPECT_EQ(tx, QByteArray("#cv") + tx.mid(3)) << tx.toStdString();
  EXPECT_TRUE(tx.endsWith('\r'));

  // The port is closed while the recording still runs, so the closing can be noted as the last
  // record.
  link.port().close();
  control.stopRecording();
  session::Reader r;
  ASSERT_TRUE(r.open(path));
  session::Record rec, last;
  while (r.next(rec))
    last = rec;
  EXPECT_EQ(last.kind, Kind::Note);
  EXPECT_EQ(last.bytes, QByteArray("closed"));
  // A recording that was stopped properly ends on a record boundary.
  EXPECT_FALSE(r.truncated());
}

} // namespace
