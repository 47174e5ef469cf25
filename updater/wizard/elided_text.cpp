#include "updater/wizard/elided_text.h"

#include <QFontMetrics>
#include <QLabel>

namespace wizard {

void SetElidedText(QLabel* label, const QString& text) {
  // The label's own font: a bold step label is wider than a regular one.
  const QFontMetrics metrics(label->font());
  const int width = label->contentsRect().width();
  const QString shown = metrics.elidedText(text, Qt::ElideMiddle, width);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
}

}  // namespace wizard
