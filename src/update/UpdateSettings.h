#pragma once
#include <QString>

class QSettings;
class Waiter;

// The online versions' values in the settings store, section "Update":
//   HttpCli1_Username  user name for the update server; not empty: beta
//                      entries are shown
//   Server_Address     the update server ("host", "host:port" or an http or
//                      https URL)
//   Downloads_Folder   where downloads go; empty: "Downloads" beside the
//                      program when that folder is writable, else in the
//                      per-user data folder
// The password is not among them: it lives in the keyring. An older
// install's plain-text HttpCli1_Password is moved there on first use.
namespace UpdateSettings {
inline const QString kGroup = QStringLiteral("Update");
inline const QString kUserName = QStringLiteral("HttpCli1_Username");
inline const QString kPlainPassword = QStringLiteral("HttpCli1_Password");
inline const QString kServerAddress = QStringLiteral("Server_Address");
inline const QString kDownloadsFolder = QStringLiteral("Downloads_Folder");
inline const QString kDefaultServer = QStringLiteral("https://www.velkaro.example");
// The keyring entry's name.
inline const QString kKeyringKey = QStringLiteral("Update/HttpCli1_Password");

// The keyring's name for this program: organisation and program name.
QString KeyringService();

struct Credentials
{
  QString user;
  QString password;
  QString message; // not empty: tell the user (no keyring, session only)
};

// The user name from the settings and the password from the keyring, with
// the one-time move of a plain-text password out of the settings. The
// keyring is only asked when there is a user name or a value to move.
Credentials LoadCredentials(Waiter& waiter, QSettings& settings, const QString& service = KeyringService());

QString ServerAddress(QSettings& settings);
// The chosen downloads folder, created when missing.
QString DownloadsFolder(QSettings& settings);
} // namespace UpdateSettings
