#include "firmware/IspProgrammer.h"

#include "core/Waiter.h"
#include "firmware/IspCommand.h"
#include "link/ComLink.h"

#include <QStringDecoder>
#include <QTimer>
#include <functional>

IspProgrammer::IspProgrammer(ComLink& link, QObject* parent)
    : QObject(parent), m_link(link), m_programName(isp::ProgrammerProgramName())
{
}

IspProgrammer::~IspProgrammer()
{
  // The window may close while a run is waiting; never leave avrdude behind.
  if (m_process && m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    m_process->waitForFinished(2000);
  }
}

bool IspProgrammer::running() const
{
  return m_process && m_process->state() != QProcess::NotRunning;
}

void IspProgrammer::Stop()
{
  if (!running())
    return;
  m_stopped = true;
  m_process->kill();
}

namespace {
// Program and arguments, no shell; standard output is dropped, standard
// error read.
void Prepare(QProcess& process, const QString& program, const QStringList& arguments, const QString& workDir)
{
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(workDir);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::SeparateChannels);
}

// A programmer that gets no answer (ponyser on a loose cable) repeats its
// complaint thousands of times; the terminal's scrollback would lose the
// command line and the start of the run. Past a limit the output is held
// back, and the last lines follow when the run ends.
class LimitedOutput
{
public:
  static constexpr qsizetype kShownLines = 400;
  static constexpr qsizetype kLastLines = 40;

  explicit LimitedOutput(std::function<void(const QString&)> show) : m_show(std::move(show)) {}

  void take(const QString& text)
  {
    if (m_holding)
      return;
    // A busy machine hands over many lines at once: show only up to the
    // limit, whatever the size of the read.
    qsizetype cut = 0;
    while (cut < text.size() && m_shownLines < kShownLines) {
      const qsizetype nl = text.indexOf('\n', cut);
      if (nl < 0) {
        cut = text.size();
        break;
      }
      cut = nl + 1;
      ++m_shownLines;
    }
    m_show(text.left(cut));
    m_holding = m_shownLines >= kShownLines;
  }

  // The end of the run: what was held back, as a count and the last lines.
  void finish(const QString& all, const QString& programName)
  {
    if (!m_holding)
      return;
    const QStringList lines = all.split('\n');
    const qsizetype total = lines.size();
    const qsizetype from = std::max(m_shownLines, total - kLastLines);
    if (from > m_shownLines)
      m_show(QStringLiteral("\n... %1 lines of %2's output left out ...\n")
                 .arg(from - m_shownLines)
                 .arg(programName));
    m_show(lines.mid(from).join('\n'));
  }

private:
  std::function<void(const QString&)> m_show;
  qsizetype m_shownLines = 0;
  bool m_holding = false;
};
} // namespace

bool IspProgrammer::startProcess(QProcess& process, const QString& program)
{
  bool failedToStart = false;
  connect(&process, &QProcess::errorOccurred, this, [&failedToStart](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart)
      failedToStart = true;
  });
  if (program.isEmpty()) {
    failedToStart = true;
  } else {
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000))
      failedToStart = true;
  }
  // Nothing may call the handler once this frame is gone.
  disconnect(&process, &QProcess::errorOccurred, this, nullptr);
  return !failedToStart;
}

void IspProgrammer::waitForEnd(QProcess& process)
{
  // A handler that runs inside this wait (the stop button waits 500 ms of
  // its own) can use up the wait's wake-up timer while the end of the
  // process is noticed in there too; the wait would then sleep with nothing
  // left to wake it. A steady tick keeps it looking.
  QTimer tick;
  tick.setInterval(100);
  connect(&tick, &QTimer::timeout, this, [] {});
  tick.start();
  Q_EMIT programmerStarted();
  // No limit on the run: flashing over a slow programmer takes as long as it
  // takes, and the stop button works inside this wait.
  while (process.state() != QProcess::NotRunning)
    m_link.waiter().WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 1000);
}

QString IspProgrammer::RunProgrammer(const QString& program, const QStringList& arguments,
                                     const QString& workDir)
{
  m_collected.clear();
  m_stopped = false;
  if (running())
    return {};

  QProcess process;
  Prepare(process, program, arguments, workDir);

  // Stateful: a character split across two reads is put together again.
  QStringDecoder decode(QStringDecoder::System);
  LimitedOutput output([this](QString text) {
    // avrdude ends its lines with a bare line feed; the terminal needs the
    // carriage return too. Its progress bar redraws with a bare '\r'.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    m_link.WriteTerminal(text, term::kGreen);
  });
  auto pump = [&] {
    const QByteArray chunk = process.readAllStandardError();
    if (chunk.isEmpty())
      return;
    const QString text = decode(chunk);
    m_collected += text;
    output.take(text);
  };
  connect(&process, &QProcess::readyReadStandardError, this, pump);

  if (!startProcess(process, program)) {
    Q_EMIT failed(QStringLiteral("FEHLER"), QStringLiteral("Datei '%1' nicht gefunden!").arg(m_programName));
    return {};
  }
  m_process = &process;
  m_lastPid = process.processId();
  waitForEnd(process);
  pump();
  output.finish(m_collected, m_programName);
  m_process = nullptr;
  Q_EMIT programmerFinished();
  return m_collected;
}
