// The whole program follows the simulator's device when it is pulled and
// plugged back under a new pty, reached through a stable link as
// /dev/serial/by-id/… is for a real adapter.
#include "MainWindowFixture.h"
#include "common/Pty.h"
#include "flash/HexFile.h"
#include "link/ReplugWatcher.h"
#include "sim/SimBoardSet.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QColor kGreen(0, 255, 0);

QLabel* linkState(RunningMain& m)
{
  return Control<QLabel>(m.FDebug, "LLinkState");
}

struct ReplugWindow : MainWindowTest
{
  QTemporaryDir devices;
  SimBoardSet sim;
  QString stable;
  std::unique_ptr<RunningMain> m;
  QString newPath;

  void SetUp() override
  {
    MainWindowTest::SetUp();
    stable = devices.filePath("usb-Velkaro_Sim_VL0001-if00-port0");
    ASSERT_TRUE(sim.setLinkPath(stable));
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    QObject::connect(&sim, &SimBoardSet::replugged, [this](const QString& p) { newPath = p; });
    store("ComPort1_Port", stable);
    m = std::make_unique<RunningMain>(waiter, dialogs);
    ASSERT_TRUE(m->start());
    ASSERT_TRUE(m->ComLed1->isLit());
  }

  QAction* autoReconnect() { return Control<QAction>(&m->w, "AutoReconnect1"); }

  // The row of the terminal that holds text, or -1.
  int rowWith(const QString& text)
  {
    for (int r = 0; r < m->w.terminal()->rows(); ++r)
      if (m->w.terminal()->rowText(r).contains(text))
        return r;
    return -1;
  }

  // Sends a version request and waits for the board's answer.
  bool answers()
  {
    bool got = false;
    const auto c =
        QObject::connect(&m->link.packetReader(), &TComDataPacket::packetReceived, [&](const QByteArray& pk) {
          if (pk.size() > 1 && pk[1] == 'V')
            got = true;
        });
    m->link.SendFrame('v', BoardAddr(0));
    const bool ok = waiter.WaitUntil([&] { return got; }, 3000);
    QObject::disconnect(c);
    return ok;
  }
};

TEST_F(ReplugWindow, AdapterPluggedBackUnderANewPathIsFollowedThroughItsStableLink)
{
  const QString oldPath = sim.devicePath();
  ASSERT_TRUE(answers());
  EXPECT_TRUE(autoReconnect()->isChecked());
  sim.replug(300);
  ASSERT_TRUE(waiter.WaitUntil([&] { return !m->link.port().isOpen(); }, 2000));
  EXPECT_FALSE(m->ComLed1->isLit());
  ASSERT_TRUE(waiter.WaitUntil([&] { return !newPath.isEmpty(); }, 2000));
  // Open again within about two seconds of its return.
  ASSERT_TRUE(waiter.WaitUntil([&] { return m->link.port().isOpen(); }, 2500));
  EXPECT_NE(newPath, oldPath);
  EXPECT_EQ(QFileInfo(stable).symLinkTarget(), newPath);

  EXPECT_TRUE(m->ComLed1->isLit());
  EXPECT_EQ(m->link.port().portName(), stable);
  EXPECT_EQ(m->ComComboBox1->currentPort(), stable);
  const int r = rowWith("Reconnected: " + stable + " is back as " + newPath + ".");
  ASSERT_GE(r, 0) << m->w.terminal()->screenText().join('\n').toStdString();
  EXPECT_EQ(m->w.terminal()->foregroundAt(r, 0), kGreen);
  EXPECT_GE(rowWith("Connection lost"), 0);
  EXPECT_TRUE(answers());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(ReplugWindow, TheDebugWindowSaysTheConnectionIsLostAndBackWhereTheUserIsLooking)
{
  ASSERT_TRUE(answers());
  QString whileLost, afterReopen;
  bool shownLost = false, shownBack = false;
  whileDebugIsOpen(*m, [&] {
    sim.replug(300);
    if (!waiter.WaitUntil([&] { return !m->link.port().isOpen(); }, 2000))
      return;
    whileLost = linkState(*m)->text();
    shownLost = linkState(*m)->isVisible();
    if (!waiter.WaitUntil([&] { return m->link.port().isOpen(); }, 3000))
      return;
    waiter.WaitUntil([&] { return linkState(*m)->text().startsWith("Reconnected"); }, 1000);
    afterReopen = linkState(*m)->text();
    shownBack = linkState(*m)->isVisible();
  });
  EXPECT_TRUE(shownLost);
  EXPECT_TRUE(
      whileLost.startsWith("Connection lost: " + stable + " was unplugged or closed by the other side"))
      << whileLost.toStdString();
  EXPECT_TRUE(whileLost.contains("It is opened again when " + stable + " leads to a device again."))
      << whileLost.toStdString();
  EXPECT_TRUE(shownBack);
  EXPECT_EQ(afterReopen, "Reconnected: " + stable + " is back as " + newPath + ".");
}

TEST_F(ReplugWindow, WithTheSettingOffTheAdapterIsLeftClosedAndTheTickIsStored)
{
  QStringList held;
  QObject::connect(&m->program.replug(), &ReplugWatcher::held,
                   [&](const QString& a, const QString& n) { held << n; });
  autoReconnect()->trigger();
  ASSERT_FALSE(autoReconnect()->isChecked());
  sim.replug(100);
  ASSERT_TRUE(waiter.WaitUntil([&] { return !newPath.isEmpty(); }, 2000));
  // Back, seen, and left alone.
  ASSERT_TRUE(waiter.WaitUntil([&] { return !held.isEmpty(); }, 2000));
  EXPECT_EQ(held.last(), newPath);
  EXPECT_FALSE(m->link.port().isOpen());
  EXPECT_FALSE(m->ComLed1->isLit());
  EXPECT_LT(rowWith("Reconnected"), 0);

  m->w.close();
  EXPECT_EQ(stored("AutoReconnect_Checked").toBool(), false);
}

TEST_F(ReplugWindow, SettingOffFromTheStoreComesBackAsAnEmptyTick)
{
  m->w.close();
  store("AutoReconnect_Checked", false);
  RunningMain again(waiter, dialogs);
  ASSERT_TRUE(again.start());
  EXPECT_FALSE(Control<QAction>(&again.w, "AutoReconnect1")->isChecked());
  EXPECT_FALSE(again.program.replug().enabled());
}

TEST_F(ReplugWindow, PulledDuringAnUpdateTheLossIsReportedAndItIsReopenedOnlyAfterTheUpdate)
{
  const QString hex = devices.filePath("Pilotra_MEGA644.hex");
  QByteArray data(60000, 0);
  for (int i = 0; i < data.size(); ++i)
    data[i] = char(i * 7 + 3);
  ASSERT_TRUE(WriteHexFile(hex, data));

  bool pulled = false;
  QObject::connect(&sim, &SimBoardSet::received, [&] {
    if (!pulled && sim.bootloader(1)->blocksWritten() == 20) {
      pulled = true;
      sim.unplug();
    }
  });
  // Plugged back in as soon as the program has seen the loss, while the
  // update is still on its way out.
  QObject::connect(&m->link.port(), &ComPort::portLost, [&] {
    if (m->w.UpdateRunning())
      sim.replug(0);
  });
  // While the update runs the adapter is back: a look then holds it.
  QObject::connect(&sim, &SimBoardSet::replugged, [&] {
    if (m->w.UpdateRunning())
      m->program.replug().check();
  });
  QStringList opensDuringUpdate;
  QObject::connect(&m->link.port(), &ComPort::opened, [&] {
    if (pulled && (m->w.UpdateRunning() || m->w.UpdateInProgress()))
      opensDuringUpdate << m->link.port().portName();
  });
  int heldDuringUpdate = 0;
  QObject::connect(&m->program.replug(), &ReplugWatcher::held, [&] {
    if (m->w.UpdateRunning() || m->w.UpdateInProgress())
      ++heldDuringUpdate;
  });

  m->w.MRUManager1Click(hex);
  ASSERT_TRUE(pulled);
  EXPECT_FALSE(m->w.UpdateRunning());
  const QString screen = m->w.terminal()->screenText().join('\n');
  EXPECT_TRUE(screen.contains("The port was lost during the update")) << screen.toStdString();
  ASSERT_FALSE(newPath.isEmpty()) << "the device came back only after the update";
  EXPECT_GE(heldDuringUpdate, 1);
  EXPECT_TRUE(opensDuringUpdate.isEmpty()) << opensDuringUpdate.join(' ').toStdString();

  // Once the update has ended the adapter is taken back.
  ASSERT_TRUE(waiter.WaitUntil([&] { return m->link.port().isOpen(); }, 2500));
  EXPECT_TRUE(m->ComLed1->isLit());
  EXPECT_GE(rowWith("Reconnected: " + stable), 0);
  // The board sits in its bootloader, as a real one would after an update
  // cut off: what is sent reaches it.
  const quint64 before = sim.bytesReceived();
  m->link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waiter.WaitUntil([&] { return sim.bytesReceived() > before; }, 2000));
}

// The debug window polls every 50 ms while no board answers. The pty it
// talked to is lost and the system hands its name to another program at
// once: that program gets no byte, and the debug window says why the port
// stays closed.
TEST_F(MainWindowTest, LostPtyWhoseNameGoesToAnotherProgramGetsNoPollFromTheDebugWindow)
{
  std::unique_ptr<Pty> other;
  QString path, state;
  bool reopened = false;
  QByteArray got;
  // Another program may take the freed name before the test does; then the
  // loss is played again.
  for (int attempt = 0; attempt < 12 && !other; ++attempt) {
    auto mine = std::make_unique<Pty>();
    path = mine->slavePath();
    store("ComPort1_Port", path);
    RunningMain m(waiter, dialogs);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.link.port().isOpen());
    QObject::connect(&m.link.port(), &ComPort::portLost, [&] { other = Pty::WithPath(path); });
    whileDebugIsOpen(m, [&] {
      // The poll: "g" to the board chosen.
      QByteArray seen;
      ASSERT_TRUE(waiter.WaitUntil(
          [&] {
            seen += mine->drain(20);
            return QRegularExpression("#.g").match(QString::fromLatin1(seen)).hasMatch();
          },
          2000))
          << "no poll: " << seen.toStdString();
      mine.reset();
      ASSERT_TRUE(waiter.WaitUntil([&] { return !m.link.port().isOpen(); }, 2000));
      if (!other)
        return;
      reopened = waiter.WaitUntil([&] { return m.link.port().isOpen(); }, 3000);
      got = other->drain(100);
      state = linkState(m)->isVisible() ? linkState(m)->text() : QString();
    });
    m.w.close();
  }
  ASSERT_TRUE(other) << "another program took " << path.toStdString() << " every time";
  EXPECT_FALSE(reopened);
  EXPECT_EQ(got, QByteArray());
  EXPECT_TRUE(state.startsWith("Connection lost: " + path + " was unplugged or closed by the other side"))
      << state.toStdString();
  EXPECT_TRUE(state.contains(path + " is not opened again by itself: it has no serial number"))
      << state.toStdString();
  // The LED it speaks of is the main window's, behind the debug window.
  EXPECT_TRUE(
      state.contains("choose its port and click the main window's LED (\"UpGrade jednotky & Terminál...\")."))
      << state.toStdString();
}

TEST_F(MainWindowTest, PortListEntriesNameTheAdapterAndChoosingOneTakesTheDeviceName)
{
  Pty a, b;
  store("ComPort1_Port", a.slavePath());
  RunningMain m(waiter, dialogs);
  m.ComComboBox1->setPortSource([&] {
    return QList<PortEntry>{{a.slavePath(), 0x0403, 0x6001, "A50285BI", "FT232R USB UART"},
                            {b.slavePath(), 0x10c4, 0xea60, {}, "CP2102 USB to UART Bridge Controller"}};
  });
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(m.link.port().isOpen());
  ASSERT_EQ(m.ComComboBox1->count(), 2);
  EXPECT_EQ(m.ComComboBox1->itemText(0), a.slavePath() + " — FT232R USB UART (A50285BI)");
  EXPECT_EQ(m.ComComboBox1->itemText(1), b.slavePath() + " — CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(m.ComComboBox1->currentIndex(), 0);
  EXPECT_EQ(m.ComComboBox1->currentPort(), a.slavePath());

  // Chosen from the list: the port reopens under the bare device name.
  m.ComComboBox1->setCurrentIndex(1);
  Q_EMIT m.ComComboBox1->activated(1);
  EXPECT_EQ(m.link.port().portName(), b.slavePath());
  ASSERT_TRUE(m.link.port().isOpen());
  m.link.SendFrame('R', BoardAddr(0));
  EXPECT_EQ(b.read(6), QByteArray("#aR@S\r"));

  // The LED takes the shown entry's device name too, not its words.
  m.w.ComLed1Click();
  ASSERT_FALSE(m.link.port().isOpen());
  m.ComComboBox1->setCurrentIndex(0);
  m.w.ComLed1Click();
  EXPECT_EQ(m.link.port().portName(), a.slavePath());
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_TRUE(dialogs.shown.isEmpty());
  m.w.close();
  EXPECT_EQ(stored("ComPort1_Port").toString(), a.slavePath());
}

} // namespace
