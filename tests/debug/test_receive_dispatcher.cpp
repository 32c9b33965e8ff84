// The receive dispatch by reply letter, with packets as the reader cuts them.
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"

#include <QList>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Call
{
  QString what;
  int a = -1;
  QByteArray bytes;
};

struct RecordingConsumer : ReplyConsumer
{
  QList<Call> calls;
  bool recording = false;
  QList<QString> order;

  void add(const QString& w, int a, const uint8_t* p, int n)
  {
    calls.append({w, a, QByteArray(reinterpret_cast<const char*>(p), n)});
  }
  bool ChartRecording() override { return recording; }
  void AddSample() override { calls.append({"AddSample", -1, {}}); }
  void ShowDebugValues(const uint8_t* p, int n) override { add("D", -1, p, n); }
  void ShowLabel(uint8_t i, const uint8_t* t, int n) override { add("A", i, t, n); }
  void OnAttitudeReply(const uint8_t* p, int n) override { add("C", -1, p, n); }
  void ShowDisplayLine(int l, const uint8_t* c, int n) override { add("H", l, c, n); }
  void OnLinkReply() override { calls.append({"G", -1, {}}); }
  void MixerTableRead(const uint8_t* p, int n) override { add("N", -1, p, n); }
  void MixerTableWritten(const uint8_t* p, int n) override { add("M", -1, p, n); }
  void ShowReceiverChannels(const uint8_t* p, int n) override { add("P", -1, p, n); }
  void ParameterSetWritten(const uint8_t* p, int n) override { add("S", -1, p, n); }
  void ParameterSetAccepted(uint8_t s, const uint8_t* p, int n) override { add("Q+", s, p, n); }
  void ParameterSetIncompatible(uint8_t s, const QString& text) override
  {
    calls.append({"Q-", s, text.toUtf8()});
  }
  void ShowOsdData(const uint8_t* p, int n) override { add("O", -1, p, n); }
  void OnVersionReply(const uint8_t* p, int n) override { add("V", -1, p, n); }
  void StatusReport(const uint8_t* p, int n) override { add("I", -1, p, n); }
  void ResetSilentTicks() override { calls.append({"Silent0", -1, {}}); }

  QStringList names() const
  {
    QStringList s;
    for (const Call& c : calls)
      s << c.what;
    return s;
  }
};

// What the packet reader hands over: the frame without '#' and '\r'.
QByteArray packet(char letter, char addressChar, const QByteArray& payload = {})
{
  const QByteArray f = frame::Encode(letter, uint8_t(addressChar - 'a'), payload);
  return f.mid(1, f.size() - 2);
}

struct Dispatch : ::testing::Test
{
  uint8_t payload[ReceiveDispatcher::kPayloadSize] = {};
  uint8_t board = 255, labelBoard = 255;
  RecordingConsumer consumer;
  ReceiveDispatcher d{payload, board, labelBoard, consumer};
};

TEST_F(Dispatch, DebugValuesRecordTheSenderAndResetTheWatch)
{
  QByteArray values(66, '\0');
  values[2] = char(0xFF);
  values[3] = char(0xFF);
  EXPECT_EQ(d.Dispatch(packet('D', 'b', values)), ReceiveDispatcher::Outcome::Dispatched);
  EXPECT_EQ(board, 1);
  EXPECT_EQ(consumer.names(), QStringList({"D", "Silent0"}));
  EXPECT_EQ(consumer.calls[0].bytes, values);
  EXPECT_EQ(labelBoard, 255);
}

TEST_F(Dispatch, RecordingChartTakesTheSampleFirst)
{
  consumer.recording = true;
  d.Dispatch(packet('D', 'c', QByteArray(66, '\1')));
  EXPECT_EQ(consumer.names(), QStringList({"AddSample", "D", "Silent0"}));
}

TEST_F(Dispatch, LabelRecordsItsSenderAndSplitsIndexAndText)
{
  QByteArray p("\x05Nick Winkel\0\0\0\0\0", 17);
  d.Dispatch(packet('A', 'd', p));
  EXPECT_EQ(labelBoard, 3);
  EXPECT_EQ(board, 255);
  ASSERT_EQ(consumer.calls.size(), 1);
  EXPECT_EQ(consumer.calls[0].a, 5);
  // 17 bytes travel as 6 groups: 18 decoded, 17 of them after the index.
  EXPECT_EQ(consumer.calls[0].bytes.left(16), p.mid(1));
  EXPECT_EQ(consumer.calls[0].bytes.size(), 17);
}

TEST_F(Dispatch, VersionRecordsTheSender)
{
  d.Dispatch(packet('V', 'c', QByteArray("\x01\x02\x03", 3)));
  EXPECT_EQ(board, 2);
  EXPECT_EQ(consumer.names(), QStringList({"V"}));
}

TEST_F(Dispatch, DisplayLinesBelowFourOnlyButEveryOneIsASignOfLife)
{
  QByteArray line(21, 'x');
  line[0] = 3;
  d.Dispatch(packet('H', 'a', line));
  line[0] = 4;
  d.Dispatch(packet('H', 'a', line));
  line[0] = char(200);
  d.Dispatch(packet('H', 'a', line));
  EXPECT_EQ(consumer.names(), QStringList({"H", "Silent0", "Silent0", "Silent0"}));
  EXPECT_EQ(consumer.calls[0].a, 3);
  EXPECT_EQ(consumer.calls[0].bytes, QByteArray(20, 'x'));
}

TEST_F(Dispatch, StatusResetsTheWatchBeforeItsHandler)
{
  d.Dispatch(packet('I', 'a', QByteArray(3, '\0')));
  EXPECT_EQ(consumer.names(), QStringList({"Silent0", "I"}));
}

struct LetterCase
{
  char letter;
  char address;
  const char* handler; // nullptr: ignored without decoding
};

class Letters : public Dispatch, public ::testing::WithParamInterface<LetterCase>
{
};

TEST_P(Letters, GoToTheirOwnerOrNowhere)
{
  std::memset(payload, 0xAA, sizeof payload);
  const LetterCase c = GetParam();
  const QByteArray carried("\x01\x4B\x07", 3);
  const auto outcome = d.Dispatch(packet(c.letter, c.address, carried));
  if (!c.handler) {
    EXPECT_EQ(outcome, ReceiveDispatcher::Outcome::Ignored);
    EXPECT_TRUE(consumer.calls.isEmpty());
    EXPECT_EQ(payload[0], 0xAA) << "nothing decoded";
    return;
  }
  EXPECT_EQ(outcome, ReceiveDispatcher::Outcome::Dispatched);
  ASSERT_FALSE(consumer.calls.isEmpty());
  EXPECT_TRUE(consumer.names().contains(c.handler)) << consumer.names().join(",").toStdString();
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(payload), 4), carried + char(0xAA));
}

INSTANTIATE_TEST_SUITE_P(Table, Letters,
                         ::testing::Values(LetterCase{'C', 'a', "C"}, LetterCase{'G', 'b', "G"},
                                           LetterCase{'N', 'b', "N"}, LetterCase{'M', 'b', "M"},
                                           LetterCase{'P', 'b', "P"}, LetterCase{'S', 'b', "S"},
                                           LetterCase{'O', 'c', "O"}, LetterCase{'O', 'b', nullptr},
                                           LetterCase{'O', 'a', nullptr}, LetterCase{'Q', 'b', "Q+"},
                                           LetterCase{'Q', 'c', nullptr}, LetterCase{'Q', 'a', nullptr},
                                           LetterCase{'d', 'b', nullptr}, LetterCase{'g', 'b', nullptr},
                                           LetterCase{'X', 'b', nullptr}, LetterCase{'Z', 'a', nullptr},
                                           LetterCase{'1', 'a', nullptr}));

TEST_F(Dispatch, BadCheckCharactersChangeNothing)
{
  QByteArray p = packet('D', 'b', QByteArray(66, '\x11'));
  p[p.size() - 1] = char(p[p.size() - 1] ^ 1);
  EXPECT_EQ(d.Dispatch(p), ReceiveDispatcher::Outcome::BadCheck);
  EXPECT_EQ(board, 255);
  EXPECT_TRUE(consumer.calls.isEmpty());
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(d.badFrames(), 1u);
  EXPECT_EQ(d.Dispatch(QByteArray()), ReceiveDispatcher::Outcome::BadCheck);
}

TEST_F(Dispatch, IncompatibleParameterSetWarnsWithTheSetNumberThenACompatibleOneIsAccepted)
{
  d.Dispatch(packet('Q', 'b', QByteArray("\x03\x4A", 2)));
  ASSERT_EQ(consumer.calls.size(), 1);
  EXPECT_EQ(consumer.calls[0].what, QString("Q-"));
  EXPECT_EQ(consumer.calls[0].a, 3);
  EXPECT_EQ(QString::fromUtf8(consumer.calls[0].bytes),
            QString("3 Pilotra is NOT compatible to this Velkaro-Tool ! \n\rSETTING dialog deactivated!\n\r"
                    "Update functions are still active... !"));
  QByteArray set(95, '\0');
  set[0] = 2;
  set[1] = 75;
  d.Dispatch(packet('Q', 'b', set));
  ASSERT_EQ(consumer.calls.size(), 2);
  EXPECT_EQ(consumer.calls[1].what, QString("Q+"));
  EXPECT_EQ(consumer.calls[1].a, 2);
  EXPECT_EQ(consumer.calls[1].bytes.left(95), set);
}

TEST_F(Dispatch, SetNumberInTheWarningIsUnsigned)
{
  d.Dispatch(packet('Q', 'b', QByteArray("\xFF\x00", 2)));
  ASSERT_EQ(consumer.calls.size(), 1);
  EXPECT_TRUE(consumer.calls[0].bytes.startsWith("255 Pilotra"));
}

TEST_F(Dispatch, ParameterSetWithoutRevisionByteIsIgnored)
{
  payload[1] = 75; // left by an earlier frame
  d.Dispatch(packet('Q', 'b'));
  EXPECT_TRUE(consumer.calls.isEmpty());
}

TEST_F(Dispatch, ShortFrameLeavesTheRestOfTheBufferAsTheLastFrameLeftIt)
{
  QByteArray longOne(66, '\x22');
  d.Dispatch(packet('D', 'b', longOne));
  d.Dispatch(packet('D', 'b', QByteArray(3, '\x33')));
  EXPECT_EQ(consumer.calls[2].bytes.size(), 3) << "the consumer learns the decoded length";
  EXPECT_EQ(payload[2], 0x33);
  EXPECT_EQ(payload[3], 0x22);
  EXPECT_EQ(payload[65], 0x22);
  EXPECT_EQ(payload[66], 0x00);
}

TEST_F(Dispatch, LongestFrameFitsAndIsDecodedFromByteZero)
{
  QByteArray big(147, '\x5A');
  EXPECT_EQ(d.Dispatch(packet('N', 'b', big)), ReceiveDispatcher::Outcome::Dispatched);
  EXPECT_EQ(consumer.calls[0].bytes, big);
  EXPECT_EQ(payload[147], 0);
}

} // namespace
