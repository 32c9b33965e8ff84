// vl-tool --doctor against causes made real on this machine: the real
// program, the real simulator on a pty, real processes holding the port, a
// real lock file, a real user without access.
#include "core/Waiter.h"
#include "link/FrameCodec.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSerialPort>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the real vl-tool with --doctor and --json as a child process and checks its exit code, its
// JSON findings and its error text, mostly one cause at a time. A test first makes the cause real,
// with a simulator, a process that keeps a file open, a lock file or changed access rights, and
// only then calls doctor(), which waits for the run to end and hands back a DoctorRun. The
// settings and lock folders lie in the fixture's temporary folder, so runs within one test share
// them and tests do not. The last test needs none of this and checks command lines that are
// refused.
struct DoctorRun
{
  // Stays -1 when the run did not start, was killed after the time limit or crashed, so it cannot
  // be taken for an exit code of the program.
  int code = -1;
  QString out, err;
  QJsonObject json;

  // Gives the first finding with this cause. Without one the object is empty and its fields read
  // as an empty string or false, so a false needs_root says something only next to a check of
  // causes().
  QJsonObject finding(const QString& cause) const
  {
    for (const QJsonValue& v : json["findings"].toArray())
      if (v.toObject()["cause"].toString() == cause)
        return v.toObject();
    return {};
  }
  // Keeps the order and any duplicates of the findings, so a comparison with a one-element list
  // also proves that no second cause was reported.
  QStringList causes() const
  {
    QStringList c;
    for (const QJsonValue& v : json["findings"].toArray())
      c << v.toObject()["cause"].toString();
    return c;
  }
};

class DoctorCli : public ::testing::Test
{
protected:
  QTemporaryDir dir;
  Waiter waiter;
  QProcess sim;
  // Owned here as raw pointers; TearDown kills and deletes them.
  QList<QProcess*> holders;

  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("config"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("lock"));
  }
  void TearDown() override
  {
    // Holders sleep for ten minutes and would outlive the test, so they are killed, and waited for
    // before the delete, since a QProcess should not be destroyed while its child runs.
    for (QProcess* h : holders) {
      h->kill();
      h->waitForFinished(5000);
      delete h;
    }
    if (sim.state() != QProcess::NotRunning) {
      // The simulator ends by itself when its standard input closes; kill is only for one that has
      // not gone after five seconds.
      sim.closeWriteChannel();
      if (!sim.waitForFinished(5000))
        sim.kill();
    }
  }

  // Starts vl-sim with args and returns its device.
  QString startSim(const QStringList& args)
  {
    sim.start(VL_SIM_PROGRAM, args);
    // The simulator prints its device as its first line, so a complete line means the device can
    // be used. A failed start or ten seconds without a line gives an empty string, which the tests
    // assert against.
    if (!sim.waitForStarted() || !waiter.WaitUntil([&] { return sim.canReadLine(); }, 10000))
      return {};
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
  }

  // A child process that holds path open (as its standard input) under the
  // given program name.
  qint64 holdOpen(const QString& path, const QString& name)
  {
    // The copy of sleep carries the wanted name because a process is known by the file it was
    // started from: a copy called brltty shows up as brltty.
    const QString program = dir.filePath(name);
    // QFile::copy does not overwrite, so a copy that is already there is used again instead of
    // counting as a failure.
    if (!QFile::exists(program) && !QFile::copy("/bin/sleep", program))
      return 0;
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    auto* p = new QProcess;
    holders << p;
    // The child keeps the file open as descriptor 0 for as long as it lives. As sleep does not
    // read its input, bytes from the board are left for the doctor.
    p->setStandardInputFile(path);
    p->start(program, {"600"});
    if (!p->waitForStarted())
      return 0;
    return p->processId();
  }

  // Runs the program (optionally through a wrapper such as setpriv) and
  // reads its JSON answer.
  DoctorRun doctor(const QStringList& args, const QStringList& wrapper = {})
  {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("VL_LOCK_DIR", dir.filePath("lock"));
    // Without these variables the run has no display to connect to, so the doctor must manage
    // without windows.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    p.setProcessEnvironment(env);
    QStringList all = wrapper;
    all << VL_TOOL_PATH << "--doctor" << args << "--json";
    // Takes the wrapper's program if there is one, otherwise vl-tool, and leaves the rest as
    // arguments. QProcess::start takes the list by reference, so it sees it already shortened,
    // whichever argument is evaluated first.
    p.start(all.takeFirst(), all);
    DoctorRun r;
    if (!p.waitForStarted())
      return r;
    // Sixty seconds for the whole run, waited for in slices of 50 ms. A run still going after that
    // is killed, which counts as a crash and leaves the code at -1.
    QDeadlineTimer deadline(60000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
      waiter.WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 50);
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Output that is not JSON gives an empty object, so the checks on single fields fail instead
    // of the parsing.
    r.json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    return r;
  }
};

// Expands to two operands joined by <<, so it fits only behind a << of its own, as in the failure
// messages here.
#define SHOW(r) (r).out.toStdString() << (r).err.toStdString()

TEST_F(DoctorCli, ABoardThatAnswersIsALineThatWorks)
{
  const QString dev = startSim({});
  ASSERT_FALSE(dev.isEmpty());
  const DoctorRun r = doctor({dev});
  EXPECT_EQ(r.code, 0) << SHOW(r);
  EXPECT_TRUE(r.json["works"].toBool()) << SHOW(r);
  EXPECT_EQ(r.json["port"].toString(), dev);
  EXPECT_GE(r.json["frames"].toInt(), 1);
  EXPECT_TRUE(r.json["findings"].toArray().isEmpty()) << SHOW(r);
  EXPECT_TRUE(r.err.isEmpty()) << SHOW(r);
}

TEST_F(DoctorCli, AMissingDeviceIsSaidWithTheAdaptersThatArePresent)
{
  const QString missing = dir.filePath("usb-Velkaro-if00");
  const DoctorRun r = doctor({missing});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{"missing"}) << SHOW(r);
  EXPECT_TRUE(r.finding("missing")["detail"].toString().contains(missing)) << SHOW(r);
  EXPECT_FALSE(r.finding("missing")["fix"].toString().isEmpty());
  // An absent key would read as undefined, not null, so this also demands that listened_ms is
  // written out as null.
  EXPECT_TRUE(r.json["listened_ms"].isNull()) << "nothing to listen to";
  EXPECT_TRUE(r.err.contains("vl-tool: " + missing + " does not work: missing")) << SHOW(r);
}

TEST_F(DoctorCli, ASilentLineIsCableOrPower)
{
  const QString dev = startSim({"--silent"});
  ASSERT_FALSE(dev.isEmpty());
  const DoctorRun r = doctor({dev});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{"silent"}) << SHOW(r);
  // No bytes at all is what separates this cause from no-frames, where bytes arrive but make no
  // frame.
  EXPECT_EQ(r.json["bytes"].toInt(), 0);
  EXPECT_GE(r.json["listened_ms"].toInt(), 2900) << "it listened its few seconds";
}

TEST_F(DoctorCli, ABoardAtAnotherSpeedGivesBytesButNoFrameAndItsSpeedIsFound)
{
  const QString dev = startSim({"--baud", "19200"});
  ASSERT_FALSE(dev.isEmpty());
  {
    // The board streams its debug values at its own speed, as after a
    // session of another program at 19200 baud.
    QSerialPort port(dev);
    port.setBaudRate(19200);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.write(frame::Encode('d', BoardAddr(0), QByteArray(1, char(10))));
    port.flush();
    // More than 20 bytes show that the stream is running before the doctor starts. The block then
    // closes the port; left open, this test would itself be a program holding it.
    ASSERT_TRUE(waiter.WaitUntil([&] { return port.bytesAvailable() > 20; }, 5000));
  }
  const DoctorRun r = doctor({dev});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{"no-frames"}) << SHOW(r);
  EXPECT_GT(r.json["bytes"].toInt(), 0);
  EXPECT_EQ(r.json["frames"].toInt(), 0);
  EXPECT_EQ(r.json["answering_baud"].toInt(), 19200) << SHOW(r);
  const QString fix = r.finding("no-frames")["fix"].toString();
  EXPECT_TRUE(fix.contains("ComPort1_BaudRate=19200")) << fix.toStdString();
  EXPECT_TRUE(fix.contains(dir.filePath("config"))) << "the settings file of this run: " << fix.toStdString();
  EXPECT_FALSE(r.finding("no-frames")["needs_root"].toBool());
}

// Other programs on the port, each found by its process id and named by
// what it is.
struct HolderCase
{
  const char* program;
  const char* cause;
  const char* fixHas; // %1: the holder's process id
  bool needsRoot;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from DoctorCli.
class DoctorHolders : public DoctorCli, public ::testing::WithParamInterface<HolderCase>
{
};

TEST_P(DoctorHolders, AProcessThatHoldsThePortIsNamedWithItsFix)
{
  const HolderCase c = GetParam();
  const QString dev = startSim({});
  ASSERT_FALSE(dev.isEmpty());
  const qint64 pid = holdOpen(dev, c.program);
  ASSERT_GT(pid, 0);
  const DoctorRun r = doctor({dev});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{c.cause}) << SHOW(r);
  const QJsonObject f = r.finding(c.cause);
  EXPECT_TRUE(f["detail"].toString().contains(QString("PID %1").arg(pid))) << SHOW(r);
  // With process id 4711, "kill %1" becomes "kill 4711". The other rows have no %1, and arg() then
  // returns their text unchanged.
  EXPECT_TRUE(f["fix"].toString().contains(QString(c.fixHas).arg(pid))) << SHOW(r);
  EXPECT_EQ(f["needs_root"].toBool(), c.needsRoot);
  // The board behind it still answered: the line is there, but shared.
  EXPECT_GE(r.json["frames"].toInt(), 1) << SHOW(r);
}

INSTANTIATE_TEST_SUITE_P(Programs, DoctorHolders,
                         ::testing::Values(HolderCase{"minicom", "busy", "kill %1", false},
                                           HolderCase{"ModemManager", "modemmanager",
                                                      "60-vl-tool-serial.rules", true},
                                           HolderCase{"brltty", "brltty", "apt-get remove brltty", true}),
                         [](const auto& info) {
                           // The busy row is named "other", the rest after their program. The
                           // std::string makes this a comparison of text, not of pointers.
                           return std::string(info.param.cause == std::string("busy") ? "other"
                                                                                      : info.param.program);
                         });

TEST_F(DoctorCli, AStaleLockFileIsFoundAndItsRemovalOffered)
{
  const QString dev = startSim({});
  ASSERT_FALSE(dev.isEmpty());
  // The process id of a process that has ended.
  QProcess gone;
  gone.start("/bin/true");
  ASSERT_TRUE(gone.waitForStarted());
  // Read while the process object still counts as running, because processId() gives 0 once it has
  // finished. The wait after it also reaps the child, so the number no longer belongs to a
  // process.
  const qint64 dead = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  // For /dev/pts/3 the name becomes LCK..pts_3. The copy is needed because remove() changes the
  // string it is called on.
  const QString lock = dir.filePath("lock/LCK.." + QString(dev).remove("/dev/").replace('/', '_'));
  QFile f(lock);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The number is right-aligned in ten columns with a newline, so 4711 is written behind six
  // spaces. The close must come before the run, or the text could still sit in the buffer of
  // QFile.
  f.write(QString("%1\n").arg(dead, 10).toLatin1());
  f.close();

  const DoctorRun r = doctor({dev});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{"stale-lock"}) << SHOW(r);
  EXPECT_TRUE(r.finding("stale-lock")["detail"].toString().contains(QString::number(dead))) << SHOW(r);
  EXPECT_EQ(r.finding("stale-lock")["fix"].toString(), "rm " + lock);
  EXPECT_FALSE(r.finding("stale-lock")["needs_root"].toBool()) << "the folder is the user's own";

  // A lock of a live process is another program on the port.
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  // This holder has /dev/null open, not the port, so only the process id in the lock file can lead
  // the doctor to it.
  const qint64 holder = holdOpen("/dev/null", "cu");
  f.write(QString("%1\n").arg(holder, 10).toLatin1());
  f.close();
  const DoctorRun live = doctor({dev});
  EXPECT_EQ(live.causes(), QStringList{"busy"}) << SHOW(live);
  EXPECT_TRUE(live.finding("busy")["detail"].toString().contains(QString("cu (PID %1)").arg(holder)))
      << SHOW(live);
}

// A user without access: the program runs as nobody (the suite runs as
// root, to whom every device is open), against the simulator's device with
// the owner and mode a serial adapter has, or none at all.
struct AccessCase
{
  mode_t mode;
  // Here %1 is the device path, and arg() fills in both places where the second row has it.
  const char* fixHas;
};

class DoctorAccess : public DoctorCli, public ::testing::WithParamInterface<AccessCase>
{
};

TEST_P(DoctorAccess, AUserWithoutAccessIsToldWhatGivesIt)
{
  const AccessCase c = GetParam();
  const QString dev = startSim({});
  ASSERT_FALSE(dev.isEmpty());
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  ASSERT_EQ(::chown(dev.toLocal8Bit().constData(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(dev.toLocal8Bit().constData(), c.mode), 0);
  // QTemporaryDir makes its folder for the owner alone; without this, nobody could not reach the
  // config and lock folders inside.
  ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);

  // Clearing the groups matters: a dialout membership inherited from the caller would open the
  // 0660 device. The "--" ends the options of setpriv, so what follows goes to vl-tool.
  const DoctorRun r = doctor({dev}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  EXPECT_EQ(r.code, 1) << SHOW(r);
  EXPECT_EQ(r.causes(), QStringList{"permission"}) << SHOW(r);
  const QJsonObject f = r.finding("permission");
  EXPECT_TRUE(f["detail"].toString().contains("root:dialout")) << SHOW(r);
  EXPECT_TRUE(f["detail"].toString().contains("nobody")) << SHOW(r);
  EXPECT_TRUE(f["fix"].toString().contains(QString(c.fixHas).arg(dev))) << SHOW(r);
  EXPECT_TRUE(f["needs_root"].toBool());
  EXPECT_TRUE(r.json["listened_ms"].isNull()) << "a port that cannot be opened is not listened to";

  // As root, the same device works: it is the user, not the line.
  const DoctorRun root = doctor({dev});
  EXPECT_EQ(root.code, 0) << SHOW(root);
}

// Mode 0660 already lets the group in, so joining it is enough; with 0000 membership would not
// help and the device itself must change. The test names carry the mode in decimal: mode432 and
// mode0.
INSTANTIATE_TEST_SUITE_P(Modes, DoctorAccess,
                         ::testing::Values(AccessCase{0660, "sudo usermod -aG dialout nobody"},
                                           AccessCase{0000, "sudo chgrp dialout %1 && sudo chmod 0660 %1"}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

TEST(DoctorCommandLine, JsonOnlyWithTheDoctorAndTheDoctorAlone)
{
  // One list has --json without --doctor, one adds another task, and one names a second port.
  for (const QStringList& args : {QStringList{"--json"}, QStringList{"--doctor", "--flash", "x.hex"},
                                  QStringList{"--doctor", "/dev/pts/1", "--port", "/dev/pts/2"}}) {
    QProcess p;
    p.start(VL_TOOL_PATH, args);
    ASSERT_TRUE(p.waitForFinished(20000));
    // Code 2 keeps a wrong command line apart from 1, which the doctor returns when it has found a
    // cause.
    EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    EXPECT_TRUE(p.readAllStandardError().startsWith("vl-tool: ")) << args.join(' ').toStdString();
  }
}

} // namespace
