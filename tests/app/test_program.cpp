// The real vl-tool binary, started as a user starts it.
#include "app/Application.h"
#include "app/CommandLine.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// One run of the program with settings and cache folders of its own. home is declared before p and
// so is destroyed after it, which keeps the folders in place until the process object is gone.
struct Program
{
  QTemporaryDir home;
  QProcess p;

  void start(const QStringList& args)
  {
    // The test's environment is passed on with only the two XDG folders replaced, so the user's
    // own stored settings neither influence the run nor get changed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
  }
  // Also runs after a failed ASSERT, so a failure does not leave the program running: it is asked
  // to end first and killed if it is still there after three seconds.
  ~Program()
  {
    if (p.state() != QProcess::NotRunning) {
      p.terminate();
      if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
      }
    }
  }
};

TEST(VlToolProgram, ExchangesBytesWithWhateverIsOnTheOtherEndOfItsPort)
{
  Pty pty;
  Program prog;
  prog.start({"--port", pty.slavePath()});
  ASSERT_TRUE(prog.p.waitForStarted(5000));
  // The board prints a line and asks the terminal where its cursor is; the
  // program's terminal interprets the bytes and answers on the line. Asked
  // again until the program has opened the port.
  const QRegularExpression answer("\x1b\\[(\\d+);6R");
  QByteArray got;
  // The line break puts the cursor in the first column and hello moves it five on, so the report
  // must name column 6, in whatever row. got collects across the rounds, so an answer split
  // between two reads still matches. A program that has died ends the loop at once.
  for (int i = 0; i < 50 && !answer.match(QString::fromLatin1(got)).hasMatch(); ++i) {
    pty.write("\r\nhello\x1b[6n");
    got += pty.read(1, 200);
    ASSERT_EQ(prog.p.state(), QProcess::Running) << prog.p.readAllStandardError().toStdString();
  }
  EXPECT_TRUE(answer.match(QString::fromLatin1(got)).hasMatch()) << got.toStdString();
}

struct Invocation
{
  QStringList args;
  int exitCode;
  const char* out; // expected in standard output
  const char* err; // expected in standard error
};

void PrintTo(const Invocation& inv, std::ostream* os)
{
  *os << "vl-tool " << inv.args.join(' ').toStdString();
}

class ProgramOptions : public ::testing::TestWithParam<Invocation>
{
};

TEST_P(ProgramOptions, AnswerWithoutOpeningAWindow)
{
  const Invocation inv = GetParam();
  Program prog;
  prog.start(inv.args);
  // A run that opened its window would keep going and fail here on the timeout.
  ASSERT_TRUE(prog.p.waitForFinished(10000));
  EXPECT_EQ(prog.p.exitCode(), inv.exitCode);
  EXPECT_TRUE(prog.p.readAllStandardOutput().contains(inv.out));
  EXPECT_TRUE(prog.p.readAllStandardError().contains(inv.err));
}

// Requests that are met end with 0 and answer on standard output; refused ones end with 2 and
// explain on standard error.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProgramOptions,
    ::testing::Values(Invocation{{"--version"}, 0, "Velkaro-Tool V1.63", ""},
                      Invocation{{"--help"}, 0, "--port NAME", ""},
                      Invocation{{"--bogus"}, 2, "", "vl-tool: unknown option --bogus\n"},
                      Invocation{{"--port"}, 2, "", "vl-tool: option --port needs a value\n"},
                      Invocation{{"--port", "/dev/ttyUSB1", "/no_vl"},
                                 2,
                                 "",
                                 "/no_vl: it is only recognised as the first argument"},
                      Invocation{{"--no-verify"}, 2, "", "--no-verify only goes with --flash FILE."},
                      Invocation{{"--simulate", "--port", "/dev/ttyUSB1"},
                                 2,
                                 "",
                                 "--simulate and --port cannot be used together"}));

TEST(CommandLineParse, ReadsWhatTheUserAsked)
{
  CommandLine cl = CommandLine::parse({"/no_vl", "--port", "/dev/pts/7"});
  EXPECT_TRUE(cl.noVl);
  EXPECT_EQ(cl.port, "/dev/pts/7");
  EXPECT_TRUE(cl.error.isEmpty());

  cl = CommandLine::parse({});
  EXPECT_FALSE(cl.noVl);
  EXPECT_TRUE(cl.port.isEmpty());
  EXPECT_TRUE(cl.error.isEmpty());

  // The flag accepted above now comes after --port: it is refused with an error, and noVl stays
  // false.
  cl = CommandLine::parse({"--port", "/dev/ttyUSB0", "/no_vl"});
  EXPECT_FALSE(cl.noVl);
  EXPECT_FALSE(cl.error.isEmpty());
}

TEST(DeliverGuarded, AFailingHandlerIsShownAndTheProgramGoesOn)
{
  ScriptedDialogs dialogs;
  // The return type is spelled out because a lambda that only throws would be deduced as void. The
  // exception must come back as false plus one dialog with its text.
  EXPECT_FALSE(DeliverGuarded([]() -> bool { throw std::runtime_error("Datei nicht lesbar"); }, &dialogs));
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error");
  EXPECT_EQ(dialogs.shown[0].text, "Datei nicht lesbar");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(DeliverGuarded([] { return true; }, &dialogs));
  EXPECT_EQ(dialogs.shown.size(), 1);
}

} // namespace
