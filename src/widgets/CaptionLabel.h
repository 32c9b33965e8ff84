#pragma once
#include <QLabel>

// A word-wrapped caption of a fixed number of lines: its height never
// follows the text, so that the controls below it keep their place whatever
// it says. Text beyond the last line ends in an ellipsis; the whole text is
// its tool tip and the name a screen reader hears.
class CaptionLabel : public QLabel
{
  Q_OBJECT
public:
  explicit CaptionLabel(int lines, QWidget* parent = nullptr);

  void setCaption(const QString& text);
  QString caption() const { return m_caption; }
  int lines() const { return m_lines; }

protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  void fit();

  int m_lines;
  QString m_caption;
};
