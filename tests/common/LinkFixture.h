#pragma once
// The one fixture for tests that talk to the program's link: the program's
// own ComLink through its real port on a pseudo-terminal, the test playing
// the board on the other side (or the simulator's pty), settings in a
// private folder, and message boxes scripted.
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "common/Wire.h"
#include "core/Waiter.h"
#include "link/ComLink.h"

#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

struct LinkFixture : ::testing::Test
{
  QTemporaryDir config;
  Pty pty;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  WireReader wire{pty};

  void SetUp() override
  {
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  }
  void TearDown() override { link.port().close(); }

  // Opens the program's port on the pty, or on path (a simulator's device).
  ::testing::AssertionResult openPort(const QString& path = {})
  {
    link.port().setPortName(path.isEmpty() ? pty.slavePath() : path);
    if (link.port().open())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << link.port().errorText().toStdString();
  }

  // The board's reply frame on the wire.
  void answer(char letter, uint8_t address, const QByteArray& payload = {})
  {
    pty.write(Reply(letter, address, payload));
  }

  // Runs events until done() holds or ms have passed; returns done().
  bool waitFor(const std::function<bool()>& done, int ms = 2000) { return waiter.WaitUntil(done, ms); }

  static void store(const QString& key, const QVariant& value)
  {
    QSettings st;
    st.setValue(key, value);
  }
  static QVariant stored(const QString& key)
  {
    QSettings st;
    return st.value(key);
  }
};
