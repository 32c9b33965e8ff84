#include "params/IniFile.h"

#include "core/CheckedFile.h"

#include <QFile>
#include <QFileInfo>
// The files hold the boards' 8-bit text; it passes through byte for byte.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

struct IniFile::Impl
{
  // Case-insensitive sections and keys; duplicates kept in file order so the
  // first one can be returned, as GetPrivateProfileString does.
  CSimpleIniA ini{false, true, false};
};

IniFile::IniFile() : d(std::make_unique<Impl>())
{
  d->ini.SetSpaces(false);
  d->ini.SetQuotes(true);
}

IniFile::~IniFile() = default;

bool IniFile::load(const QString& path, bool missingIsEmpty)
{
  m_error.clear();
  QFile f(path);
  if (!f.exists() && missingIsEmpty)
    return loadData({});
  if (!f.open(QIODevice::ReadOnly)) {
    m_error = QString("%1 cannot be read: %2").arg(QFileInfo(path).absoluteFilePath(), f.errorString());
    return false;
  }
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    m_error = QString("%1 cannot be read: %2").arg(QFileInfo(path).absoluteFilePath(), f.errorString());
    return false;
  }
  if (!loadData(bytes)) {
    m_error =
        QString("%1 cannot be read: not an initialisation file").arg(QFileInfo(path).absoluteFilePath());
    return false;
  }
  return true;
}

bool IniFile::loadData(const QByteArray& text)
{
  d->ini.Reset();
  // Editors that save UTF-8 put a signature first; left in, it would hide
  // the first section (and with it the file's version).
  const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
  return d->ini.LoadData(body.constData(), size_t(body.size())) >= 0;
}

bool IniFile::has(const char* section, const char* key) const
{
  return d->ini.GetValue(section, key, nullptr) != nullptr;
}

QString IniFile::text(const char* section, const char* key, const QString& def) const
{
  CSimpleIniA::TNamesDepend values;
  if (!d->ini.GetAllValues(section, key, values) || values.empty())
    return def;
  values.sort(CSimpleIniA::Entry::LoadOrder());
  return QString::fromLatin1(values.front().pItem);
}

int IniFile::integer(const char* section, const char* key, int def) const
{
  const QString t = text(section, key, QString()).trimmed();
  if (t.isEmpty())
    return def;
  bool ok = false;
  int v = 0;
  // Decimal as written; the hexadecimal forms old tools accepted as well.
  if (t.startsWith('$'))
    v = t.mid(1).toInt(&ok, 16);
  else if (t.startsWith("0x", Qt::CaseInsensitive))
    v = t.mid(2).toInt(&ok, 16);
  else
    v = t.toInt(&ok, 10);
  return ok ? v : def;
}

void IniFile::setText(const char* section, const char* key, const QString& value)
{
  // Replaces every copy of the key at the place of the first one.
  d->ini.SetValue(section, key, value.toLatin1().constData(), nullptr, true);
}

void IniFile::setInteger(const char* section, const char* key, int value)
{
  setText(section, key, QString::number(value));
}

QByteArray IniFile::data() const
{
  std::string out;
  d->ini.Save(out, false);
  QByteArray b = QByteArray::fromStdString(out);
  b.replace("\r\n", "\n");
  // Sections follow each other without blank lines, as Windows writes them.
  while (b.contains("\n\n["))
    b.replace("\n\n[", "\n[");
  b.replace("\n", "\r\n");
  return b;
}

bool IniFile::save(const QString& path)
{
  m_error.clear();
  const QString shown = QFileInfo(path).absoluteFilePath();
  // A temporary file beside the target, renamed over it at the end: the old
  // file stays whole whatever goes wrong before.
  QString why;
  if (!SaveWholeFile(path, data(), &why)) {
    m_error = QString("%1 cannot be written: %2").arg(shown, why);
    return false;
  }
  return true;
}
