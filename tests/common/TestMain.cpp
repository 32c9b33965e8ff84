#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Velkaro-Test");
  QApplication::setApplicationName("VL-Tool-Test");
  QLocale::setDefault(QLocale::c());
  return RUN_ALL_TESTS();
}
