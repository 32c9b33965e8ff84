#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// A pseudo-terminal pair for tests: the program opens slavePath() through its
// own port class, the test reads and writes the master side as the board.
class Pty
{
public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  QString slavePath() const { return m_path; }
  int masterFd() const { return m_master; }

  void write(const QByteArray& bytes);
  // Reads what the program wrote, waiting up to ms for at least min bytes
  // while running the Qt event loop (so the program side can work).
  QByteArray read(int min = 1, int ms = 1000);
  // Everything the program wrote until now, without waiting long.
  QByteArray drain(int ms = 20);
  // Closes the master: for the program the device goes away.
  void closeMaster();

  // Another program's pty under a name that was just given up: ptys are
  // opened (and held) until the system hands out path again. Null when
  // someone else on the machine took the name first.
  static std::unique_ptr<Pty> WithPath(const QString& path, int tries = 64);
  // Writes the lock file another program would write for this pty, naming
  // the live process pid, into the serial port lock folder. Returns its path.
  QString lockAs(qint64 pid) const;

private:
  Pty(int master, int slave, const QString& path);

  int m_master = -1;
  int m_slave = -1;
  QString m_path;
  mutable QString m_lockFile; // written by lockAs, removed with the pty
};
