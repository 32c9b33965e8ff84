/*
 * Runs one of three jobs and returns its exit status. Storing a login ends before any contact with
 * the server; listing and downloading share the path through loading the credentials, setting up
 * the core and fetching the version list. The core's text lines are shown as they come and also
 * collected in one list, from which the failure messages take their reason.
 */
#include "app/HeadlessUpdate.h"

#include "app/CliOutput.h"
#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "update/OnlineVersions.h"
#include "update/PasswordStore.h"
#include "update/UpdateSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The reason of a failed transfer, from the core's own lines: the last
// "Error" line and what follows it.
QString ReasonOf(const QStringList& lines)
{
  // Searches from the end, so only the last error counts: "Error A", "x", "Error B", " detail "
  // gives "Error B, detail".
  int from = -1;
  for (int i = int(lines.size()) - 1; i >= 0 && from < 0; --i)
    if (lines[i].startsWith("Error"))
      from = i;
  QStringList picked;
  for (int i = std::max(from, 0); i < lines.size(); ++i)
    if (!lines[i].trimmed().isEmpty())
      picked << lines[i].trimmed();
  // Without an "Error" line everything that is not blank was picked; only the last line is kept as
  // the likeliest reason. No lines at all give an empty reason.
  if (from < 0 && !picked.isEmpty())
    picked = QStringList{picked.last()};
  return picked.join(", ");
}

// One line from standard input, not echoed when it is a terminal.
QString readSecretLine()
{
  termios saved{};
  // Input from a pipe or file is not a terminal: then there is no prompt and no terminal setting
  // is touched or restored.
  const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    termios quiet = saved;
    // Only the echo goes off; the terminal still delivers whole edited lines, and the saved
    // settings come back right after the read.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  // getline strips only the line feed, so piped text with CRLF endings would otherwise leave a
  // carriage return in the password.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return QString::fromStdString(line);
}

// The keyring comes first: the user name is stored and the plain-text password removed only once
// the keyring has taken the new one, so a failure there leaves the settings as they were.
int storeLogin(CliOutput& out, Waiter& waiter, QSettings& st, const QString& user)
{
  const QString password = readSecretLine();
  PasswordStore store(waiter, UpdateSettings::KeyringService(), UpdateSettings::kKeyringKey);
  const PasswordStore::Result r = store.Write(password);
  // Only the part of the message before its first colon is shown: "No keyring: timeout" ends as
  // "No keyring: the password is not stored."
  if (!r.ok) {
    // Nowhere else to keep it: it is never written in plain text.
    return out.fail(r.message.section(':', 0, 0) + ": the password is not stored.");
  }
  st.setValue(UpdateSettings::kGroup + '/' + UpdateSettings::kUserName, user);
  st.remove(UpdateSettings::kGroup + '/' + UpdateSettings::kPlainPassword);
  // Forces the write now, so that status() reports a file that cannot be written before success is
  // announced.
  st.sync();
  if (st.status() != QSettings::NoError)
    return out.fail("cannot write the settings file " + st.fileName() + ".");
  out.summary("The password for " + user + " is in the keyring.");
  return exitcode::kOk;
}

// The file an entry of the list names, as it is stored; empty for none.
QString FileOfEntry(const OnlineVersions& core, int titleLine)
{
  // The list may name a file relative to the server, so the address is resolved against the
  // server's base before the name is taken from it.
  return DocumentName(ResolveUrl(ServerBase(core.serverAddress()), core.list().FileUrl(titleLine)), {});
}

// --list-versions: every tab and its rows, as text or JSON.
int ListVersions(const OnlineVersions& core, const QStringList& tabs, CliOutput& out, bool json)
{
  const VersionList& list = core.list();
  QJsonArray jsonTabs;
  QStringList text;
  for (const QString& tab : tabs) {
    text << QString("[%1]").arg(tab);
    QJsonArray rows;
    for (const VersionRow& row : list.Rows(tab, core.showBeta())) {
      text << row.text.trimmed();
      const QString file = FileOfEntry(core, row.titleLine);
      rows.append(QJsonObject{{"title", list.line(row.titleLine).trimmed()},
                              {"file", file.isEmpty() ? QJsonValue() : QJsonValue(file)},
                              {"text", row.text.trimmed()}});
    }
    jsonTabs.append(QJsonObject{{"name", tab}, {"rows", rows}});
  }
  // As the window says it for a tab without rows.
  if (tabs.isEmpty())
    out.info("No version data available.");
  // JSON is printed even without tabs, as {"tabs": []}, so a reader always gets an object; the
  // text form prints no result then.
  if (json)
    out.json(QJsonObject{{"tabs", jsonTabs}});
  else if (!text.isEmpty())
    out.result(text.join('\n'));
  return exitcode::kOk;
}

// The entry by its title or by its file's name: its title line, -1 for none.
int FindEntry(const OnlineVersions& core, const QStringList& tabs, const QString& name)
{
  const VersionList& list = core.list();
  for (const QString& tab : tabs)
    for (const VersionRow& row : list.Rows(tab, core.showBeta())) {
      const QString title = list.line(row.titleLine).trimmed();
      const QString file = FileOfEntry(core, row.titleLine);
      // Titles match in any case, file names only exactly, and the first match in tab order wins.
      // The empty check keeps an empty name from matching a row that has no file.
      if (title.compare(name, Qt::CaseInsensitive) == 0 || (!file.isEmpty() && file == name))
        return row.titleLine;
    }
  return -1;
}

// --download NAME, and the newer tool it may need.
int DownloadEntry(OnlineVersions& core, const QStringList& tabs, const QString& name, Dialogs& dialogs,
                  CliOutput& out, const QStringList& lines)
{
  // The parameter lines refers to the list that the caller's signal handler fills during the
  // downloads, so ReasonOf sees what the failed transfer has just said.
  const int found = FindEntry(core, tabs, name);
  if (found < 0)
    return out.fail("the version list has no entry \"" + name + "\" (see --list-versions).");
  const OnlineVersions::DownloadOutcome outcome = core.Download(found);
  if (!outcome.stored)
    return out.fail("cannot download \"" + name + "\": " + ReasonOf(lines));
  // Printed before the tool is dealt with: when that part fails, the path of the stored file is
  // already on standard output although the exit status reports failure.
  out.result(core.lastDownload().filePath);
  // The one question (download the newer tool too?) is answered by --yes.
  if (outcome.toolNeedsConfirmation &&
      dialogs.MsgBox(OnlineVersions::kToolCaption, OnlineVersions::kToolQuestion, MsgIcon::Question,
                     MsgButtons::YesNo) != MsgResult::No)
    core.DownloadRequiredTool(found);
  using Required = OnlineVersions::RequiredTool;
  // Asked only after the possible second download, so that its outcome decides the exit status.
  switch (core.requiredTool()) {
  case Required::NotNeeded:
  case Required::Present:
    return exitcode::kOk;
  case Required::Downloaded:
    out.result(core.requiredToolDownload().filePath);
    return exitcode::kOk;
  case Required::Declined:
    return out.fail(QString("\"%1\" needs Velkaro-Tool %2, newer than this one (%3); --yes downloads it too")
                        .arg(name, core.list().RequiredVersion(found), VL_VERSION_TEXT));
  case Required::Failed:
    return out.fail("cannot download the Velkaro-Tool \"" + name + "\" needs: " + ReasonOf(lines));
  }
  return exitcode::kOk;
}

} // namespace

int RunHeadlessUpdate(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  CliOutput out(cl);
  Waiter waiter;
  // The one question (download the newer tool too?) is answered by --yes.
  CliDialogs dialogs(out);
  dialogs.questionAnswer = cl.yes ? MsgResult::Yes : MsgResult::No;
  // Opened after SetProgramIdentity() because a QSettings without arguments finds its file by the
  // application's identity at that moment.
  QSettings st;

  if (!cl.updateLogin.isEmpty())
    return storeLogin(out, waiter, st, cl.updateLogin);

  const UpdateSettings::Credentials c = UpdateSettings::LoadCredentials(waiter, st);
  // Trouble with the credentials is only a warning; the run goes on with whatever was loaded.
  if (!c.message.isEmpty())
    out.warn(c.message);
  OnlineVersions core(waiter);
  core.setDownloadsFolder(UpdateSettings::DownloadsFolder(st));
  core.setServerAddress(UpdateSettings::ServerAddress(st));
  core.setCredentials(c.user, c.password);
  core.setMainTitle([] { return QStringLiteral("Velkaro-Tool %1").arg(VL_VERSION_TEXT); });
  QStringList lines;
  // Clearing the list along with the core's text keeps an older error out of the reason for a
  // later failure.
  QObject::connect(&core, &OnlineVersions::textCleared, [&lines] { lines.clear(); });
  QObject::connect(&core, &OnlineVersions::lineAdded, [&out, &lines](const QString& line) {
    lines << line;
    out.info(line);
  });

  if (!core.UpdateVersionList())
    return out.fail("cannot get the version list: " + ReasonOf(lines));
  // The tabs are taken with the same beta setting as their rows later, so both jobs see the same
  // entries.
  const QStringList tabs = core.list().Tabs(core.showBeta());
  if (cl.listVersions)
    return ListVersions(core, tabs, out, cl.json);
  return DownloadEntry(core, tabs, cl.downloadName.trimmed(), dialogs, out, lines);
}
