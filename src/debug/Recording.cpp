/*
 * Loads recorded debug values from a file into a SampleStore, choosing by the file's first bytes
 * between the CSV import and a session replay. In a replay the received bytes go to the packet
 * reader, its packets to the dispatcher, and the 'D' handler lets the monitor write values into
 * SessionHost before it appends them as one sample. A failed load returns false with an error
 * text. A session that breaks off keeps the samples read so far and sets a warning.
 */
#include "debug/Recording.h"

#include "core/FileRead.h"
#include "debug/CsvFile.h"
#include "debug/DebugMonitor.h"
#include "link/ComDataPacket.h"
#include "link/ReceiveDispatcher.h"
#include "link/SessionFile.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// The debug monitor's surroundings while a session is read: nothing is
// sent, every value of a 'D' reply goes into the sample being filled.
class SessionHost : public DebugHost
{
public:
  void SendFrame(char, BoardAddr, const QByteArray&) override {}
  BoardAddr BoardAddress() const override
  {
    // The monitor is constructed with this host before the dispatcher is, so the pointer stays
    // null until the ReceivePath constructor sets it; the answer until then is None.
    return dispatcher ? dispatcher->BoardAddress() : BoardAddr::None;
  }
  BoardAddr LabelBoardAddress() const override
  {
    return dispatcher ? dispatcher->LabelBoardAddress() : BoardAddr::None;
  }
  bool ChartRecording() const override { return true; }
  void ChartPoint(int channel, int16_t value) override
  {
    values[channel] = value;
    valid |= 1u << channel;
  }

  const ReceiveDispatcher* dispatcher = nullptr;
  int16_t values[SampleStore::kChannels] = {};
  quint32 valid = 0;
};

// The program's receive path, fed with a session's received bytes:
// every 'D' reply appends a sample to the store at the time it was received,
// the 'A' replies name the channels, and a parameter set of the supported
// revision ('Q') is kept.
class ReceivePath
{
public:
  ReceivePath(SampleStore& store, QByteArray& parameterSet)
  {
    m_monitor.ChannelPaintDone();
    m_host.dispatcher = &m_dispatcher;
    using Reply = ReceiveDispatcher::Reply;
    m_dispatcher.subscribe('D', [this, &store](const Reply& r) {
      // Only the mask is cleared. A channel missing from this reply keeps its old number in
      // values, but without its bit the store takes it as having no value.
      m_host.valid = 0;
      m_monitor.ShowDebugValues(r.payload, r.length);
      store.Append(m_host.values, m_host.valid, qint64(m_atUs));
    });
    m_dispatcher.subscribe('A', [this](const Reply& r) {
      if (r.length >= 1)
        m_monitor.ShowLabel(r.payload[0], r.payload + 1, r.length - 1);
    });
    // Only sets of the supported revision reach a 'Q' handler.
    m_dispatcher.subscribe('Q', [&parameterSet](const Reply& r) {
      parameterSet = QByteArray(reinterpret_cast<const char*>(r.payload), 95);
    });
    m_packets.setMaxSize(4096);
    QObject::connect(&m_packets, &TComDataPacket::packetReceived,
                     [this](const QByteArray& p) { m_dispatcher.Dispatch(p); });
  }

  // Every record of the reader, up to its end or the first damaged one.
  void Play(session::Reader& reader)
  {
    session::Record rec;
    while (reader.next(rec)) {
      if (rec.kind == session::Kind::Note && rec.bytes.startsWith("opened")) {
        // A port opened again starts a new byte stream.
        m_packets.reset();
        continue;
      }
      if (rec.kind != session::Kind::Received)
        continue;
      // Set before the bytes are fed, because the 'D' handler stamps its samples with this time.
      m_atUs = rec.timeUs;
      m_packets.feed(rec.bytes);
    }
  }

  QString SeriesTitle(int channel) const { return m_monitor.SeriesTitle(channel); }

private:
  // The host has to be declared before the monitor, whose initialiser takes it; members are
  // constructed in order of declaration.
  SessionHost m_host;
  DebugMonitor m_monitor{m_host};
  ReceiveDispatcher m_dispatcher;
  TComDataPacket m_packets;
  quint64 m_atUs = 0;
};

QString readError(const QString& path, const QString& why)
{
  return QString("Cannot read \"%1\": %2").arg(path, why);
}

} // namespace

bool Recording::IsSession(const QString& path)
{
  QFile f(path);
  QString why;
  if (!IsRegularFile(path, &why) || !f.open(QIODevice::ReadOnly))
    return false;
  const QByteArray head = f.read(sizeof session::kMagic);
  // A file shorter than the magic gives a shorter head; the size test keeps memcmp from reading
  // past it.
  return head.size() == qsizetype(sizeof session::kMagic) &&
         std::memcmp(head.constData(), session::kMagic, sizeof session::kMagic) == 0;
}

double Recording::Seconds() const
{
  const SampleStore& s = *store;
  if (s.Count() == 0 || s.TimedCount() == 0)
    return -1;
  // Negative times are passed over from both ends, so samples without a time do not count. Times
  // of 0 and 2500 ms give 2.5; a single timed sample gives 0.
  qint64 first = -1, last = -1;
  for (qint64 j = 0; j < s.Count() && first < 0; ++j)
    first = s.TimeMs(j);
  for (qint64 j = s.Count() - 1; j >= 0 && last < 0; --j)
    last = s.TimeMs(j);
  return double(last - first) / 1000.0;
}

bool Recording::Load(const QString& file, QString* error)
{
  path = file;
  // Emptied ahead of the checks, so a failed load leaves none of the previous file's samples or
  // titles behind.
  store->Clear(1);
  titles.clear();
  parameterSet.clear();
  skipped = 0;
  warning.clear();
  QString why;
  if (!QFileInfo::exists(file)) {
    *error = readError(file, "No such file or directory");
    return false;
  }
  if (!IsRegularFile(file, &why)) {
    *error = readError(file, why);
    return false;
  }
  // A file that cannot be opened also counts as no session, so the CSV import is what reports it.
  return IsSession(file) ? loadSession(file, error) : loadCsv(file, error);
}

bool Recording::loadCsv(const QString& file, QString* error)
{
  kind = Kind::Csv;
  CsvImport in;
  if (!in.Open(file)) {
    *error = in.Error();
    return false;
  }
  if (in.Fields() < 2 || !in.HasData()) {
    *error = QString("\"%1\" holds no samples: neither a CSV file of the chart nor a session recording.")
                 .arg(file);
    return false;
  }
  // The import ends with false both at the end of the data and on an error; only the error text
  // checked below tells them apart.
  while (in.Step(*store, 1 << 16)) {
  }
  if (!in.Error().isEmpty()) {
    *error = in.Error();
    return false;
  }
  channels = in.Channels();
  titles = in.Titles();
  // Filled up with empty titles so that an index up to 31 is valid however few columns the file
  // has.
  for (int i = int(titles.size()); i < SampleStore::kChannels; ++i)
    titles << QString();
  skipped = in.Skipped;
  return true;
}

bool Recording::loadSession(const QString& file, QString* error)
{
  kind = Kind::Session;
  session::Reader reader;
  if (!reader.open(file)) {
    *error = reader.error();
    return false;
  }
  // The parameter set is written straight into the member during the replay, so it is kept even
  // when the session turns out to hold no samples.
  ReceivePath receive(*store, parameterSet);
  receive.Play(reader);
  // Neither case fails the load by itself; the samples before the break stay in the store.
  if (reader.truncated())
    warning = QString("%1 ends inside a record; read up to there.").arg(file);
  else if (!reader.error().isEmpty())
    warning = reader.error();
  channels = SampleStore::kChannels;
  for (int i = 0; i < SampleStore::kChannels; ++i)
    titles << receive.SeriesTitle(i);
  if (store->Count() == 0) {
    *error = QString("%1 holds no debug values (no 'D' replies were recorded).").arg(file);
    return false;
  }
  return true;
}
