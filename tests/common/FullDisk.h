#pragma once
#include <QString>
#include <QTemporaryDir>

// A small file system of its own: a tmpfs (1 MiB unless told) mounted on a
// fresh temporary folder, which fill() then fills up, so that writes into it
// fail as on a full disk, with ENOSPC. The mount lives in a mount namespace
// of this test process, entered before main(), so programs the test starts
// see it and nobody else does, and it goes away with the process. As root
// the process only gets its own mount namespace; other users get a user
// namespace too, where they may mount a tmpfs (the kernel must allow
// unprivileged user namespaces; error() says so when it does not).
class FullDisk
{
public:
  explicit FullDisk(qint64 size = 1 << 20);
  ~FullDisk();

  bool isValid() const { return m_mounted; }
  QString error() const { return m_error; }
  QString path() const { return m_dir.path(); }
  QString filePath(const QString& name) const { return m_dir.filePath(name); }

  // Writes a file into it (before fill()); false when that fails.
  bool put(const QString& name, const QByteArray& bytes);
  // Takes every free byte but about `room` (the file system counts whole
  // pages of 4 KiB) with a filler file.
  bool fill(qint64 room = 0);
  qint64 freeBytes() const;
  // Mounts it again read-only: every write and every new file is refused.
  bool makeReadOnly();

  // Whether this process has its own mount namespace, and why not.
  static bool OwnMounts(QString* why = nullptr);

private:
  QTemporaryDir m_dir;
  bool m_mounted = false;
  QString m_error;
};
