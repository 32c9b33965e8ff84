#pragma once
#include <QString>

// Lock files for serial devices as UUCP programs write them (minicom, the
// serial port library): a file LCK..ttyUSB0 or LCK..pts_7 in the lock folder
// naming the process that holds the device. A lock whose process is gone is
// stale and holds nothing.
//
// The lock folder is /var/lock unless the environment variable VL_LOCK_DIR
// names another one (the test script gives every run its own).
QString PortLockFolder();
// The lock file's name for a device: /dev/pts/7 gives "LCK..pts_7".
QString PortLockFileName(const QString& device);
// The process id a lock file names, 0 when it names none (any format: the
// process id as text, with or without the program's name after it, or as
// four binary bytes).
qint64 PortLockFilePid(const QString& file);
// The live process, other than this one, whose lock on device is in folder;
// 0 when there is none.
qint64 PortLockHolder(const QString& device, const QString& folder = PortLockFolder());

// True when a lock file for the device, in the lock folder or where the
// serial port library writes its own (/var/lock, /run/lock, /tmp), would
// make that library refuse the device: it names a live process (a process
// that let go of a pty of that number may not have removed its lock yet, and
// process ids of killed runs come round again), names none, or cannot be
// removed. Whoever hands out ptys passes over such a name. A lock of a dead
// process that may be removed is taken over and does not count.
bool SerialDeviceLocked(const QString& device);

// The lock this process holds on one device while the port is open. The
// serial port library locks the name the port was opened by; a port opened
// through a link (/dev/serial/by-id/…) leaves its device unlocked for
// others, so the device itself is locked here too.
class PortLock
{
public:
  PortLock() = default;
  ~PortLock() { release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock on device (a device path, links resolved). False when
  // another live process holds it: holder() and file() say who and where.
  // A folder this process may not write in takes no lock and is no reason
  // to refuse the port.
  bool acquire(const QString& device);
  // Removes the lock file if this process wrote it and it still names it.
  void release();
  qint64 holder() const { return m_holder; }
  QString file() const { return m_file; }

private:
  QString m_file;
  bool m_created = false;
  qint64 m_holder = 0;
};
