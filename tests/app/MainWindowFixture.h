#pragma once
// A main window on a real pty with its settings in a private folder. The
// debug window and the online versions window are real; whatever modal
// window opens is noted and closed again, as a user would.
#include "app/TFMain.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "update/TFUpdate.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

struct RunningMain
{
  ComLink link;
  TFMain w;
  QStringList modalsShown;        // class names, in order
  QStringList screenAtFirstModal; // the terminal while the first modal was up
  QTimer closer;

  RunningMain(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl = {})
      : link(waiter, dialogs), w(link, cl)
  {
    w.FDebug = new TFDebug(link, &w);
    w.FUpdate = new TFUpdate(link, &w);
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [this] {
      if (QWidget* m = QApplication::activeModalWidget()) {
        if (modalsShown.isEmpty())
          screenAtFirstModal = w.terminal()->screenText();
        modalsShown << m->metaObject()->className();
        m->close();
      }
    });
    closer.start();
  }

  // Shows the window and lets the one-time set-up run to its end.
  bool start()
  {
    w.show();
    return link.waiter().WaitUntil([this] { return w.setupDone() && !QApplication::activeModalWidget(); },
                                   5000);
  }
};

struct MainWindowTest : ::testing::Test
{
  QTemporaryDir config;
  Waiter waiter;
  ScriptedDialogs dialogs;

  void SetUp() override
  {
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  }

  static void store(const QString& name, const QVariant& value)
  {
    QSettings st;
    st.setValue("Setup/" + name, value);
  }
  static QVariant stored(const QString& name)
  {
    QSettings st;
    return st.value("Setup/" + name);
  }
};
