/*
 * Reads the update section of the settings and joins the stored user name with the password that
 * PasswordStore supplies.
 */
#include "update/UpdateSettings.h"

#include "update/DownloadClient.h"
#include "update/PasswordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace UpdateSettings {

QString KeyringService()
{
  return QCoreApplication::organizationName() + '/' + QCoreApplication::applicationName();
}

Credentials LoadCredentials(Waiter& waiter, QSettings& settings, const QString& service)
{
  Credentials c;
  settings.beginGroup(kGroup);
  c.user = settings.value(kUserName).toString();
  if (!c.user.isEmpty() || settings.contains(kPlainPassword)) {
    PasswordStore store(waiter, service, kKeyringKey);
    const PasswordStore::Result r = store.Load(settings, kPlainPassword);
    c.password = r.password;
    c.message = r.message;
  }
  // The group has to stay open until Load() is done, because Load() is given the bare value name
  // without "Update/".
  settings.endGroup();
  return c;
}

QString ServerAddress(QSettings& settings)
{
  // The default applies only when the value is missing; a stored empty text is returned as it is.
  return settings.value(kGroup + '/' + kServerAddress, kDefaultServer).toString();
}

QString DownloadsFolder(QSettings& settings)
{
  const QString chosen = settings.value(kGroup + '/' + kDownloadsFolder).toString().trimmed();
  if (chosen.isEmpty())
    return DefaultDownloadsFolder();
  return QDir::cleanPath(chosen);
}

} // namespace UpdateSettings
