#pragma once
// The wizard's pictures, drawn at run time: the handheld (Image4), the three
// steps into its programming mode (Image1..Image3) and the logo (Image5).
#include <QPixmap>

namespace wizard {

QPixmap DevicePicture(const QSize& size);
// step 1: switched off; 2: paper clip in the reset hole; 3: ON pressed.
QPixmap ProgrammingStepPicture(int step, const QSize& size);
QPixmap LogoPicture(const QSize& size);

}  // namespace wizard
