// The receive dispatch by reply letter, with packets as the reader cuts them.
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"

#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Feeds packets straight to the dispatcher and checks what it decodes, whom it calls and which
// sender it records. `packet()` builds a frame with the real encoder and cuts it as the reader
// would; `Recorder` subscribes to the reply letters and notes each call, so a test can compare
// letter, address and bytes. The dispatcher keeps its receive buffer and the recorded addresses
// between frames, so several tests send one frame first and look at what the next one leaves of
// it.
struct Call
{
  // The reply letter, or "Q-" for a parameter set that was refused.
  QString what;
  int a = -1; // the sender's address, or the set number of a refused set
  QByteArray bytes;
};

// Subscribes to every reply letter and notes each call in order.
struct Recorder
{
  QList<Call> calls;

  void listenTo(ReceiveDispatcher& d)
  {
    for (char letter : QByteArray("DACHGNMPOVSQI"))
      EXPECT_TRUE(d.subscribe(letter, [this](const ReceiveDispatcher::Reply& r) {
        // The bytes are copied together with their length: they can contain zeros, and a later
        // frame must not change a call already noted.
        calls.append({QString(QChar(r.letter)), r.address.value(),
                      QByteArray(reinterpret_cast<const char*>(r.payload), r.length)});
      }));
    // Refused sets come through a handler of their own, so they are told apart from the 'Q'
    // replies noted above.
    d.subscribeIncompatibleParameterSet([this](uint8_t set, const QString& text) {
      calls.append({"Q-", set, text.toUtf8()});
    });
  }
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
  // The address is written as its letter on the wire: 'a' is 0, 'b' is 1 and 'c' is 2.
  const QByteArray f = frame::Encode(letter, BoardAddr(uint8_t(addressChar - 'a')), payload);
  return f.mid(1, f.size() - 2);
}

struct Dispatch : ::testing::Test
{
  ReceiveDispatcher d;
  Recorder consumer;
  // Points at the receive buffer itself, so that tests can see bytes beyond a frame's own length.
  // It needs `d` to be declared before it.
  const uint8_t* payload = d.RxPayload();
  void SetUp() override { consumer.listenTo(d); }
  uint8_t board() const { return d.BoardAddress().value(); }
  uint8_t labelBoard() const { return d.LabelBoardAddress().value(); }
};

TEST_F(Dispatch, DebugValuesRecordTheSenderAndResetTheWatch)
{
  QByteArray values(66, '\0');
  values[2] = char(0xFF);
  values[3] = char(0xFF);
  EXPECT_EQ(d.Dispatch(packet('D', 'b', values)), ReceiveDispatcher::Outcome::Dispatched);
  EXPECT_EQ(board(), 1);
  EXPECT_EQ(consumer.names(), QStringList({"D"}));
  EXPECT_EQ(consumer.calls[0].a, 1);
  // 66 bytes are exactly 22 groups of three, so nothing is padded and the payload compares equal
  // as it is.
  EXPECT_EQ(consumer.calls[0].bytes, values);
  // 255 stands for no sender yet. Values set the board's address but leave the one for labels
  // alone.
  EXPECT_EQ(labelBoard(), 255);
}

TEST_F(Dispatch, HandlersOfOneLetterRunInTheOrderTheySubscribed)
{
  ReceiveDispatcher own;
  QStringList order;
  own.subscribe('D', [&](const ReceiveDispatcher::Reply& r) {
    order << "first";
    EXPECT_EQ(own.BoardAddress().value(), 2) << "the sender is recorded before any handler runs";
    EXPECT_EQ(r.length, 66);
  });
  own.subscribe('D', [&](const ReceiveDispatcher::Reply&) { order << "second"; });
  own.subscribe('V', [&](const ReceiveDispatcher::Reply&) { order << "V"; });
  own.Dispatch(packet('D', 'c', QByteArray(66, '\1')));
  EXPECT_EQ(order, QStringList({"first", "second"}));
}

TEST_F(Dispatch, OnlyReplyLettersCanBeSubscribed)
{
  ReceiveDispatcher own;
  const auto none = [](const ReceiveDispatcher::Reply&) {};
  for (char letter : QByteArray("DACHGNMPOVSQI"))
    EXPECT_TRUE(own.subscribe(letter, none)) << letter;
  for (char letter : QByteArray("dagqRXZ1#"))
    EXPECT_FALSE(own.subscribe(letter, none)) << letter;
  // An empty function is refused at subscribing, so it can never be reached while a frame is being
  // dispatched.
  EXPECT_FALSE(own.subscribe('D', {})) << "an empty handler";
}

TEST_F(Dispatch, AHandlerMayLetTheNextFrameBeDispatchedInsideIt)
{
  // A box or a wait inside a handler lets further frames through; each is
  // decoded afresh and handed out in full before the outer handler goes on.
  ReceiveDispatcher own;
  QList<QByteArray> seen;
  own.subscribe('D', [&](const ReceiveDispatcher::Reply& r) {
    seen << QByteArray(reinterpret_cast<const char*>(r.payload), 3);
    // Only the first call sends another frame; without this condition the handler would call
    // itself without end.
    if (seen.size() == 1)
      own.Dispatch(packet('D', 'b', QByteArray(66, '\2')));
  });
  own.Dispatch(packet('D', 'b', QByteArray(66, '\1')));
  EXPECT_EQ(seen, (QList<QByteArray>{QByteArray(3, '\1'), QByteArray(3, '\2')}));
}

TEST_F(Dispatch, LabelRecordsItsSenderAndSplitsIndexAndText)
{
  // The index 5, eleven letters and five zeros make 17 bytes. The length is passed because the
  // literal contains zeros.
  QByteArray p("\x05Nick Winkel\0\0\0\0\0", 17);
  d.Dispatch(packet('A', 'd', p));
  EXPECT_EQ(labelBoard(), 3);
  // A label's sender is kept apart from the board address, which stays unset.
  EXPECT_EQ(board(), 255);
  ASSERT_EQ(consumer.calls.size(), 1);
  EXPECT_EQ(consumer.calls[0].bytes.at(0), 5);
  // 17 bytes travel as 6 groups: 18 decoded.
  EXPECT_EQ(consumer.calls[0].bytes.mid(1, 16), p.mid(1));
  EXPECT_EQ(consumer.calls[0].bytes.size(), 18);
}

TEST_F(Dispatch, VersionRecordsTheSender)
{
  d.Dispatch(packet('V', 'c', QByteArray("\x01\x02\x03", 3)));
  EXPECT_EQ(board(), 2);
  EXPECT_EQ(consumer.names(), QStringList({"V"}));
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
  // A long frame first, so that a frame not decoded is seen to be so.
  d.Dispatch(packet('N', 'b', QByteArray(6, char(0xAA))));
  consumer.calls.clear();
  const LetterCase c = GetParam();
  // Byte 1 is 0x4B, or 75, the revision a 'Q' frame needs to be accepted, so one payload serves
  // for all letters.
  const QByteArray carried("\x01\x4B\x07", 3);
  const auto outcome = d.Dispatch(packet(c.letter, c.address, carried));
  if (!c.handler) {
    EXPECT_EQ(outcome, ReceiveDispatcher::Outcome::Ignored);
    EXPECT_TRUE(consumer.calls.isEmpty());
    // An ignored frame is turned away before decoding, so the earlier bytes are untouched.
    EXPECT_EQ(payload[0], 0xAA) << "nothing decoded";
    return;
  }
  EXPECT_EQ(outcome, ReceiveDispatcher::Outcome::Dispatched);
  ASSERT_FALSE(consumer.calls.isEmpty());
  EXPECT_TRUE(consumer.names().contains(c.handler)) << consumer.names().join(",").toStdString();
  // Three bytes were decoded and the fourth is still the 0xAA of the frame before.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(payload), 4), carried + char(0xAA));
}

// Two letters depend on the sender: 'O' is taken from 'c' only and 'Q' from 'b' only. Lower-case
// letters and unknown ones are ignored.
INSTANTIATE_TEST_SUITE_P(Table, Letters,
                         ::testing::Values(LetterCase{'C', 'a', "C"}, LetterCase{'G', 'b', "G"},
                                           LetterCase{'N', 'b', "N"}, LetterCase{'M', 'b', "M"},
                                           LetterCase{'P', 'b', "P"}, LetterCase{'S', 'b', "S"},
                                           LetterCase{'O', 'c', "O"}, LetterCase{'O', 'b', nullptr},
                                           LetterCase{'O', 'a', nullptr}, LetterCase{'Q', 'b', "Q"},
                                           LetterCase{'Q', 'c', nullptr}, LetterCase{'Q', 'a', nullptr},
                                           LetterCase{'d', 'b', nullptr}, LetterCase{'g', 'b', nullptr},
                                           LetterCase{'X', 'b', nullptr}, LetterCase{'Z', 'a', nullptr},
                                           LetterCase{'1', 'a', nullptr}));

TEST_F(Dispatch, BadCheckCharactersChangeNothing)
{
  QByteArray p = packet('D', 'b', QByteArray(66, '\x11'));
  // Flips one bit of the last check character, so the frame is otherwise intact and only the check
  // can turn it down.
  p[p.size() - 1] = char(p[p.size() - 1] ^ 1);
  EXPECT_EQ(d.Dispatch(p), ReceiveDispatcher::Outcome::BadCheck);
  EXPECT_EQ(board(), 255);
  EXPECT_TRUE(consumer.calls.isEmpty());
  // The buffer still holds its first zeros: the check comes before anything is decoded into it.
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(d.badFrames(), 1u);
  // A packet with nothing in it counts as a failed check as well.
  EXPECT_EQ(d.Dispatch(QByteArray()), ReceiveDispatcher::Outcome::BadCheck);
}

TEST_F(Dispatch, IncompatibleParameterSetWarnsWithTheSetNumberThenACompatibleOneIsAccepted)
{
  // 0x4A is revision 74, which is refused. The set number 3 goes into the warning and no 'Q'
  // handler is called.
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
  EXPECT_EQ(consumer.calls[1].what, QString("Q"));
  EXPECT_EQ(consumer.calls[1].a, 1) << "from the flight controller";
  EXPECT_EQ(consumer.calls[1].bytes.at(0), 2);
  // 95 bytes are padded to 96 on the way, so only the first 95 are compared.
  EXPECT_EQ(consumer.calls[1].bytes.left(95), set);
}

// A routine that asks the boards itself takes their replies for a while:
// nobody subscribed to the windows' dispatcher hears them (no warning per
// refused set, no sender recorded), and afterwards everything is as before.
TEST_F(Dispatch, ADivertedDispatcherHandsEveryPacketToTheOtherUntilItEnds)
{
  ReceiveDispatcher own;
  Recorder routine;
  routine.listenTo(own);
  // The dispatcher is given a pointer only, so the other one has to live until the diversion is
  // ended.
  d.divertTo(&own);
  // 0x4C is revision 76: a newer set is refused just as an older one is.
  d.Dispatch(packet('Q', 'b', QByteArray("\x03\x4C", 2)));
  d.Dispatch(packet('V', 'c', QByteArray(6, '\0')));
  EXPECT_TRUE(consumer.calls.isEmpty());
  EXPECT_EQ(routine.names(), QStringList({"Q-", "V"}));
  EXPECT_EQ(own.BoardAddress().value(), 2);
  EXPECT_EQ(board(), 255);
  // A null pointer ends the diversion, and the old subscribers hear replies again without
  // subscribing anew.
  d.divertTo(nullptr);
  d.Dispatch(packet('V', 'c', QByteArray(6, '\0')));
  EXPECT_EQ(consumer.names(), QStringList({"V"}));
  EXPECT_EQ(routine.calls.size(), 2);
  EXPECT_EQ(board(), 2);
}

TEST_F(Dispatch, SetNumberInTheWarningIsUnsigned)
{
  d.Dispatch(packet('Q', 'b', QByteArray("\xFF\x00", 2)));
  ASSERT_EQ(consumer.calls.size(), 1);
  // Read as a signed char, 0xFF would show up as -1 in the warning.
  EXPECT_TRUE(consumer.calls[0].bytes.startsWith("255 Pilotra"));
}

TEST_F(Dispatch, ParameterSetWithoutRevisionByteIsIgnored)
{
  // Leaves a valid revision in the buffer, so that a 'Q' frame without payload would look
  // acceptable if the old byte were read.
  d.Dispatch(packet('N', 'b', QByteArray("\x01\x4B\x00", 3))); // 75 left in byte 1
  consumer.calls.clear();
  d.Dispatch(packet('Q', 'b'));
  // Neither the handler for sets nor the one for refused sets is called.
  EXPECT_TRUE(consumer.calls.isEmpty());
}

TEST_F(Dispatch, ShortFrameLeavesTheRestOfTheBufferAsTheLastFrameLeftIt)
{
  QByteArray longOne(66, '\x22');
  d.Dispatch(packet('D', 'b', longOne));
  d.Dispatch(packet('D', 'b', QByteArray(3, '\x33')));
  EXPECT_EQ(consumer.calls[1].bytes.size(), 3) << "the consumer learns the decoded length";
  EXPECT_EQ(payload[2], 0x33);
  // The second frame writes bytes 0 to 2 only. Bytes 3 to 65 keep the 0x22 of the first, and byte
  // 66 was never written.
  EXPECT_EQ(payload[3], 0x22);
  EXPECT_EQ(payload[65], 0x22);
  EXPECT_EQ(payload[66], 0x00);
}

TEST_F(Dispatch, LongestFrameFitsAndIsDecodedFromByteZero)
{
  QByteArray big(147, '\x5A');
  EXPECT_EQ(d.Dispatch(packet('N', 'b', big)), ReceiveDispatcher::Outcome::Dispatched);
  EXPECT_EQ(consumer.calls[0].bytes, big);
  // 147 bytes are 49 full groups, so decoding ends exactly there and the next byte stays zero.
  EXPECT_EQ(payload[147], 0);
}

} // namespace
