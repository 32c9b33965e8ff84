// Downloads and the online versions' steps against a real HTTP server on
// 127.0.0.1.
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "update/DownloadClient.h"
#include "update/OnlineVersions.h"
#include "update/TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Repeats a run of 23 characters. A block of 8192 bytes is 356 runs and 4 characters, so a lost or
// doubled block shifts the pattern and the comparison fails.
QByteArray bytes(qint64 n, char seed = 'a')
{
  QByteArray b(n, Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i)
    b[i] = char(seed + i % 23);
  return b;
}

// A file that cannot be opened reads as empty, so compare the result with content that is not
// empty.
QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below dir, relative to it.
QStringList filesBelow(const QString& dir)
{
  QStringList files;
  // Hidden and system files are included so that a temporary file left behind shows up, whatever
  // its name.
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    files << QDir(dir).relativeFilePath(it.next());
  // The iterator promises no order, and the tests compare whole lists.
  files.sort();
  return files;
}

struct DownloadTest : ::testing::Test
{
  TestHttpServer server;
  QTemporaryDir root;
  QString folder;
  Waiter waiter;

  void SetUp() override
  {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(root.isValid());
    // The download folder lies one level below root, so a file that escapes from it upwards still
    // lands where filesBelow(root.path()) finds it.
    folder = root.filePath("Downloads");
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  // The port is known only after start(), so the base is asked for at each call.
  QUrl url(const QString& target) const { return QUrl(server.base() + target); }
};

} // namespace

TEST(DocumentName, StaysABareFileNameOrIsRefused)
{
  // The name is the last part of the path with its escapes decoded. It is refused when it then
  // holds a slash, a backslash or a line break, is made of dots alone, or is empty. A PDF type
  // adds ".pdf" to a name without a dot, whatever the case of the type or the parameters after it;
  // "manual.txt" stays as it is.
  const struct
  {
    const char* url;
    const char* type;
    const char* name; // "" : refused
  } cases[] = {
      {"http://s/files/Pilotra_V0_74d.zip", "application/zip", "Pilotra_V0_74d.zip"},
      {"http://s/files/VL%20Tool.zip", "", "VL Tool.zip"},
      {"http://s/files/manual", "application/pdf", "manual.pdf"},
      {"http://s/files/manual", "Application/PDF; charset=binary", "manual.pdf"},
      {"http://s/files/manual.txt", "application/pdf", "manual.txt"},
      {"http://s/files/manual", "text/plain", "manual"},
      {"http://s/files/..%2F..%2Fevil.sh", "", ""},
      {"http://s/files/%2Fetc%2Fpasswd", "", ""},
      {"http://s/files/..%5C..%5Cevil.exe", "", ""},
      {"http://s/files/C:%5CWindows%5Cevil.exe", "", ""},
      {"http://s/files/%2E%2E", "application/pdf", ""},
      {"http://s/files/...", "", ""},
      {"http://s/files/", "", ""},
      {"http://s", "", ""},
      {"http://s/files/a%0Ab", "", ""},
  };
  for (const auto& c : cases) {
    QString why;
    const QString name = DocumentName(QUrl(c.url), c.type, &why);
    EXPECT_EQ(name, c.name) << c.url;
    // A reason is given exactly when the name is refused: *c.name is 0 for the empty names in the
    // table.
    EXPECT_EQ(why.isEmpty(), *c.name != 0) << c.url;
  }
}

TEST(DownloadsFolder, PerUserUnlessTheProgramRunsFromItsBuildTreeOrHasOneBesideIt)
{
  QTemporaryDir root, user;
  QDir r(root.path());
  ASSERT_TRUE(r.mkpath("prefix/bin") && r.mkpath("build/src/app") && r.mkpath("old/bin/Downloads"));
  // This file marks a CMake build tree. It lies two levels above the program folder build/src/app,
  // so the search has to go up through the parents.
  QFile cache(r.filePath("build/CMakeCache.txt"));
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  cache.close();
  const QString perUser = QDir(user.path()).filePath("Downloads");
  const struct
  {
    QString programDir;
    QString expected;
  } cases[] = {
      // Installed with --prefix: bin/ holds programs, not downloads.
      {r.filePath("prefix/bin"), perUser},
      {r.filePath("build/src/app"), r.filePath("build/src/app/Downloads")},
      // A folder an earlier version made beside the program is still used.
      {r.filePath("old/bin"), r.filePath("old/bin/Downloads")},
      // A program folder that cannot take files (here: one that is not there).
      {r.filePath("gone"), perUser},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadsFolderFor(c.programDir, user.path()), c.expected) << c.programDir.toStdString();
  // Asking where they go makes no folder.
  EXPECT_FALSE(QFileInfo::exists(perUser));
  // Only "old/bin" has a folder beside the program, because the test made it; the answer for the
  // build tree names one that does not exist yet.
  EXPECT_FALSE(QFileInfo::exists(r.filePath("build/src/app/Downloads")));
  EXPECT_FALSE(QFileInfo::exists(r.filePath("prefix/bin/Downloads")));
}

TEST(ServerAddress, BareHostMeansHttpsAndListUrlsResolveAgainstIt)
{
  EXPECT_EQ(ServerBase("www.velkaro.example").toString(), "https://www.velkaro.example");
  EXPECT_EQ(ServerBase("http://127.0.0.1:8080").toString(), "http://127.0.0.1:8080");
  // Only http and https make a server address; an empty result stands for a refused one.
  EXPECT_TRUE(ServerBase("ftp://x").isEmpty());
  EXPECT_TRUE(ServerBase("").isEmpty());
  const QUrl base = ServerBase("https://s.example/velkaro");
  // A path from the list is added to the base's own path. The usual URL rules would drop
  // "/velkaro" before a target that begins with a slash.
  EXPECT_EQ(ResolveUrl(base, "/files/a.zip").toString(), "https://s.example/velkaro/files/a.zip");
  EXPECT_EQ(ResolveUrl(base, "http://other/b.zip").toString(), "http://other/b.zip");
  // The list comes from outside, so an entry must not lead to a file on this machine.
  EXPECT_TRUE(ResolveUrl(base, "file:///etc/passwd").isEmpty());
  EXPECT_TRUE(ResolveUrl(base, "  ").isEmpty());
}

TEST_F(DownloadTest, StoresTheBodyAndSendsTheToolsUserAgentAndTypesWithoutProxy)
{
  const QByteArray body = bytes(300 * 1024);
  server.serve("/files/Pilotra_V0_74d.zip", body, "application/zip");
  // A proxy in the environment must not be used.
  qputenv("http_proxy", "http://127.0.0.1:9");
  // Created after the variable is set, so a proxy taken over at construction would be noticed as
  // well as one looked up later.
  DownloadClient client(waiter);
  int marks = 0;
  QObject::connect(&client, &DownloadClient::progressMark, [&] { ++marks; });
  const DownloadResult r = client.Get(url("/files/Pilotra_V0_74d.zip"), folder);
  // Removed before the first ASSERT, which may leave the test; otherwise the proxy would stay set
  // for the tests after it.
  qunsetenv("http_proxy");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_EQ(r.fileName, "Pilotra_V0_74d.zip");
  EXPECT_EQ(r.size, body.size());
  EXPECT_EQ(readFile(QDir(folder).filePath("Pilotra_V0_74d.zip")), body);
  // Whole-number division: 300 / 400 is 0, so this body must give no mark. The first one would
  // need 50 blocks, which is 400 KiB.
  EXPECT_EQ(marks, 300 / (8 * 50)); // one per 50 blocks of 8 KiB
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].headers.value("user-agent"), "Velkaro-Tool");
  EXPECT_EQ(server.requests[0].headers.value("accept"),
            "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/pdf, */*");
  // The list of the whole folder also shows that no temporary file stays behind.
  EXPECT_EQ(filesBelow(folder), QStringList({"Pilotra_V0_74d.zip"}));
}

TEST_F(DownloadTest, PdfWithoutDotGetsTheExtension)
{
  server.serve("/files/Manual_Pilotra", "%PDF-1.4 test", "application/pdf");
  DownloadClient client(waiter);
  const DownloadResult r = client.Get(url("/files/Manual_Pilotra"), folder);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The result carries the name the file was stored under, not the one in the address.
  EXPECT_EQ(r.fileName, "Manual_Pilotra.pdf");
  EXPECT_EQ(readFile(QDir(folder).filePath("Manual_Pilotra.pdf")), "%PDF-1.4 test");
}

TEST_F(DownloadTest, NamesThatWouldLeaveTheFolderStayInsideOrAreRefused)
{
  const QString outside = root.filePath("outside.txt");
  // Slashes are encoded too, so the whole absolute path travels as one path segment and becomes a
  // full path only when decoded.
  const QByteArray absolute = "/files/" + QUrl::toPercentEncoding(outside);
  // The server compares targets undecoded, so each one is registered as it is sent. A real body
  // waits behind each, so a failure comes from the name and not from a 404.
  server.serve("/files/..%2F..%2Foutside.txt", "escaped");
  server.serve(absolute, "escaped");
  server.serve("/files/..%5Coutside.txt", "escaped");
  // A dot segment in the path is the server's business; the name is the last part.
  server.serve("/files/../inside.txt", "inside");
  // Served under both paths, because a client may resolve the dot segment before it sends the
  // request.
  server.serve("/inside.txt", "inside");
  DownloadClient client(waiter);
  for (const QByteArray& target :
       {QByteArray("/files/..%2F..%2Foutside.txt"), absolute, QByteArray("/files/..%5Coutside.txt")}) {
    // The target is already encoded; fromEncoded takes it in that form, so the escapes under test
    // are not encoded a second time.
    const DownloadResult r = client.Get(QUrl::fromEncoded(server.base().toUtf8() + target), folder);
    EXPECT_FALSE(r.ok) << target.constData();
    EXPECT_TRUE(r.error.contains("not stored")) << r.error.toStdString();
  }
  const DownloadResult in =
      client.Get(QUrl::fromEncoded(server.base().toUtf8() + "/files/../inside.txt"), folder);
  ASSERT_TRUE(in.ok) << in.error.toStdString();
  EXPECT_EQ(in.filePath, QDir(folder).filePath("inside.txt"));
  // Looks from root and not from folder, so a file written beside the folder would appear here.
  EXPECT_EQ(filesBelow(root.path()), QStringList({"Downloads/inside.txt"}));
}

TEST_F(DownloadTest, TransferCutInTheMiddleLeavesNoFileUnderTheRealNameAndKeepsTheOldOne)
{
  TestHttpServer::Route cut;
  cut.body = bytes(400 * 1024, 'k');
  // The server announces 400 KiB and closes after 150 KiB, so some data has already arrived when
  // the transfer fails.
  cut.cutAfter = 150 * 1024;
  server.route("/files/big.bin", cut);
  server.route("/files/old.bin", cut);
  // The second case starts with a file of the same name in place, which a failed download must not
  // touch.
  QFile old(QDir(folder).filePath("old.bin"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("the copy from last week");
  old.close();

  DownloadClient client(waiter);
  for (const char* name : {"big.bin", "old.bin"}) {
    const DownloadResult r = client.Get(url(QString("/files/") + name), folder);
    EXPECT_FALSE(r.ok) << name;
    // A broken connection is an error with a text; aborted stays false for it.
    EXPECT_FALSE(r.aborted);
    EXPECT_FALSE(r.error.isEmpty());
  }
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath("big.bin")));
  // The old content has to be complete, so the new data may take the real name only after the
  // whole body is in.
  EXPECT_EQ(readFile(QDir(folder).filePath("old.bin")), "the copy from last week");
  EXPECT_EQ(filesBelow(folder), QStringList({"old.bin"})); // no temporary file left either
}

TEST_F(DownloadTest, ErrorPagesAreNotStored)
{
  DownloadClient client(waiter);
  // No route is set, so the server sends a 404 with an HTML page as its body. That page must not
  // end up as missing.zip.
  const DownloadResult r = client.Get(url("/files/missing.zip"), folder);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.httpStatus, 404);
  // The address shown is the one passed in, not the one that was fetched; the two differ here.
  EXPECT_EQ(OnlineVersions::ErrorLines(r, "http://s/files/missing.zip"),
            QStringList({"Error 404", "File not found !", "URL: http://s/files/missing.zip"}));
  EXPECT_TRUE(filesBelow(folder).isEmpty());
}

TEST_F(DownloadTest, LoginIsGivenWhenAskedAndAWrongOneEndsIn401)
{
  server.requireLogin("pilot", "s3cret pass");
  server.serve("/files/beta.zip", "beta");
  DownloadClient client(waiter);
  // Without a login the 401 is final and its page is not stored.
  const DownloadResult none = client.Get(url("/files/beta.zip"), folder);
  EXPECT_EQ(none.httpStatus, 401);
  EXPECT_EQ(OnlineVersions::ErrorLines(none, "u"),
            QStringList({"Error 401", "Permission denied !", "URL: u"}));

  client.setCredentials("pilot", "wrong");
  // The server keeps the requests of the whole test, so the number before the call is needed to
  // count the new ones.
  const int before = int(server.requests.size());
  const DownloadResult wrong = client.Get(url("/files/beta.zip"), folder);
  EXPECT_EQ(wrong.httpStatus, 401);
  EXPECT_LE(server.requests.size() - before, 2); // asked once, answered once, no loop

  // The new login must take the place of the refused one in the same client, without the old one
  // being sent again from a cache.
  client.setCredentials("pilot", "s3cret pass");
  const DownloadResult right = client.Get(url("/files/beta.zip"), folder);
  ASSERT_TRUE(right.ok) << right.error.toStdString();
  EXPECT_EQ(readFile(right.filePath), "beta");
  EXPECT_EQ(filesBelow(folder), QStringList({"beta.zip"}));
}

// The steps of the window, without the window.
struct OnlineVersionsTest : DownloadTest
{
  // The members of the base are built first and destroyed last, so waiter exists for the whole
  // life of core.
  OnlineVersions core{waiter};
  QStringList lines;
  QStringList titles;
  QString mainTitle = "Velkaro-Tool V1.63 - serial console";

  void SetUp() override
  {
    // Has to come first: it starts the server, without which base() has no port, and makes the
    // folder handed to core.
    DownloadTest::SetUp();
    core.setDownloadsFolder(folder);
    core.setServerAddress(server.base());
    core.setMainTitle([this] { return mainTitle; });
    QObject::connect(&core, &OnlineVersions::lineAdded, [this](const QString& l) { lines << l; });
    // lines follows the window's text and is emptied with it, so a test sees what a user would
    // see. titles is not emptied and keeps the whole sequence.
    QObject::connect(&core, &OnlineVersions::textCleared, [this] { lines.clear(); });
    QObject::connect(&core, &OnlineVersions::titleChanged, [this](const QString& t) { titles << t; });
  }

  // Built at each call because the addresses contain this server's port. After "###" an entry
  // holds title, file address, required tool version, tool address and a remark. The Spinra entry
  // has two empty lines in the middle, so it needs no tool.
  QByteArray sampleList() const
  {
    const QByteArray b = server.base().toUtf8();
    return "Velkaro online versions\n"
           "###\nPilotra V0.74d\n" +
           b + "/files/Pilotra_V0_74d.zip\nV1.70\n" + b +
           "/files/VL-Tool_V1.70.zip\nFlight controller 0.74d\n"
           "###\nPilotra V0.73\n" +
           b + "/files/Pilotra_V0_73.zip\nV1.63\n" + b +
           "/files/VL-Tool_V1.63.zip\nOlder\n"
           "###\nSpinra V0.45\n" +
           b + "/files/Spinra_V0_45.zip\n\n\nMotor controller\n";
  }
  // Download takes the line number of a title in the list, not the title itself; a title that is
  // not there gives -1.
  int titleLineOf(const QString& title) const { return int(core.list().lines().indexOf(title)); }
};

TEST_F(OnlineVersionsTest, ListFetchResolvesGetsAndStoresTheList)
{
  server.serve("/files/VL-Versions.txt", sampleList());
  ASSERT_TRUE(core.UpdateVersionList());
  EXPECT_EQ(server.requests.last().target, "/files/VL-Versions.txt");
  // Stored byte for byte as sent; the extra empty line checked below is added to the list in
  // memory only.
  EXPECT_EQ(readFile(QDir(folder).filePath("VL-Versions.txt")), sampleList());
  EXPECT_EQ(core.list().Tabs(false), QStringList({"Pilotra", "Spinra"}));
  EXPECT_EQ(core.list().lines().last(), ""); // one empty line added
  EXPECT_EQ(titles.first(), "Downloading VL-Versions.txt ");
  EXPECT_EQ(titles.last(), "Downloading VL-Versions.txt ") << "until a file download ends";
  EXPECT_TRUE(lines.isEmpty()); // cleared once the list is in

  // A later failure keeps the stored list; the lines say what happened.
  server.requireLogin("u", "p");
  // The server now asks for a login and core has none, so the fetch ends in a 401.
  EXPECT_FALSE(core.UpdateVersionList());
  // A failed fetch does not clear the text, so the steps before the error can still be read.
  EXPECT_EQ(lines.mid(0, 3),
            QStringList({"Trying to resolve 127.0.0.1...", "IP: 127.0.0.1", "Getting version data..."}));
  EXPECT_TRUE(lines.contains("Error while getting version informations."));
  EXPECT_TRUE(lines.contains("Permission denied !"));
  EXPECT_EQ(readFile(QDir(folder).filePath("VL-Versions.txt")), sampleList());
}

TEST_F(OnlineVersionsTest, StoredListOrTheHint)
{
  // The folder is new, so there is no list to load and the hint appears.
  EXPECT_FALSE(core.LoadStoredList());
  EXPECT_EQ(lines, QStringList({"", "No previous version-data found. Please press 'Update'-Button..."}));
  QFile f(QDir(folder).filePath("VL-Versions.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sampleList());
  f.close();
  // The file was written by the test, so loading works from the folder alone, without a fetch.
  EXPECT_TRUE(core.LoadStoredList());
  EXPECT_EQ(core.list().Rows("Pilotra", false).size(), 2);
}

TEST_F(OnlineVersionsTest, BadServerAddressSaysErrorWithoutAnyRequest)
{
  core.setServerAddress("ftp://files.velkaro.example");
  EXPECT_FALSE(core.UpdateVersionList());
  // value(1) gives an empty string when there are too few lines, so the test fails instead of
  // crashing.
  EXPECT_EQ(lines.value(1), "Error!");
  // The address is refused before any connection is tried.
  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(OnlineVersionsTest, DownloadLinesAndTheRequiredToolQuestion)
{
  // All files of the Pilotra entries are served except VL-Tool_V1.63.zip, which must not be needed
  // because mainTitle names V1.63 as the running tool.
  server.serve("/files/VL-Versions.txt", sampleList());
  server.serve("/files/Pilotra_V0_74d.zip", bytes(5000));
  server.serve("/files/Pilotra_V0_73.zip", bytes(3000));
  server.serve("/files/VL-Tool_V1.70.zip", bytes(4096));
  ASSERT_TRUE(core.UpdateVersionList());

  // Required V1.63 is what runs: nothing to confirm.
  const OnlineVersions::DownloadOutcome running = core.Download(titleLineOf("Pilotra V0.73"));
  ASSERT_TRUE(running.stored);
  EXPECT_FALSE(running.toolNeedsConfirmation);
  // The size is cut to whole kB: 3000 / 1024 gives 2. The list holds nothing from before, so a
  // download starts with an empty text.
  EXPECT_EQ(
      lines,
      QStringList({"Connecting to host...", "Downloading Pilotra_V0_73.zip...", "", "File: Pilotra_V0_73.zip",
                   "Location: " + QDir::toNativeSeparators(folder), "Size: 2kB", "",
                   "You are already running the required Velkaro-Tool-Version.  No need to download..."}));

  // V1.70 is needed: the front end is to ask; the core itself fetches nothing more.
  const OnlineVersions::DownloadOutcome needed = core.Download(titleLineOf("Pilotra V0.74d"));
  ASSERT_TRUE(needed.stored);
  EXPECT_TRUE(needed.toolNeedsConfirmation);
  // Served and reachable, yet not fetched: the core leaves the decision to its caller.
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath("VL-Tool_V1.70.zip")));
  EXPECT_EQ(titles.last(), "Online Versions ");

  // After "Yes" the tool comes.
  core.DownloadRequiredTool(titleLineOf("Pilotra V0.74d"));
  // This step adds to the text of the download before it, so only the last four lines are its own.
  EXPECT_EQ(lines.mid(lines.size() - 4),
            QStringList({"", "Downloading VL-Tool_V1.70.zip...",
                         "Location: " + QDir::toNativeSeparators(folder), "Size: 4kB"}));
  EXPECT_EQ(QFileInfo(QDir(folder).filePath("VL-Tool_V1.70.zip")).size(), 4096);
  EXPECT_EQ(titles.last(), "Online Versions ");

  // Now it is there: nothing to confirm.
  const OnlineVersions::DownloadOutcome there = core.Download(titleLineOf("Pilotra V0.74d"));
  // The tool's file in the folder settles it, although the running version is still V1.63.
  EXPECT_FALSE(there.toolNeedsConfirmation);
  EXPECT_EQ(lines.last(), "VL-Tool_V1.70.zip already exists. No need to download...");
}

TEST_F(OnlineVersionsTest, FailedDownloadSaysStatusAndUrl)
{
  server.serve("/files/VL-Versions.txt", sampleList());
  ASSERT_TRUE(core.UpdateVersionList());
  // Starts as true, so the check at the end passes only if the signal really came and its last
  // value was false.
  bool enabled = true;
  QObject::connect(&core, &OnlineVersions::downloadEnabled, [&](bool on) { enabled = on; });
  // The list names this file but the server has no route for it, so the download meets a 404.
  EXPECT_FALSE(core.Download(titleLineOf("Spinra V0.45")).stored);
  EXPECT_EQ(lines, QStringList({"Connecting to host...", "Error 404", "File not found !",
                                "URL: " + server.base() + "/files/Spinra_V0_45.zip"}));
  EXPECT_FALSE(enabled);
}

TEST_F(OnlineVersionsTest, BareHostAndPortOfAPlainHttpServerSaysItDidNotSpeakHttpsAndSuggestsHttp)
{
  // Python's own server: it answers a TLS greeting with a plain 400 page
  // and closes the connection, as web servers do.
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkpath("files"));
  QFile list(QDir(root.path()).filePath("files/VL-Versions.txt"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(sampleList());
  list.close();
  QProcess http;
  // The start message is looked for in both output streams, so it does not matter which one it is
  // written to.
  http.setProcessChannelMode(QProcess::MergedChannels);
  // "-u" turns off Python's buffering; without it the message could stay in the buffer while the
  // test waits for it. The final "0" lets the system choose the port.
  http.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.path(), "0"});
  ASSERT_TRUE(http.waitForStarted(10000));
  QString banner;
  const QRegularExpression portOf(R"(port (\d+))");
  QRegularExpressionMatch m;
  // Tries up to 100 times with at most 100 ms each, about 10 seconds. The match runs over all text
  // so far, so a message that comes in pieces is still found; "port 8000" gives "8000".
  for (int i = 0; i < 100 && !(m = portOf.match(banner)).hasMatch(); ++i) {
    http.waitForReadyRead(100);
    banner += QString::fromUtf8(http.readAll());
  }
  ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
  // No scheme in front, so core takes it as https and sends a TLS greeting to a plain http server.
  const QString hostPort = "127.0.0.1:" + m.captured(1);

  core.setServerAddress(hostPort);
  EXPECT_FALSE(core.UpdateVersionList());
  EXPECT_TRUE(lines.contains("The server did not answer in https (a bare address means https)."))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(
      lines.contains("If it speaks plain http, write the address with http:// in front: http://" + hostPort))
      << lines.join('\n').toStdString();

  // With http:// the same server gives the list.
  core.setServerAddress("http://" + hostPort);
  EXPECT_TRUE(core.UpdateVersionList()) << lines.join('\n').toStdString();
  // The server would run on by itself, so it is ended here, and the wait lets the process finish
  // before its folder is removed.
  http.kill();
  http.waitForFinished(5000);
}

TEST_F(OnlineVersionsTest, HttpsServerWithItsCertificateCheckedWorks)
{
  QTemporaryDir certs;
  const QString cert = certs.filePath("cert.pem"), key = certs.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

  TestHttpServer tls;
  ASSERT_TRUE(tls.startTls(cert, key));
  ASSERT_TRUE(tls.base().startsWith("https://127.0.0.1:"));
  // The addresses in this list still point to the plain server; that does no harm, as only the
  // list itself is fetched here.
  tls.serve("/files/VL-Versions.txt", sampleList());
  core.setServerAddress(tls.base());

  // A certificate nobody vouches for is refused; that server does speak https.
  EXPECT_FALSE(core.UpdateVersionList());
  EXPECT_TRUE(lines.contains("Error while getting version informations."));
  // The hint about plain http must not appear for a certificate problem, or it would send the user
  // the wrong way.
  EXPECT_FALSE(lines.contains("The server did not answer in https (a bare address means https)."));

  // Trusted (as a company's own certificate authority would be): the list comes.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = saved;
  trusting.addCaCertificates(cert);
  // The default configuration holds for the whole process, so it is changed only around the one
  // fetch.
  QSslConfiguration::setDefaultConfiguration(trusting);
  core.client().setCredentials({}, {}); // drops the connection made before
  const bool fetched = core.UpdateVersionList();
  // Put back before the ASSERT, which could leave the test with the changed configuration still in
  // force.
  QSslConfiguration::setDefaultConfiguration(saved);
  ASSERT_TRUE(fetched) << lines.join('\n').toStdString();
  EXPECT_EQ(core.list().Tabs(false), QStringList({"Pilotra", "Spinra"}));
  EXPECT_EQ(tls.requests.last().target, "/files/VL-Versions.txt");
}

TEST_F(OnlineVersionsTest, TheLoginGoesToTheUpdateServerOnly)
{
  TestHttpServer other;
  ASSERT_TRUE(other.start());
  // Both servers want the same login, so sending it to the other one would make the download
  // succeed and the check below fail.
  other.requireLogin("pilot", "pw");
  other.serve("/files/Pilotra_V0_74d.zip", "elsewhere");
  server.requireLogin("pilot", "pw");
  server.serve("/files/Pilotra_V0_74d.zip", "here");
  QByteArray list = sampleList();
  // Only the 0.74d file moves to the other server; the list and the remaining files stay with the
  // update server.
  list.replace(server.base().toUtf8() + "/files/Pilotra_V0_74d.zip",
               other.base().toUtf8() + "/files/Pilotra_V0_74d.zip");
  server.serve("/files/VL-Versions.txt", list);
  core.setCredentials("pilot", "pw");
  ASSERT_TRUE(core.UpdateVersionList());
  EXPECT_FALSE(core.Download(titleLineOf("Pilotra V0.74d")).stored);
  EXPECT_TRUE(lines.contains("Permission denied !"));
  for (const TestHttpServer::Request& r : other.requests)
    EXPECT_FALSE(r.headers.contains("authorization"));
  // Without this the loop above would also pass if the other server had not been asked at all.
  EXPECT_FALSE(other.requests.isEmpty());
}

// The largest body a download takes (the version list's 16 MiB, here a small
// one): a body of exactly that size is stored, one byte more fails naming the
// bound and leaves no file.
TEST_F(DownloadTest, BodyAtTheSizeBoundIsStoredOneByteMoreFails)
{
  // Not a multiple of the block size, so the bound has to be kept to the byte: with blocks of 8
  // KiB it is 24581, and 24582 must fail although both bodies take four blocks.
  const qint64 bound = 3 * DownloadClient::kBlockSize + 5;
  server.serve("/files/at.bin", bytes(bound));
  server.serve("/files/past.bin", bytes(bound + 1));
  DownloadClient client(waiter);
  const DownloadResult at = client.Get(url("/files/at.bin"), folder, {}, bound);
  EXPECT_TRUE(at.ok) << at.error.toStdString();
  // bytes() gives the same content for the same size, so the expected body can simply be made
  // again.
  EXPECT_EQ(readFile(folder + "/at.bin"), bytes(bound));
  const DownloadResult past = client.Get(url("/files/past.bin"), folder, {}, bound);
  EXPECT_FALSE(past.ok);
  EXPECT_TRUE(past.error.contains(QString::number(bound))) << past.error.toStdString();
  // By the time the extra byte is noticed, earlier blocks have already arrived; nothing of them
  // may remain under the real name.
  EXPECT_FALSE(QFile::exists(folder + "/past.bin"));
}
