#pragma once
// A main window on a real pty with its settings in a private folder. The
// program is built as main() builds it; whatever modal window opens is
// noted and closed again, as a user would.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "nav/TFNav.h"
#include "update/TFUpdate.h"
#include "view3d/TOpenGL_Form.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

struct RunningMain
{
  ComLink link;
  Program program;
  TFMain& w;
  TFDebug* FDebug;
  TFNav* FNav;
  TOpenGL_Form* OpenGL_Form;
  // The main window's own controls, found by name.
  ComLed* ComLed1;
  ComComboBox* ComComboBox1;
  QPushButton* BDebug;
  QToolButton* BCheckUpdate;
  QToolButton* BReset;
  QPushButton* Button2;
  QPushButton* Button1;
  QStringList modalsShown;        // class names, in order
  QStringList screenAtFirstModal; // the terminal while the first modal was up
  QTimer closer;

  RunningMain(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl = {})
      : link(waiter), program(link, dialogs, cl), w(program.FMain()), FDebug(&program.FDebug()),
        FNav(&program.FNav()), OpenGL_Form(&program.OpenGL_Form()), ComLed1(Control<ComLed>(&w, "ComLed1")),
        ComComboBox1(Control<ComComboBox>(&w, "ComComboBox1")), BDebug(Control<QPushButton>(&w, "BDebug")),
        BCheckUpdate(Control<QToolButton>(&w, "BCheckUpdate")), BReset(Control<QToolButton>(&w, "BReset")),
        Button2(Control<QPushButton>(&w, "Button2")), Button1(Control<QPushButton>(&w, "Button1"))
  {
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [this] {
      if (QWidget* m = QApplication::activeModalWidget()) {
        if (modalsShown.isEmpty())
          screenAtFirstModal = w.terminal()->screenText();
        modalsShown << m->metaObject()->className();
        // Back to the main window as a user gets there: "Konec" would end
        // the program.
        if (m == FDebug)
          FDebug->BUpgradeClick();
        else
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

// Runs step once, from the event loop, as soon as the debug window (the
// first screen) is the modal window over the main window, then closes it
// with "UpGrade jednotky && Terminál..."; modal windows are closed by
// themselves again afterwards.
inline void whileDebugIsOpen(RunningMain& m, const std::function<void()>& step)
{
  m.closer.stop();
  auto* poll = new QTimer(&m.w);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [&m, poll, step] {
    if (QApplication::activeModalWidget() != m.FDebug)
      return;
    poll->stop();
    step();
    m.FDebug->BUpgradeClick();
  });
  poll->start();
  m.BDebug->click();
  delete poll;
  m.closer.start();
}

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
