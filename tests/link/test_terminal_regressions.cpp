#include "TerminalInput.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Every input the fuzzer kept (crashes, sanitizer reports, slow chunks) and
// the seed corpus, replayed through the terminal: none may crash, and no
// chunk may take long.

namespace {

void replayFolder(const QString& folder, bool mustHaveFiles)
{
  const QDir dir(folder);
  const QStringList files = dir.entryList(QDir::Files, QDir::Name);
  if (mustHaveFiles) {
    ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
  }
  for (const QString& name : files) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray input = f.readAll();
    qint64 slowest = 0;
    terminal_fuzz::run(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()),
                       [&](qint64 ms, size_t) { slowest = std::max(slowest, ms); });
    EXPECT_LT(slowest, 100) << name.toStdString();
  }
}

TEST(TerminalFuzzInputs, RegressionsReplayWithoutHarm)
{
  replayFolder(QStringLiteral(VL_FUZZ_DIR "/regressions/terminal"), true);
}

TEST(TerminalFuzzInputs, SeedCorpusReplaysWithoutHarm)
{
  replayFolder(QStringLiteral(VL_FUZZ_DIR "/corpus/terminal"), true);
}

} // namespace
