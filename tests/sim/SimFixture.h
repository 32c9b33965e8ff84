/*
 * Joins a simulator and the program's link over a pty and turns each packet the link reports into
 * a Reply, so that a test sends a frame, waits for its answer by letter and then inspects it.
 * startWith does the wiring; SetUp calls it once, and a test may call it again with other options.
 */
#pragma once
#include "common/LinkFixture.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "sim/SimBoardSet.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

// A simulator and the program's own link on its pty; every received packet
// is kept with its decoded payload.
struct SimLink : LinkFixture
{
  struct Reply
  {
    uint8_t address;
    char letter;
    QByteArray payload;
    bool checkOk;
  };

  SimOptions simOptions;
  std::unique_ptr<SimBoardSet> sim;
  QList<Reply> replies;

  void SetUp() override
  {
    LinkFixture::SetUp();
    startWith(simOptions);
  }

  void startWith(const SimOptions& o)
  {
    link.port().close();
    sim = std::make_unique<SimBoardSet>(o);
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    ASSERT_TRUE(openPort(sim->devicePath()));
    // Without this a second startWith would record each packet twice.
    QObject::disconnect(&link.packetReader(), &TComDataPacket::packetReceived, nullptr, nullptr);
    QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived, [this](const QByteArray& p) {
      // 'c' gives address 2; an empty packet gets address 255 and letter '\0'.
      Reply r{uint8_t(p.size() > 0 ? p[0] - 'a' : 255), p.size() > 1 ? p[1] : '\0', {}, FrameCheck(p)};
      uint8_t buf[256] = {};
      r.payload = QByteArray(reinterpret_cast<char*>(buf), DecodePayload(p, buf));
      replies.append(r);
    });
  }

  int count(char letter) const
  {
    int n = 0;
    for (const Reply& r : replies)
      n += r.letter == letter;
    return n;
  }

  using LinkFixture::waitFor;
  // Waits until n replies with this letter are there (or ms passed).
  bool waitFor(char letter, int n = 1, int ms = 2000)
  {
    return waiter.WaitUntil([&] { return count(letter) >= n; }, ms);
  }

  // The pointer leads into replies: a later append or clear can make it invalid.
  const Reply* last(char letter) const
  {
    for (auto it = replies.crbegin(); it != replies.crend(); ++it)
      if (it->letter == letter)
        return &*it;
    return nullptr;
  }
};
