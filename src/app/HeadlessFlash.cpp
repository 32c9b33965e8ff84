#include "app/HeadlessFlash.h"

#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "link/ComLink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// No windows: no buttons, no debug window; the ticks come from the command line.
class HeadlessHost : public BootHost
{
public:
  void SetBootButtonsEnabled(bool) override {}
  bool UpdateInProgress() const override { return m_update; }
  void SetUpdateInProgress(bool on) override { m_update = on; }
  void SetDisplayLine(int, const QString&) override {}
  bool StrxSpeedUp() const override { return strxSpeedUp; }
  bool Verify() const override { return verify; }
  uint8_t BoardAddress() const override { return m_address; }
  void SetBoardAddress(uint8_t a) override { m_address = a; }
  qint32 SavedBaudRate() const override { return savedBaud; }
  bool ApplicationClosing() const override { return false; }
  void ShowAndClearTerminal() override {}
  void ResumeDebugWindow() override {}
  bool Confirm(const QString&, const QString&) override { return false; }

  bool verify = true;
  bool strxSpeedUp = false;
  qint32 savedBaud = 57600;

private:
  bool m_update = false;
  uint8_t m_address = 255;
};

// Boxes go to standard error; a progress line still open on standard output
// is ended first, so a box never runs on behind it on a shared console.
class HeadlessDialogs : public StderrDialogs
{
public:
  bool lineEnded = true;
  int boxes = 0;
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons) override
  {
    if (!lineEnded) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      lineEnded = true;
    }
    ++boxes;
    return StderrDialogs::MsgBox(caption, text, icon, buttons);
  }
};

} // namespace

QString HeadlessTerminalText(const QString& text, bool tty)
{
  QString t = text;
  // Escape sequences mean nothing in a log; the boards' "\n\r" becomes one line end.
  static const QRegularExpression esc("\x1B\\[[0-9;?]*[ -/]*[@-~]|\x1B[@-Z\\\\-_]");
  t.remove(esc);
  t.replace("\n\r", "\n");
  t.replace("\r\n", "\n");
  if (!tty) {
    // A log cannot go back to the start of a line: each rewrite of the
    // progress line becomes a line of its own.
    static const QRegularExpression clearLine("\r +\r");
    t.replace(clearLine, "\n");
    t.replace('\r', '\n');
  }
  return t;
}

namespace {
// The terminal's text on standard output, as plain lines. lastError gets
// the last line that reported an error, for standard error at the end.
void PrintTerminalText(ComLink& link, bool& lineEnded, QString& lastError)
{
  const bool tty = ::isatty(::fileno(stdout));
  auto line = std::make_shared<QString>();
  QObject::connect(&link, &ComLink::terminalText,
                   [&lineEnded, &lastError, tty, line](const QString& text, TermColour) {
                     for (const QChar c : HeadlessTerminalText(text, false)) {
                       if (c != '\n') {
                         line->append(c);
                         continue;
                       }
                       if (line->contains("ERROR"))
                         lastError = line->trimmed();
                       line->clear();
                     }
                     if (line->contains("ERROR"))
                       lastError = line->trimmed();
                     QString t = HeadlessTerminalText(text, tty);
                     // A line end split over two texts ("\n", then "\r...") is still one.
                     if (lineEnded && (t.startsWith('\r') || (!tty && t.startsWith('\n'))))
                       t.remove(0, 1);
                     if (!t.isEmpty())
                       lineEnded = t.endsWith('\n');
                     const QByteArray out = t.toUtf8();
                     std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
                     std::fflush(stdout);
                   });
}
} // namespace

namespace {
void Say(const QString& text)
{
  std::fprintf(stderr, "vl-tool: %s\n", qPrintable(text));
  std::fflush(stderr);
}

// Ctrl-C, kill and a terminal that went away end the update at a safe point
// (at once before the erase; after the block on its way once the board was
// erased). The first Ctrl-C after the erase lets the update finish instead:
// a board with the whole image beats a half-written one, and a second
// Ctrl-C still stops it.
class StopOnSignal
{
public:
  StopOnSignal(SignalNotifier& notifier, Bootloader& bootloader) : m_bootloader(bootloader)
  {
    QObject::connect(&notifier, &SignalNotifier::received, [this](int sig, int) { onSignal(sig); });
  }
  // The signal that stopped the run or that it finished despite; 0 for none.
  int signal() const { return m_signal; }

private:
  void onSignal(int sig)
  {
    if (m_bootloader.stopRequested())
      return;
    m_signal = sig;
    const QString name = SignalNotifier::Name(sig);
    if (!m_bootloader.flashChanged()) {
      m_bootloader.RequestStop();
      return;
    }
    if (sig == SIGINT && !m_finishing) {
      m_finishing = true;
      Say(name + ": finishing the update, Ctrl-C again to stop after this block");
      return;
    }
    m_bootloader.RequestStop();
    Say(name + ": stopping the update after this block");
  }

  Bootloader& m_bootloader;
  bool m_finishing = false;
  int m_signal = 0;
};
} // namespace

int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SignalNotifier stopSignals;
  SetProgramIdentity();
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return 1;

  Waiter waiter;
  HeadlessDialogs dialogs;
  ComLink link(waiter, dialogs);
  // The link's failures as the window shows them.
  QObject::connect(&link, &ComLink::writeFailed, [&dialogs](const QString& caption, const QString& text) {
    dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
  });

  if (!UseHeadlessPort(link, portName, "--flash"))
    return 2;
  QString lastError;
  PrintTerminalText(link, dialogs.lineEnded, lastError);

  HeadlessHost host;
  host.verify = !cl.noVerify;
  host.strxSpeedUp = cl.fast;
  host.savedBaud = link.port().baudRate();
  // 256 KiB: not on the stack.
  const auto image = std::make_unique<FirmwareImage>();
  Bootloader bootloader(link, host, *image);
  // The same boxes as the window shows, in the same order, on standard error.
  QObject::connect(&bootloader, &Bootloader::failed, [&dialogs](const QString& caption, const QString& text) {
    dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
  });

  StopOnSignal stop(stopSignals, bootloader);

  if (!link.port().open()) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(link.port().errorText()));
    return 1;
  }
  const bool ok = bootloader.FirmwareUpdate(cl.flashFile);
  const QString name = SignalNotifier::Name(stop.signal());
  if (bootloader.stoppedOnRequest()) {
    std::printf("\nUpdate stopped.\n");
    std::fflush(stdout);
    link.port().close();
    Say("interrupted by " + name + ": " + bootloader.StopReport() +
        (bootloader.flashChanged() ? " Run the same command again to recover it." : ""));
    return SignalNotifier::kInterruptedExit;
  }
  std::printf("\n%s\n", ok ? "Update finished." : "Update failed.");
  std::fflush(stdout);
  if (ok && stop.signal() != 0) {
    link.port().close();
    // The update went on to its end after the signal: only an image that
    // was also checked counts as done.
    const bool checked = !cl.noVerify || bootloader.controller() == Bootloader::Controller::Str91x ||
                         Bootloader::IsPackedImage(cl.flashFile);
    if (checked) {
      Say(name + ": the update was finished first: the board holds " + QFileInfo(cl.flashFile).fileName() +
          ", written and checked, and runs it.");
      return 0;
    }
    Say(name + ": the update was finished first, but not verified (--no-verify): the board holds " +
        QFileInfo(cl.flashFile).fileName() +
        " and runs it; run the command again without --no-verify to "
        "check it.");
    return SignalNotifier::kInterruptedExit;
  }
  // A failure the boxes did not already report (a CRC error, a board that
  // stopped answering) still says so on standard error.
  if (!ok && dialogs.boxes == 0) {
    std::fprintf(stderr, "vl-tool: the firmware update failed%s%s\n", lastError.isEmpty() ? "" : ": ",
                 qPrintable(lastError));
    std::fflush(stderr);
  }
  link.port().close();
  return ok ? 0 : 1;
}
