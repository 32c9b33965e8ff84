#include "sim/SimEngine.h"

#include "link/FrameCodec.h"
#include "link/LinkSwitch.h"

SimEngine::SimEngine(const SimOptions& options) : m_options(options), m_rng(options.seed), m_gps(options.seed)
{
  SimBootloaderOptions boot;
  boot.blockSize = options.blockSize;
  boot.crcErrorOnBlock = options.crcErrorOnBlock;
  boot.refusePackedChunk = options.refusePackedChunk;
  boot.refusePackedTimes = options.refusePackedTimes;
  boot.ackDelayMs = options.ackDelayMs;
  boot.flashTiming = options.flashTiming;
  for (uint8_t a = 1; a <= 3; ++a) {
    m_boards[a] = std::make_unique<SimBoard>(a, options.seed);
    m_boards[a]->parameterRevision = options.parameterRevision;
    m_boot[a] = std::make_unique<SimBootloader>(controllerFromName(options.controller[a]), boot);
    markEeprom(a);
  }
  m_route = options.topology == SimOptions::Topology::FlightControllerOnly ? Route::FlightController
                                                                           : Route::Navigation;
}

SimEngine::~SimEngine() = default;

SimBoard* SimEngine::board(uint8_t address)
{
  return address >= 1 && address <= 3 ? m_boards[address].get() : nullptr;
}

SimController SimEngine::controllerFromName(const QString& name)
{
  const QString n = name.toLower();
  if (n == "str91x")
    return SimController::Str91x;
  if (n == "mega168")
    return SimController::Mega168;
  if (n == "mega8")
    return SimController::Mega8;
  if (n == "mega32")
    return SimController::Mega32;
  return SimController::Mega644;
}

void SimEngine::markEeprom(uint8_t address)
{
  // The application keeps a mark at the start of the EEPROM; when it finds
  // the mark erased at its start it loads its default parameters.
  QByteArray& e = m_boot[address]->eeprom();
  if (e.size() >= 4)
    e.replace(0, 4, QByteArray("\x4B\x00\x00", 3).prepend(char(address)));
}

void SimEngine::bootloaderLeft(uint8_t address)
{
  // A flight controller whose flash was written in this session and whose
  // new firmware does not keep the banks.
  const int written = m_boot[address]->blocksWritten();
  const bool flashed = written != m_blocksSeen[address];
  m_blocksSeen[address] = written;
  if (flashed && address == SimBoard::FlightController) {
    if (m_options.flashResetsParams || m_options.flashSetsRevision >= 0)
      m_boards[address]->loadDefaults();
    if (m_options.flashSetsRevision >= 0)
      m_options.parameterRevision = m_options.flashSetsRevision;
  }
  const QByteArray& e = m_boot[address]->eeprom();
  if (e.size() >= 4 && e.left(4) == QByteArray(4, char(0xFF))) {
    m_boards[address]->loadDefaults();
    markEeprom(address);
  }
}

SimBootloader* SimEngine::bootloader(uint8_t address)
{
  return address >= 1 && address <= 3 ? m_boot[address].get() : nullptr;
}

SimBootloader* SimEngine::linkedBootloader()
{
  SimBoard* b = linkedBoard();
  return b ? m_boot[b->address()].get() : nullptr;
}

int SimEngine::baudRate() const
{
  const SimBootloader* boot = const_cast<SimEngine*>(this)->linkedBootloader();
  if (boot && boot->inSession())
    return boot->baudRate();
  return m_options.baudRate;
}

SimBoard* SimEngine::linkedBoard()
{
  switch (m_route) {
  case Route::Navigation:
    return board(SimBoard::Navigation);
  case Route::FlightController:
    return board(SimBoard::FlightController);
  case Route::Compass:
    return board(SimBoard::Compass);
  case Route::Gps:
    return nullptr;
  }
  return nullptr;
}

void SimEngine::setRoute(Route r, qint64 nowMs)
{
  if (r == m_route)
    return;
  m_route = r;
  // A frame cut off by the switch is lost on both sides.
  m_packet.clear();
  m_inFrame = false;
  if (r == Route::Gps)
    m_gps.start(nowMs);
  else
    m_gps.stop();
}

qsizetype SimEngine::scanForSwitchBack(const QByteArray& in)
{
  if (m_options.topology != SimOptions::Topology::Full || m_route == Route::Navigation)
    return -1;
  const QByteArray& seq = LinkSwitchSequence;
  for (qsizetype i = 0; i < in.size(); ++i) {
    m_switchWindow.append(in[i]);
    if (m_switchWindow.size() > seq.size())
      m_switchWindow.remove(0, 1);
    if (m_switchWindow == seq) {
      m_switchWindow.clear();
      return i + 1;
    }
  }
  return -1;
}

QByteArray SimEngine::feed(const QByteArray& in, qint64 nowMs)
{
  QByteArray out;
  QByteArray rest = in;
  while (!rest.isEmpty()) {
    const qsizetype cut = scanForSwitchBack(rest);
    if (cut < 0) {
      routeBytes(rest, nowMs, out);
      break;
    }
    // The sequence itself still passes through: the navigation board sees it
    // only once it is complete.
    routeBytes(rest.left(cut), nowMs, out);
    rest.remove(0, cut);
    setRoute(Route::Navigation, nowMs);
    ++m_switchBacks;
  }
  return out;
}

void SimEngine::routeBytes(const QByteArray& in, qint64 nowMs, QByteArray& out)
{
  if (m_route == Route::Gps) {
    m_gps.feed(in);
    return;
  }
  SimBootloader* boot = linkedBootloader();
  qsizetype i = 0;
  // While the board's bootloader runs, every byte is its; once it has left
  // (or its handshake window closed) the application reads the rest.
  while (i < in.size() && boot && boot->active(nowMs)) {
    const bool inSession = boot->inSession();
    const QByteArray answer = boot->feed(in.mid(i, 1), nowMs);
    if (!m_options.silent)
      out.append(answer);
    if (inSession && boot->exited())
      bootloaderLeft(linkedBoard()->address());
    ++i;
  }
  if (i > 0) {
    m_packet.clear();
    m_inFrame = false;
  }
  if (i < in.size())
    takeFrameBytes(i == 0 ? in : in.mid(i), nowMs, out);
}

void SimEngine::takeFrameBytes(const QByteArray& in, qint64 nowMs, QByteArray& out)
{
  for (char c : in) {
    if (c == frame::kStart) {
      m_packet.clear();
      m_inFrame = true;
    } else if (c == frame::kStop) {
      if (m_inFrame)
        handlePacket(m_packet, nowMs, out);
      else
        consoleByte(c, out);
      m_packet.clear();
      m_inFrame = false;
    } else if (!m_inFrame) {
      consoleByte(c, out);
    } else if (m_inFrame) {
      if (m_packet.size() > frame::kMaxPacket) {
        // Not a frame of ours: forget it and wait for the next start.
        m_inFrame = false;
        m_packet.clear();
        ++m_badFrames;
      } else {
        m_packet.append(c);
      }
    }
  }
}

void SimEngine::consoleByte(char c, QByteArray& out)
{
  const uint8_t b = uint8_t(c);
  SimBoard* board = linkedBoard();
  if (!board || m_options.silent)
    return;
  // Escape sequences (arrow keys, the link switch 1B 1B 55 AA 00) are no
  // typing.
  if (b == 0x1B) {
    m_consoleEsc = 1;
    return;
  }
  if (m_consoleEsc == 1) {
    m_consoleEsc = c == '[' ? 2 : 0;
    m_consoleRaw = c == '[' ? 0 : 2;
    return;
  }
  if (m_consoleEsc == 2) {
    if (b >= 0x40 && b <= 0x7E)
      m_consoleEsc = 0;
    return;
  }
  if (m_consoleRaw > 0) {
    --m_consoleRaw;
    return;
  }
  if (c == '\r') {
    static const char* const kNames[4] = {"", "Pilotra", "Routra", "Polaro"};
    const uint8_t a = board->address();
    out += "\r\n";
    if (!m_consoleLine.isEmpty())
      out += "unknown command: " + m_consoleLine + "\r\n";
    out += QByteArray(a < 4 ? kNames[a] : "board") + "> ";
    m_consoleLine.clear();
  } else if ((b == 0x08 || b == 0x7F) && !m_consoleLine.isEmpty()) {
    m_consoleLine.chop(1);
    out += "\b \b";
  } else if (b >= 0x20 && b < 0x7F && m_consoleLine.size() < 80) {
    m_consoleLine.append(c);
    out.append(c);
  }
}

void SimEngine::handlePacket(const QByteArray& packet, qint64 nowMs, QByteArray& out)
{
  if (packet.size() < 4 || !FrameCheck(packet)) {
    ++m_badFrames;
    return;
  }
  ++m_framesReceived;
  SimBoard* b = linkedBoard();
  if (!b)
    return;
  const BoardAddr address = frame::AddressOf(packet[0]);
  if (address != BoardAddr::Attached && address != BoardAddr(b->address()))
    return;
  const char command = packet[1];
  uint8_t buf[frame::kMaxPayload + 3] = {};
  const int n = DecodePayload(packet, buf);
  const QByteArray payload(reinterpret_cast<const char*>(buf), n);
  if (command == 'R') {
    // The board restarts into its bootloader and has forgotten its
    // subscriptions.
    b->resetSubscriptions();
    m_boot[b->address()]->reset(nowMs);
    return;
  }
  if (command == 'u' && b->address() == SimBoard::Navigation) {
    // The pass-through switch: 0 flight controller, 1 compass board, 2 GPS;
    // any other value keeps the line at the navigation board.
    switch (n > 0 ? buf[0] : 0xFF) {
    case 0:
      setRoute(Route::FlightController, nowMs);
      break;
    case 1:
      setRoute(Route::Compass, nowMs);
      break;
    case 2:
      setRoute(Route::Gps, nowMs);
      break;
    default:
      break;
    }
    return;
  }
  b->parameterRevision = m_options.parameterRevision;
  b->parameterSilent = m_options.parameterSilent;
  b->mixerRevision = m_options.mixerRevision;
  b->parameterStoreFault = m_options.parameterStoreFault;
  for (const QByteArray& f : b->request(command, payload, nowMs))
    send(f, out);
}

void SimEngine::send(const QByteArray& frameBytes, QByteArray& out)
{
  if (m_options.silent)
    return;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (m_options.dropFraction > 0.0 && unit(m_rng) < m_options.dropFraction) {
    ++m_framesDropped;
    return;
  }
  QByteArray f = frameBytes;
  const int n = int(f.size());
  if (m_options.corruptFraction > 0.0 && unit(m_rng) < m_options.corruptFraction && n > 6) {
    // One character between the command letter and the check characters
    // changes to another valid payload character: only the check notices.
    std::uniform_int_distribution<int> pos(3, n - 4);
    const int i = pos(m_rng);
    f[i] = char(f[i] == '|' ? '=' : f[i] + 1);
  }
  if (m_options.corruptCheck)
    f[n - 2] = char(f[n - 2] == '|' ? '=' : f[n - 2] + 1);
  out.append(f);
}

QByteArray SimEngine::poll(qint64 nowMs)
{
  QByteArray out;
  for (uint8_t a = 1; a <= 3; ++a) {
    SimBoard* b = m_boards[a].get();
    // Every board keeps its subscriptions, but only the one at the end of the
    // route reaches the line.
    const QList<QByteArray> frames = b->poll(nowMs);
    if (b == linkedBoard())
      for (const QByteArray& f : frames)
        send(f, out);
  }
  const QByteArray ubx = m_gps.poll(nowMs);
  if (m_route == Route::Gps && !m_options.silent)
    out.append(ubx);
  return out;
}

QByteArray SimEngine::takeLateAnswers(qint64 nowMs)
{
  QByteArray out;
  for (uint8_t a = 1; a <= 3; ++a) {
    // Late acknowledges of a board that is no longer on the line are lost.
    const QByteArray late = m_boot[a]->takeDue(nowMs);
    if (m_boot[a].get() == linkedBootloader() && !m_options.silent)
      out.append(late);
  }
  return out;
}

qint64 SimEngine::nextDue() const
{
  qint64 due = -1;
  for (uint8_t a = 1; a <= 3; ++a) {
    const qint64 d = m_boards[a]->nextDue();
    if (d >= 0 && (due < 0 || d < due))
      due = d;
  }
  for (uint8_t a = 1; a <= 3; ++a) {
    const qint64 d = m_boot[a]->nextDueMs();
    if (d >= 0 && (due < 0 || d < due))
      due = d;
  }
  const qint64 g = m_gps.nextDue();
  if (g >= 0 && (due < 0 || g < due))
    due = g;
  return due;
}
