#pragma once
#include <QString>

class Waiter;
class QSettings;

// The update server's password in the desktop's keyring (Secret Service,
// KWallet, the Windows credential store or the macOS keychain, through
// QtKeychain). It is never written to the settings or any other file: with
// no keyring running it lives in memory for this session only.
class PasswordStore
{
public:
  // service: the keyring's name for the program; key: the entry's name.
  PasswordStore(Waiter& waiter, const QString& service, const QString& key);

  struct Result
  {
    bool ok = false;  // the keyring answered (a missing entry is ok, empty password)
    QString password; // what was read, or what is kept for the session
    QString message;  // for the user when something is not as it should be
  };

  // Reads the password. A plain-text value found in settings under
  // plainValueName (an older install kept it there) is read once, moved to
  // the keyring and removed from the settings; when no keyring is there it
  // is used for this session and left where it was, untouched.
  Result Load(QSettings& settings, const QString& plainValueName);
  Result Read();
  Result Write(const QString& password);
  Result Remove();

  // How long one keyring request may take; the keyring may ask the user to
  // unlock it first.
  void setTimeout(int ms) { m_timeoutMs = ms; }

private:
  Waiter& m_waiter;
  QString m_service;
  QString m_key;
  int m_timeoutMs = 60000;
};
