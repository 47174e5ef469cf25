/*
 * Paints each picture into a transparent pixmap of the requested size. Most measures are fractions
 * of that size and scale with it, while pen widths, corner radii and small offsets are fixed
 * pixels. The device and step pictures share DrawDevice, and the steps add clip, finger and number
 * on top. Later shapes cover earlier ones, so the drawing order is part of the picture, and pen
 * and brush stay set on the painter from one shape to the next.
 */
#include "updater/wizard/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace wizard {
namespace {

const QColor kBody(0x2f, 0x4f, 0x6f);
const QColor kAccent(0xf0, 0x9a, 0x1e);

QPixmap Blank(const QSize& size) {
  QPixmap pixmap(size);
  // A new pixmap has undefined contents, so it is cleared before anything is painted.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// The handheld upright in `r`: body, display, keys, sensor cable. `lit`
// shows a running display.
void DrawDevice(QPainter& p, const QRectF& r, bool lit, bool on_pressed) {
  // The hint stays on the caller's painter: ProgrammingStepPicture relies on it for the clip,
  // finger and number it draws afterwards.
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient body(r.topLeft(), r.topRight());
  body.setColorAt(0, kBody.lighter(130));
  body.setColorAt(1, kBody);
  p.setPen(QPen(kBody.darker(150), 2));
  p.setBrush(body);
  p.drawRoundedRect(r, r.width() * 0.12, r.width() * 0.12);
  // For a body 100 wide and 200 high the display starts at 12, 20 and measures 76 by 76.
  const QRectF screen(r.left() + r.width() * 0.12, r.top() + r.height() * 0.1, r.width() * 0.76, r.height() * 0.38);
  p.setBrush(lit ? QColor(0xb8, 0xe0, 0xb0) : QColor(0x30, 0x38, 0x30));
  p.setPen(QPen(Qt::black, 1.5));
  p.drawRoundedRect(screen, 4, 4);
  if (lit) {
    // A vibration trace on the display.
    QPainterPath wave;
    // Four points make one wave: centre, up, centre, down, as y grows downwards. 40 steps give ten
    // waves and end on the centre line.
    const int n = 40;
    for (int i = 0; i <= n; ++i) {
      // Inset by 6 pixels on both sides. The product is already a double when it is divided by n,
      // so no fraction is lost.
      const double x = screen.left() + 6 + (screen.width() - 12) * i / n;
      const double y = screen.center().y() + screen.height() * 0.3 * ((i % 4 == 1) ? -1 : (i % 4 == 3) ? 1 : 0);
      if (i == 0) wave.moveTo(x, y);
      else wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(0x20, 0x50, 0x20), 1.5));
    // Without this the path would be filled with the display's colour.
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
  }
  // Keys: three rows of two, the ON key in accent colour at the bottom.
  const double kw = r.width() * 0.28;
  const double kh = r.height() * 0.07;
  p.setPen(QPen(kBody.darker(180), 1));
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 2; ++col) {
      // Columns cover 0.16 to 0.44 and 0.56 to 0.84 of the width, leaving equal margins. The last
      // row ends at 0.83 of the height, just above the ON key at 0.87.
      const QRectF key(r.left() + r.width() * (0.16 + col * 0.4), r.top() + r.height() * (0.56 + row * 0.1), kw, kh);
      p.setBrush(QColor(0xdd, 0xdd, 0xdd));
      p.drawRoundedRect(key, 3, 3);
    }
  }
  const QRectF on(r.center().x() - kw / 2, r.top() + r.height() * 0.87, kw, kh);
  p.setBrush(on_pressed ? kAccent.darker(130) : kAccent);
  p.drawRoundedRect(on, 3, 3);
  p.setPen(Qt::black);
  QFont f = p.font();
  // A body 200 high has keys 14 high and letters of 9 pixels, the fraction being cut off.
  f.setPixelSize(static_cast<int>(kh * 0.7));
  f.setBold(true);
  p.setFont(f);
  p.drawText(on, Qt::AlignCenter, QStringLiteral("ON"));
  // The reset hole on the left side.
  p.setBrush(Qt::black);
  // ProgrammingStepPicture aims the paper clip at this same 0.3 of the height; change both
  // together.
  p.drawEllipse(QPointF(r.left() + 1, r.top() + r.height() * 0.3), 2.5, 2.5);
}

// The wire runs left from `tip` and winds back inwards. Each arc starts where the line before it
// ended, so its rectangle must move along with that line, or arcTo adds a connecting stroke.
void DrawPaperClip(QPainter& p, const QPointF& tip, double length) {
  QPainterPath clip;
  clip.moveTo(tip);
  clip.lineTo(tip.x() - length, tip.y());
  // Angles start at three o'clock and a negative sweep is clockwise: from the bottom at 270 over
  // the left side to the top. The next arc turns from the top over the right side to the bottom.
  clip.arcTo(QRectF(tip.x() - length - length * 0.12, tip.y() - length * 0.24, length * 0.24, length * 0.24), 270, -180);
  clip.lineTo(tip.x() - length * 0.3, tip.y() - length * 0.24);
  clip.arcTo(QRectF(tip.x() - length * 0.3 - length * 0.08, tip.y() - length * 0.24, length * 0.16, length * 0.16), 90,
             -180);
  clip.lineTo(tip.x() - length * 0.8, tip.y() - length * 0.08);
  p.setPen(QPen(QColor(0x90, 0x90, 0x98), 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);
}

void DrawStepNumber(QPainter& p, int step) {
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawEllipse(QRectF(4, 4, 26, 26));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(16);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(4, 4, 26, 26), Qt::AlignCenter, QString::number(step));
}

}  // namespace

QPixmap DevicePicture(const QSize& size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  const double h = size.height() * 0.86;
  const double w = h * 0.48;
  const QRectF body((size.width() - w) / 2, size.height() * 0.04, w, h);
  // The sensor cable from the top.
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath cable;
  cable.moveTo(body.center().x(), body.top());
  cable.cubicTo(body.center().x(), 0, body.right() + 30, 0, body.right() + 30, size.height() * 0.4);
  p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  p.setBrush(QColor(0x88, 0x88, 0x88));
  // 16 wide from 22 right of the body, so it is centred on the cable's end at 30.
  p.drawRect(QRectF(body.right() + 22, size.height() * 0.4, 16, 26));
  DrawDevice(p, body, true, false);
  return pixmap;
}

QPixmap ProgrammingStepPicture(int step, const QSize& size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  const double h = size.height() * 0.8;
  const double w = h * 0.48;
  // Set against the right edge, which leaves the left side free for the clip and the step number.
  const QRectF body(size.width() - w - 8, size.height() * 0.12, w, h);
  DrawDevice(p, body, false, step == 3);
  // The parts add up: step 2 brings the clip, and step 3 keeps it while ON is pressed.
  if (step >= 2) DrawPaperClip(p, QPointF(body.left() - 1, body.top() + body.height() * 0.3), body.left() - 4);
  if (step == 3) {
    // A finger on the ON key.
    p.setPen(QPen(QColor(0x80, 0x50, 0x30), 1.5));
    p.setBrush(QColor(0xf1, 0xc2, 0x9b));
    const QPointF key(body.center().x(), body.top() + body.height() * 0.9);
    // Starts just above the touch point, inside the ON key, and runs 2 pixels past the lower edge
    // of the picture.
    p.drawRoundedRect(QRectF(key.x() - 7, key.y() - 2, 14, size.height() - key.y() + 4), 7, 7);
  }
  DrawStepNumber(p, step);
  return pixmap;
}

QPixmap LogoPicture(const QSize& size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size.height();
  // A chip with an upward arrow: the firmware going up into the device.
  const QRectF chip(4, s * 0.2, s * 0.6, s * 0.6);
  p.setPen(QPen(kBody, 2));
  // Drawn before the chip, whose body then hides the middle of each line and leaves 3 pixels on
  // either side as pins.
  for (int i = 0; i < 4; ++i) {
    const double y = chip.top() + chip.height() * (0.2 + 0.2 * i);
    p.drawLine(QPointF(chip.left() - 3, y), QPointF(chip.right() + 3, y));
  }
  p.setBrush(kBody);
  p.drawRoundedRect(chip, 3, 3);
  QPainterPath arrow;
  const double cx = chip.center().x();
  arrow.moveTo(cx, chip.top() + 4);
  arrow.lineTo(cx + chip.width() * 0.3, chip.center().y());
  arrow.lineTo(cx + chip.width() * 0.12, chip.center().y());
  arrow.lineTo(cx + chip.width() * 0.12, chip.bottom() - 4);
  arrow.lineTo(cx - chip.width() * 0.12, chip.bottom() - 4);
  arrow.lineTo(cx - chip.width() * 0.12, chip.center().y());
  arrow.lineTo(cx - chip.width() * 0.3, chip.center().y());
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawPath(arrow);
  QFont f = p.font();
  f.setPixelSize(static_cast<int>(s * 0.42));
  f.setBold(true);
  p.setFont(f);
  p.setPen(kBody);
  // The name gets the width right of the chip: at 240 by 64 the chip ends at 42.4, so the text
  // starts at 52.4 in 26 pixel letters.
  p.drawText(QRectF(chip.right() + 10, 0, size.width() - chip.right() - 10, s), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Firmlift"));
  return pixmap;
}

}  // namespace wizard
