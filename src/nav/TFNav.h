#pragma once
#include "core/WindowRef.h"
#include "nav/GeoReference.h"
#include "nav/OsdRecord.h"
#include "nav/WaypointRecord.h"

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <functional>

class AngularMeter;
class ComLink;
class ReceiveDispatcher;
class Dialogs;
class Lamp;
class LedMatrixText;
class LevelBar;
class MapMarker;
class MapView;
class NeedleMeter;
class QAction;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class TFGeoTag;

// "OSD Data": the navigation board's OSD stream on instruments, the flight
// on a geo-referenced map picture, and the target and waypoints sent to the
// board. The board's OSD subscription is renewed by the debug window's poll
// while this window is visible; this window sends only the waypoint frames.
class TFNav : public QDialog
{
  Q_OBJECT
public:
  TFNav(ComLink& link, Dialogs& dialogs, QWidget* parent = nullptr);
  ~TFNav() override;

  // The geo-reference dialog, built when first opened; without one the
  // window makes its own.
  void setGeoTag(WindowRef<TFGeoTag> dialog) { m_geoTagWindow = std::move(dialog); }
  TFGeoTag* geoTag();

  // Around each frame of its own the window stops the debug window's poll
  // timer: pause() stops it and says whether it was running, resume()
  // starts it again.
  struct PollPause
  {
    std::function<bool()> pause;
    std::function<void()> resume;
  };
  void setPollPause(PollPause p) { m_pollPause = std::move(p); }

  // Takes the replies this window handles ('O').
  void Subscribe(ReceiveDispatcher& dispatcher);
  // 'O' from the navigation board: the OSD record, with the decoded length.
  void ShowOsdData(const uint8_t* payload, int length);
  int osdReplies() const { return m_osdReplies; }
  void DrawHeadingNeedle(int heading);

  // The window timer (315 ms): data-link watchdog, markers, waypoint counter.
  void Timer1Timer();
  void ChkReadOnlyClick();

  // Map.
  void BLoadPictureClick();
  void GeoTag1Click();
  // Loads and shows a map; the picture is decoded in the background while
  // the window goes on. False when the file could not be shown.
  bool LoadMap(const QString& file);
  void WriteGeoReference();
  void FormResize();
  void Image1MouseMove(int x, int y);
  void Image1MouseDown(int x, int y);
  void PlaceMarkers();
  QString mapFile() const { return m_mapFile; }
  bool loadingMap() const { return m_loading; }

  // Waypoints.
  void BGOClick();
  void BAddWaypointClick();
  void BClearWaypointsClick();
  const WaypointRecord& waypointRecord() const { return m_waypoint; }

  const OsdMonitor& osd() const { return m_osd; }
  const GeoReference& geo() const { return Geo; }
  // The point last clicked on the map.
  double selectedLat() const { return SelectedLat; }
  double selectedLon() const { return SelectedLon; }
  // The heading needle's tip on the aircraft marker (0, 0: none drawn yet).
  QPoint needleTip() const { return {NeedleTipX, NeedleTipY}; }
  // The largest picture kept in memory, in pixels of each side; bigger maps
  // are decoded reduced (the map area is never larger than the screen).
  QSize maxPictureSize() const;

protected:
  void showEvent(QShowEvent* e) override;

public Q_SLOTS:
  void done(int r) override;

private:
  GeoReference Geo;
  double SelectedLat = 0;
  double SelectedLon = 0;
  int NeedleTipX = 0;
  int NeedleTipY = 0;

  // Controls, named as the users' documentation names them.
  QMenuBar* MainMenu = nullptr;
  QMenu* File1 = nullptr;
  QAction* BLoadPicture = nullptr;
  QAction* GeoTag1 = nullptr;
  QMenu* Data1 = nullptr;
  QAction* ChkReadOnly = nullptr;
  QTimer* Timer1 = nullptr;

  QLabel* LNrSat = nullptr;
  Lamp* LedGPSFix = nullptr;
  QLabel* LDataLink = nullptr;
  Lamp* LedDataLink = nullptr;
  QLabel* LFlightMode = nullptr;
  NeedleMeter* Spannung = nullptr;
  LedMatrixText* LAltitude = nullptr;
  AngularMeter* Kompass = nullptr;
  AngularMeter* DirToTarget = nullptr;
  LedMatrixText* LHomeDistance = nullptr;
  LevelBar* LevelRxQuality = nullptr;
  QSlider* HoeheAnzeige = nullptr;
  LedMatrixText* LFlytime = nullptr;
  LedMatrixText* LWaypointTime = nullptr;
  LedMatrixText* LSpeed = nullptr;
  QLabel* LInfoWaypoint = nullptr;

  QSpinBox* EHaltTime = nullptr;
  QSpinBox* ERadius = nullptr;
  QSpinBox* EHoehe = nullptr;
  QSpinBox* EHeading = nullptr;
  QSpinBox* EEvent = nullptr;
  QPushButton* BGO = nullptr;
  QPushButton* BAddWaypoint = nullptr;
  QPushButton* BClearWaypoints = nullptr;

  QLabel* Panel1 = nullptr;
  MapView* Image1 = nullptr;
  MapMarker* ImgPos = nullptr;
  MapMarker* ITarget = nullptr;
  MapMarker* Image3 = nullptr;
  QProgressBar* MapProgress = nullptr;

  // Settings of section "OSD_Setup".
  QString OpenPictureDialogFileName;
  bool MenuAutostartGEChecked = false;
  bool MenuAutoMoveToChecked = true;

  void buildWindow();
  QMenuBar* buildMenu();
  QWidget* buildMap();
  QWidget* buildInstruments();
  QGridLayout* buildStatus(QWidget* top);
  void buildMeters(QWidget* top, QHBoxLayout* h);
  QGridLayout* buildReadouts(QWidget* top);
  QGridLayout* buildWaypointEdits(QWidget* top);
  QVBoxLayout* buildWaypointButtons(QWidget* top);
  void FormShow();
  void FormClose();
  void readSettings();
  void writeSettings();
  void placeMarker(MapMarker* m, double lat, double lon);
  void sendWaypoint(char letter);
  WaypointRecord::Properties properties() const;
  void setRxOnly(bool on);
  bool rxOnly() const;
  // Decodes the file in a worker thread while the event loop runs; false
  // with the reason in *why.
  bool decodeMap(const QString& file, QImage* picture, QByteArray* bytes, QString* why);
  // While a map decodes, the menu items that load or tag one are off and a
  // busy bar shows over the map area.
  void showLoading(bool loading);

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  OsdMonitor m_osd;
  WaypointRecord m_waypoint;
  WindowRef<TFGeoTag> m_geoTagWindow;
  TFGeoTag* m_geoTag = nullptr; // its own, without one given
  PollPause m_pollPause;
  QString m_mapFile;
  int m_osdReplies = 0;
  bool m_shownOnce = false;
  bool m_loading = false;
};
