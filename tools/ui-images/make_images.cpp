// ui-images: draws the connection windows' and the wizard's pictures into a folder (the
// repository keeps what it drew in app/resources/images): the two computers, the earth, and the
// frames of the three connection animations, a signal travelling between stick and computer.
//
//   ui-images OUTDIR
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

const QColor kInk(0x3a, 0x4a, 0x5c);
const QColor kAccent(0x1e, 0x88, 0xe5);
const QColor kPale(0xd6, 0xe4, 0xf0);

bool save(const QImage& image, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "ui-images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

QImage canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage notebook() {
  QImage image = canvas(160, 120);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 4));
  p.setBrush(kPale);
  p.drawRoundedRect(QRectF(28, 12, 104, 72), 6, 6);
  p.setBrush(kInk);
  QPainterPath base;
  base.moveTo(10, 92);
  base.lineTo(150, 92);
  base.lineTo(142, 104);
  base.lineTo(18, 104);
  base.closeSubpath();
  p.drawPath(base);
  return image;
}

QImage desktop() {
  QImage image = canvas(160, 120);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 4));
  p.setBrush(kPale);
  p.drawRoundedRect(QRectF(14, 8, 132, 82), 8, 8);
  p.setBrush(kInk);
  p.drawRect(QRectF(70, 90, 20, 16));
  p.drawRoundedRect(QRectF(48, 104, 64, 8), 3, 3);
  return image;
}

QImage earth() {
  QImage image = canvas(120, 120);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 3));
  p.setBrush(kPale);
  p.drawEllipse(QRectF(10, 10, 100, 100));
  p.setPen(QPen(kAccent, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(35, 10, 50, 100));
  p.drawLine(QPointF(10, 60), QPointF(110, 60));
  p.drawLine(QPointF(18, 35), QPointF(102, 35));
  p.drawLine(QPointF(18, 85), QPointF(102, 85));
  return image;
}

// Frame `index` of `count`: a bright dot moving along a dotted path, left to right (or right to
// left when `reverse`), the dots it passed lit more faintly.
QImage frame(int index, int count, bool reverse) {
  QImage image = canvas(240, 40);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < count; ++i) {
    const int slot = reverse ? count - 1 - i : i;
    const double x = 12 + slot * (216.0 / std::max(1, count - 1));
    QColor c = kPale;
    double r = 5;
    if (i == index) {
      c = kAccent;
      r = 9;
    } else if (i < index) {
      c = kAccent.lighter(160);
      r = 6;
    }
    p.setBrush(c);
    p.drawEllipse(QPointF(x, 20), r, r);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui-images OUTDIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const std::string dir = argv[1];
  bool ok = save(notebook(), dir, "nl_macbook") && save(desktop(), dir, "nl_imac") &&
            save(earth(), dir, "nl_earth");
  char name[64];
  for (int i = 1; i <= 11; ++i) {
    std::snprintf(name, sizeof name, "nl_fl_%d_data_mac_reverse", i);
    ok = ok && save(frame(i - 1, 11, true), dir, name);
    std::snprintf(name, sizeof name, "nl_fl_%d_data_mac", i);
    ok = ok && save(frame(i - 1, 11, false), dir, name);
  }
  for (int i = 1; i <= 13; ++i) {
    std::snprintf(name, sizeof name, "520_fl_%02d_data_mac", i);
    ok = ok && save(frame(i - 1, 13, false), dir, name);
  }
  return ok ? 0 : 1;
}
