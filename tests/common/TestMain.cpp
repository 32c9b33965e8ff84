#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  // Serial port locks of this run in a folder of its own (the test script
  // gives one to the whole run): a lock another run left in the shared
  // folder is no lock on this run's devices.
  QTemporaryDir locks;
  if (qEnvironmentVariableIsEmpty("VL_LOCK_DIR") && locks.isValid())
    qputenv("VL_LOCK_DIR", locks.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Velkaro-Test");
  QApplication::setApplicationName("VL-Tool-Test");
  QLocale::setDefault(QLocale::c());
  return RUN_ALL_TESTS();
}
