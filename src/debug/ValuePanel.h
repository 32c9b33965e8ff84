#pragma once
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QStaticText>

// A value under its name on the debug window's black panel. It holds what
// the row shows (its text, colour and font, its place and its name for a
// screen reader), but the panel draws it: ten replies a second then cost
// one paint of the panel instead of one per changed value.
class PanelValue : public QLabel
{
  Q_OBJECT
public:
  explicit PanelValue(const QString& text, QWidget* parent);

protected:
  void paintEvent(QPaintEvent*) override {}
};

// The black panel of the analog group. It draws the text of every value
// shown on it in one paint; the names are labels of their own, which a
// new value does not touch.
class ValuePanel : public QFrame
{
  Q_OBJECT
public:
  explicit ValuePanel(QWidget* parent);

  void addValue(PanelValue* value);
  // Shows the value's new text; a text that did not change costs nothing.
  void setValueText(int index, const QString& text);
  // After a change of colour or font of a value.
  void valueStyleChanged(int index);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  struct Row
  {
    PanelValue* label = nullptr;
    QStaticText text;
    QFont font;
    qreal advance = 0;
    qreal lineHeight = 0;
    bool prepared = false;
  };
  QList<Row> m_rows;
};
