#pragma once
// Shows a folder in the desktop's file manager through xdg-open, without
// waiting for it. When xdg-open cannot be started or ends with an error (it
// is there but no file manager is), a box names the folder instead, so the
// user always learns where it is.
#include <QString>

namespace wizard {

// The box's text when opening `folder` failed for `why`.
QString FolderNotOpenedText(const QString& folder, const QString& why);

// `program` is the opener to run (xdg-open).
void OpenFolder(const QString& folder, const QString& program = QStringLiteral("xdg-open"));

}  // namespace wizard
