#pragma once
// A name that may not fit its label: shortened in the middle with "…" so
// both its start and its end stay readable, the whole name in the tooltip.
#include <QString>

class QLabel;

namespace wizard {

// Sets `text` on `label`, elided to the label's width; the tooltip holds the
// whole text when it was shortened and is empty otherwise.
void SetElidedText(QLabel* label, const QString& text);

}  // namespace wizard
