/*
 * Gives a test a small file system that can really run out of space. A static initializer moves
 * the process into its own mount namespace and leaves the outcome in g_own and g_why. The
 * constructor asks OwnMounts() for it and mounts only on success, and fill() and makeReadOnly()
 * refuse to work without that mount.
 */
#include "common/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string g_why;
bool g_own = false;

bool writeProc(const char* path, const std::string& text)
{
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0)
    return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

std::string errnoText(const char* what)
{
  return std::string(what) + ": " + std::strerror(errno);
}

// Before main(): a user namespace can only be entered while the process has
// one thread.
void enterOwnMounts()
{
  // Read before unshare(): in a new user namespace without a map both calls return the overflow
  // id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      g_why = errnoText("unshare(CLONE_NEWNS)");
      return;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      g_why = errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNS) (are unprivileged user namespaces off?)");
      return;
    }
    // The kernel wants setgroups denied before an unprivileged process writes gid_map. For uid
    // 1000 the map "0 1000 1" makes that one user id 0 inside.
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      g_why = errnoText("mapping the user into its namespace");
      return;
    }
  }
  // Mounts made here stay here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_why = errnoText("making the mounts private");
    return;
  }
  g_own = true;
}

// Must stay below g_why and g_own: initializers in one file run in order of definition.
const bool g_entered = (enterOwnMounts(), true);

} // namespace

bool FullDisk::OwnMounts(QString* why)
{
  (void)g_entered;
  if (why)
    *why = QString::fromStdString(g_why);
  return g_own;
}

FullDisk::FullDisk(qint64 size)
{
  if (!OwnMounts(&m_error))
    return;
  if (!m_dir.isValid()) {
    m_error = "no temporary folder";
    return;
  }
  const std::string options = "size=" + std::to_string(size) + ",mode=0777";
  if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    m_error = QString::fromStdString(errnoText("mount -t tmpfs"));
    return;
  }
  m_mounted = true;
}

FullDisk::~FullDisk()
{
  // A lazy unmount works even while a file in it is still open.
  if (m_mounted)
    ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool FullDisk::put(const QString& name, const QByteArray& bytes)
{
  QFile f(filePath(name));
  QDir().mkpath(QFileInfo(f).absolutePath());
  // QFile buffers, so a full disk may only show at flush().
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

qint64 FullDisk::freeBytes() const
{
  struct statvfs s
  {
  };
  if (::statvfs(QFile::encodeName(path()).constData(), &s) != 0)
    return -1;
  return qint64(s.f_bavail) * qint64(s.f_frsize);
}

bool FullDisk::fill(qint64 room)
{
  if (!m_mounted)
    return false;
  const QByteArray name = QFile::encodeName(filePath(".filler"));
  // Appending lets a second fill() continue the same filler.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0)
    return false;
  static const char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  const bool full = errno == ENOSPC;
  // Give back what is wanted: a shorter filler frees its pages.
  bool ok = full;
  if (ok && room > 0) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Rounds room up to whole pages: 5000 gives 8192, so a filler of 1048576 bytes keeps 1040384.
    const off_t keep = end - off_t((room + 4095) / 4096 * 4096);
    ok = keep >= 0 && ::ftruncate(fd, keep) == 0;
  }
  ::close(fd);
  return ok;
}

bool FullDisk::makeReadOnly()
{
  // A remount replaces the flags, so nosuid and nodev are given again.
  return m_mounted && ::mount(nullptr, QFile::encodeName(path()).constData(), nullptr,
                              MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
