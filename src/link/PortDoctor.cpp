/*
 * Finds out why no board answers on a serial port and words each cause with a remedy, mostly a
 * shell command. ExamineMachine looks at the computer alone: device node, access rights, processes
 * holding it, lock files, ModemManager. DiagnosePort runs it first, stops at causes that make
 * opening pointless, then listens on the line and, if bytes but no frames came on a port it opened
 * itself, tries other speeds. Everything gathers in one DoctorReport; later steps read earlier
 * findings back by cause and text, so the order of the checks matters.
 */
#include "link/PortDoctor.h"

#include "core/Waiter.h"
#include "link/ComDataPacket.h"
#include "link/ComLink.h"
#include "link/ComPort.h"
#include "link/FrameCodec.h"
#include "link/PortInfo.h"
#include "link/PortLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

// The speeds tried when bytes come but no frame: what boards, GPS receivers
// and adapters are commonly set to.
constexpr qint32 kOtherSpeeds[] = {19200, 38400, 115200, 9600, 4800, 230400};
// Room for about three probes, kProbeEveryMs apart, at each speed. After a first try at 57600 all
// six speeds are left, so a line on which none answers takes some 7.2 s more.
constexpr int kOtherSpeedMs = 1200;
constexpr int kProbeEveryMs = 400;

QString DevicePath(const QString& port)
{
  // The port list holds bare names (ttyUSB0); they live in /dev.
  if (!port.contains('/'))
    return "/dev/" + port;
  // Anything with a slash, such as /dev/pts/3 or a by-id link, is taken as it is; ExamineMachine
  // resolves links afterwards.
  return port;
}

// Makes a string a single shell word, because the fixes are commands to be pasted. Text made up of
// the listed characters stays bare and readable; an empty string is quoted, as it would otherwise
// vanish from the command. The tilde is on the list, so ~/.config/... is still expanded by the
// shell.
QString ShellQuote(const QString& s)
{
  static const QString safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:=@%,~";
  bool plain = !s.isEmpty();
  for (QChar c : s)
    plain = plain && safe.contains(c);
  if (plain)
    return s;
  QString q = s;
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  q.replace("'", "'\\''");
  return "'" + q + "'";
}

QString RuleInstallCommand(const QString& rule)
{
  // The fallback path is relative, so that command works only from the folder that holds
  // packaging. The trigger at the end applies the new rule to adapters already plugged in; a
  // reload alone affects later events.
  return QString("sudo cp %1 /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger")
      .arg(ShellQuote(rule.isEmpty() ? QString("packaging/60-vl-tool-serial.rules") : rule));
}

#ifdef Q_OS_LINUX

struct ProcessInfo
{
  qint64 pid = 0;
  QString name;
  uid_t uid = 0;
};

QString ProcessName(qint64 pid)
{
  // The kernel cuts this name to 15 characters and ends it with a newline, hence the trim. An
  // empty result means the process has ended or cannot be read.
  QFile f(QString("/proc/%1/comm").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QString::fromLocal8Bit(f.readAll()).trimmed();
}

uid_t ProcessOwner(qint64 pid)
{
  struct stat st
  {
  };
  // The folder belongs to the process's user. For a process that has just ended the result is
  // uid_t(-1), which matches no real user, so callers treat it as somebody else's and put sudo in
  // front of kill.
  if (::stat(QString("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0)
    return uid_t(-1);
  return st.st_uid;
}

QList<qint64> Processes()
{
  QList<qint64> pids;
  // Process folders are the ones with a numeric name. The list is a snapshot: a process may end
  // before it is looked at, so whatever reads /proc afterwards has to cope with a missing file.
  for (const QString& e : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 pid = e.toLongLong(&ok);
    if (ok)
      pids << pid;
  }
  return pids;
}

// The pty a master descriptor belongs to, -1 when unknown.
int MasterIndex(qint64 pid, const QString& fd)
{
  QFile f(QString("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  // The line for a pty master reads like "tty-index: 3"; 10 is the length of the label, and
  // trimming removes the blank space before the number.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("tty-index:"))
      return line.mid(10).trimmed().toInt();
  return -1;
}

// The processes, other than this one, with a descriptor on device; and how
// many processes could not be looked at (those of other users, unless root).
QList<ProcessInfo> Holders(const QString& device, int* hidden)
{
  QList<ProcessInfo> out;
  *hidden = 0;
  const qint64 self = ::getpid();
  bool isIndex = false;
  // "/dev/pts/" has 9 characters, so /dev/pts/3 gives 3. A failed toInt returns 0, which is also a
  // real pty number; the separate flag turns a name such as /dev/pts/ptmx into -1 instead.
  int ptyIndex = device.startsWith("/dev/pts/") ? device.mid(9).toInt(&isIndex) : -1;
  if (!isIndex)
    ptyIndex = -1;
  for (qint64 pid : Processes()) {
    if (pid == self)
      continue;
    QDir fds(QString("/proc/%1/fd").arg(pid));
    // Without QDir::System, Qt leaves out links to devices, sockets and pipes, and the serial port
    // is just such a link.
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A readable but empty folder is merely a process without descriptors. One that cannot be read
    // belongs to another user, or its process has just ended.
    if (entries.isEmpty() && !fds.isReadable()) {
      ++*hidden;
      continue;
    }
    bool holds = false, otherEnd = false;
    for (const QString& fd : entries) {
      // These links name the real node, so device must be the canonical path; a by-id link would
      // match nothing here.
      const QString target = QFile::symLinkTarget(fds.filePath(fd));
      holds = holds || target == device;
      // The master side of the same pty: this process is the line's other
      // end (a simulator, a terminal), not a competitor for its bytes.
      if (ptyIndex >= 0 && (target == "/dev/ptmx" || target == "/dev/pts/ptmx"))
        otherEnd = otherEnd || MasterIndex(pid, fd) == ptyIndex;
    }
    // A simulator may keep both ends of its pty open. It then holds the device and is still left
    // out.
    if (holds && !otherEnd)
      out.append({pid, ProcessName(pid), ProcessOwner(pid)});
  }
  return out;
}

bool Running(const QString& name)
{
  for (qint64 pid : Processes())
    if (ProcessName(pid) == name)
      return true;
  return false;
}

bool Alive(qint64 pid)
{
  // Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it does
  // but belongs to someone else. The test for pid > 0 has to come first, since kill takes 0 and
  // negative numbers as process groups and could report those as alive.
  return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString UserName(uid_t uid)
{
  // The library may overwrite this record at the next lookup, so the name is copied at once. A
  // user without an entry is shown by number.
  const passwd* pw = ::getpwuid(uid);
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString GroupName(gid_t gid)
{
  const group* gr = ::getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

bool InSessionGroups(gid_t gid)
{
  // getgroups may leave out the effective group, so it is compared separately.
  if (::getegid() == gid)
    return true;
  // With size 0 the call only returns the number of groups. A failure gives -1, which max turns
  // into an empty vector, and the answer is then false.
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(std::max(n, 0)));
  if (n > 0 && ::getgroups(n, groups.data()) == n)
    for (gid_t g : groups)
      if (g == gid)
        return true;
  return false;
}

// The user is a member of the group in the group database (it takes effect
// at the next login).
bool MemberInDatabase(gid_t gid, uid_t uid)
{
  const passwd* pw = ::getpwuid(uid);
  if (!pw)
    return false;
  // The member list of a group normally does not name users who have it as their primary group, so
  // that case is tested first.
  if (pw->pw_gid == gid)
    return true;
  const group* gr = ::getgrgid(gid);
  if (!gr)
    return false;
  const QByteArray me(pw->pw_name);
  for (char** m = gr->gr_mem; m && *m; ++m)
    if (me == *m)
      return true;
  return false;
}

// The named users an access control list on the file gives anything (the
// uaccess tag of a udev rule adds the user at the desk there).
QList<uid_t> AclUsers(const QString& path)
{
  QList<uid_t> users;
  char buf[1024];
  // A file without a list, or one too long for buf, gives -1, and the loop then does not run. A
  // list with one named user has five entries and 4 + 5 * 8 = 44 bytes: at runs over 4, 12, 20, 28
  // and 36, and 36 + 8 still fits.
  const ssize_t n = ::getxattr(path.toLocal8Bit().constData(), "system.posix_acl_access", buf, sizeof buf);
  // A header of 4 bytes (version 2), then entries of tag (2), permissions (2), id (4).
  for (ssize_t at = 4; n > 4 && at + 8 <= n; at += 8) {
    quint16 tag = 0;
    quint32 id = 0;
    // buf has no alignment suited to wider integers, so the fields are copied out rather than read
    // through a cast pointer.
    std::memcpy(&tag, buf + at, 2);
    std::memcpy(&id, buf + at + 4, 4);
    if (tag == 0x02) // a named user
      users << uid_t(id);
  }
  return users;
}

QString ModeText(mode_t mode)
{
  QString s = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  // 0400 shifted right walks the nine bits from the owner's read to the others' execute
  // permission: a character device with mode 0660 becomes crw-rw----.
  for (int i = 0; i < 9; ++i)
    s += (mode & (0400 >> i)) ? QChar(rwx[i]) : QChar('-');
  return s;
}

bool IsPty(const QString& device, dev_t rdev)
{
  // The major number also recognises a pty whose path lies outside /dev/pts.
  return device.startsWith("/dev/pts/") || (major(rdev) >= 136 && major(rdev) <= 143);
}

bool IsUsbSerial(const QString& device)
{
  // Goes by the kernel's name for the node, so it needs the resolved path: the file name of a
  // by-id link starts differently.
  const QString base = QFileInfo(device).fileName();
  return base.startsWith("ttyUSB") || base.startsWith("ttyACM");
}

// The udev database says ModemManager is to leave the device alone.
bool ModemManagerIgnores(dev_t rdev)
{
  // udev names the entry of a character device after its numbers, for example c188:0, and writes
  // each property on a line starting with E:. Without an entry nothing is known to keep
  // ModemManager away.
  QFile f(QString("/run/udev/data/c%1:%2").arg(major(rdev)).arg(minor(rdev)));
  if (!f.open(QIODevice::ReadOnly))
    return false;
  const QByteArray data = f.readAll();
  return data.contains("E:ID_MM_DEVICE_IGNORE=1") || data.contains("E:ID_MM_PORT_IGNORE=1");
}

// The lock folder, and where the serial port library writes its own.
QStringList LockFolders()
{
  // With the variable set, only the folder it leads to is searched and /run/lock is left alone.
  if (!qEnvironmentVariableIsEmpty("VL_LOCK_DIR"))
    return {PortLockFolder()};
  QStringList out;
  for (const QString& d : {PortLockFolder(), QStringLiteral("/run/lock")}) {
    // Two paths may lead to one folder through a link, as /var/lock often does to /run/lock.
    // Comparing the resolved paths keeps a lock from being reported twice; a folder that does not
    // exist resolves to nothing and is dropped.
    const QString c = QFileInfo(d).canonicalFilePath();
    if (!c.isEmpty() && !out.contains(c))
      out << c;
  }
  return out;
}

// Adds one finding for each process that has the device open. ModemManager and brltty get causes
// and remedies of their own; any other process is "busy" and is to be closed or killed. CheckLocks
// and ExamineMachine search these findings afterwards, so the cause "modemmanager" and the words
// "PID n" in the texts must stay as they are.
void CheckHolders(DoctorReport& r, const QString& device, const DoctorOptions& o)
{
  int hidden = 0;
  const uid_t me = ::geteuid();
  for (const ProcessInfo& p : Holders(device, &hidden)) {
    DoctorFinding f;
    const bool other = p.uid != me;
    if (p.name == "ModemManager") {
      f.cause = "modemmanager";
      f.detail = QString("ModemManager (PID %1) has %2 open: it probes new serial devices as modems "
                         "and sends them AT commands. The udev rule that comes with VL-Tool tells it to "
                         "leave the adapters alone (or stop it: sudo systemctl disable --now ModemManager).")
                     .arg(p.pid)
                     .arg(device);
      f.fix = RuleInstallCommand(o.udevRule);
      f.needsRoot = true;
    } else if (p.name.startsWith("brltty")) {
      f.cause = "brltty";
      f.detail = QString("%1 (PID %2), the braille display driver, has %3 open: it takes USB serial "
                         "adapters it mistakes for a braille display. Unless you use a braille display, "
                         "remove it.")
                     .arg(p.name)
                     .arg(p.pid)
                     .arg(device);
      f.fix = "sudo apt-get remove brltty";
      f.needsRoot = true;
    } else {
      f.cause = "busy";
      f.detail = QString("%1 (PID %2%3) has %4 open; two programs on one port take each other's bytes. "
                         "Close that program, or end it:")
                     .arg(p.name.isEmpty() ? QString("a process") : p.name)
                     .arg(p.pid)
                     .arg(other ? QString(", user %1").arg(UserName(p.uid)) : QString())
                     .arg(device);
      // Only root may end another user's process, so the sudo in the command and needsRoot both
      // follow from other.
      f.fix = QString("%1kill %2").arg(other ? "sudo " : "").arg(p.pid);
      f.needsRoot = other;
    }
    r.findings << f;
  }
  Q_UNUSED(hidden);
}

void CheckLocks(DoctorReport& r, const QString& port, const QString& device)
{
  // A program may have named its lock after the path it was given or after the node behind it. For
  // a by-id link the two names can differ, and both are looked for.
  QStringList names{PortLockFileName(device)};
  if (PortLockFileName(port) != names[0])
    names << PortLockFileName(port);
  const qint64 self = ::getpid();
  for (const QString& dir : LockFolders()) {
    for (const QString& name : names) {
      const QString file = dir + "/" + name;
      if (!QFileInfo::exists(file))
        continue;
      const qint64 pid = PortLockFilePid(file);
      // This program's own lock, held while it has the port open, is no obstacle to itself.
      if (pid == self)
        continue;
      if (Alive(pid)) {
        // Looks through the findings made so far for the text "PID n", so as not to name a process
        // twice. This relies on CheckHolders having run before and on its wording.
        bool known = false;
        for (const DoctorFinding& f : r.findings)
          known = known || f.detail.contains(QString("PID %1").arg(pid));
        if (known)
          continue;
        const bool other = ProcessOwner(pid) != ::geteuid();
        r.findings << DoctorFinding{
            "busy",
            QString("%1 (PID %2) holds the lock %3 on %4. Close that program, or end it:")
                .arg(ProcessName(pid).isEmpty() ? QString("a process") : ProcessName(pid))
                .arg(pid)
                .arg(file, device),
            QString("%1kill %2").arg(other ? "sudo " : "").arg(pid), other};
        continue;
      }
      // Removing a file is a change to its folder, so the folder's write permission is asked here,
      // not the file's.
      const bool writable = QFileInfo(dir).isWritable();
      r.findings << DoctorFinding{
          "stale-lock",
          pid > 0 ? QString("The lock file %1 names process %2, which is gone: programs that honour "
                            "lock files (minicom, VL-Tool's reconnect) keep away from %3.")
                        .arg(file)
                        .arg(pid)
                        .arg(device)
                  : QString("The lock file %1 names no process: programs that honour lock files keep away "
                            "from %2.")
                        .arg(file, device),
          QString("%1rm %2").arg(writable ? "" : "sudo ", ShellQuote(file)), !writable};
    }
  }
}

// Adds nothing when the device can be opened for reading and writing, or when the refusal has
// nothing to do with rights. Otherwise exactly one of three findings explains the refusal, and a
// USB adapter may get a second one that offers the udev rule as another way.
void CheckPermission(DoctorReport& r, const QString& device, const struct stat& st, const DoctorOptions& o)
{
  // AT_EACCESS asks for the effective user, the one that counts when a device is opened; without
  // it the real user would be tested. errno is read straight afterwards, before the lookups below
  // can change it.
  if (::faccessat(AT_FDCWD, device.toLocal8Bit().constData(), R_OK | W_OK, AT_EACCESS) == 0)
    return;
  if (errno != EACCES && errno != EPERM)
    return;
  const uid_t me = ::geteuid();
  const QString user = UserName(me);
  const QString owner = UserName(st.st_uid), groupName = GroupName(st.st_gid);
  // Both bits are needed: 0660 & 060 is 060 and passes, 0640 & 060 is 040 and does not.
  const bool groupMay = (st.st_mode & 060) == 060;
  QString seen = QString("%1 belongs to %2:%3 (%4) and you (%5) may not open it for reading and writing")
                     .arg(device, owner, groupName, ModeText(st.st_mode), user);
  const QList<uid_t> acl = AclUsers(device);
  const bool usb = IsUsbSerial(device);
  // A session receives its groups at login. Someone added since then is in the database but not in
  // the running session, and joining again would change nothing; this case therefore has to be
  // tested before the general one.
  if (groupMay && MemberInDatabase(st.st_gid, me) && !InSessionGroups(st.st_gid)) {
    r.findings << DoctorFinding{
        "relogin",
        seen + QString(": you were added to the group %1, which takes effect at the next "
                       "login. Log out and in again; until then start VL-Tool in the group:")
                   .arg(groupName),
        QString("sg %1 -c vl-tool").arg(ShellQuote(groupName)), false};
  } else if (groupMay) {
    r.findings << DoctorFinding{
        "permission",
        seen + QString(": you are not in the group %1. Join it, then log out and in again:").arg(groupName),
        QString("sudo usermod -aG %1 %2").arg(ShellQuote(groupName), ShellQuote(user)), true};
  } else {
    // Joining the group would not help: the mode gives the group nothing.
    r.findings << DoctorFinding{
        "permission",
        seen + QString(": the mode gives its group no access either. Give it back to the group:"),
        QString("sudo chgrp dialout %1 && sudo chmod 0660 %1").arg(ShellQuote(device)), true};
  }
  // Someone already named in the access list gets no advice to install the rule.
  if (usb && !acl.contains(me))
    r.findings << DoctorFinding{
        "no-access-rule",
        QString("No access rule gives you %1 (no ACL entry for %2). Instead of joining "
                "the group, the udev rule that comes with VL-Tool gives the user at "
                "the desk access to FTDI, CP210x, Prolific and CH340 adapters:")
            .arg(device, user),
        RuleInstallCommand(o.udevRule), true};
}

#endif // Q_OS_LINUX

// The serial ports present; usb: those on USB (a built-in UART such as
// ttyS0 is always listed and seldom the board's).
QStringList Adapters(QStringList* usb)
{
  QStringList out;
  for (const PortEntry& e : SystemPortEntries()) {
    out << PortEntryLabel(e);
    // A port with neither a vendor nor a product number is taken as built in. It still appears in
    // the list of adapters, but Missing does not suggest it.
    if (e.vendor || e.product)
      usb->append(e.name.contains('/') ? e.name : "/dev/" + e.name);
  }
  const QDir byId("/dev/serial/by-id");
  // These links are added as text, each with the node it leads to, so an adapter can show up twice
  // in the list. Without the folder the loop simply has nothing to do.
  for (const QFileInfo& fi : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    out << QString("%1 -> %2").arg(fi.filePath(), fi.canonicalFilePath());
  return out;
}

DoctorFinding Missing(const QString& port, const QStringList& adapters, const QStringList& usb)
{
  DoctorFinding f;
  f.cause = "missing";
  // The choice rests on usb, not on adapters: a machine listing just ttyS0 still counts as having
  // no adapter, and ttyS0 is mentioned in brackets. In the other branch usb has at least one
  // entry, which first() needs.
  if (usb.isEmpty()) {
    f.detail =
        QString("%1 does not exist, and no USB serial adapter is present%2. Plug the adapter in "
                "(another cable or USB socket if it does not show up); the kernel's last messages "
                "say whether it was seen:")
            .arg(port, adapters.isEmpty() ? QString() : QString(" (only %1)").arg(adapters.join(", ")));
    f.fix = "sudo dmesg | tail -n 20";
    f.needsRoot = true;
  } else {
    f.detail = QString("%1 does not exist. Present: %2. Use one of them:").arg(port, adapters.join("; "));
    f.fix = QString("vl-tool --port %1").arg(ShellQuote(usb.first()));
  }
  return f;
}

struct Listening
{
  // Counts everything that arrives, whereas bad counts packets that failed the check. Noise that
  // never forms a packet therefore leaves bytes above zero and the other two at zero.
  qint64 bytes = 0;
  int frames = 0;
  int bad = 0;
};

// Listens on an open port for up to ms, asking the boards for their version
// now and then; ends early at the first good frame.
Listening Listen(ComPort& port, Waiter& waiter, int ms)
{
  Listening l;
  TComDataPacket packets;
  packets.setMaxSize(frame::kMaxPacket);
  QObject::connect(&packets, &TComDataPacket::packetReceived, [&l](const QByteArray& p) {
    // Address, command and two check characters make 4 the shortest real packet. FrameCheck alone
    // would accept less: for a packet of just the characters 61 and 96 the sum is that of '#', 35,
    // and 35 / 64 = 0, 35 % 64 = 35 match them.
    if (p.size() >= 4 && FrameCheck(p))
      ++l.frames;
    else
      ++l.bad;
  });
  // This reader and the one above refer to variables of this function, while the port lives on
  // after it. The reader must be detached before returning, or later bytes would reach objects
  // that no longer exist.
  const int id = port.attachReader([&](const QByteArray& b) {
    l.bytes += b.size();
    packets.feed(b);
  });
  const QByteArray probe = frame::Encode('v', BoardAddr::Attached);
  QElapsedTimer clock;
  clock.start();
  // Each turn sends one request and waits for an answer. l changes during the wait, through the
  // readers, and a port that closes meanwhile, as when an adapter is pulled out, ends the loop
  // early.
  while (clock.elapsed() < ms && l.frames == 0 && port.isOpen()) {
    port.write(probe);
    // The last wait is cut to the time left: with ms at 1200 and 1000 gone it is 200 ms, not 400.
    waiter.WaitUntil([&] { return l.frames > 0 || !port.isOpen(); },
                     int(std::min<qint64>(kProbeEveryMs, ms - clock.elapsed())));
  }
  port.detachReader(id);
  return l;
}

} // namespace

QString FindShippedUdevRule(const QString& programDir)
{
  const QString name = "60-vl-tool-serial.rules";
  // Installed places come first, then a source tree two or three levels above the program. For
  // /usr/bin the first try is /usr/share/doc/VLTool. If none has the file the result is empty, and
  // RuleInstallCommand uses its own fallback.
  for (const QString& rel : {QStringLiteral("../share/doc/VLTool/"), QStringLiteral("../share/doc/vl-tool/"),
                             QStringLiteral("../../packaging/"), QStringLiteral("../../../packaging/")}) {
    const QFileInfo fi(programDir + "/" + rel + name);
    if (fi.isFile())
      return fi.canonicalFilePath();
  }
  return {};
}

DoctorOptions ProgramDoctorOptions()
{
  DoctorOptions o;
  QSettings stored;
  // WithoutFrames puts this path into the command that corrects the stored speed.
  o.settingsFile = stored.fileName();
  const int baud = stored.value("Setup/ComPort1_BaudRate", 57600).toInt();
  // A stored speed that ComLink has no number for, such as one from a damaged settings file, gives
  // way to 57600.
  o.baud = ComLink::BaudRateNumber(baud) ? baud : 57600;
  o.udevRule = FindShippedUdevRule(QCoreApplication::applicationDirPath());
  return o;
}

DoctorReport ExamineMachine(const QString& port, const DoctorOptions& options)
{
  DoctorReport r;
  r.port = port;
  r.baud = options.baud;
  const QString path = DevicePath(port);
  // Empty when the path does not exist. The checks below compare with what the kernel reports, so
  // they get this resolved path and not the name the user typed.
  r.device = QFileInfo(path).canonicalFilePath();
  QStringList usb;
  r.adapters = Adapters(&usb);
#ifdef Q_OS_LINUX
  struct stat st
  {
  };
  // stat can still fail after the path was resolved, if the adapter is pulled out in between.
  // device is then cleared, so that the report does not name a node that is gone.
  if (r.device.isEmpty() || ::stat(r.device.toLocal8Bit().constData(), &st) != 0) {
    r.device.clear();
    r.findings << Missing(port, r.adapters, usb);
    if (Running("brltty"))
      r.findings << DoctorFinding{
          "brltty",
          "brltty, the braille display driver, is running: it takes USB serial adapters "
          "it mistakes for a braille display (CH340, CP210x), so their device never "
          "shows up. Unless you use a braille display, remove it:",
          "sudo apt-get remove brltty", true};
    return r;
  }
  CheckPermission(r, r.device, st, options);
  CheckHolders(r, r.device, options);
  CheckLocks(r, path, r.device);
  // A ModemManager that has the device open was already reported by CheckHolders. The finding
  // below covers the weaker case in which it merely runs; its last value sets onlyWithoutAnswer,
  // by which DiagnosePort drops it again once a board answers.
  bool probed = false;
  for (const DoctorFinding& f : r.findings)
    probed = probed || f.cause == "modemmanager";
  if (!probed && !IsPty(r.device, st.st_rdev) && IsUsbSerial(r.device) && Running("ModemManager") &&
      !ModemManagerIgnores(st.st_rdev))
    r.findings << DoctorFinding{"modemmanager",
                                QString("ModemManager is running and nothing tells it to leave %1 alone "
                                        "(no ID_MM_DEVICE_IGNORE): for a while after the adapter is plugged "
                                        "in it probes it as a modem and holds it. The udev rule that comes "
                                        "with VL-Tool tells it to keep away:")
                                    .arg(r.device),
                                RuleInstallCommand(options.udevRule), true, true};
#else
  // Names such as COM3 are not looked up as files, so their absence first shows when the port is
  // opened.
  if (!QFileInfo::exists(path) && !port.startsWith("COM", Qt::CaseInsensitive))
    r.findings << Missing(port, r.adapters, usb);
#endif
  return r;
}

namespace {

// Nothing came that was a frame: why, in words, and what to do.
DoctorFinding WithoutFrames(const DoctorReport& r, const Listening& heard, const QString& port,
                            const DoctorOptions& options)
{
  const double seconds = r.listenMs / 1000.0;
  // Silence and garbage point to different causes: without a single byte the speed is not
  // suspected, but the cable, the power or the far end.
  if (heard.bytes == 0)
    return DoctorFinding{
        "silent",
        QString("Nothing at all came in %1 s at %2 baud, although the boards were asked for their version: "
                "the cable (transmit and receive crossed? the board's serial connector?), the board's power, "
                "or the adapter's other end. Check them, then look again:")
            .arg(seconds, 0, 'f', 1)
            .arg(r.baud),
        "vl-tool --doctor " + ShellQuote(port), false};
  DoctorFinding f{"no-frames", {}, {}, false};
  if (r.answeringBaud) {
    // Each arg fills the lowest number left, so r.baud replaces %3 in both places and the order of
    // the calls must follow the numbers.
    f.detail = QString("%1 bytes came in %2 s at %3 baud, none of them a frame; at %4 baud a board answers. "
                       "VL-Tool's port speed is %3; set it to the board's:")
                   .arg(heard.bytes)
                   .arg(seconds, 0, 'f', 1)
                   .arg(r.baud)
                   .arg(r.answeringBaud);
    // This is the key ProgramDoctorOptions reads as Setup/ComPort1_BaudRate; in the file it stands
    // without the group name.
    f.fix = QString("sed -i 's/^ComPort1_BaudRate=.*/ComPort1_BaudRate=%1/' %2")
                .arg(r.answeringBaud)
                .arg(ShellQuote(options.settingsFile.isEmpty() ? QString("~/.config/Velkaro/VL-Tool.conf")
                                                               : options.settingsFile));
  } else {
    f.detail = QString("%1 bytes came in %2 s at %3 baud, none of them a good frame (%4 broken): the board "
                       "talks at another speed, or another device (a GPS receiver, a modem) is on this port.")
                   .arg(heard.bytes)
                   .arg(seconds, 0, 'f', 1)
                   .arg(r.baud)
                   .arg(heard.bad);
    f.fix = "Check that the port leads to the Velkaro board and that the board runs at 57600 baud 8N1.";
  }
  return f;
}

// Garbage: whether a board answers at another speed; 0 when none does.
qint32 AnsweringSpeed(ComPort& own, Waiter& waiter, qint32 tried)
{
  for (qint32 speed : kOtherSpeeds) {
    // tried has already had its full listening time. A port that has closed makes every further
    // round pass without effect, and the result is 0.
    if (speed == tried || !own.isOpen())
      continue;
    // The port is left at the last speed tried. The caller must therefore pass a port of its own,
    // which it closes afterwards, and not one the program is working with.
    own.setBaudRate(speed);
    if (Listen(own, waiter, kOtherSpeedMs).frames > 0)
      return speed;
  }
  return 0;
}

} // namespace

DoctorReport DiagnosePort(const QString& port, ComPort* openPort, Waiter& waiter,
                          const DoctorOptions& options)
{
  DoctorReport r = ExamineMachine(port, options);
  // With these three causes the port cannot be opened, so listening is pointless. Others, such as
  // a stale lock or a second program, do not rule out opening, and the line is still tried.
  for (const DoctorFinding& f : r.findings)
    if (f.cause == "missing" || f.cause == "permission" || f.cause == "relogin")
      return r;

  std::unique_ptr<ComPort> own;
  // A port the program already has open is borrowed: it keeps its speed and stays open afterwards.
  // Otherwise own holds a port made for this check, and own being set is what later allows
  // changing the speed and closing.
  ComPort* used = openPort && openPort->isOpen() ? openPort : nullptr;
  if (!used) {
    own = std::make_unique<ComPort>();
    own->setPortName(port);
    own->setBaudRate(options.baud);
    if (!own->open()) {
      // Findings made so far explain the failure better than the system's error text, which is
      // used only when there are none.
      if (r.findings.isEmpty())
        r.findings << DoctorFinding{"open-failed", own->errorText(), "", false};
      return r;
    }
    used = own.get();
  }
  // A borrowed port may run at another speed than options.baud, and the report must give the one
  // listened at.
  r.baud = used->baudRate();
  QElapsedTimer clock;
  clock.start();
  const Listening heard = Listen(*used, waiter, options.listenMs);
  r.listened = true;
  // The measured time, which is shorter than options.listenMs when a good frame ended the
  // listening early.
  r.listenMs = int(clock.elapsed());
  r.bytes = heard.bytes;
  r.frames = heard.frames;
  r.badFrames = heard.bad;

  // Bytes without a frame suggest a wrong speed; silence does not, and so saves the wait. The
  // bytes and frames heard at other speeds do not enter the report's counts.
  if (heard.frames == 0 && heard.bytes > 0 && own)
    if (const qint32 speed = AnsweringSpeed(*own, waiter, r.baud))
      r.answeringBaud = speed;
  if (own)
    own->close();

  if (heard.frames > 0) {
    // ModemManager merely running beside a line that works is no cause
    // (holding the device it is, and stays).
    r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(),
                                    [](const DoctorFinding& f) { return f.onlyWithoutAnswer; }),
                     r.findings.end());
    // Findings that remain, such as a stale lock, are reported although the line works.
    return r;
  }
  // Added last, so that causes found on the computer stand before what was heard on the line.
  r.findings << WithoutFrames(r, heard, port, options);
  return r;
}

QString DoctorDuration(int ms)
{
  // 999 gives "999 ms", 1000 gives "1.0 s" and 2340 gives "2.3 s".
  return ms < 1000 ? QString("%1 ms").arg(ms) : QString("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

QString DoctorSummary(const DoctorReport& r, const QString& port)
{
  QString summary;
  // Tested before the findings, because a line that works can still have some, and they should not
  // be announced as causes.
  if (r.works())
    summary = QString("The line works: a board answers on %1 (%2 good frames at %3 baud).")
                  .arg(port)
                  .arg(r.frames)
                  .arg(r.baud);
  else if (r.findings.isEmpty())
    summary = QString("Nothing on this computer explains it, and no board answered on %1.").arg(port);
  else
    summary =
        QString("%1 on %2:")
            .arg(r.findings.size() == 1 ? QString("One cause") : QString("%1 causes").arg(r.findings.size()),
                 port);
  // Missing when the check ended before listening; zero bytes would otherwise look like a silent
  // line.
  if (r.listened)
    summary += QString("\nListened %1 at %2 baud: %3 bytes, %4 good frames.")
                   .arg(DoctorDuration(r.listenMs))
                   .arg(r.baud)
                   .arg(r.bytes)
                   .arg(r.frames);
  return summary;
}

QString DoctorReport::toText() const
{
  QString t = QString("Port %1").arg(port);
  // For the port ttyUSB0 this adds (/dev/ttyUSB0); a full path that is no link would only be
  // repeated.
  if (!device.isEmpty() && device != port)
    t += QString(" (%1)").arg(device);
  t += "\n";
  if (listened)
    t += QString("Listened %1 at %2 baud: %3 bytes, %4 good frames.\n")
             .arg(DoctorDuration(listenMs))
             .arg(baud)
             .arg(bytes)
             .arg(frames);
  if (works())
    t += "The line works: a board answers.\n";
  for (const DoctorFinding& f : findings) {
    t += QString("\n[%1] %2\n").arg(f.cause, f.detail);
    // The finding "open-failed" has no remedy, so it gets no line for one.
    if (!f.fix.isEmpty())
      t += QString("  %1 %2\n").arg(f.needsRoot ? "Fix (as root):" : "Fix:", f.fix);
  }
  // The list helps in choosing another port and is left out when there is nothing to mend.
  if (!findings.isEmpty() && !adapters.isEmpty())
    t += QString("\nSerial adapters present:\n  %1\n").arg(adapters.join("\n  "));
  return t;
}

QByteArray DoctorReport::toJson() const
{
  return QJsonDocument(toJsonObject()).toJson(QJsonDocument::Indented);
}

QJsonObject DoctorReport::toJsonObject() const
{
  QJsonObject o;
  o["port"] = port;
  // Here and for the two other optional values null means "not known", so a reader can tell a
  // check that never listened from one that lasted 0 ms.
  o["device"] = device.isEmpty() ? QJsonValue() : QJsonValue(device);
  o["works"] = works();
  o["baud"] = baud;
  o["listened_ms"] = listened ? QJsonValue(listenMs) : QJsonValue();
  // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far more than a serial
  // line delivers during a check.
  o["bytes"] = double(bytes);
  o["frames"] = frames;
  o["bad_frames"] = badFrames;
  o["answering_baud"] = answeringBaud ? QJsonValue(answeringBaud) : QJsonValue();
  o["adapters"] = QJsonArray::fromStringList(adapters);
  QJsonArray list;
  for (const DoctorFinding& f : findings)
    list.append(
        QJsonObject{{"cause", f.cause}, {"detail", f.detail}, {"fix", f.fix}, {"needs_root", f.needsRoot}});
  o["findings"] = list;
  return o;
}
