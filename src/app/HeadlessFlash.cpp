#include "app/HeadlessFlash.h"

#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "link/ComLink.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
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
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons) override
  {
    if (!lineEnded) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      lineEnded = true;
    }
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
// The terminal's text on standard output, as plain lines.
void PrintTerminalText(ComLink& link, bool& lineEnded)
{
  const bool tty = ::isatty(::fileno(stdout));
  QObject::connect(&link, &ComLink::terminalText, [&lineEnded, tty](const QString& text, TermColour) {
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

int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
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
  PrintTerminalText(link, dialogs.lineEnded);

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

  if (!link.port().open()) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(link.port().errorText()));
    return 1;
  }
  const bool ok = bootloader.FirmwareUpdate(cl.flashFile);
  std::printf("\n%s\n", ok ? "Update finished." : "Update failed.");
  std::fflush(stdout);
  link.port().close();
  return ok ? 0 : 1;
}
