// ui-images: draws the connection windows', the wizard's and the settings window's pictures into
// a folder (the repository keeps what it drew in app/resources/images): the two computers, the
// earth, the frames of the three connection animations (a signal travelling between stick and
// computer), the on-screen displays' button and skip pictures, the settings toolbar's pictures
// and the unread messages' badge.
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

// Adds the ".png" itself, so callers pass bare names. The folder must exist already, as QImage
// does not create it.
bool save(const QImage& image, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "ui-images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A new QImage has undefined pixels, so the fill is needed before shapes are painted with gaps
// between them.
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
  // The pen is centred on the outline: 4 wide, it reaches 2 pixels beyond the rectangle, so the
  // screen covers x from 26 to 134.
  p.drawRoundedRect(QRectF(28, 12, 104, 72), 6, 6);
  p.setBrush(kInk);
  QPainterPath base;
  // The base is wider than the screen, 10 to 150, and narrows to 18 to 142 at its lower edge.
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
  // The neck ends at y 106 and the foot begins at 104; the overlap leaves no gap between them.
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
  // These lines lie 25 above and below the centre of a circle of radius 50, where it spans about
  // 16.7 to 103.3; 18 to 102 ends just inside the outline.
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
    // `i` counts the dots in the order the signal reaches them, `slot` from the left. With 11 dots
    // reversed, i = 0 is slot 10 at x = 228. The comparisons with `index` below therefore serve
    // both directions.
    const int slot = reverse ? count - 1 - i : i;
    // The dots spread over the width less 12 at each end, 240 - 24 = 216: 21.6 apart for 11 dots,
    // 18 for 13. The maximum avoids dividing by zero for a single dot. The margin of 12 also
    // leaves room for the bright dot's radius of 9.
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

// The on-screen displays' button pictures: light shapes on a transparent square.
QImage osdIcon(const std::string& name, int side) {
  QImage image = canvas(side, side);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All shapes below use a grid of 24 units, whatever the side. At 64 pixels a unit is about 2.67
  // pixels, and the pen grows with it, from 2 to about 5.3.
  p.scale(side / 24.0, side / 24.0);
  const QColor light(0xf2, 0xf2, 0xf2);
  p.setPen(QPen(light, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(light);
  // `x` is the upright edge and the tip lies 7 units away, to the right for dir 1 and to the left
  // for -1: triangle(8, 1) points to x = 15.
  auto triangle = [&](double x, double dir) {
    QPainterPath t;
    t.moveTo(x, 6);
    t.lineTo(x + 7 * dir, 12);
    t.lineTo(x, 18);
    t.closeSubpath();
    p.drawPath(t);
  };
  auto speaker = [&] {
    QPainterPath s;
    s.moveTo(3, 9);
    s.lineTo(7, 9);
    s.lineTo(12, 5);
    s.lineTo(12, 19);
    s.lineTo(7, 15);
    s.lineTo(3, 15);
    s.closeSubpath();
    p.drawPath(s);
  };
  // A name without a branch here leaves the picture transparent, and it is still saved without an
  // error. A new picture needs both a branch here and an entry in main()'s lists.
  if (name == "osd_play") {
    triangle(8, 1);
  } else if (name == "osd_pause") {
    p.drawRect(QRectF(7, 6, 3, 12));
    p.drawRect(QRectF(14, 6, 3, 12));
  } else if (name == "osd_head") {
    p.drawRect(QRectF(5, 6, 2, 12));
    triangle(17, -1);
  } else if (name == "osd_skip_forward" || name == "osd_skip_forward_large") {
    // The first tip touches the second triangle's edge: 5 to 12, then 12 to 19. Skipping back
    // mirrors this, 19 to 12 and 12 to 5.
    triangle(5, 1);
    triangle(12, 1);
  } else if (name == "osd_skip_back" || name == "osd_skip_back_large") {
    triangle(19, -1);
    triangle(12, -1);
  } else if (name == "osd_mute") {
    speaker();
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree from three o'clock. Starting at -50 and
    // spanning 100 degrees centres the waves on the speaker's right. The brush is cleared first
    // because the speaker was filled.
    p.drawArc(QRectF(10, 7, 8, 10), -50 * 16, 100 * 16);
    p.drawArc(QRectF(10, 4, 12, 16), -50 * 16, 100 * 16);
  } else if (name == "osd_unmute") {
    speaker();
    // The picture named "osd_unmute" is the speaker with a cross, the one named "osd_mute" the
    // speaker with waves.
    p.drawLine(QPointF(15, 9), QPointF(21, 15));
    p.drawLine(QPointF(21, 9), QPointF(15, 15));
  } else if (name == "osd_search") {
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 11, 11));
    // The handle starts on the rim: the circle has its centre at 9.5 and a radius of 5.5, so its
    // lower right point is near 13.4.
    p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
  } else if (name == "osd_info") {
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 11), QPointF(12, 17));
    // With the round cap a point is drawn as a dot as wide as the pen.
    p.drawPoint(QPointF(12, 7.5));
  } else if (name == "osd_rec") {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawEllipse(QRectF(5, 5, 14, 14));
  } else if (name == "osd_rec_stop") {
    p.setPen(Qt::NoPen);
    // The light brush set at the top still applies; only the outline is dropped.
    p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
  } else if (name == "osd_channel") {
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
    p.drawLine(QPointF(8, 2), QPointF(12, 6));
    p.drawLine(QPointF(16, 2), QPointF(12, 6));
  }
  return image;
}

}  // namespace

// The settings toolbar's pictures, 64 pixels square: the tuner stick, a channel list, a
// sent-history envelope; and the unread messages' "new" badge.
QImage tunerIcon() {
  QImage image = canvas(64, 64);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 3));
  p.setBrush(kPale);
  p.drawRoundedRect(QRectF(8, 22, 40, 20), 5, 5);
  p.setBrush(kInk);
  p.drawRect(QRectF(48, 27, 10, 10));
  p.setPen(QPen(kAccent, 3));
  // The antenna starts on the body's upper edge at y = 22 and leans up to the left.
  p.drawLine(QPointF(18, 22), QPointF(12, 8));
  return image;
}

QImage channelIcon() {
  QImage image = canvas(64, 64);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 3));
  p.setBrush(kPale);
  p.drawRoundedRect(QRectF(6, 12, 52, 38), 4, 4);
  p.setPen(QPen(kAccent, 3));
  // The rows lie at y = 22, 32 and 42, inside the frame that spans 12 to 50.
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(14, 22 + i * 10), QPointF(50, 22 + i * 10));
  p.setPen(QPen(kInk, 3));
  p.drawLine(QPointF(24, 56), QPointF(40, 56));
  return image;
}

QImage historyIcon() {
  QImage image = canvas(64, 64);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 3));
  p.setBrush(kPale);
  p.drawRect(QRectF(8, 16, 48, 32));
  p.setBrush(Qt::NoBrush);
  // The flap runs from both upper corners of the envelope to its middle, x = 32. The path stays
  // open, so no line is drawn along the top a second time.
  QPainterPath flap;
  flap.moveTo(8, 16);
  flap.lineTo(32, 36);
  flap.lineTo(56, 16);
  p.drawPath(flap);
  p.setPen(QPen(kAccent, 3));
  p.drawLine(QPointF(44, 54), QPointF(58, 54));
  p.drawLine(QPointF(52, 48), QPointF(58, 54));
  return image;
}

QImage newBadge() {
  QImage image = canvas(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe5, 0x39, 0x35));
  p.drawEllipse(QRectF(2, 2, 12, 12));
  p.setBrush(Qt::white);
  // Both circles have their centre at (8, 8): a white dot of radius 2 in a red one of radius 6.
  p.drawEllipse(QRectF(6, 6, 4, 4));
  return image;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui-images OUTDIR\n");
    return 2;
  }
  // Must come before the application object, which picks its platform plugin when it is
  // constructed. The offscreen one needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const std::string dir = argv[1];
  // The && chain, carried on through `ok`, stops at the first picture that cannot be written:
  // later ones are not drawn, those already saved stay, and the exit status is 1.
  bool ok = save(notebook(), dir, "nl_macbook") && save(desktop(), dir, "nl_imac") &&
            save(earth(), dir, "nl_earth");
  char name[64];
  // File names count from 1 and frames from 0: file 1 shows the bright dot at its starting end,
  // file 11 at the far end.
  for (int i = 1; i <= 11; ++i) {
    std::snprintf(name, sizeof name, "nl_fl_%d_data_mac_reverse", i);
    ok = ok && save(frame(i - 1, 11, true), dir, name);
    std::snprintf(name, sizeof name, "nl_fl_%d_data_mac", i);
    ok = ok && save(frame(i - 1, 11, false), dir, name);
  }
  // This series has 13 frames in one direction only, and its numbers are padded to two digits:
  // "520_fl_01_data_mac", but "nl_fl_1_data_mac" above.
  for (int i = 1; i <= 13; ++i) {
    std::snprintf(name, sizeof name, "520_fl_%02d_data_mac", i);
    ok = ok && save(frame(i - 1, 13, false), dir, name);
  }
  for (const char* icon :
       {"osd_play", "osd_pause", "osd_head", "osd_skip_forward", "osd_skip_back", "osd_mute",
        "osd_unmute", "osd_search", "osd_info", "osd_rec", "osd_rec_stop", "osd_channel"})
    ok = ok && save(osdIcon(icon, 24), dir, icon);
  // The same shapes as the small skip pictures, drawn anew at 64 pixels, so they stay sharp where
  // an enlarged 24-pixel picture would blur.
  for (const char* icon : {"osd_skip_forward_large", "osd_skip_back_large"})
    ok = ok && save(osdIcon(icon, 64), dir, icon);
  ok = ok && save(tunerIcon(), dir, "ic_setting_tuner") &&
       save(channelIcon(), dir, "ic_setting_ch") &&
       save(historyIcon(), dir, "ic_setting_sendHistory") && save(newBadge(), dir, "ic_new");
  return ok ? 0 : 1;
}
