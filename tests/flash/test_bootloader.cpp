/*
 * Drives Bootloader over a pty against the simulated board and checks both ends: what it returns,
 * prints and tells the host, and what reached the board's flash, EEPROM and byte log. A typical
 * test starts a board with chosen faults, sets image size and file name, connects, and finishes
 * with EndBootloader. The board has to be started before connecting, since that creates the
 * simulator that answers. The routing tests and the refused bootloader file run without a board
 * and read the pty directly.
 */
#include "FlashFixture.h"
#include "link/FrameCodec.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using Controller = Bootloader::Controller;

struct ControllerCase
{
  uint8_t code;
  Controller controller;
  const char* line;
  // Largest program size accepted, one below the first byte out of reach: for the Mega32, 32768 -
  // 2048 - 1 = 30719.
  uint32_t limit;
  // The Mega32 name contains no controller name and still has to pass the file test.
  const char* fileName;
};

// The limits keep the boot section of the AVRs out of reach: 2 KiB, 1 KiB on
// the Mega8 (boot section at 0x1C00).
const ControllerCase kCases[] = {
    {'r', Controller::Mega32, "\n\rController: MEGA32", 30719, "/fw/Pilotra_any.hex"},
    {'t', Controller::Mega644, "\n\rController: MEGA644", 63487, "/fw/Pilotra_MEGA644_V1.hex"},
    {'x', Controller::Mega168, "\n\rController: MEGA168", 14335, "/fw/Spinra_MEGA168.hex"},
    {'v', Controller::Mega8, "\n\rController: MEGA8", 7167, "/fw/Spinra_MEGA8.hex"},
    {0xE0, Controller::Str91x, "\n\rController: STR91x", 262143, "/fw/Routra_STR9_V2.hex"},
};

struct EachController : FlashFixture, ::testing::WithParamInterface<ControllerCase>
{
};

// The buttons are off while connected; EndBootloader turns them on again, makes the board leave
// its bootloader and leaves the link's readers attached.
TEST_P(EachController, IsIdentifiedWithItsLineAndLimit)
{
  const auto& c = GetParam();
  startBoard({.deviceCode = c.code});
  image->ProgramSize = 1;
  bl.FirmwareFileName = c.fileName;
  EXPECT_TRUE(bl.ConnectBootloader(true));
  EXPECT_EQ(bl.controller(), c.controller);
  EXPECT_EQ(bl.flashLimit(), c.limit);
  EXPECT_EQ(bl.blockSize(), 256);
  EXPECT_TRUE(terminal.contains(QString(c.line) + "\n\rBootloader V1.2\n\rBuffer: 256 Bytes"))
      << terminal.toStdString();
  EXPECT_FALSE(host.buttonsEnabled);
  bl.EndBootloader();
  EXPECT_TRUE(host.buttonsEnabled);
  EXPECT_TRUE(sim->boot.exited());
  EXPECT_TRUE(link.readersAttached());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_P(EachController, FullUpdateLeavesTheImageInFlash)
{
  const auto& c = GetParam();
  // Gives 19900 for the large controllers, 14235 for the Mega168 and 7067 for the Mega8. 19900
  // bytes need 78 blocks, or 19968 bytes, so 68 bytes of the last block lie past the program.
  const uint32_t size = std::min<uint32_t>(c.limit, 20000) - 100; // ends inside a block
  startBoard({.deviceCode = c.code});
  fillImage(size);
  bl.FirmwareFileName = c.fileName;
  const bool verify = c.controller != Controller::Str91x;
  ASSERT_TRUE(flash(verify)) << terminal.toStdString();
  EXPECT_EQ(sim->boot.flash().left(int(size)), imageBytes(0, size));
  // The last block goes out whole.
  const uint32_t written = (size + 255) / 256 * 256;
  // fillImage fills the whole buffer, not just the program, so the rest of the last block has
  // known contents to compare.
  EXPECT_EQ(sim->boot.flash().mid(int(size), int(written - size)), imageBytes(size, written - size));
  // The byte after the last block is still erased, so no extra block was written.
  EXPECT_EQ(uint8_t(sim->boot.flash()[int(written)]), 0xFF);
  EXPECT_EQ(sim->boot.blocksWritten(), int(written / 256));
  EXPECT_EQ(sim->boot.blocksRead(), verify ? int(written / 256) : 0);
  // Only the STR91x is told how much to erase; on the others the recorded size stays 0.
  EXPECT_EQ(sim->boot.eraseSize(), c.controller == Controller::Str91x ? size : 0u);
  EXPECT_EQ(terminal.contains("\n\rVerifying data"), verify) << terminal.toStdString();
}

TEST_P(EachController, ImageOfExactlyTheLimitPassesOneByteMoreIsRefused)
{
  const auto& c = GetParam();
  startBoard({.deviceCode = c.code});
  image->ProgramSize = c.limit;
  bl.FirmwareFileName = c.fileName;
  EXPECT_TRUE(bl.ConnectBootloader(true));
  bl.EndBootloader();

  // Cleared so that the error text can only come from the second connection.
  terminal.clear();
  image->ProgramSize = c.limit + 1;
  EXPECT_FALSE(bl.ConnectBootloader(true));
  EXPECT_EQ(bl.controller(), Controller::None);
  // The number printed is limit + 1, so the Mega8 reports 7168 although 7167 is its largest
  // accepted size.
  EXPECT_TRUE(terminal.contains(QString("\n\rERROR: Programsize > %1 Bytes !!!").arg(c.limit + 1)))
      << terminal.toStdString();
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
}

INSTANTIATE_TEST_SUITE_P(Controllers, EachController, ::testing::ValuesIn(kCases));

using Connection = FlashFixture;

TEST_F(Connection, FirstPairAnsweredSendsOnePairAndTwoDots)
{
  startBoard({});
  image->ProgramSize = 100;
  bl.FirmwareFileName = "MEGA644.hex";
  EXPECT_TRUE(bl.ConnectBootloader(true));
  bl.EndBootloader();
  EXPECT_EQ(handshakePairs(), 1);
  // The fixed text ends in one dot itself; the other two come from the first pass and the single
  // inner loop.
  EXPECT_TRUE(terminal.startsWith("\r\nConnecting (ggf. Resetten)...OK\n\rController: MEGA644"))
      << terminal.toStdString();
  // The reset frame to all boards went out before the handshake.
  EXPECT_TRUE(sim->received.startsWith(frame::Encode('R', BoardAddr(0), nullptr, 0) + "\x1B\xAA"));
  EXPECT_EQ(host.lines[2], "Connecting...");
}

TEST_F(Connection, LoneFirstCharacterStartsNewPairs)
{
  startBoard({.partialHandshakes = 2});
  image->ProgramSize = 100;
  EXPECT_TRUE(bl.ConnectBootloader(false));
  bl.EndBootloader();
  // Two pairs get a lone 'V', and the third gets the full answer.
  EXPECT_EQ(handshakePairs(), 3);
  // One dot from the first pass, one after each of the three inner loops.
  EXPECT_TRUE(terminal.startsWith("\r\nConnecting (ggf. Resetten)." + QString(4, '.') + "OK"))
      << terminal.toStdString();
}

TEST_F(Connection, OneByteIdentificationIsTakenAfterTheFullWait)
{
  startBoard({.deviceCode = 'v', .oneByteId = true});
  image->ProgramSize = 100;
  EXPECT_TRUE(bl.ConnectBootloader(false));
  EXPECT_EQ(bl.controller(), Controller::Mega8);
  // One 't' in the whole log: the short answer is accepted without asking again.
  EXPECT_EQ(sim->received.count('t'), 1);
  bl.EndBootloader();
}

TEST_F(Connection, FileNameForAnotherControllerIsRefused)
{
  startBoard({.deviceCode = 't'});
  image->ProgramSize = 100;
  bl.FirmwareFileName = "/fw/Pilotra_MEGA168.hex";
  EXPECT_FALSE(bl.ConnectBootloader(true));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Controllertype mismatch !"));
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
  // The mismatch is found before the erase, so the board keeps its old program.
  EXPECT_EQ(sim->boot.erases(), 0);
}

// The controller name is looked for in the whole path, so a folder called MEGA644 is enough.
// Passing false skips that test.
TEST_F(Connection, ControllerNameInAFolderPassesAndMaintenanceSkipsTheFileTest)
{
  startBoard({.deviceCode = 't'});
  image->ProgramSize = 100;
  bl.FirmwareFileName = "/fw/MEGA644/pilot.hex";
  EXPECT_TRUE(bl.ConnectBootloader(true));
  bl.EndBootloader();
  bl.FirmwareFileName = "/fw/other.hex";
  EXPECT_TRUE(bl.ConnectBootloader(false));
  bl.EndBootloader();
}

TEST_F(Connection, MaintenanceConnectionStillTestsTheSize)
{
  startBoard({.deviceCode = 'v'});
  // One byte over the Mega8 limit of 7167; the size test applies even though false skips the file
  // name.
  image->ProgramSize = 7168;
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_TRUE(terminal.contains("\n\rERROR: Programsize > 7168 Bytes !!!"));
  bl.EndBootloader();
}

TEST_F(Connection, NoBlockSizeEndsTheConnection)
{
  startBoard({.reportBlockSize = false});
  image->ProgramSize = 100;
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_EQ(bl.blockSize(), 0);
  EXPECT_TRUE(terminal.contains("\n\rTransmit-Buffer: nicht unterstützt - ABBRUCH"));
  EXPECT_TRUE(boxShown("ERROR", "Update failed."));
  bl.EndBootloader();
}

// Here the board does report a size, but 0 bytes per block cannot carry an image, so it ends like
// a board that reports none.
TEST_F(Connection, BlockSizeZeroIsTreatedAsNotSupported)
{
  startBoard({.blockSize = 0});
  image->ProgramSize = 100;
  EXPECT_FALSE(bl.ConnectBootloader(false));
  EXPECT_TRUE(terminal.contains("\n\rTransmit-Buffer: nicht unterstützt - ABBRUCH"));
  bl.EndBootloader();
}

struct BaudCase
{
  bool ticked;
  uint8_t code;
  // The major version stays '1', so '2' stands for bootloader 1.2 and '1' for 1.1.
  char minor;
  bool switches;
};

struct BaudSwitch : FlashFixture, ::testing::WithParamInterface<BaudCase>
{
};

// The switch needs all three: the option ticked, an STR91x and version 1.2. Each of the other
// cases takes away one of them.
TEST_P(BaudSwitch, OnlyTickedStr91xWithNewerBootloaderSwitches)
{
  const auto& c = GetParam();
  host.strx = c.ticked;
  startBoard({.deviceCode = c.code, .versionMinor = c.minor});
  image->ProgramSize = 100;
  EXPECT_TRUE(bl.ConnectBootloader(false));
  EXPECT_EQ(sim->boot.takeBaudSwitch(), c.switches);
  EXPECT_EQ(terminal.contains("\n\rSwitching to higher baudrate...OK"), c.switches) << terminal.toStdString();
  EXPECT_EQ(link.port().baudRate(), c.switches ? 115200 : 57600);
  bl.EndBootloader();
  // Back to the rate TestHost returns from SavedBaudRate, with the port still open for normal use.
  EXPECT_EQ(link.port().baudRate(), 57600);
  EXPECT_TRUE(link.port().isOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, BaudSwitch,
                         ::testing::Values(BaudCase{true, 0xE0, '2', true}, BaudCase{true, 0xE0, '1', false},
                                           BaudCase{false, 0xE0, '2', false},
                                           BaudCase{true, 't', '2', false}));

struct SizeCase
{
  uint32_t size;
  // The size divided by 128, rounded up: 128 gives 1, 129 gives 2 and 1281 gives 11.
  int blocks;
};

struct BlockCount : FlashFixture, ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(BlockCount, PartialLastBlockIsSentWholeExactMultipleAddsNone)
{
  startBoard({.deviceCode = 't', .blockSize = 128});
  fillImage(GetParam().size);
  bl.FirmwareFileName = "MEGA644.hex";
  ASSERT_TRUE(flash(true)) << terminal.toStdString();
  EXPECT_EQ(sim->boot.blocksWritten(), GetParam().blocks);
  EXPECT_EQ(sim->boot.blocksRead(), GetParam().blocks);
  // Compares whole blocks, so for size 1 the 127 bytes after the program are checked too.
  EXPECT_EQ(sim->boot.flash().left(GetParam().blocks * 128), imageBytes(0, GetParam().blocks * 128));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockCount,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{127, 1}, SizeCase{128, 1},
                                           SizeCase{129, 2}, SizeCase{1280, 10}, SizeCase{1281, 11}));

TEST_F(Connection, LastBlockPastTheImageBufferIsPaddedNotOverread)
{
  // 1000-byte blocks do not divide 256 KiB: the last one reaches past the buffer.
  startBoard({.deviceCode = 0xE0, .blockSize = 1000});
  // 262143 is the STR91x limit itself, so the size alone would pass. In 1000-byte blocks it takes
  // 263, and the last would end at 263000, beyond the 262144 bytes of flash.
  fillImage(FirmwareImage::kSize - 1);
  bl.FirmwareFileName = "STR9.hex";
  // An update refuses the image, as its last block would end past the limit...
  EXPECT_FALSE(bl.ConnectBootloader(true));
  bl.EndBootloader();
  EXPECT_EQ(sim->boot.erases(), 0);
  // ... and the writer on its own still never reads past the buffer.
  ASSERT_TRUE(bl.ConnectBootloader(false) && bl.EraseFlash() && bl.ProgramFlash(image->ProgramSize))
      << terminal.toStdString();
  bl.EndBootloader();
  // The last block starts at 262000 and finds just 144 bytes in the buffer; the other 856 are
  // padding.
  EXPECT_EQ(sim->boot.blocksWritten(), 263);
  EXPECT_EQ(sim->boot.flash(), imageBytes(0, FirmwareImage::kSize));
}

TEST_F(Connection, ProgressReachesTheHostAndTheWidgetSignal)
{
  startBoard({.deviceCode = 't', .blockSize = 128});
  fillImage(128 * 40);
  bl.FirmwareFileName = "MEGA644.hex";
  QList<Bootloader::Phase> phases;
  QObject::connect(&bl, &Bootloader::progressChanged, [&](Bootloader::Phase p, int) {
    // Repeated reports of one phase are folded together, leaving only the changes. The erase does
    // not appear as a phase of its own.
    if (phases.isEmpty() || phases.last() != p)
      phases << p;
  });
  ASSERT_TRUE(flash(true));
  EXPECT_EQ(phases, (QList<Bootloader::Phase>{Bootloader::Phase::Connecting, Bootloader::Phase::Writing,
                                              Bootloader::Phase::Verifying}));
  // 97 matches 39 of 40 blocks, 97.5 cut to a whole number; the last line shown never reaches 100.
  EXPECT_EQ(host.lines[3], "Progress:  97%");
  EXPECT_TRUE(terminal.contains("\r                              \rTransmitting data... 50%"));
}

TEST_F(Connection, PackedImageSendsEachChunkWhole)
{
  startBoard({.deviceCode = 0xE0, .blockSize = 512});
  // Chunks of 300 and 5 bytes, then the end chunk.
  QByteArray data(305, 0);
  for (int i = 0; i < data.size(); ++i)
    data[i] = char(i * 7 + 3);
  // 305 bytes in chunks of at most 300 give one of 300 and one of 5. The end chunk is not counted
  // among the two expected below.
  const QByteArray packed = SimBootloader::packImage(data, 0, 300);
  std::memcpy(image->FlashImage, packed.constData(), size_t(packed.size()));
  // The program size is that of the packed stream, not of the 305 bytes it unpacks to.
  image->ProgramSize = uint32_t(packed.size());
  bl.FirmwareFileName = "Routra_STR9.vlx";
  ASSERT_TRUE(flash(false)) << terminal.toStdString();
  EXPECT_EQ(sim->boot.packedChunksWritten(), 2);
  EXPECT_EQ(sim->boot.packedChunksRefused(), 0) << "every chunk arrived whole";
  EXPECT_TRUE(sim->boot.packedImageComplete());
  EXPECT_EQ(sim->boot.flash().left(305), data);
}

TEST_F(Connection, PackedChunkRunningPastTheImageIsDamaged)
{
  startBoard({.deviceCode = 0xE0});
  image->FlashImage[0] = 0x01;
  image->FlashImage[1] = 0x00; // 256 bytes announced, 10 present
  // Two length bytes plus ten of data. The announced length is checked against this before
  // sending, so the board receives no chunk.
  image->ProgramSize = 12;
  bl.FirmwareFileName = "Routra_STR9.vlx";
  EXPECT_FALSE(flash(false));
  EXPECT_TRUE(terminal.contains("\n\rCRC error. File damaged.\n"));
  EXPECT_EQ(sim->boot.packedChunksWritten(), 0);
}

// --- Maintenance ---

TEST_F(Connection, EepromReinitAsksThenErasesFourBytes)
{
  startBoard({.deviceCode = 't'});
  host.address = 1;
  // No answer was queued, so the scripted dialog says Yes by default.
  EXPECT_TRUE(bl.EepromReinit());
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "EEPROM initalisieren...");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(image->ProgramSize, 1u);
  // startBoard filled the EEPROM with 0x11, so 0xFF here can only come from the erase.
  EXPECT_EQ(sim->boot.eeprom().left(4), QByteArray(4, char(0xFF)));
  // Block write of length 0x0004 to 'E', the EEPROM. The explicit length 8 is needed because of
  // the zero byte, and the literal is split so that 'E' is not read as part of the hex escape.
  EXPECT_TRUE(sim->received.contains(QByteArray("B\x00\x04"
                                                "E\xFF\xFF\xFF\xFF",
                                                8)));
  EXPECT_TRUE(terminal.startsWith("EEPROM neu initalisieren:"));
  EXPECT_TRUE(terminal.contains("\n\rEEPROM init. vorbereiten...\n\rReset..."));
  EXPECT_EQ(host.resumes, 2); // EndBootloader twice
}

TEST_F(Connection, EepromReinitNoSendsNothing)
{
  startBoard({.deviceCode = 't'});
  dialogs.answers << MsgResult::No;
  EXPECT_FALSE(bl.EepromReinit());
  // Waits 100 ms for any byte to arrive; running into the timeout is the expected result.
  EXPECT_FALSE(waiter.WaitUntil([&] { return !sim->received.isEmpty(); }, 100));
}

TEST_F(Connection, EepromReinitOnTheNavigationBoardOnlyRestartsIt)
{
  // With this board at address 2 no question is asked and no EEPROM block is sent, yet the
  // bootloader is entered and left again, which is the restart.
  startBoard({.deviceCode = 0xE0});
  host.address = 2;
  EXPECT_FALSE(bl.EepromReinit());
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_FALSE(sim->received.contains(QByteArray("B\x00\x04"
                                                 "E",
                                                 4)));
  EXPECT_TRUE(sim->boot.exited());
}

// --- Routing by file name ---

struct RouteCase
{
  const char* name;
  int target; // -1: nothing sent
};

struct Routing : FlashFixture, ::testing::WithParamInterface<RouteCase>
{
};

TEST_P(Routing, SwitchSequenceThenTwoRoutingFrames)
{
  // Differs from the 255 that routing sets, so both a change and the lack of one can be seen.
  host.address = 1;
  RouteLink(GetParam().name, link, host);
  // No simulator is started in this test, as it would read these bytes off the pty first.
  const QByteArray sent = pty.drain(100);
  if (GetParam().target < 0) {
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(host.address, 1);
    return;
  }
  const uint8_t t = uint8_t(GetParam().target);
  const QByteArray f = frame::Encode('u', BoardAddr(2), &t, 1);
  // The switch sequence contains a zero byte, hence the explicit length 6. The routing frame, with
  // the target as its one data byte, follows twice.
  EXPECT_EQ(sent, QByteArray("\x1B\x1B\x55\xAA\x00\x0D", 6) + f + f);
  EXPECT_EQ(host.address, 255);
}

// A name holding both Pilotra and Polaro goes to Pilotra's target 0x00; Spinra has no route, so
// nothing is sent and the address stays.
INSTANTIATE_TEST_SUITE_P(Names, Routing,
                         ::testing::Values(RouteCase{"/fw/Pilotra_MEGA644.hex", 0x00},
                                           RouteCase{"/fw/Polaro_MEGA168.hex", 0x01},
                                           RouteCase{"/fw/Pilotra_Polaro.hex", 0x00},
                                           RouteCase{"/fw/Routra_STR9.hex", 0xFF},
                                           RouteCase{"/fw/Spinra_MEGA8.hex", -1}));

TEST_F(Connection, BootloaderFileIsRefusedBeforeAnythingIsSent)
{
  EXPECT_FALSE(bl.FirmwareUpdate("/fw/Pilotra_Bootloader.hex"));
  EXPECT_TRUE(boxShown("FEHLER", "Ein Bootloader muss mit einem ISP-Programm übertragen werden!"));
  EXPECT_TRUE(pty.drain(100).isEmpty());
  // The host is not told of an accepted file either, so the refusal leaves no trace there.
  EXPECT_TRUE(host.accepted.isEmpty());
}

} // namespace
