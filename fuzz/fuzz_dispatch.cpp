// The receive dispatch fed arbitrary frames, with every window's handlers
// attached as the program wires them (on a link whose port is not open).
// The input is a list of records. A header byte with its top bit set is a
// raw packet of (header & 0x7F) + 1 bytes, check characters and all. Any
// other header is a well-formed reply: board address (header & 7), a byte
// choosing the letter (below 128 one of the reply letters, else the byte
// itself), a length byte and that many payload bytes, encoded and checked
// as the board does, so that the handlers see every kind of payload.
#include "app/Program.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

namespace {

// Nobody answers: every box is seen and declined.
class SilentDialogs : public Dialogs
{
public:
  MsgResult MsgBox(const QString&, const QString&, MsgIcon, MsgButtons buttons) override
  {
    return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::No;
  }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

constexpr char kLetters[] = "DACHGNMPOVSQI";

struct World
{
  QTemporaryDir settings;
  Waiter waiter;
  SilentDialogs dialogs;
  std::unique_ptr<ComLink> link;
  std::unique_ptr<Program> program;
  World()
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    link = std::make_unique<ComLink>(waiter);
    program = std::make_unique<Program>(*link, dialogs, CommandLine{});
  }
};

// Built once and kept to the end of the process: its windows must not be
// torn down after the application object is gone.
World& TheWorld()
{
  static World* w = new World;
  return *w;
}

} // namespace

// Qt keeps its font, glyph and style caches for the whole process; they are
// not the handlers' leaks.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libQt6OpenGL\nleak:libfontconfig\n"
         "leak:libfreetype\nleak:libglib\nleak:libharfbuzz\nleak:libGLX\nleak:libEGL\nleak:libgallium\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  static QApplication app(qtArgc, qtArgv);
  QStandardPaths::setTestModeEnabled(true);
  TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (!QCoreApplication::instance()) {
    // The replay in the test suite calls only this function.
    static char name[] = "fuzz_dispatch";
    static char* argv[] = {name, nullptr};
    char** pargv = argv;
    LLVMFuzzerInitialize(nullptr, &pargv);
  }
  ReceiveDispatcher& d = TheWorld().program->dispatcher();
  size_t at = 0;
  while (at < size) {
    const uint8_t header = data[at++];
    QByteArray packet;
    if (header & 0x80) {
      const size_t n = std::min<size_t>((header & 0x7F) + 1u, size - at);
      packet = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n));
      at += n;
    } else {
      if (size - at < 2)
        break;
      const uint8_t pick = data[at++];
      const char letter = pick < 128 ? kLetters[pick % (sizeof kLetters - 1)] : char(pick);
      const size_t asked = std::min<size_t>(data[at++], frame::kMaxSendPayload);
      const size_t n = std::min<size_t>(asked, size - at);
      const QByteArray wire = frame::Encode(letter, BoardAddr(header & 7), data + at, unsigned(n));
      at += n;
      packet = wire.mid(1, wire.size() - 2); // between '#' and '\r'
    }
    d.Dispatch(packet);
  }
  QCoreApplication::processEvents();
  return 0;
}
