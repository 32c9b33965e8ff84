// The update server's password in the keyring. The suite runs under a
// private session bus with an unlocked secret service (scripts/test.sh),
// with a home folder of its own.
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "update/OnlineVersions.h"
#include "update/PasswordStore.h"
#include "update/TestHttpServer.h"
#include "update/UpdateSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

QString unique(const char* what)
{
  return QString("%1-%2").arg(what, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// The folders a program run may write to: the home folder and the
// per-user configuration, data and cache folders.
QStringList userFolders()
{
  QStringList folders{QDir::homePath()};
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    if (qEnvironmentVariableIsSet(var))
      folders << qEnvironmentVariable(var);
  return folders;
}

// Files below the folders that hold the secret in any of the forms it could
// take on its way (as typed, as UTF-16, in an HTTP basic login).
QStringList filesHolding(const QString& secret, const QString& user)
{
  const QByteArray utf8 = secret.toUtf8();
  const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
  const QByteArray basic = (user + ':' + secret).toUtf8().toBase64();
  const QByteArray b64 = utf8.toBase64();
  QStringList found;
  for (const QString& folder : userFolders()) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly))
        continue;
      const QByteArray data = f.readAll();
      if (data.contains(utf8) || data.contains(utf16) || data.contains(basic) || data.contains(b64))
        found << path;
    }
  }
  found.removeDuplicates();
  return found;
}

struct KeyringTest : ::testing::Test
{
  Waiter waiter;
  QString service = unique("VL-Tool-Test");
  QString key = UpdateSettings::kKeyringKey;

  void TearDown() override { PasswordStore(waiter, service, key).Remove(); }
};

} // namespace

TEST_F(KeyringTest, PasswordRoundTrip)
{
  PasswordStore store(waiter, service, key);
  const PasswordStore::Result empty = store.Read();
  ASSERT_TRUE(empty.ok) << empty.message.toStdString();
  EXPECT_TRUE(empty.password.isEmpty());

  const QString first = unique("pw") + QString::fromUtf8(" \xC3\xA4\xE2\x82\xAC");
  ASSERT_TRUE(store.Write(first).ok);
  EXPECT_EQ(PasswordStore(waiter, service, key).Read().password, first);
  ASSERT_TRUE(store.Write("second").ok);
  EXPECT_EQ(store.Read().password, "second");
  ASSERT_TRUE(store.Remove().ok);
  const PasswordStore::Result gone = store.Read();
  EXPECT_TRUE(gone.ok);
  EXPECT_TRUE(gone.password.isEmpty());
  // Another program's entry of the same name is another entry.
  EXPECT_TRUE(PasswordStore(waiter, unique("Other"), key).Read().password.isEmpty());
}

TEST_F(KeyringTest, PlainTextPasswordMovesToTheKeyringAndNeverLandsInAFile)
{
  QTemporaryDir home(QDir::homePath() + "/vl-settings-XXXXXX");
  ASSERT_TRUE(home.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
  const QString password = unique("plain");
  QString settingsFile;
  {
    QSettings st;
    settingsFile = st.fileName();
    st.setValue("Update/HttpCli1_Username", "pilot");
    st.setValue("Update/HttpCli1_Password", password);
    st.setValue("Update/Server_Address", "http://127.0.0.1:1");
  }
  ASSERT_TRUE(settingsFile.startsWith(home.path()));
  // The search finds what is there.
  ASSERT_EQ(filesHolding(password, "pilot"), QStringList({settingsFile}));

  {
    QSettings st;
    const UpdateSettings::Credentials c = UpdateSettings::LoadCredentials(waiter, st, service);
    EXPECT_EQ(c.user, "pilot");
    EXPECT_EQ(c.password, password);
    EXPECT_TRUE(c.message.isEmpty()) << c.message.toStdString();
  }
  {
    QSettings st;
    EXPECT_FALSE(st.contains("Update/HttpCli1_Password"));
    EXPECT_EQ(st.value("Update/HttpCli1_Username").toString(), "pilot");
    EXPECT_EQ(st.value("Update/Server_Address").toString(), "http://127.0.0.1:1");
  }
  EXPECT_EQ(PasswordStore(waiter, service, key).Read().password, password);

  // The next run finds it in the keyring, and it opens the server's door.
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  server.requireLogin("pilot", password.toUtf8());
  server.serve("/files/VL-Versions.txt", "###\nPilotra V0.80\n/files/VL_Beta/p.zip\n\n\nBeta\n");
  QSettings st;
  st.setValue("Update/Server_Address", server.base());
  const UpdateSettings::Credentials again = UpdateSettings::LoadCredentials(waiter, st, service);
  EXPECT_EQ(again.password, password);
  ScriptedDialogs dialogs;
  OnlineVersions core(waiter);
  core.setDownloadsFolder(QDir(home.path()).filePath("Downloads"));
  core.setServerAddress(UpdateSettings::ServerAddress(st));
  core.setCredentials(again.user, again.password);
  ASSERT_TRUE(core.UpdateVersionList());
  EXPECT_EQ(core.list().Tabs(core.showBeta()), QStringList({"** BETA **"}));
  st.sync();

  EXPECT_EQ(filesHolding(password, "pilot"), QStringList());
}

TEST_F(KeyringTest, NoUserNameAndNothingToMoveLeavesTheKeyringAlone)
{
  QTemporaryDir home(QDir::homePath() + "/vl-settings-XXXXXX");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
  ASSERT_TRUE(PasswordStore(waiter, service, key).Write("kept").ok);
  QSettings st;
  const UpdateSettings::Credentials c = UpdateSettings::LoadCredentials(waiter, st, service);
  EXPECT_TRUE(c.user.isEmpty());
  EXPECT_TRUE(c.password.isEmpty());
  EXPECT_EQ(PasswordStore(waiter, service, key).Read().password, "kept");
}
