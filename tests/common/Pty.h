#pragma once
#include <QByteArray>
#include <QString>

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

private:
  int m_master = -1;
  int m_slave = -1;
  QString m_path;
};
