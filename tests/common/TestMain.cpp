#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  // Serial port locks of this test process in a folder of its own, which
  // the programs it starts inherit: a lock that another test (or another
  // run) left behind for a pty number the kernel hands out again is no lock
  // on this test's devices. Inside the run's folder when the script gave one.
  const QString runLocks = qEnvironmentVariable("VL_LOCK_DIR");
  QTemporaryDir locks(runLocks.isEmpty() ? QDir::tempPath() + "/vl-locks-XXXXXX" : runLocks + "/test-XXXXXX");
  if (locks.isValid())
    qputenv("VL_LOCK_DIR", locks.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Velkaro-Test");
  QApplication::setApplicationName("VL-Tool-Test");
  QLocale::setDefault(QLocale::c());
  return RUN_ALL_TESTS();
}
