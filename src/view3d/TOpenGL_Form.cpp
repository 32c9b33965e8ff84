#include "view3d/TOpenGL_Form.h"

#include "core/Dialogs.h"
#include "link/ComLink.h"
#include "view3d/AttitudeScene.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QShowEvent>
#include <QSlider>
#include <QSurfaceFormat>
#include <QVBoxLayout>

namespace {

// The fixed-function pipeline with display lists needs a compatibility
// context; double-buffered RGB with 16 depth bits, no alpha or stencil.
QSurfaceFormat viewFormat()
{
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  f.setRedBufferSize(8);
  f.setGreenBufferSize(8);
  f.setBlueBufferSize(8);
  f.setAlphaBufferSize(0);
  f.setDepthBufferSize(16);
  f.setStencilBufferSize(0);
  return f;
}

} // namespace

class AttitudeGLWidget : public QOpenGLWidget
{
public:
  explicit AttitudeGLWidget(QWidget* parent) : QOpenGLWidget(parent)
  {
    setFormat(viewFormat());
    setObjectName("AttitudeView");
  }

  void setAngles(const TOpenGL_Form::Angles& a) { angles = a; }
  int setups() const { return m_setups; }
  // The context cannot draw the picture: nothing is drawn.
  bool broken() const { return m_broken; }

protected:
  void initializeGL() override
  {
    // A context that cannot draw the fixed-function picture (none, or a
    // core profile without display lists) is treated as no OpenGL at all.
    const QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid() || ctx->format().profile() == QSurfaceFormat::CoreProfile) {
      m_broken = true;
      return;
    }
    ++m_setups;
    const qreal dpr = devicePixelRatioF();
    attitude_scene::InitialState(int(width() * dpr), int(height() * dpr));
    attitude_scene::BuildLists();
  }

  void resizeGL(int w, int h) override
  {
    if (m_broken)
      return;
    const qreal dpr = devicePixelRatioF();
    attitude_scene::Resize(int(w * dpr), int(h * dpr));
  }

  void paintGL() override
  {
    if (m_broken)
      return;
    attitude_scene::Draw(angles.a, angles.b, angles.c);
  }

private:
  TOpenGL_Form::Angles angles;
  int m_setups = 0;
  bool m_broken = false;
};

TOpenGL_Form::TOpenGL_Form(ComLink& link, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_link(link), m_dialogs(dialogs)
{
  setWindowTitle("Simulace");
  resize(627, 489);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  // The picture's place; the OpenGL widget goes in at the first show.
  m_area = new QWidget(this);
  m_area->setObjectName("PictureArea");
  auto* areaLayout = new QVBoxLayout(m_area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  LNoOpenGL = new QLabel(m_area);
  LNoOpenGL->setObjectName("LNoOpenGL");
  LNoOpenGL->setAlignment(Qt::AlignCenter);
  LNoOpenGL->setWordWrap(true);
  LNoOpenGL->setMargin(24);
  LNoOpenGL->hide();
  areaLayout->addWidget(LNoOpenGL);
  m_area->setAutoFillBackground(true);
  QPalette pal = m_area->palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, QColor(255, 255, 0));
  m_area->setPalette(pal);
  col->addWidget(m_area, 1);

  auto* strip = new QWidget(this);
  strip->setObjectName("SliderStrip");
  strip->setAutoFillBackground(true);
  strip->setPalette(pal);
  strip->setFixedHeight(16);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(4, 0, 4, 0);
  GierOffset = new QSlider(Qt::Horizontal, strip);
  GierOffset->setObjectName("GierOffset");
  GierOffset->setRange(-180, 180);
  GierOffset->setValue(0);
  GierOffset->setToolTip("Gier-Offset");
  GierOffset->setFixedHeight(16);
  stripLayout->addWidget(GierOffset);
  col->addWidget(strip);
}

TOpenGL_Form::~TOpenGL_Form() = default;

int TOpenGL_Form::setups() const
{
  return m_gl ? m_gl->setups() : 0;
}

void TOpenGL_Form::showEvent(QShowEvent* e)
{
  QDialog::showEvent(e);
  if (!e->spontaneous())
    FormShow();
}

void TOpenGL_Form::FormShow()
{
  // The contexts and display lists are made once in the program's run;
  // later shows change nothing.
  if (m_shownOnce)
    return;
  m_shownOnce = true;
  setUpOpenGL();
}

bool TOpenGL_Form::setUpOpenGL()
{
  // Try the context first on its own: a machine without OpenGL gets a
  // message in the window instead of a widget that cannot draw.
  QOpenGLContext probe;
  probe.setFormat(viewFormat());
  if (!probe.create()) {
    showFailure("ChoosePixelFormat failed", "no OpenGL context could be created");
    return false;
  }
  QOffscreenSurface surface;
  surface.setFormat(probe.format());
  surface.create();
  if (!surface.isValid() || !probe.makeCurrent(&surface)) {
    showFailure("SetPixelFormat failed", "the OpenGL context could not be made current");
    return false;
  }
  probe.doneCurrent();
  // Platforms that draw no windows of their own (offscreen, minimal) have
  // OpenGL contexts but cannot show an OpenGL widget.
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") {
    showFailure("ChoosePixelFormat failed",
                QString("the display platform \"%1\" cannot show OpenGL windows").arg(platform));
    return false;
  }

  m_gl = new AttitudeGLWidget(m_area);
  m_area->layout()->addWidget(m_gl);
  m_gl->setAngles(m_angles);
  return true;
}

void TOpenGL_Form::showFailure(const QString& boxText, const QString& why)
{
  m_failed = true;
  LNoOpenGL->setText(QString("The 3D view needs OpenGL, which is not available here (%1).\n"
                             "Everything else in VL-Tool works as usual.")
                         .arg(why));
  LNoOpenGL->show();
  GierOffset->setEnabled(false); // nothing to turn
  m_dialogs.MsgBox("Error", boxText, MsgIcon::Error);
}

void TOpenGL_Form::Redraw()
{
  DrawAttitude(m_source ? m_source() : Attitude{});
}

void TOpenGL_Form::DrawAttitude(const Attitude& attitude)
{
  ++m_redraws;
  m_angles = Angles{attitude.yaw - float(GierOffset->value()), attitude.pitch, attitude.roll};
  if (m_failed || !m_gl)
    return;
  if (m_gl->broken() && !m_failed) {
    showFailure("SetPixelFormat failed", "the OpenGL context cannot draw with the fixed-function pipeline");
    m_gl->hide();
    return;
  }
  m_gl->setAngles(m_angles);
  m_gl->update();
}

QImage TOpenGL_Form::picture()
{
  if (!m_gl || m_failed)
    return {};
  m_gl->setAngles(m_angles);
  return m_gl->grabFramebuffer();
}
