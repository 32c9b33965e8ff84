/*
 * Tests the environment and the command line's file names before anything depends on them; both
 * functions return false after writing the reason through why, which they do not test for null.
 */
#include "app/StartChecks.h"

#include "app/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool DisplayAvailable(QString* why)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const bool x11 = !qEnvironmentVariable("DISPLAY").isEmpty();
  const bool wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platforms.isEmpty()) {
    if (x11 || wayland)
      return true;
    *why = "no display for the windows (DISPLAY is not set); the forms without windows are in vl-tool --help";
    return false;
  }
  // A list of platforms to try in turn ("xcb;offscreen"): one that can start is enough.
  for (const QString& p : platforms.split(';', Qt::SkipEmptyParts)) {
    // Drops plugin arguments after the colon, so "offscreen:size=1" is compared as "offscreen".
    const QString name = p.section(':', 0, 0).trimmed();
    // Only xcb and wayland names depend on a variable; another name passes untested. With neither
    // variable set, "xcb;offscreen" fails on its first entry and passes on its second.
    if ((name == "xcb" && x11) || (name.startsWith("wayland") && wayland) ||
        (name != "xcb" && !name.startsWith("wayland")))
      return true;
  }
  *why = QString("no display for the windows (QT_QPA_PLATFORM is %1, and %2 is not set); the forms without "
                 "windows are in vl-tool --help")
             .arg(platforms, platforms.startsWith("wayland") ? "WAYLAND_DISPLAY" : "DISPLAY");
  return false;
#else
  Q_UNUSED(why);
  return true;
#endif
}

bool CheckSessionFiles(const CommandLine& cl, QString* why)
{
  if (!cl.replayFile.isEmpty()) {
    QFile f(cl.replayFile);
    // The folder test comes first and skips the open; a successful open is only a probe, closed
    // when f leaves scope.
    if (QFileInfo(cl.replayFile).isDir() || !f.open(QIODevice::ReadOnly)) {
      *why = QString("cannot read %1: %2")
                 .arg(cl.replayFile, QFileInfo(cl.replayFile).isDir() ? "it is a folder" : f.errorString());
      return false;
    }
  }
  if (!cl.sessionFile.isEmpty()) {
    const QFileInfo info(cl.sessionFile);
    // A bare name such as "run.log" resolves to the current directory. Nothing is created here,
    // and an existing file is accepted.
    const QDir folder = info.absoluteDir();
    if (info.isDir() || !folder.exists()) {
      *why = QString("cannot write %1: %2")
                 .arg(cl.sessionFile, info.isDir()
                                          ? QString("it is a folder")
                                          : "there is no folder " + QDir::toNativeSeparators(folder.path()));
      return false;
    }
  }
  return true;
}
