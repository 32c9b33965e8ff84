// The 3D attitude view drawn by the real OpenGL under the test X server,
// checked on the rendered pixels.
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "view3d/AttitudeScene.h"
#include "view3d/TOpenGL_Form.h"

#include <GL/gl.h>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Test windows go to the screen's bottom right corner, away from the middle
// where other tests' windows open on the shared test display.
inline void KeepAside(QWidget* w)
{
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    w->move(r.right() - size.width(), r.bottom() - size.height());
  }
}

// Where the model's coloured parts are in a picture, relative to its centre
// (x to the right, y upwards).
struct Parts
{
  int red = 0, blue = 0;
  QPointF redAt, blueAt;
  // The grey side arm's two ends: mean height of its pixels left and right
  // of the middle third.
  int greyLeft = 0, greyRight = 0;
  double greyLeftY = 0, greyRightY = 0;
};

Parts analyse(const QImage& image)
{
  Parts p;
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  const double cx = img.width() / 2.0, cy = img.height() / 2.0;
  double rx = 0, ry = 0, bx = 0, by = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      const double dx = x - cx, dy = cy - y;
      if (r > 80 && r > 2 * g + 10 && r > 2 * b + 10) {
        ++p.red;
        rx += dx;
        ry += dy;
      } else if (b > 50 && b > 2 * r && b > 2 * g) {
        ++p.blue;
        bx += dx;
        by += dy;
      } else if (r > 45 && std::abs(r - g) < 10 && std::abs(g - b) < 10) {
        if (dx < -img.width() / 6.0) {
          ++p.greyLeft;
          p.greyLeftY += dy;
        } else if (dx > img.width() / 6.0) {
          ++p.greyRight;
          p.greyRightY += dy;
        }
      }
    }
  }
  if (p.red)
    p.redAt = {rx / p.red, ry / p.red};
  if (p.blue)
    p.blueAt = {bx / p.blue, by / p.blue};
  if (p.greyLeft)
    p.greyLeftY /= p.greyLeft;
  if (p.greyRight)
    p.greyRightY /= p.greyRight;
  return p;
}

struct View3D : ::testing::Test
{
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<TOpenGL_Form> form;

  void SetUp() override
  {
    form = std::make_unique<TOpenGL_Form>(link, dialogs);
    KeepAside(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->glAvailable()) << (dialogs.shown.isEmpty() ? "" : dialogs.shown[0].text.toStdString());
  }

  // The picture for a board's 'C' values (tenths of a degree), as the debug
  // window keeps them: pitch = -Nick / 10, roll = Roll / 10, yaw = -Gier / 10.
  QImage draw(int nick, int roll, int gier)
  {
    form->DrawAttitude({-nick / 10.0f, roll / 10.0f, -gier / 10.0f});
    const QImage img = form->picture();
    const QString dir = qEnvironmentVariable("VL_SCREENSHOT_DIR");
    if (!dir.isEmpty())
      img.save(QDir(dir).filePath(QString("view3d-%1-%2-%3.png").arg(nick).arg(roll).arg(gier)));
    return img;
  }
};

struct TurnCase
{
  const char* name;
  int nick, roll, gier;
  std::function<void(const Parts&)> check;
};

class Turns : public View3D, public ::testing::WithParamInterface<TurnCase>
{
};

TEST_P(Turns, TheModelTurnsInTheStatedSense)
{
  const TurnCase c = GetParam();
  const Parts p = analyse(draw(c.nick, c.roll, c.gier));
  SCOPED_TRACE(::testing::Message() << "red " << p.red << " at (" << p.redAt.x() << ", " << p.redAt.y()
                                    << "), blue " << p.blue << " at (" << p.blueAt.x() << ", " << p.blueAt.y()
                                    << "), grey ends " << p.greyLeftY << " / " << p.greyRightY);
  c.check(p);
}

INSTANTIATE_TEST_SUITE_P(Attitude, Turns,
                         ::testing::Values(
                             // Level: the red half arm points straight away, hidden behind the
                             // blue one, which is seen end on in the middle; the grey side arm
                             // runs across the screen.
                             TurnCase{"Level", 0, 0, 0,
                                      [](const Parts& p) {
                                        EXPECT_EQ(p.red, 0);
                                        EXPECT_GT(p.blue, 50);
                                        EXPECT_NEAR(p.blueAt.x(), 0, 4);
                                        EXPECT_NEAR(p.blueAt.y(), 0, 4);
                                        EXPECT_GT(p.greyLeft, 300);
                                        EXPECT_GT(p.greyRight, 300);
                                        EXPECT_NEAR(p.greyLeftY, 0, 4);
                                        EXPECT_NEAR(p.greyRightY, 0, 4);
                                      }},
                             // Nick > 0 turns the model the negative way about the horizontal
                             // screen axis: the far, red arm goes down, the near, blue one up.
                             TurnCase{"NickDown10", 100, 0, 0,
                                      [](const Parts& p) {
                                        EXPECT_GT(p.blue, 50);
                                        EXPECT_GT(p.blueAt.y(), 8);
                                        EXPECT_NEAR(p.blueAt.x(), 0, 4);
                                      }},
                             TurnCase{"NickDown30", 300, 0, 0,
                                      [](const Parts& p) {
                                        EXPECT_GT(p.red, 100);
                                        EXPECT_LT(p.redAt.y(), -20);
                                        EXPECT_GT(p.blueAt.y(), 20);
                                        EXPECT_NEAR(p.redAt.x(), 0, 4);
                                      }},
                             // Nose up: the red arm above the middle, the blue one below.
                             TurnCase{"NickUp30", -300, 0, 0,
                                      [](const Parts& p) {
                                        EXPECT_GT(p.red, 100);
                                        EXPECT_GT(p.redAt.y(), 20);
                                        EXPECT_LT(p.blueAt.y(), -20);
                                      }},
                             // Roll > 0 turns it counter-clockwise about the line of sight: the
                             // side arm's left end goes down, its right end up.
                             TurnCase{"RollLeft30", 0, 300, 0,
                                      [](const Parts& p) {
                                        EXPECT_LT(p.greyLeftY, -30);
                                        EXPECT_GT(p.greyRightY, 30);
                                        EXPECT_EQ(p.red, 0)
                                            << "the arms along the line of sight stay behind each other";
                                      }},
                             TurnCase{"RollRight30", 0, -300, 0,
                                      [](const Parts& p) {
                                        EXPECT_GT(p.greyLeftY, 30);
                                        EXPECT_LT(p.greyRightY, -30);
                                      }},
                             // Gier 90 degrees turns it by -90 degrees about the vertical screen
                             // axis: the red arm points to the right, the blue one to the left.
                             TurnCase{"Gier90", 0, 0, 900,
                                      [](const Parts& p) {
                                        EXPECT_GT(p.red, 500);
                                        EXPECT_GT(p.redAt.x(), 50);
                                        EXPECT_NEAR(p.redAt.y(), 0, 4);
                                        EXPECT_LT(p.blueAt.x(), -50);
                                        EXPECT_EQ(p.greyLeft + p.greyRight, 0)
                                            << "the side arm now runs along the line of sight";
                                      }},
                             TurnCase{"GierMinus90", 0, 0, -900,
                                      [](const Parts& p) {
                                        EXPECT_LT(p.redAt.x(), -50);
                                        EXPECT_GT(p.blueAt.x(), 50);
                                      }}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(View3D, TheSliderTurnsTheModelWhateverTheBoardReports)
{
  const QImage turnedByBoard = draw(0, 0, 900);
  Control<QSlider>(form.get(), "GierOffset")->setValue(90);
  const QImage turnedBySlider = draw(0, 0, 0);
  EXPECT_FLOAT_EQ(form->lastAngles().a, -90.0f);
  EXPECT_EQ(turnedBySlider, turnedByBoard);
  // And against what the board reports: Gier -90 degrees and the slider at
  // 90 leave the model as it would be at level.
  Control<QSlider>(form.get(), "GierOffset")->setValue(90);
  const Parts p = analyse(draw(0, 0, -900));
  EXPECT_EQ(p.red, 0);
  EXPECT_NEAR(p.blueAt.x(), 0, 4);
  Control<QSlider>(form.get(), "GierOffset")->setValue(0);
}

TEST_F(View3D, BeforeTheFirstReplyTheModelIsDrawnTiltedBy45Degrees)
{
  // No attitude source yet: the debug window's start values.
  form->Redraw();
  EXPECT_FLOAT_EQ(form->lastAngles().a, 45.0f);
  EXPECT_FLOAT_EQ(form->lastAngles().b, 45.0f);
  EXPECT_FLOAT_EQ(form->lastAngles().c, 45.0f);
  const Parts p = analyse(form->picture());
  EXPECT_GT(p.red, 100);
  EXPECT_GT(p.blue, 100);
  EXPECT_GT(p.redAt.y(), 0) << "nose up by 45 degrees";

  // With the debug window's store as the source, every redraw takes it afresh.
  TOpenGL_Form::Attitude store{0, 0, 0};
  form->setAttitudeSource([&] { return store; });
  const int before = form->redraws();
  form->Redraw();
  EXPECT_EQ(analyse(form->picture()).red, 0);
  store.yaw = -90;
  form->Redraw();
  EXPECT_GT(analyse(form->picture()).redAt.x(), 50);
  EXPECT_EQ(form->redraws(), before + 2);
}

TEST_F(View3D, ReopeningKeepsTheContextAndItsLists)
{
  auto* gl = form->findChild<QOpenGLWidget*>();
  ASSERT_NE(gl, nullptr);
  const QOpenGLContext* ctx = gl->context();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->format().profile() == QSurfaceFormat::CoreProfile, false);
  EXPECT_EQ(form->setups(), 1);
  const QImage before = draw(-300, 100, 200);
  form->close();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(gl->context(), ctx);
  EXPECT_EQ(form->setups(), 1) << "no second set-up";
  EXPECT_EQ(draw(-300, 100, 200), before);
}

TEST_F(View3D, AHeightOfZeroKeepsTheProjection)
{
  auto* gl = form->findChild<QOpenGLWidget*>();
  ASSERT_NE(gl, nullptr);
  gl->makeCurrent();
  std::array<GLdouble, 16> before{}, after{}, other{};
  glGetDoublev(GL_PROJECTION_MATRIX, before.data());
  attitude_scene::Resize(gl->width(), 0);
  glGetDoublev(GL_PROJECTION_MATRIX, after.data());
  attitude_scene::Resize(gl->width(), gl->height() / 2);
  glGetDoublev(GL_PROJECTION_MATRIX, other.data());
  attitude_scene::Resize(gl->width(), gl->height());
  gl->doneCurrent();
  EXPECT_EQ(after, before);
  EXPECT_NE(other, before) << "another aspect ratio changes it";
  // 45 degrees vertical field: the y scale is 1 / tan(22.5 degrees).
  EXPECT_NEAR(before[5], 1.0 / std::tan(22.5 * M_PI / 180.0), 1e-6);
}

TEST_F(View3D, WindowAndSlider)
{
  EXPECT_EQ(form->windowTitle(), "Simulace");
  EXPECT_EQ(Control<QSlider>(form.get(), "GierOffset")->minimum(), -180);
  EXPECT_EQ(Control<QSlider>(form.get(), "GierOffset")->maximum(), 180);
  EXPECT_EQ(Control<QSlider>(form.get(), "GierOffset")->toolTip(), "Gier-Offset");
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

} // namespace
