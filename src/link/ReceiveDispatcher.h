#pragma once
#include "core/BoardAddr.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// Checks each received packet, decodes its payload into the shared buffer and
// hands it to whoever subscribed to its reply letter. Windows and core
// modules subscribe to the letters they handle in their own code; the
// dispatcher knows no consumer.
//
// It keeps the dispatch rules that do not belong to any one consumer: which
// letters are replies at all, the sender records (BoardAddress for 'D' and
// 'V', LabelBoardAddress for 'A'), 'O' only from the navigation board, 'Q'
// only from the flight controller, and the one reply it judges itself: a
// parameter set whose revision this tool does not support.
class ReceiveDispatcher
{
public:
  static constexpr int kPayloadSize = 2048;
  static constexpr uint8_t kParamSetRevision = 75;

  // One accepted reply as its handlers see it. payload points into the
  // shared buffer, decoded from byte 0; length is the number of bytes the
  // frame carried (a multiple of three: the codec works in groups of three).
  // Bytes beyond that length still hold what earlier frames left; a handler
  // that wants the bytes later must copy them during its call.
  struct Reply
  {
    char letter;
    BoardAddr address; // address character minus 'a'
    const uint8_t* payload;
    int length;
  };
  using Handler = std::function<void(const Reply&)>;
  // A parameter set of another revision: its set number and the warning text.
  using IncompatibleHandler = std::function<void(uint8_t setNumber, const QString& text)>;

  enum class Outcome { Dispatched, BadCheck, Ignored };

  ReceiveDispatcher() = default;
  ReceiveDispatcher(const ReceiveDispatcher&) = delete;
  ReceiveDispatcher& operator=(const ReceiveDispatcher&) = delete;

  // Handlers of one letter run in the order they subscribed. 'Q' handlers
  // get only parameter sets of the supported revision. Returns false (and
  // keeps nothing) for a letter that is not a reply.
  bool subscribe(char letter, Handler handler);
  void subscribeIncompatibleParameterSet(IncompatibleHandler handler);

  // The packet reader's handler (ComDataPacket1Packet): packet holds the
  // characters between '#' and '\r', address first. Handlers may
  // let events run (a box, a wait), so Dispatch may be entered again from
  // inside a handler; each call decodes afresh into the shared buffer.
  Outcome Dispatch(const QByteArray& packet);
  // While set, every packet goes to other instead and nobody subscribed
  // here hears it: a routine that asks the boards on its own (the parameter
  // sets after an update) gets their replies without the windows acting on
  // them. nullptr ends it.
  void divertTo(ReceiveDispatcher* other) { m_divert = other; }

  // Letters the reply table knows, in the order it tests them.
  static bool IsReplyLetter(char letter);
  static QString IncompatibleText(uint8_t setNumber);

  // The sender of the last 'D' or 'V' reply, None when none; the firmware
  // update sets it back to None when it switches the link to another board.
  BoardAddr BoardAddress() const { return m_boardAddress; }
  void SetBoardAddress(BoardAddr address) { m_boardAddress = address; }
  // The sender of the last 'A' reply, None when none.
  BoardAddr LabelBoardAddress() const { return m_labelBoardAddress; }

  // The shared buffer, all zero at start.
  const uint8_t* RxPayload() const { return m_payload; }

  quint64 badFrames() const { return m_badFrames; }
  quint64 ignoredFrames() const { return m_ignoredFrames; }

private:
  struct Subscription
  {
    char letter;
    Handler handler;
  };
  Outcome ignore();
  void deliver(char letter, BoardAddr address, int length);

  uint8_t m_payload[kPayloadSize] = {};
  BoardAddr m_boardAddress = BoardAddr::None;
  BoardAddr m_labelBoardAddress = BoardAddr::None;
  std::vector<Subscription> m_subscriptions;
  std::vector<IncompatibleHandler> m_incompatible;
  quint64 m_badFrames = 0;
  quint64 m_ignoredFrames = 0;
  ReceiveDispatcher* m_divert = nullptr;
};
