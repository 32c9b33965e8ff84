#include "app/HeadlessUpdate.h"

#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "update/OnlineVersions.h"
#include "update/PasswordStore.h"
#include "update/UpdateSettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

void printErr(const QString& text)
{
  std::fprintf(stderr, "%s\n", qPrintable(text));
  std::fflush(stderr);
}

// One line from standard input, not echoed when it is a terminal.
QString readSecretLine()
{
  termios saved{};
  const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return QString::fromStdString(line);
}

int storeLogin(Waiter& waiter, QSettings& st, const QString& user)
{
  const QString password = readSecretLine();
  PasswordStore store(waiter, UpdateSettings::KeyringService(), UpdateSettings::kKeyringKey);
  const PasswordStore::Result r = store.Write(password);
  if (!r.ok) {
    // Nowhere else to keep it: it is never written in plain text.
    printErr("vl-tool: " + r.message.section(':', 0, 0) + ": the password is not stored.");
    return 1;
  }
  st.setValue(UpdateSettings::kGroup + '/' + UpdateSettings::kUserName, user);
  st.remove(UpdateSettings::kGroup + '/' + UpdateSettings::kPlainPassword);
  st.sync();
  if (st.status() != QSettings::NoError) {
    printErr("vl-tool: cannot write the settings file " + st.fileName() + ".");
    return 1;
  }
  printErr("The password for " + user + " is in the keyring.");
  return 0;
}

} // namespace

int RunHeadlessUpdate(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  Waiter waiter;
  StderrDialogs dialogs; // the required-tool question is answered No
  QSettings st;

  if (!cl.updateLogin.isEmpty())
    return storeLogin(waiter, st, cl.updateLogin);

  const UpdateSettings::Credentials c = UpdateSettings::LoadCredentials(waiter, st);
  if (!c.message.isEmpty())
    printErr(c.message);
  OnlineVersions core(waiter);
  core.setDownloadsFolder(UpdateSettings::DownloadsFolder(st));
  core.setServerAddress(UpdateSettings::ServerAddress(st));
  core.setCredentials(c.user, c.password);
  core.setMainTitle([] { return QStringLiteral("Velkaro-Tool %1").arg(VL_VERSION_TEXT); });
  QObject::connect(&core, &OnlineVersions::lineAdded, [](const QString& line) { printErr(line); });

  if (!core.UpdateVersionList())
    return 1;
  const VersionList& list = core.list();
  const QStringList tabs = list.Tabs(core.showBeta());

  if (cl.listVersions) {
    for (const QString& tab : tabs) {
      std::printf("[%s]\n", qPrintable(tab));
      for (const VersionRow& row : list.Rows(tab, core.showBeta()))
        std::printf("%s\n", qPrintable(row.text.trimmed()));
    }
    std::fflush(stdout);
    return 0;
  }

  // --download NAME: the entry by its title or by its file's name.
  const QString name = cl.downloadName.trimmed();
  int found = -1;
  for (const QString& tab : tabs) {
    for (const VersionRow& row : list.Rows(tab, core.showBeta())) {
      const QString title = list.line(row.titleLine).trimmed();
      const QString file =
          DocumentName(ResolveUrl(ServerBase(core.serverAddress()), list.FileUrl(row.titleLine)), {});
      if (title.compare(name, Qt::CaseInsensitive) == 0 || (!file.isEmpty() && file == name)) {
        found = row.titleLine;
        break;
      }
    }
    if (found >= 0)
      break;
  }
  if (found < 0) {
    printErr("vl-tool: the version list has no entry \"" + name + "\" (see --list-versions).");
    return 1;
  }
  const OnlineVersions::DownloadOutcome outcome = core.Download(found);
  if (!outcome.stored)
    return 1;
  if (outcome.toolNeedsConfirmation &&
      dialogs.MsgBox(OnlineVersions::kToolCaption, OnlineVersions::kToolQuestion, MsgIcon::Question,
                     MsgButtons::YesNo) != MsgResult::No)
    core.DownloadRequiredTool(found);
  std::printf("%s\n", qPrintable(core.lastDownload().filePath));
  std::fflush(stdout);
  return 0;
}
