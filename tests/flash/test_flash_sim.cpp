// Whole updates from real files against the simulated bootloader, the board's
// flash checked byte by byte afterwards, and the faults that end an update.
#include "FlashFixture.h"
#include "HexFile.h"

#include <QTemporaryDir>

namespace {

using Controller = Bootloader::Controller;

// A linear congruential generator whose bits 16 to 23 become each byte. The same size and seed
// give the same bytes again, so a test may call it a second time instead of keeping the data.
QByteArray pattern(int size, uint32_t seed)
{
  QByteArray out(size, 0);
  for (int i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = char(seed >> 16);
  }
  return out;
}

// The files a test writes live in a temporary directory that goes away with the fixture.
struct SimFlash : FlashFixture
{
  QTemporaryDir dir;

  // The name matters as much as the data: the updater compares the controller named in it with the
  // one the board reports. A failed write is noted with EXPECT, since an ASSERT cannot be used in
  // a function that returns a value.
  QString hexFile(const QString& name, const QByteArray& data)
  {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(WriteHexFile(path, data));
    return path;
  }

  // Writes an already packed image in its text form. The local QFile closes on return, so the
  // bytes are on disk before the caller hands the path to the updater.
  QString vlxFile(const QString& name, const QByteArray& packed)
  {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SimBootloader::packedFileText(packed));
    return path;
  }

  // What must hold after a run that reached the bootloader, whether it succeeded or was refused:
  // the user interface is usable, the readers are back on the link and the board has left its
  // bootloader. Tests where the board never answers or the port is lost check the host's side by
  // hand instead.
  void expectLinkBack()
  {
    EXPECT_TRUE(host.buttonsEnabled);
    EXPECT_TRUE(link.readersAttached());
    EXPECT_FALSE(host.updateInProgress);
    EXPECT_TRUE(sim->boot.exited());
  }
};

struct UpdateCase
{
  const char* name;
  SimController sim;
  const char* fileName;
  // Each size leaves a partial last block: 63487 is one byte short of 248 blocks of 256, and 20000
  // fills 156 blocks of 128 with 32 bytes left over.
  int size;
  // The block size the simulated bootloader works with; the expected numbers of writes and reads
  // are worked out from it.
  int blockSize;
};

// File names without a board name: the link is not switched, the board on the
// line is the one updated.
const UpdateCase kUpdates[] = {
    {"Mega644", SimController::Mega644, "fc_MEGA644_v2.hex", 63487, 256},
    {"Mega644Block128", SimController::Mega644, "fc_MEGA644_v2.hex", 20000, 128},
    {"Mega168", SimController::Mega168, "esc_MEGA168.hex", 14335, 128},
    {"Mega8", SimController::Mega8, "esc_MEGA8.hex", 7167, 64},
    {"Mega32", SimController::Mega32, "old_board.hex", 30719, 128},
    {"Str91x", SimController::Str91x, "nav_STR9_v3.hex", 200001, 1024},
};

struct EachSimController : SimFlash, ::testing::WithParamInterface<UpdateCase>
{
};

// Runs one full update per table row and compares the flash in three stretches: the file, the fill
// of its last block, and the flash behind it.
TEST_P(EachSimController, HexFileUpdateAndVerifyLeaveTheImageInFlash)
{
  const auto& c = GetParam();
  startSim(c.sim, [&](SimBootloaderOptions& o) { o.blockSize = c.blockSize; });
  const QByteArray data = pattern(c.size, 3);
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile(c.fileName, data))) << terminal.toStdString();
  const QByteArray& flash = sim->boot.flash();
  EXPECT_EQ(flash.left(c.size), data);
  // The partial last block went out whole, with what the image buffer holds
  // past the file's end (zero in a fresh buffer); nothing after it was touched.
  const int written = (c.size + c.blockSize - 1) / c.blockSize * c.blockSize;
  // With 20000 bytes in blocks of 128, written is (20000 + 127) / 128 * 128 = 20096, so 96 zeros
  // follow the data.
  EXPECT_EQ(flash.mid(c.size, written - c.size), QByteArray(written - c.size, 0));
  // Erased flash reads 0xFF. The expected length is cut at the end of the flash because mid()
  // returns no more than is there.
  EXPECT_EQ(flash.mid(written, 4096),
            QByteArray(std::min<int>(4096, int(flash.size()) - written), char(0xFF)));
  EXPECT_EQ(sim->boot.blocksWritten(), written / c.blockSize);
  // The Str91x gets no read-back, so its read count must be 0 and the verify line must be missing.
  // The AVR types read back as many blocks as were written.
  const bool verified = c.sim != SimController::Str91x;
  EXPECT_EQ(sim->boot.blocksRead(), verified ? written / c.blockSize : 0);
  EXPECT_EQ(terminal.contains("\n\rVerifying data"), verified);
  EXPECT_TRUE(terminal.contains(QString("\n\rProgramsize: %1 Bytes").arg(c.size)));
  EXPECT_TRUE(terminal.contains("\rTransmitting data........OK"));
  EXPECT_TRUE(terminal.endsWith("\n\rReset...")) << terminal.toStdString();
  EXPECT_EQ(bl.phase(), Bootloader::Phase::Finished);
  EXPECT_TRUE(dialogs.shown.isEmpty());
  expectLinkBack();
}

// The row's name becomes the end of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sim, EachSimController, ::testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// Two navigation-board images one after the other in one run: the second
// file's gap reaches the board as the zeros of a fresh image, never as the
// first file's bytes.
TEST_F(SimFlash, ASecondUpdateCarriesNothingOfTheFirstFile)
{
  startSim(SimController::Str91x, [](SimBootloaderOptions& o) { o.blockSize = 1024; });
  // The first image spans 0x4000 bytes, past the second one's end at 0x3100. Any byte left over
  // from it would therefore show up as 0x3C in the second file's gap.
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile("first_STR9.hex", QByteArray(0x4000, char(0x3C)))))
      << terminal.toStdString();
  ASSERT_EQ(sim->boot.flash().left(0x4000), QByteArray(0x4000, char(0x3C)));

  // Code at the start, a table at 0x3000, nothing in between.
  const QByteArray code = pattern(0x400, 5), table = pattern(0x100, 6);
  // Only the records that carry the code or the table: the rest is a gap.
  QByteArray text;
  // Builds one Intel HEX line: length, 16-bit address, type, data and checksum. The checksum is
  // the negated byte sum, so a whole record adds up to 0 modulo 256. For the end record the bytes
  // 00 00 00 01 sum to 1, which gives FF and the line :00000001FF.
  const auto record = [&](int type, int address, const QByteArray& bytes) {
    QByteArray raw;
    raw += char(bytes.size());
    raw += char(address >> 8);
    raw += char(address);
    raw += char(type);
    raw += bytes;
    uint8_t sum = 0;
    for (char c : raw)
      sum = uint8_t(sum + uint8_t(c));
    text += ":" + (raw + char(uint8_t(-sum))).toHex().toUpper() + "\r\n";
  };
  // Address 0 selects the code and 0x3000 the table, which makes 64 and 16 records of 16 bytes. No
  // record covers 0x400 to 0x2FFF.
  for (int at : {0, 0x3000})
    for (int off = 0; off < (at ? table.size() : code.size()); off += 16)
      record(0, at + off, (at ? table : code).mid(off, 16));
  record(1, 0, {});
  const QString path = dir.filePath("second_STR9.hex");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  // Closed by hand because f is still in scope during the update; buffered text might otherwise
  // not be in the file yet.
  f.close();
  startSim(SimController::Str91x, [](SimBootloaderOptions& o) { o.blockSize = 1024; });
  ASSERT_TRUE(bl.FirmwareUpdate(path)) << terminal.toStdString();
  const QByteArray flash = sim->boot.flash();
  EXPECT_EQ(flash.left(0x400), code);
  // Zeros rather than 0xFF show that the gap was sent as part of the image and not skipped.
  EXPECT_EQ(flash.mid(0x400, 0x3000 - 0x400), QByteArray(0x3000 - 0x400, '\0')) << "the gap holds zeros";
  EXPECT_EQ(flash.mid(0x3000, 0x100), table);
  // Looks for a run of 16, since a single 0x3C can turn up in the pattern by chance.
  EXPECT_FALSE(flash.left(0x3100).contains(QByteArray(16, char(0x3C))));
}

// The limit is 63488 bytes; the Mega644 row of the table above passes with 63487.
TEST_F(SimFlash, ImageTooLargeByOneByteIsRefusedAndNothingErased)
{
  startSim(SimController::Mega644);
  // A known fill makes a stray write visible as well as an erase.
  sim->boot.flash().fill(0x42);
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(63488, 1))));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Programsize > 63488 Bytes !!!")) << terminal.toStdString();
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  EXPECT_EQ(sim->boot.erases(), 0);
  EXPECT_EQ(sim->boot.flash(), QByteArray(sim->boot.flash().size(), 0x42));
  expectLinkBack();
}

// The name says MEGA168 while the board identifies itself as MEGA644. The comparison has to come
// before the erase, or the board would lose its firmware to a wrong file.
TEST_F(SimFlash, FileForAnotherControllerIsRefused)
{
  startSim(SimController::Mega644);
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("esc_MEGA168.hex", pattern(1000, 1))));
  EXPECT_TRUE(terminal.contains("\n\rController: MEGA644"));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Controllertype mismatch !"));
  EXPECT_EQ(sim->boot.erases(), 0);
  expectLinkBack();
}

TEST_F(SimFlash, NoBootloaderAnswerEndsWithTimeout)
{
  // With no handshake window the simulated board does not enter its bootloader, however often it
  // is called.
  startSim(SimController::Mega644, [&](SimBootloaderOptions& o) { o.handshakeWindowMs = 0; });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(1000, 1))));
  EXPECT_TRUE(terminal.contains("\n\rTIMEOUT!\n\rReset...")) << terminal.toStdString();
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  // The host must keep repeating the handshake byte until it gives up, not send it once and wait.
  EXPECT_GE(sim->received.count('\xAA'), 100);
  EXPECT_TRUE(host.buttonsEnabled);
  EXPECT_TRUE(link.readersAttached());
}

// In receive-only mode not one byte may leave, not even the request to restart, so the run can end
// in nothing but the timeout.
TEST_F(SimFlash, RxOnlyWritesNothingAndTimesOut)
{
  startSim(SimController::Mega644);
  link.setRxOnly(true);
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(1000, 1))));
  EXPECT_TRUE(terminal.contains("\n\rTIMEOUT!"));
  EXPECT_TRUE(sim->received.isEmpty());
}

TEST_F(SimFlash, UnknownControllerIsNamedByItsCode)
{
  // The length is given because the answer contains a zero byte, at which a plain C string would
  // end.
  startSim(SimController::Mega644,
           [](SimBootloaderOptions& o) { o.identAnswer = QByteArray("\x99\x00", 2); });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(1000, 1))));
  // The size check still runs after the abort, with a limit of 1 byte for an unknown type, so the
  // 1000-byte file fails there too.
  EXPECT_TRUE(terminal.contains("\n\rController: 99 unknown - ABORT\n\rERROR: Programsize > 1 Bytes !!!"))
      << terminal.toStdString();
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  EXPECT_EQ(sim->boot.erases(), 0);
  expectLinkBack();
}

TEST_F(SimFlash, BootloaderWithoutBlockSizeIsRefused)
{
  startSim(SimController::Mega644, [](SimBootloaderOptions& o) { o.reportsBlockSize = false; });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(1000, 1))));
  EXPECT_TRUE(terminal.contains("\n\rTransmit-Buffer: nicht unterstützt - ABBRUCH"));
  EXPECT_EQ(sim->boot.erases(), 0);
  expectLinkBack();
}

// The identification arrives in two parts 30 ms apart. The first part must not be taken for the
// whole answer.
TEST_F(SimFlash, SlowIdentificationTailIsWaitedFor)
{
  startSim(SimController::Mega644, [](SimBootloaderOptions& o) { o.identTailDelayMs = 30; });
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(1000, 1)))) << terminal.toStdString();
}

// The faulty block ends the transfer: 2 of the 8 blocks are counted as written and the others are
// not sent.
TEST_F(SimFlash, CrcErrorOnOneStrBlockFailsTheUpdate)
{
  startSim(SimController::Str91x, [&](SimBootloaderOptions& o) {
    o.blockSize = 256;
    o.crcErrorOnBlock = 2;
  });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("nav_STR9.hex", pattern(256 * 8, 5))));
  EXPECT_TRUE(terminal.contains(".CRC-ERROR.ERROR\n\rReset...")) << terminal.toStdString();
  EXPECT_EQ(sim->boot.blocksWritten(), 2);
  EXPECT_EQ(bl.phase(), Bootloader::Phase::Failed);
  expectLinkBack();
}

TEST_F(SimFlash, ReadBackMismatchNamesPositionAndBothBytes)
{
  startSim(SimController::Mega644, [&](SimBootloaderOptions& o) { o.blockSize = 128; });
  const QByteArray data = pattern(128 * 6, 9);
  // Offset 401 lies in the fourth block at position 17. The message counts from the start of the
  // block, and the read-back stops after that block, hence 4 reads.
  const int at = 128 * 3 + 17;
  // A flash cell that did not keep its value: changed once all blocks are written.
  bool broken = false;
  // The hook changes the cell after the last write and before the read-back reaches it. A change
  // made earlier would be overwritten by its own block. It captures locals by reference, so it is
  // valid only while the test body runs.
  sim->beforeFeed = [&](const QByteArray&) {
    if (!broken && sim->boot.blocksWritten() == 6) {
      sim->boot.flash()[at] = char(~data[at]);
      broken = true;
    }
  };
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", data)));
  // The byte from the file comes first, then the one read back. The cast is needed because ~
  // yields an int, which would print more than two digits.
  const QString line =
      QString::asprintf(" Pos 17: %02X != %02X ERROR", uint8_t(data[at]), uint8_t(~data[at]));
  EXPECT_TRUE(terminal.contains(line)) << terminal.toStdString();
  EXPECT_EQ(sim->boot.blocksRead(), 4);
  expectLinkBack();
}

TEST_F(SimFlash, VerifyOffSkipsTheReadBack)
{
  host.verify = false;
  startSim(SimController::Mega644);
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(3000, 2))));
  EXPECT_EQ(sim->boot.blocksRead(), 0);
}

// How often the board refuses the same chunk, and whether the update should survive it.
struct PackedCase
{
  int refusals;
  bool ok;
};

struct SimPacked : SimFlash, ::testing::WithParamInterface<PackedCase>
{
};

// A refused chunk is sent a second time. One refusal therefore still gives a complete image and no
// error text, while a second one ends the update as a damaged file.
TEST_P(SimPacked, ChunkRefusedOnceGoesOnTwiceFails)
{
  const auto& c = GetParam();
  startSim(SimController::Str91x, [&](SimBootloaderOptions& o) {
    o.blockSize = 256;
    o.refusePackedChunk = 2;
    o.refusePackedTimes = c.refusals;
  });
  const QByteArray data = pattern(256 * 6, 4);
  const QByteArray packed = SimBootloader::packImage(data, 0, 256);
  EXPECT_EQ(bl.FirmwareUpdate(vlxFile("nav_STR9.vlx", packed)), c.ok) << terminal.toStdString();
  EXPECT_EQ(terminal.contains("\n\rCRC error. File damaged.\n"), !c.ok);
  if (c.ok) {
    EXPECT_EQ(sim->boot.flash().left(data.size()), data);
    EXPECT_TRUE(sim->boot.packedImageComplete());
    EXPECT_EQ(sim->boot.packedChunksRefused(), 1);
  } else {
    // The refused chunk is not counted, so the count stays at the 2 chunks accepted before it.
    EXPECT_EQ(sim->boot.packedChunksWritten(), 2);
    EXPECT_TRUE(terminal.contains("File damaged.\nERROR\n\rReset..."));
  }
  expectLinkBack();
}

INSTANTIATE_TEST_SUITE_P(Times, SimPacked, ::testing::Values(PackedCase{1, true}, PackedCase{2, false}));

TEST_F(SimFlash, PackedImageOnAnAvrIsNotReadBack)
{
  // Set explicitly, so that the missing read-back is down to the packed image and not to the
  // option.
  host.verify = true;
  startSim(SimController::Mega644);
  const QByteArray data = pattern(256 * 3, 12);
  ASSERT_TRUE(bl.FirmwareUpdate(vlxFile("fc_MEGA644.vlx", SimBootloader::packImage(data, 0, 256))))
      << terminal.toStdString();
  EXPECT_EQ(sim->boot.flash().left(data.size()), data);
  EXPECT_EQ(sim->boot.blocksRead(), 0);
}

TEST_F(SimFlash, PortLostWhileWritingStopsWithARedLine)
{
  startSim(SimController::Mega644, [&](SimBootloaderOptions& o) { o.blockSize = 128; });
  // Unplugs after 10 of 100 blocks, well inside the write phase.
  sim->unplugAfterBlocks = 10;
  QStringList red;
  // The colour comes with the signal and is not part of the collected terminal text, so the red
  // pieces are gathered separately and joined for the comparison.
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    if (c == term::kLightRed)
      red << t;
  });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(128 * 100, 6))));
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_TRUE(red.join("").contains("The port was lost during the update")) << terminal.toStdString();
  EXPECT_TRUE(terminal.endsWith("\n\rReset..."));
  EXPECT_TRUE(host.buttonsEnabled);
  EXPECT_TRUE(link.readersAttached());
  EXPECT_FALSE(host.updateInProgress);
  // The next port opened must be writable again.
  EXPECT_FALSE(link.writeDisabled());
  // The red line stands in for the box that a refused file brings up.
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The fill of 0x33 shows the reach of the erase: the first four bytes become 0xFF, the next four
// keep their value. The erase count stays 0, so the firmware is not wiped along the way.
TEST_F(SimFlash, EepromReinitErasesTheParameters)
{
  startSim(SimController::Mega644);
  sim->boot.eeprom().fill(0x33);
  host.address = 1;
  // The board must be restarted into its bootloader like the reset frame does.
  EXPECT_TRUE(bl.EepromReinit());
  EXPECT_EQ(sim->boot.eeprom().left(4), QByteArray(4, char(0xFF)));
  EXPECT_EQ(sim->boot.eeprom().mid(4, 4), QByteArray(4, char(0x33)));
  EXPECT_EQ(sim->boot.erases(), 0);
}

TEST_F(SimFlash, EepromReinitOnTheNavigationBoardWritesNothing)
{
  startSim(SimController::Str91x);
  host.address = 2;
  EXPECT_FALSE(bl.EepromReinit());
  EXPECT_TRUE(dialogs.shown.isEmpty());
  // The literal is split because \x04E would be read as one hex escape. The length 4 keeps the
  // zero byte in the sequence.
  EXPECT_FALSE(sim->received.contains(QByteArray("B\x00\x04"
                                                 "E",
                                                 4)));
  EXPECT_TRUE(sim->boot.exited());
}

// The higher rate is used during the transfer, and the port must be back at 57600 afterwards or
// normal traffic with the board would fail.
TEST_F(SimFlash, StrBaudSwitchIsAcknowledgedAndUndoneAtTheEnd)
{
  host.strx = true;
  startSim(SimController::Str91x, [&](SimBootloaderOptions& o) { o.versionMinor = '3'; });
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile("nav_STR9.hex", pattern(5000, 8))));
  EXPECT_TRUE(terminal.contains("\n\rSwitching to higher baudrate...OK"));
  EXPECT_TRUE(sim->boot.takeBaudSwitch());
  EXPECT_EQ(link.port().baudRate(), 57600);
  EXPECT_EQ(sim->boot.flash().left(5000), pattern(5000, 8));
}

// The read-back buffer holds 2000 bytes, so blocks of 4096 cannot be verified. This has to be
// noticed before the erase, while the old firmware is still there.
TEST_F(SimFlash, BlockLargerThanTheReadBackBufferIsRefusedBeforeErasing)
{
  startSim(SimController::Mega644, [&](SimBootloaderOptions& o) { o.blockSize = 4096; });
  EXPECT_FALSE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(5000, 8))));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Buffer of 4096 Bytes is larger than the 2000 Bytes"))
      << terminal.toStdString();
  EXPECT_EQ(sim->boot.erases(), 0);
  expectLinkBack();
}

// Without verify the read-back buffer is not needed, so the same block size is accepted.
TEST_F(SimFlash, BlockLargerThanTheReadBackBufferWritesWithoutVerify)
{
  host.verify = false;
  startSim(SimController::Mega644, [&](SimBootloaderOptions& o) { o.blockSize = 4096; });
  ASSERT_TRUE(bl.FirmwareUpdate(hexFile("fc_MEGA644.hex", pattern(5000, 8)))) << terminal.toStdString();
  EXPECT_EQ(sim->boot.flash().left(5000), pattern(5000, 8));
}

} // namespace

namespace {

// The 'T' acknowledge may come so late that it arrives after the input was
// emptied for the version question, ahead of the two digits.
struct LateAck : FlashFixture, ::testing::WithParamInterface<int>
{
};

TEST_P(LateAck, VersionIsReadPastALateAcknowledge)
{
  startSim(SimController::Mega644, [](SimBootloaderOptions& o) {
    // GetParam() is static, so the lambda needs no capture.
    o.ackDelayMs = GetParam();
    o.versionMajor = '3';
    o.versionMinor = '4';
  });
  const bool ok = bl.ConnectBootloader(false);
  // Ends the session before the checks, whatever the connect returned.
  bl.EndBootloader();
  EXPECT_TRUE(ok) << terminal.toStdString();
  // An acknowledge taken for the first digit would shift the version and spoil this line.
  EXPECT_TRUE(terminal.contains("\n\rBootloader V3.4\n\rBuffer: 256 Bytes")) << terminal.toStdString();
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

// 0 is the ordinary prompt answer, 300 ms the late one.
INSTANTIATE_TEST_SUITE_P(Delays, LateAck, ::testing::Values(0, 300));

} // namespace
