// The 3D view on a display without OpenGL (this test runs on the offscreen
// platform with its OpenGL support switched off): a message, no crash.
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "view3d/TOpenGL_Form.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLWidget>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(View3DWithoutOpenGL, SaysSoInTheWindowAndTheProgramGoesOn)
{
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  TOpenGL_Form form(link, dialogs);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error");
  EXPECT_EQ(dialogs.shown[0].text, "ChoosePixelFormat failed");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_FALSE(form.glAvailable());
  EXPECT_TRUE(Control<QLabel>(&form, "LNoOpenGL")->isVisible());
  EXPECT_TRUE(Control<QLabel>(&form, "LNoOpenGL")->text().contains("OpenGL"))
      << Control<QLabel>(&form, "LNoOpenGL")->text().toStdString();
  EXPECT_EQ(form.findChild<QOpenGLWidget*>(), nullptr);
  EXPECT_FALSE(Control<QSlider>(&form, "GierOffset")->isEnabled());
  const QString shots = qEnvironmentVariable("VL_SCREENSHOT_DIR");
  if (!shots.isEmpty())
    form.grab().save(QDir(shots).filePath("view3d-no-opengl.png"));

  // The poll goes on calling it: nothing is drawn, nothing breaks.
  for (int i = 0; i < 5; ++i)
    form.Redraw();
  EXPECT_EQ(form.redraws(), 5);
  EXPECT_TRUE(form.picture().isNull());

  // Shown again: no second set-up and no second message.
  form.close();
  form.show();
  EXPECT_EQ(dialogs.shown.size(), 1);
  EXPECT_TRUE(Control<QLabel>(&form, "LNoOpenGL")->isVisible());
}

} // namespace
