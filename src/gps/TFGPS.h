#pragma once
#include "gps/GpsReceiverView.h"
#include "gps/UbxPacketReader.h"

#include <QDialog>
#include <QElapsedTimer>

class ComLink;
class QGridLayout;
class QLabel;
class QLCDNumber;
class QPushButton;
class QTableWidget;
class QTimer;

namespace gpsui {
class SignalBars;
class Scale;
class LampRow;
class NumberRow;
class SkyPlot;
} // namespace gpsui

// "GPS-Data": what the GPS receiver behind the navigation board reports,
// read from the main window's port by a UBX reader of its own while the
// window is open. Closing it switches the satellite information off and
// brings the navigation board out of pass-through.
class TFGPS : public QDialog
{
  Q_OBJECT
public:
  explicit TFGPS(ComLink& link, QWidget* parent = nullptr);
  ~TFGPS() override;

  // UBX CFG-MSG: NAV-SVINFO output rate 0 on every port.
  static const QByteArray& SvInfoOffMessage();

  void ComDataPacket2Packet(const QByteArray& packet);
  void VrDemoButton1Click();

  const GpsReceiverView& view() const { return m_view; }
  const UbxPacketReader& reader() const { return ComDataPacket2; }
  bool readerAttached() const { return m_readerId != 0; }
  QString reasonText() const;

public Q_SLOTS:
  void reject() override;

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

private:
  gpsui::SignalBars* SVInfo = nullptr;
  gpsui::Scale* VrScale1 = nullptr;
  gpsui::LampRow* SV_Leds = nullptr;
  gpsui::NumberRow* CNoNumbers = nullptr; // upper row
  gpsui::NumberRow* IdNumbers = nullptr;  // lower row
  gpsui::SkyPlot* Sky = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QTableWidget* SatInfo = nullptr;
  QLCDNumber* GPSClock = nullptr;
  QPushButton* VrDemoButton1 = nullptr;
  QLabel* LReason = nullptr;

  QGridLayout* buildChannels();
  QTableWidget* buildSatInfo();
  QLCDNumber* buildClock(int height);
  void FormShow();
  void FormClose();
  void showSolution();
  void showSatellites();
  void showReason();
  qint64 now() const { return m_elapsed.elapsed(); }

  ComLink& m_link;
  UbxPacketReader ComDataPacket2;
  GpsReceiverView m_view;
  QElapsedTimer m_elapsed;
  QTimer* m_reasonTimer = nullptr;
  int m_readerId = 0;
  bool m_closing = false;
};
