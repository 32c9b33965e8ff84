// vl-tool --list-versions, --download and --update-login: the real program
// against a real HTTP server on 127.0.0.1, with no display.
#include "core/Waiter.h"
#include "update/TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Checks the command-line program by its exit status, its two output streams and the files it
// leaves behind. SetUp points the child's configuration, data and cache folders into a temporary
// home, writes its settings file and serves a version list of three entries. A test then adjusts
// settings, environment or served files and calls run(), which fills exitCode, out and err for the
// checks after it. What one run stores in the temporary home is still there for the next run of
// the same test, and some tests build on that.
struct HeadlessUpdateTest : ::testing::Test
{
  TestHttpServer server;
  QTemporaryDir home;
  Waiter waiter;
  // Changes here reach the child alone. HOME is not redirected, which is why the password searches
  // below cover QDir::homePath() as well as the temporary home.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  int exitCode = -1;
  QByteArray out, err;

  void SetUp() override
  {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(home.isValid());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    // Without these two variables the child finds no X11 or Wayland display, even when the tests
    // are started from a desktop session.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    setting("Server_Address", server.base());
    setting("Downloads_Folder", downloads());
    const QByteArray b = server.base().toUtf8();
    // An entry is a "###" line, a title, a download address, a required tool version, that tool's
    // address, and then the notes. These three need no tool, so two empty lines keep the places.
    // The third lies under VL_Beta and is listed once a user name is stored.
    server.serve("/files/VL-Versions.txt", "###\nPilotra V0.74d\n" + b +
                                               "/files/Pilotra_V0_74d.zip\n\n\nFlight controller 0.74d\n"
                                               "###\nSpinra V0.45\n" +
                                               b +
                                               "/files/Spinra_V0_45.zip\n\n\nMotor controller\n"
                                               "###\nPilotra V0.80\n" +
                                               b + "/files/VL_Beta/Pilotra_V0_80.zip\n\n\nFor testers\n");
    // Of the listed files just this one is served. Spinra_V0_45.zip stays without content on
    // purpose, so that asking for it gives the 404 of the failure test.
    server.serve("/files/Pilotra_V0_74d.zip", "firmware 0.74d");
  }

  QString settingsFile() const { return home.filePath("config/Velkaro/VL-Tool.conf"); }
  QString downloads() const { return home.filePath("Downloads"); }
  void setting(const QString& name, const QVariant& value)
  {
    // Opened by path, because the XDG folders in env do not apply to this process. The object is
    // destroyed on return, which writes the file out before a child is started to read it.
    QSettings st(settingsFile(), QSettings::NativeFormat);
    st.setValue("Update/" + name, value);
  }

  // Runs the program; the server answers meanwhile, in this process.
  void run(const QStringList& args, const QByteArray& input = {})
  {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
    ASSERT_TRUE(p.waitForStarted(5000));
    // Null and empty differ here: the default argument is null and leaves the child's input open,
    // while an empty but non-null array would close it at once. Closing after the write gives the
    // child an end of input.
    if (!input.isNull()) {
      p.write(input);
      p.closeWriteChannel();
    }
    // Waiting in QProcess::waitForFinished() instead would block this thread, and the child would
    // hang on a server that cannot answer. The 30 s limit turns a hung child into a failed test.
    const bool ended = waiter.WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
      p.kill();
      p.waitForFinished(3000);
    }
    ASSERT_TRUE(ended);
    // QProcess gives a meaningful exit code just for a normal exit. A crash becomes -1, which
    // matches none of the expected values 0, 1 and 2.
    exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out = p.readAllStandardOutput();
    err = p.readAllStandardError();
  }
};

// Files below the folders that hold the bytes.
QStringList filesHolding(const QStringList& folders, const QByteArray& secret)
{
  QStringList found;
  for (const QString& folder : folders) {
    // Hidden is needed to see dot files and to descend into dot folders such as .config. Links are
    // not followed, so a file is found at its real place. Overlapping folders would list a file
    // twice, since duplicates are kept.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret))
        found << f.fileName();
    }
  }
  return found;
}

} // namespace

TEST_F(HeadlessUpdateTest, ListVersionsPrintsTheTabsRows)
{
  run({"--list-versions"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  // The title is padded to 50 columns, so the 14 characters of "Pilotra V0.74d" get 36 spaces
  // before the first line of the notes. The comparison is exact, so it also proves that the beta
  // entry is left out and that progress messages stay off standard output.
  EXPECT_EQ(out, "[Pilotra]\n" + QString("Pilotra V0.74d").leftJustified(50).toUtf8() +
                     "Flight controller 0.74d\n"
                     "[Spinra]\n" +
                     QString("Spinra V0.45").leftJustified(50).toUtf8() + "Motor controller\n");
  EXPECT_TRUE(err.contains("Getting version data...")) << err.constData();
  EXPECT_TRUE(QFile::exists(QDir(downloads()).filePath("VL-Versions.txt")));
}

TEST_F(HeadlessUpdateTest, DownloadStoresTheEntryAndPrintsWhere)
{
  // The list spells it "Pilotra V0.74d"; the lower-case p checks that titles match regardless of
  // case.
  run({"--download", "pilotra v0.74d"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  const QString file = QDir(downloads()).filePath("Pilotra_V0_74d.zip");
  EXPECT_EQ(out.trimmed(), file.toUtf8());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "firmware 0.74d");

  run({"--download", "Pilotra_V0_74d.zip"}); // by its file name
  EXPECT_EQ(exitCode, 0) << err.constData();
}

// The line a failed run ends with.
QByteArray lastLine(const QByteArray& err)
{
  // trimmed() removes the final line break, which would otherwise make the last piece empty. Empty
  // input still splits into one empty piece, so last() has something to return.
  return err.trimmed().split('\n').last();
}

TEST_F(HeadlessUpdateTest, FailuresGoToStandardErrorWithExitStatus1)
{
  run({"--download", "Routra V9"});
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(lastLine(err), "vl-tool: the version list has no entry \"Routra V9\" (see --list-versions).")
      << err.constData();

  // This entry is in the list, so the run gets as far as the download and fails there. The
  // server's three-line message appears as it is in the log and joined by commas in the closing
  // line.
  run({"--download", "Spinra V0.45"});
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(
      err.contains("Error 404\nFile not found !\nURL: " + server.base().toUtf8() + "/files/Spinra_V0_45.zip"))
      << err.constData();
  EXPECT_EQ(lastLine(err), "vl-tool: cannot download \"Spinra V0.45\": Error 404, File not found !, URL: " +
                               server.base().toUtf8() + "/files/Spinra_V0_45.zip")
      << err.constData();

  // No login is stored in the settings, so from here on even the version list is refused with 401.
  server.requireLogin("pilot", "pw");
  run({"--list-versions"});
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(err.contains("Error while getting version informations.\nError 401\nPermission denied !"))
      << err.constData();
  EXPECT_TRUE(
      lastLine(err).startsWith("vl-tool: cannot get the version list: Error 401, Permission denied !"))
      << err.constData();

  // Two actions in one call are a usage error, told apart by status 2 from the 1 of a run that
  // tried and failed.
  run({"--list-versions", "--download", "x"});
  EXPECT_EQ(exitCode, 2);
}

TEST_F(HeadlessUpdateTest, WithoutKeyringAPlainPasswordServesThisRunOnlyAndIsNotCopied)
{
  // A random password cannot turn up in a file by chance or be left over from an earlier run, so
  // each hit of the search below comes from this test.
  const QByteArray password = "plain-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  setting("HttpCli1_Username", "pilot");
  setting("HttpCli1_Password", QString::fromUtf8(password));
  server.requireLogin("pilot", password);
  // Nothing creates this socket, so the child cannot reach a session bus and therefore no keyring.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
  run({"--list-versions"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  EXPECT_TRUE(err.contains("No keyring is available")) << err.constData();
  EXPECT_TRUE(err.contains("kept for this session only")) << err.constData();
  // The stored user name is what brings up the beta tab; the list itself could be fetched only
  // with the right password.
  EXPECT_TRUE(out.contains("[** BETA **]\nPilotra V0.80")) << out.constData();
  // Left where the user put it, and nowhere else.
  EXPECT_EQ(filesHolding({home.path(), QDir::homePath()}, password), QStringList({settingsFile()}));
}

TEST_F(HeadlessUpdateTest, LoginGoesToTheKeyringAndNeverIntoAFile)
{
  const QByteArray password = "typed-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  server.requireLogin("pilot", password);
  // The password goes in through standard input, ended by a line break as if typed, and so never
  // appears among the arguments.
  run({"--update-login", "pilot"}, password + "\n");
  ASSERT_EQ(exitCode, 0) << err.constData();
  {
    QSettings st(settingsFile(), QSettings::NativeFormat);
    EXPECT_EQ(st.value("Update/HttpCli1_Username").toString(), "pilot");
    EXPECT_FALSE(st.contains("Update/HttpCli1_Password"));
  }
  // This run gets no input and the settings hold no password, so a list from the locked server
  // shows that the login came out of the keyring.
  run({"--list-versions"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  EXPECT_TRUE(out.contains("[** BETA **]")) << out.constData();
  EXPECT_TRUE(filesHolding({home.path(), QDir::homePath()}, password).isEmpty());
  // HTTP basic authentication sends user:password in Base64, a form the plain search would miss in
  // a stored request or log.
  EXPECT_TRUE(filesHolding({home.path(), QDir::homePath()}, ("pilot:" + password).toBase64()).isEmpty());

  // Without a keyring it is refused, not kept in plain text.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
  run({"--update-login", "other"}, "another\n");
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(err.contains("the password is not stored")) << err.constData();
  // A fixed word, unlike the random passwords above, so this check relies on a home folder in
  // which no other file contains "another".
  EXPECT_TRUE(filesHolding({home.path(), QDir::homePath()}, "another").isEmpty());
}

// With only a beta entry and no user name there is nothing to list: said as
// the window says it, and not a failure.
TEST_F(HeadlessUpdateTest, AListWithNothingToShowSaysSo)
{
  const QByteArray b = server.base().toUtf8();
  server.serve("/files/VL-Versions.txt",
               "###\nPilotra V0.80\n" + b + "/files/VL_Beta/Pilotra_V0_80.zip\n\n\nFor testers\n");
  run({"--list-versions"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  EXPECT_TRUE(out.isEmpty()) << out.constData();
  EXPECT_EQ(lastLine(err), "No version data available.") << err.constData();
  run({"--list-versions", "--json"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  // With --json an empty result is still a complete document, so a script can parse it without a
  // special case.
  EXPECT_EQ(out, "{\"tabs\":[]}\n");
}

TEST_F(HeadlessUpdateTest, ListVersionsAsJson)
{
  run({"--list-versions", "--json"});
  ASSERT_EQ(exitCode, 0) << err.constData();
  const QJsonArray tabs = QJsonDocument::fromJson(out).object().value("tabs").toArray();
  // Fatal, because the lines below index into the array. The two tabs are Pilotra and Spinra; the
  // beta entry is missing without a user name.
  ASSERT_EQ(tabs.size(), 2) << out.constData();
  EXPECT_EQ(tabs[0].toObject().value("name").toString(), "Pilotra");
  const QJsonObject row = tabs[0].toObject().value("rows").toArray().at(0).toObject();
  EXPECT_EQ(row.value("title").toString(), "Pilotra V0.74d");
  EXPECT_EQ(row.value("file").toString(), "Pilotra_V0_74d.zip");
  EXPECT_TRUE(row.value("text").toString().contains("Flight controller 0.74d"));
}

// An entry that needs a newer tool than this one: headless nobody can be
// asked, so the run says what is needed and fails, or fetches both with --yes.
TEST_F(HeadlessUpdateTest, AnEntryThatNeedsANewerToolIsFetchedWithItOnlyWithYes)
{
  const QByteArray b = server.base().toUtf8();
  // Here the third and fourth lines are filled: the entry asks for V1.70, and the running tool is
  // V1.63.
  server.serve("/files/VL-Versions.txt", "###\nPilotra V0.90\n" + b + "/files/Pilotra_V0_90.zip\nV1.70\n" +
                                             b + "/files/VL-Tool_V1.70.zip\nNeeds the new tool\n");
  server.serve("/files/Pilotra_V0_90.zip", "firmware 0.90");
  server.serve("/files/VL-Tool_V1.70.zip", "tool 1.70");
  const QString entry = QDir(downloads()).filePath("Pilotra_V0_90.zip");
  const QString tool = QDir(downloads()).filePath("VL-Tool_V1.70.zip");

  run({"--download", "Pilotra V0.90"});
  EXPECT_EQ(exitCode, 1) << err.constData();
  EXPECT_EQ(lastLine(err),
            "vl-tool: \"Pilotra V0.90\" needs Velkaro-Tool V1.70, newer than this one (V1.63); "
            "--yes downloads it too")
      << err.constData();
  // Status 1 does not mean that nothing was stored: the entry itself is fetched, and just the tool
  // is held back.
  EXPECT_TRUE(QFile::exists(entry));
  EXPECT_FALSE(QFile::exists(tool));

  run({"--download", "Pilotra V0.90", "--yes"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  // One path per line, the entry first and the tool after it, with nothing else on standard output
  // for a script to skip.
  EXPECT_EQ(out, (entry + "\n" + tool + "\n").toUtf8());
  QFile f(tool);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "tool 1.70");

  // Once it is there, nothing more is needed.
  run({"--download", "Pilotra V0.90"});
  EXPECT_EQ(exitCode, 0) << err.constData();
  // The tool stored by the run before meets the requirement, so the call that failed at first now
  // succeeds without --yes and prints the entry alone.
  EXPECT_EQ(out, (entry + "\n").toUtf8());
}
