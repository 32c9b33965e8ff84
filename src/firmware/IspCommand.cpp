#include "firmware/IspCommand.h"

#include "core/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Values are decoded here; SimpleIni hands over the bytes as they are.
#define SI_NO_CONVERSION
// Debian ships the template bodies behind this switch; this file is the one
// place that needs them.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace isp {

QString ProgrammerProgramName()
{
#ifdef Q_OS_WIN
  return QStringLiteral("avrdude.exe");
#else
  return QStringLiteral("avrdude");
#endif
}

Settings ReadSettings(const QString& iniPath, const QString& defaultPort)
{
  Settings s;
  s.Port = defaultPort;
  CSimpleIniA ini;
  ini.SetUnicode(true);
  // Windows tools write this file in the ANSI code page, Linux editors in
  // UTF-8; SimpleIni passes the bytes through, so decode them here.
  if (ini.LoadFile(QFile::encodeName(iniPath).constData()) < 0)
    return s;
  auto value = [&](const char* key, const QString& fallback) {
    const char* v = ini.GetValue(kSettingsSection, key, nullptr);
    if (!v)
      return fallback;
    QByteArray raw(v);
    // Windows' own INI reader drops one pair of enclosing quotes; files
    // written for it rely on that.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
      raw = raw.mid(1, raw.size() - 2);
    const QString utf8 = QString::fromUtf8(raw);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(raw) : utf8;
  };
  s.Programmer = value("Programmer", s.Programmer);
  s.Port = value("Port", s.Port);
  s.Parameter = value("Parameter", s.Parameter);
  return s;
}

QString WorkFolder(const QString& programDir, const QString& userFolder, const QString& fileName)
{
  if (fileName.isEmpty())
    return QDir::cleanPath(ProgramFolderHoldsData(programDir) ? programDir : userFolder);
  return QFileInfo(ProgramDataPlace(programDir, fileName, userFolder)).absolutePath();
}

Locations DefaultLocations()
{
  Locations l;
  l.programDir = QCoreApplication::applicationDirPath();
  const QString userData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  l.settingsDir = WorkFolder(l.programDir, userData, kSettingsFileName);
  // The copy's folder is made when the copy is written.
  l.copyDir = WorkFolder(l.programDir, userData);
  l.searchPath = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
  return l;
}

QString FindProgrammer(const QString& programDir, const QStringList& searchPath)
{
  const QString name = ProgrammerProgramName();
  if (!programDir.isEmpty()) {
    const QString beside = QStandardPaths::findExecutable(name, {programDir});
    if (!beside.isEmpty())
      return beside;
  }
  QStringList dirs;
  for (const QString& d : searchPath)
    if (!d.isEmpty())
      dirs << d;
  // An empty list would make findExecutable search the process's PATH.
  if (dirs.isEmpty())
    return {};
  return QStandardPaths::findExecutable(name, dirs);
}

QString ProgrammerPortName(const QString& portBoxText)
{
  const QString name = portBoxText.trimmed();
#ifdef Q_OS_WIN
  return name;
#else
  if (name.isEmpty() || name.contains('/'))
    return name;
  return QStringLiteral("/dev/") + name;
#endif
}

namespace {

// Words as a shell splits them: blanks between words, quotes and
// backslashes as the shell takes them.
class WordSplitter
{
public:
  explicit WordSplitter(const QString& text) : m_text(text) {}

  SplitResult run()
  {
    for (qsizetype i = 0; i < m_text.size(); ++i) {
      const QChar c = m_text.at(i);
      switch (m_mode) {
      case Plain:
        plain(c, i);
        break;
      case Single:
        if (c == '\'')
          m_mode = Plain;
        else
          m_word += c;
        break;
      case Double:
        if (c == '"')
          m_mode = Plain;
        else if (c == '\\' && i + 1 < m_text.size() && QStringLiteral("\"\\$`").contains(m_text.at(i + 1)))
          m_word += m_text.at(++i);
        else
          m_word += c;
        break;
      }
    }
    if (m_mode != Plain) {
      m_result.ok = false;
      m_result.error =
          m_mode == Single ? QStringLiteral("missing closing '") : QStringLiteral("missing closing \"");
      m_result.words.clear();
      return m_result;
    }
    if (m_inWord)
      m_result.words << m_word;
    return m_result;
  }

private:
  void plain(QChar c, qsizetype& i)
  {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (m_inWord)
        m_result.words << m_word;
      m_word.clear();
      m_inWord = false;
      return;
    }
    m_inWord = true;
    if (c == '\'') {
      m_mode = Single;
    } else if (c == '"') {
      m_mode = Double;
    } else if (c == '\\') {
#ifdef Q_OS_WIN
      // Backslashes are folder separators here: only an escaped quote or
      // backslash loses its backslash.
      if (i + 1 < m_text.size() &&
          (m_text.at(i + 1) == '"' || m_text.at(i + 1) == '\'' || m_text.at(i + 1) == '\\'))
        m_word += m_text.at(++i);
      else
        m_word += c;
#else
      if (i + 1 < m_text.size())
        m_word += m_text.at(++i);
      // A trailing backslash stands for itself.
      else
        m_word += c;
#endif
    } else {
      m_word += c;
    }
  }

  const QString& m_text;
  SplitResult m_result;
  QString m_word;
  bool m_inWord = false;
  enum { Plain, Single, Double } m_mode = Plain;
};

} // namespace

SplitResult SplitWords(const QString& text)
{
  return WordSplitter(text).run();
}

QString BoardName(Board b)
{
  switch (b) {
  case Board::Spinra:
    return QStringLiteral("Spinra");
  case Board::Polaro:
    return QStringLiteral("Polaro");
  case Board::Pilotra:
    return QStringLiteral("Pilotra");
  case Board::None:
    break;
  }
  return {};
}

Command BuildCommand(const QString& filePath, const Settings& settings)
{
  Command c;
  c.bareName = QFileInfo(filePath).fileName();

  struct PartRow
  {
    const char* contains;
    const char* part;
  };
  static constexpr PartRow kParts[] = {{"MEGA8", "m8"}, {"MEGA644P", "m644p"}, {"MEGA168", "m168"}};
  c.part = QStringLiteral("m644");
  for (const PartRow& row : kParts) {
    if (filePath.contains(QLatin1String(row.contains), Qt::CaseSensitive)) {
      c.part = QLatin1String(row.part);
      break;
    }
  }

  // The MEGA8 text ends in a blank; kept so the printed line stays as it always was.
  QString fuses;
  c.bootloader = filePath.contains(QLatin1String("Boot"), Qt::CaseSensitive);
  if (c.bootloader) {
    if (filePath.contains(QLatin1String("MEGA8"), Qt::CaseSensitive)) {
      fuses = QStringLiteral(" -u -U lfuse:w:0x84:m -U hfuse:w:0xda:m ");
      c.board = Board::Spinra;
    } else if (filePath.contains(QLatin1String("MEGA168"), Qt::CaseSensitive)) {
      fuses = QStringLiteral(" -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m");
      c.board = Board::Polaro;
    } else {
      fuses = QStringLiteral(" -u -U lfuse:w:0xff:m -U hfuse:w:0xdc:m -U efuse:w:0xfd:m");
      c.board = Board::Pilotra;
    }
  } else {
    fuses = QStringLiteral(" -u -U lfuse:w:0xff:m -U hfuse:w:0xdf:m -U efuse:w:0xfd:m");
  }

  // ":i" names the file's format, Intel HEX: without it avrdude takes a
  // colon in the name for the start of a format field and refuses the file.
  const QString flash = QStringLiteral("flash:w:") + c.bareName + QStringLiteral(":i");
  c.argumentText = QStringLiteral("-c ") + settings.Programmer + QStringLiteral(" -P ") + settings.Port +
                   QStringLiteral(" ") + settings.Parameter + QStringLiteral(" -p ") + c.part +
                   QStringLiteral(" -U ") + flash + fuses;

  const SplitResult extra = SplitWords(settings.Parameter);
  if (!extra.ok) {
    c.error = QStringLiteral("Parameter: ") + extra.error;
    return c;
  }
  c.arguments << QStringLiteral("-c") << settings.Programmer.trimmed() << QStringLiteral("-P")
              << settings.Port.trimmed();
  c.arguments << extra.words;
  c.arguments << QStringLiteral("-p") << c.part << QStringLiteral("-U") << flash;
  c.arguments << fuses.split(' ', Qt::SkipEmptyParts);
  return c;
}

} // namespace isp
