#pragma once
// Windows keep their controls to themselves; tests find them by the object
// name each control carries (its name in the users' documentation).
#include <QObject>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

template <class T = QWidget> T* Control(const QObject* window, const QString& name)
{
  T* c = window->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << "no control " << name.toStdString();
  return c;
}
