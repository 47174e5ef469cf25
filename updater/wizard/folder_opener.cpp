/*
 * Starts an opener program on a folder and returns at once; the QProcess then lives by itself
 * until one of its two signals ends it. A start that fails comes through errorOccurred, every
 * other end through finished, and each path frees the process and, on failure, shows one box.
 */
#include "updater/wizard/folder_opener.h"

#include <QProcess>

#include "platform/dialog.h"

namespace wizard {
namespace {

void Say(const QString& folder, const QString& why) {
  const QByteArray text = FolderNotOpenedText(folder, why).toUtf8();
  plat::MessageBox(std::string(text.constData(), static_cast<size_t>(text.size())), "Firmlift", plat::Buttons::Ok,
                   plat::Icon::Information);
}

}  // namespace

QString FolderNotOpenedText(const QString& folder, const QString& why) {
  // Both values go in with one arg call, so a %1 or %2 inside the reason or the folder's name
  // stays as it is.
  return QStringLiteral("The folder could not be shown: %1.\r\nIt is %2").arg(why, folder);
}

void OpenFolder(const QString& folder, const QString& program) {
  // No parent: a file manager that xdg-open runs in its foreground outlives
  // the box that asked for it (a parent's end would kill it).
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments({folder});
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::errorOccurred, process, [process, folder, program](QProcess::ProcessError e) {
    // A program that ran reports its end through finished().
    if (e != QProcess::FailedToStart) return;
    // deleteLater, because the process is still emitting the signal that runs this handler.
    process->deleteLater();
    Say(folder, QStringLiteral("%1 is not installed").arg(program));
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, folder, program](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     if (status == QProcess::NormalExit && code == 0) return;
                     const QString why = status == QProcess::NormalExit
                                             ? QStringLiteral("%1 found no program to show it (exit code %2)")
                                                   .arg(program)
                                                   .arg(code)
                                             : QStringLiteral("%1 ended abnormally").arg(program);
                     Say(folder, why);
                   });
  // Started last, so a failure to start finds its handler connected.
  process->start();
}

}  // namespace wizard
