#pragma once
#include <QDialog>
#include <cstdint>

class ComLink;

class TFNav : public QDialog
{
  Q_OBJECT
public:
  explicit TFNav(ComLink& link, QWidget* parent = nullptr);

  // 'O' from the navigation board: the OSD record, with the decoded length.
  void ShowOsdData(const uint8_t* payload, int length);
  int osdReplies() const { return m_osdReplies; }

private:
  ComLink& m_link;
  int m_osdReplies = 0;
};
