#pragma once
#include "update/OnlineVersions.h"

#include <QDialog>
#include <functional>

class ComLink;
class Dialogs;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QVBoxLayout;
class QWidget;

// "Online-Versions": the published tool and firmware versions by product,
// with each entry's notes, and downloads into the downloads folder. The work
// is done by OnlineVersions; this window shows its lines and title.
class TFUpdate : public QDialog
{
  Q_OBJECT
public:
  TFUpdate(ComLink& link, Dialogs& dialogs, QWidget* parent = nullptr);

  OnlineVersions& core() { return m_core; }
  // The settings' choice when the window is made (see UpdateSettings).
  void setDownloadsFolder(const QString& folder) { m_core.setDownloadsFolder(folder); }
  // The keyring's name for this program (tests use their own).
  void setKeyringService(const QString& service) { m_keyringService = service; }
  // Opens a folder in the desktop's file manager; returns false on failure.
  void setFolderOpener(std::function<bool(const QString&)> open) { m_openFolder = std::move(open); }

  // Handlers, as the window binds them.
  void FormActivate();
  void BCheckForUpdatesClick();
  void TabsChange(int index);
  void LBVersionsClick();
  void BDownloadClick();
  void BExplorerClick();
  void SpeedButton1Click();
  void FormClose();

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPushButton* BCheckForUpdates = nullptr;
  QPushButton* BDownload = nullptr;
  QPushButton* BExplorer = nullptr;
  QPushButton* SpeedButton1 = nullptr;
  QListWidget* LBVersions = nullptr;
  QTabBar* Tabs = nullptr;
  QPlainTextEdit* MText = nullptr;

  QWidget* buildHeader();
  void buildViews(QVBoxLayout* layout);
  void connectAll();
  void BuildTabs();
  void ShowTab(const QString& name);
  bool EnsureCredentials();
  void ShowKeyringMessage(const QString& message);
  void AddLine(const QString& line);
  void ClearText();
  void SetBusy(bool on);
  int SelectedTitleLine() const;

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  OnlineVersions m_core;
  QString m_keyringService;
  std::function<bool(const QString&)> m_openFolder;
  bool m_settingsRead = false;
  bool m_lineAdded = false; // MText holds at least one line
  bool m_credentialsRead = false;
  QString m_password;
  QString m_keyringMessage;
};
