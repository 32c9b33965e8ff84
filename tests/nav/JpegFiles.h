#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

// A real JPEG from Qt's encoder: start-of-image, then its JFIF APP0
// segment, then tables, frame and scan.
inline QByteArray MakeJpeg(int w = 64, int h = 48, int quality = 85)
{
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(img.rect(), QColor(40, 120, 60));
  p.setPen(QPen(QColor(230, 220, 200), 3));
  p.drawLine(0, 0, w, h);
  p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG", quality);
  return bytes;
}

// A comment segment: FF FE, length, payload.
inline QByteArray ComSegment(const QByteArray& payload)
{
  QByteArray s("\xFF\xFE", 2);
  const int len = int(payload.size()) + 2;
  s.append(char(len >> 8));
  s.append(char(len & 0xFF));
  s.append(payload);
  return s;
}

// bytes with a segment put directly behind the start-of-image marker.
inline QByteArray WithFirstSegment(const QByteArray& jpeg, const QByteArray& segment)
{
  return jpeg.left(2) + segment + jpeg.mid(2);
}
