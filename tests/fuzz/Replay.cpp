// Replays a fuzz target's seed corpus and its kept regressions. A crash or a
// sanitizer report ends the test; the seed corpus must not be empty, so a
// target whose folder went missing fails instead of passing on nothing.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int ReplayFolder(const QString& path)
{
  int n = 0;
  const QDir dir(path);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (name == ".keep")
      continue;
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
    const QByteArray bytes = f.readAll();
    SCOPED_TRACE(qPrintable(f.fileName()));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    ++n;
  }
  return n;
}

} // namespace

TEST(FuzzReplay, SeedCorpusRunsCleanly)
{
  EXPECT_GT(ReplayFolder(VL_FUZZ_CORPUS), 0);
}

TEST(FuzzReplay, EveryKeptRegressionRunsCleanly)
{
  ReplayFolder(VL_FUZZ_REGRESSIONS);
}
