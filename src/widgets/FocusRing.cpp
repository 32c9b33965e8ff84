/*
 * Overlays a frame on a widget while a control, possibly a different one, has the keyboard focus.
 * An event filter drives it, showing or hiding the frame and keeping its size and colour in step.
 */
#include "widgets/FocusRing.h"

#include <QEvent>
#include <QFrame>

namespace {

class FocusRing : public QFrame
{
public:
  FocusRing(QWidget* control, QWidget* framed) : QFrame(framed), m_control(control)
  {
    setObjectName("FocusRing");
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    follow();
    hide();
    control->installEventFilter(this);
    if (framed != control)
      framed->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override
  {
    if (watched == m_control && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
      follow();
      setVisible(e->type() == QEvent::FocusIn);
      // Siblings created later would otherwise cover the ring.
      raise();
    } else if (watched == parentWidget() &&
               (e->type() == QEvent::Resize || e->type() == QEvent::PaletteChange)) {
      follow();
    }
    // The filter only observes; returning true would withhold the event from the widget.
    return false;
  }

private:
  void follow()
  {
    setGeometry(parentWidget()->rect());
    QPalette p = palette();
    // A plain box frame is drawn in the WindowText colour.
    p.setColor(QPalette::WindowText, parentWidget()->palette().color(QPalette::Highlight));
    setPalette(p);
  }

  QWidget* m_control;
};

} // namespace

void AddFocusRing(QWidget* control, QWidget* framed)
{
  // The framed widget is the ring's parent and deletes it.
  new FocusRing(control, framed);
}
