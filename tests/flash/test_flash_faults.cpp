// Every way an update can go wrong ends with a clear message, the bootloader
// left and the link usable again.
#include "FlashFixture.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

using Controller = Bootloader::Controller;
using Faults = FlashFixture;

// The state each failed update must leave behind, checked after EndBootloader or flash(). It does
// not ask for an open port, since the tests that lose the port use it as well.
void expectLinkBack(FlashFixture& f)
{
  EXPECT_TRUE(f.host.buttonsEnabled);
  EXPECT_TRUE(f.link.readersAttached());
  EXPECT_FALSE(f.host.updateInProgress);
}

TEST_F(Faults, NoAnswerEndsWithTimeoutAfterAboutHundredPairs)
{
  startBoard({.answerHandshake = false});
  image->ProgramSize = 100;
  EXPECT_FALSE(bl.ConnectBootloader(true));
  EXPECT_TRUE(terminal.endsWith("\n\rTIMEOUT!")) << terminal.toStdString();
  EXPECT_GE(handshakePairs(), 100);
  EXPECT_LE(handshakePairs(), 102);
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
  expectLinkBack(*this);
}

// The first connection succeeds and fills in controller and block size. The second gets no answer,
// so values left over from the first would show up in the checks.
TEST_F(Faults, FailedConnectionLeavesNoControllerFromTheLastOne)
{
  startBoard({.deviceCode = 0xE0});
  image->ProgramSize = 100;
  ASSERT_TRUE(bl.ConnectBootloader(false));
  bl.EndBootloader();
  link.setRxOnly(true);
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_EQ(bl.controller(), Controller::None);
  EXPECT_EQ(bl.blockSize(), 0);
  bl.EndBootloader();
}

TEST_F(Faults, RxOnlyWritesNothingAndTimesOut)
{
  startBoard({});
  link.setRxOnly(true);
  image->ProgramSize = 100;
  EXPECT_FALSE(bl.ConnectBootloader(true));
  bl.EndBootloader();
  EXPECT_TRUE(terminal.contains("\n\rTIMEOUT!"));
  // Checked after EndBootloader, so the bytes for leaving the bootloader must be held back as
  // well, not just the handshake.
  EXPECT_TRUE(sim->received.isEmpty()) << sim->received.toHex().toStdString();
}

TEST_F(Faults, UnknownControllerIsNamedByItsCode)
{
  startBoard({.deviceCode = 0x55});
  image->ProgramSize = 100;
  EXPECT_FALSE(bl.ConnectBootloader(true));
  // Five attempts, one dot each, then the code; the size test follows (limit 0).
  EXPECT_TRUE(
      terminal.contains(".....\n\rController: 55 unknown - ABORT\n\rERROR: Programsize > 1 Bytes !!!"))
      << terminal.toStdString();
  // One 't' goes out per identification attempt, so five of them match the five dots.
  EXPECT_EQ(sim->received.count('t'), 5);
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
  expectLinkBack(*this);
}

TEST_F(Faults, IdentificationWhoseSecondByteIsNotZeroIsRefused)
{
  // 't' (0x74) is the code the other tests use for a valid MEGA644. The refusal can therefore come
  // only from the second byte.
  startBoard({.deviceCode = 't', .secondIdByteZero = false});
  image->ProgramSize = 0;
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_TRUE(terminal.contains("\n\rController: 74 unknown - ABORT"));
  bl.EndBootloader();
}

TEST_F(Faults, ImageOneByteTooLargeIsRefusedBeforeErasing)
{
  startBoard({.deviceCode = 't'});
  // The largest image allowed is 0xF7FF = 63487 bytes, so 63488 is one too many. The message
  // prints the limit plus one, which is why it names the very size that was refused.
  fillImage(63488);
  bl.FirmwareFileName = "MEGA644.hex";
  EXPECT_FALSE(flash(true));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Programsize > 63488 Bytes !!!"));
  EXPECT_EQ(sim->boot.erases(), 0);
  EXPECT_EQ(sim->boot.blocksWritten(), 0);
  expectLinkBack(*this);
}

TEST_F(Faults, CrcErrorOnOneStrBlockStopsTheWrite)
{
  // Blocks count from 0: of the ten, blocks 0, 1 and 2 are written, block 3 is refused, and blocks
  // 4 to 9 must not follow. That gives the counts of 3 written and 1 refused below.
  startBoard({.deviceCode = 0xE0, .crcErrorOnBlock = 3});
  fillImage(256 * 10);
  bl.FirmwareFileName = "Routra_STR9.hex";
  EXPECT_TRUE(bl.ConnectBootloader(true));
  EXPECT_TRUE(bl.EraseFlash());
  EXPECT_FALSE(bl.ProgramFlash(image->ProgramSize));
  bl.EndBootloader();
  EXPECT_TRUE(terminal.contains(".CRC-ERROR.")) << terminal.toStdString();
  EXPECT_EQ(sim->boot.blocksWritten(), 3);
  EXPECT_EQ(sim->boot.blocksRefused(), 1);
  expectLinkBack(*this);
}

TEST_F(Faults, ReadBackMismatchNamesPositionAndBothBytes)
{
  // Offset 517 lies in block 2 at position 5, as the blocks are 256 bytes long. The message gives
  // the position within the block, not the offset in the image.
  const int at = 256 * 2 + 5;
  startBoard({.deviceCode = 't', .corruptFlashAt = at});
  fillImage(256 * 4);
  bl.FirmwareFileName = "MEGA644.hex";
  EXPECT_FALSE(flash(true));
  const uint8_t want = image->FlashImage[at];
  // The simulator hands back the complement of the damaged byte. ~ promotes to int, so without the
  // cast %02X would print the upper bytes too: for 0x1C, FFFFFFE3 instead of E3.
  const QString line = QString::asprintf(" Pos 5: %02X != %02X ", want, uint8_t(~want));
  EXPECT_TRUE(terminal.contains(line)) << terminal.toStdString();
  // Reading stops at the block with the mismatch: blocks 0, 1 and 2 are read, block 3 is not.
  EXPECT_EQ(sim->boot.blocksRead(), 3);
}

// Four chunks of 100 bytes ('a', 'b', 'c', 'd'), then the end chunk.
QByteArray packedChunks()
{
  // A different letter per chunk makes a lost, repeated or swapped chunk visible when the flash is
  // compared.
  return SimBootloader::packImage(
      QByteArray(100, 'a') + QByteArray(100, 'b') + QByteArray(100, 'c') + QByteArray(100, 'd'), 0, 100);
}

// refusals says how often the board turns down the same chunk before taking it; ok is the result
// ProgramFlash must then give.
struct PackedCase
{
  int refusals;
  bool ok;
};

// FlashFixture already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct PackedRefusal : FlashFixture, ::testing::WithParamInterface<PackedCase>
{
};

TEST_P(PackedRefusal, OneRefusalIsRetriedTwoFail)
{
  // Chunks count from 0, so the second one is refused. After one refusal it is sent again and all
  // four get through; after two, ProgramFlash gives up with only chunk 0 written.
  startBoard({.deviceCode = 0xE0, .refusePackedChunk = 1, .refusePackedTimes = GetParam().refusals});
  const QByteArray p = packedChunks();
  std::memcpy(image->FlashImage, p.constData(), size_t(p.size()));
  // The size is that of the packed stream, end chunk included, not the 400 bytes it unpacks to.
  image->ProgramSize = uint32_t(p.size());
  bl.FirmwareFileName = "Routra_STR9.vlx";
  EXPECT_TRUE(bl.ConnectBootloader(true));
  EXPECT_TRUE(bl.EraseFlash());
  EXPECT_EQ(bl.ProgramFlash(image->ProgramSize), GetParam().ok);
  bl.EndBootloader();
  EXPECT_EQ(terminal.contains("\n\rCRC error. File damaged.\n"), !GetParam().ok);
  if (GetParam().ok) {
    // The end chunk is not counted as written.
    EXPECT_EQ(sim->boot.packedChunksWritten(), 4);
    EXPECT_EQ(sim->boot.flash().left(400),
              QByteArray(100, 'a') + QByteArray(100, 'b') + QByteArray(100, 'c') + QByteArray(100, 'd'));
    // Progress counts the retried chunk once: 0, 24, 49, 73 %, in order.
    EXPECT_TRUE(terminal.contains("data... 24%") && terminal.contains("data... 49%"))
        << terminal.toStdString();
  } else {
    EXPECT_EQ(sim->boot.packedChunksWritten(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Times, PackedRefusal, ::testing::Values(PackedCase{1, true}, PackedCase{2, false}));

TEST_F(Faults, PortLostWhileWritingStopsWithARedLineAndNoHang)
{
  startBoard({.deviceCode = 't', .closeAfterBlocks = 5});
  fillImage(256 * 40);
  bl.FirmwareFileName = "MEGA644.hex";
  // One handler appends to both lists, so the same index gives a text and its colour. The loop at
  // the end needs that to find one line that is both red and about the lost connection.
  QList<TermColour> colours;
  QStringList texts;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    texts << t;
    colours << c;
  });
  EXPECT_TRUE(bl.ConnectBootloader(true));
  EXPECT_TRUE(bl.EraseFlash());
  EXPECT_FALSE(bl.ProgramFlash(image->ProgramSize));
  EXPECT_FALSE(link.port().isOpen());
  bl.EndBootloader();
  expectLinkBack(*this);
  // The port's own red line says what happened.
  bool redLine = false;
  for (int i = 0; i < texts.size(); ++i)
    redLine |= colours[i] == term::kLightRed && texts[i].contains("Connection lost");
  EXPECT_TRUE(redLine) << terminal.toStdString();
}

// The adapter pulled while the controller is being identified: nothing can
// answer any more, so the connection fails at once instead of running out
// five identification attempts of four seconds each.
TEST_F(Faults, PortLostDuringIdentificationFailsAtOnce)
{
  startBoard({.deviceCode = 't'});
  image->ProgramSize = 100;
  QElapsedTimer sinceLoss;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) {
    // "OK" marks the end of the handshake, the moment before identification. The timer becomes
    // valid on the first one, so the port is cut only once.
    if (t == "OK" && !sinceLoss.isValid()) {
      // sim is null from here on; nothing later in this test may use it.
      sim.reset(); // the board is gone with the adapter
      pty.closeMaster();
      sinceLoss.start();
    }
  });
  EXPECT_FALSE(bl.ConnectBootloader(true));
  ASSERT_TRUE(sinceLoss.isValid()) << terminal.toStdString();
  // A single identification attempt takes four seconds, so staying under 1500 ms proves that not
  // even one was waited out.
  EXPECT_LT(sinceLoss.elapsed(), 1500) << terminal.toStdString();
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  // Leaving the bootloader is timed by itself, so a wait on the dead port there cannot hide in the
  // first measurement.
  const qint64 beforeEnd = sinceLoss.elapsed();
  bl.EndBootloader();
  EXPECT_LT(sinceLoss.elapsed() - beforeEnd, 500);
  expectLinkBack(*this);
}

TEST_F(Faults, ClosingTheProgramEndsTheHandshakeEarly)
{
  startBoard({.answerHandshake = false});
  image->ProgramSize = 100;
  // The timer fires inside ConnectBootloader, which must keep the event loop turning for it. A
  // full timeout takes about 100 pairs, so fewer than 20 shows that the handshake broke off early.
  QTimer::singleShot(500, [this] { host.closing = true; });
  EXPECT_FALSE(bl.ConnectBootloader(true));
  EXPECT_LT(handshakePairs(), 20);
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
  expectLinkBack(*this);
}

TEST_F(Faults, UnansweredBaudSwitchFallsBackAndGoesOn)
{
  host.strx = true;
  startBoard({.deviceCode = 0xE0, .versionMinor = '3', .answerAfterBaudSwitch = false});
  image->ProgramSize = 100;
  // Keeps each text with its colour, because "ERROR" must arrive as a piece of its own in red; the
  // plain terminal text could not show that.
  QList<QPair<QString, TermColour>> lines;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    lines.append({t, c});
  });
  // The board stays silent after 'H': no block size either, so the connection fails after the fallback.
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_TRUE(lines.contains(qMakePair(QString("ERROR"), term::kLightRed)));
  // The failed switch must put the port back to 57600 baud and leave it open. The ten dots
  // expected below are printed while the answer is awaited, before the connection goes on to the
  // buffer size.
  EXPECT_EQ(link.port().baudRate(), 57600);
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_TRUE(terminal.contains("Switching to higher baudrate..." + QString(10, QChar('.')) +
                                "ERROR\n\rTransmit-Buffer"))
      << terminal.toStdString();
  bl.EndBootloader();
}

} // namespace
