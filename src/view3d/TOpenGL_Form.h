#pragma once
#include <QDialog>
#include <QImage>
#include <functional>

class ComLink;
class Dialogs;
class QLabel;
class QSlider;
class AttitudeGLWidget;

// "Simulace": the aircraft's attitude as a four-rotor model drawn with
// OpenGL. The debug window's poll redraws it on every tick while it is
// visible; the slider under the picture turns the model about the vertical
// axis, so the user can line the view up with the aircraft.
class TOpenGL_Form : public QDialog
{
  Q_OBJECT
public:
  // The attitude as the debug window keeps it, in degrees.
  struct Attitude
  {
    float pitch = 45, roll = 45, yaw = 45;
  };
  // The three angles of a drawing, in degrees.
  struct Angles
  {
    float a = 0, b = 0, c = 0; // yaw minus the slider, pitch, roll
  };

  TOpenGL_Form(ComLink& link, Dialogs& dialogs, QWidget* parent = nullptr);
  ~TOpenGL_Form() override;

  // Where Redraw() takes the attitude from (the debug window's store).
  void setAttitudeSource(std::function<Attitude()> source) { m_source = std::move(source); }

  // Draws the model again with the debug window's latest attitude; the debug
  // window's poll calls it on every tick while this window is visible.
  void Redraw();
  // Draws the model with this attitude, less the slider's offset on the yaw.
  void DrawAttitude(const Attitude& attitude);
  int redraws() const { return m_redraws; }

  Angles lastAngles() const { return m_angles; }
  // False once the OpenGL set-up failed: the window shows why and draws nothing.
  bool glAvailable() const { return !m_failed; }
  int setups() const;
  // The picture as it is drawn now (renders a frame); null without OpenGL.
  QImage picture();

protected:
  void showEvent(QShowEvent* e) override;

private:
  QSlider* GierOffset = nullptr;
  QLabel* LNoOpenGL = nullptr;

  void FormShow();
  bool setUpOpenGL();
  void showFailure(const QString& boxText, const QString& why);

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  std::function<Attitude()> m_source;
  AttitudeGLWidget* m_gl = nullptr;
  QWidget* m_area = nullptr;
  Angles m_angles;
  int m_redraws = 0;
  bool m_shownOnce = false;
  bool m_failed = false;
};
