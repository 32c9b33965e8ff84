#pragma once
#include "app/ParamReport.h"
#include "core/BoardAddr.h"
#include "params/ParameterSet.h"

#include <QString>
#include <functional>
#include <optional>

class ComLink;
class ReceiveDispatcher;

// The parameter sets of the flight controller, read and written by the
// program's own routines: --read-params, --write-params, --flash
// --keep-params and the main window's offer after an update. They say what
// they do through a ParamReport and show no box.

// Only the parameter set replies matter here.
class ParamReplies
{
public:
  void Subscribe(ReceiveDispatcher& d);

  std::optional<ParameterSet> set;
  QString incompatible;
  // The set that came with another revision, every byte as it came.
  std::optional<ParameterSet> incompatibleSet;
  bool written = false;
};

// Ctrl-C, kill and a closed terminal. Before a set goes to the board the
// run stops at once and nothing is written. Once it has gone out, the first
// signal lets the run finish (the board's confirmation and the read-back
// take a few seconds) and a second one stops it there.
//
// With batch (several banks written back in a row) the first signal after
// the first set has gone out lets the whole row finish: a board with all
// its sets back beats one with some.
struct ParamStop
{
  ParamReport& out;
  bool requested = false;
  bool finishing = false;
  bool writeSent = false;
  bool batch = false;
  int signal = 0;
  int bank = -1;
  int sentBank = -1; // the bank of the last set that went out

  void onSignal(int sig);
};

class ParamSession
{
public:
  ParamSession(ComLink& link, ParamReplies& replies, const ParamStop& stop, ParamReport& out);

  // The port went away (an adapter pulled, the far end of a pty closed):
  // said as such, not as a board that does not answer.
  bool lineGone() const;
  void failLineGone(const QString& consequence) const;

  // Asks for a bank until its set arrives; a few tries, a second each, as
  // the line may drop a frame. A set of another revision fails the read
  // with the dispatcher's text, unless acceptIncompatible, where it is
  // handed back as it came.
  std::optional<ParameterSet> read(int bank, bool acceptIncompatible = false);
  bool write(const ParameterSet& set, ParamStop& stop);

  ComLink& link() { return m_link; }

private:
  ComLink& m_link;
  ParamReplies& m_replies;
  const ParamStop& m_stop;
  QString m_lostReason;

public:
  ParamReport& out;
};

// Writes one bank the careful way: reads what the board holds, lets make
// turn it into the set to write (false: it said why, nothing is written),
// saves the board's set as a backup (no backup, no write), shows the
// differences, writes, waits for the board's confirmation, reads back and
// compares. source names what is written in the texts. Returns the exit
// status.
int WriteBankChecked(ParamSession& s, int bank, const QString& source, ParamStop& stop,
                     const std::function<bool(const ParameterSet& board, ParameterSet& set)>& make);

// Who answers at the end of the line: the sender of the version reply to
// address 0; None when nobody answered.
BoardAddr BoardOnTheLine(ComLink& link, ReceiveDispatcher& dispatcher, const ParamStop& stop);
